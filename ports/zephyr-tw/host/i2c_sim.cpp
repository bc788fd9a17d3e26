// The board's I2C controller ("i2c@40c34000") and the targets attached to
// it: register maps with an auto-incrementing register pointer, and the
// built-in temperature and humidity sensor model. A transfer is one
// transaction; each becomes one trace line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"
#include "host/sim.h"
#include "os/i2c.h"
#include "os/kernel.h"

namespace {

// The longest message the controller moves in one piece.
constexpr uint32_t MAX_MSG_LEN = 4096;
// The size of the target table; attaching a device at a new address fails once all 16 slots are in
// use.
constexpr int MAX_TARGETS = 16;

enum kind_t : uint8_t { KIND_REGS, KIND_THSENSOR };

// Registers of the sensor model.
enum : uint8_t {
    TH_ID = 0x00,
    TH_CTRL = 0x01,
    TH_STATUS = 0x02,
    TH_TEMP_H = 0x03,
    TH_TEMP_L = 0x04,
    TH_HUM_H = 0x05,
    TH_HUM_L = 0x06,
    // Registers 0 to 7 exist, so the pointer wraps from 7 to 0. Register 7 has no name and reads
    // as zero after a reset.
    TH_SIZE = 0x08,
};
constexpr uint8_t TH_ID_VALUE = 0x5A;
constexpr uint8_t TH_CTRL_MEASURE = 0x01;
constexpr uint8_t TH_CTRL_RESET = 0x80;
constexpr uint8_t TH_STATUS_READY = 0x01;

// Permission bits kept per register; a register may carry both. They govern bus transfers only,
// not the simulator's own get and set commands.
enum : uint8_t { ACCESS_READ = 1, ACCESS_WRITE = 2 };

// One slot of the target table. While used is set, size is between 1 and 256, which the modulo
// arithmetic on the pointer relies on.
struct target_t {
    bool used;
    uint8_t addr;
    kind_t kind;
    bool nack;              // the address is not acknowledged
    uint32_t stretch_ms;    // the target holds the clock this long per transaction
    // Sixteen bits wide because a full register map has 256 registers, which a uint8_t cannot
    // hold.
    uint16_t size;          // registers 0 .. size-1; the pointer wraps
    // Set by the first byte of a write message and kept between messages and transactions, so a
    // later read carries on where the last access ended.
    uint8_t pointer;
    uint8_t regs[256];
    uint8_t access[256];
    // The simulated surroundings. They reach the registers only when a measurement is triggered,
    // so changing them leaves the last result readable.
    float temperature;      // sensor model
    float humidity;
};

target_t targets[MAX_TARGETS];
// Guards the whole target table. A transfer holds it across all its messages, so commands and
// other transfers cannot interleave with a transaction.
pthread_mutex_t i2c_mutex = PTHREAD_MUTEX_INITIALIZER;

target_t *find(uint8_t addr) {
    for (target_t &t : targets) {
        // The used flag has to be tested as well, because a detached slot keeps its old address.
        if (t.used && t.addr == addr) {
            return &t;
        }
    }
    return nullptr;
}

// Puts the sensor's registers back to their power-up values. The pointer, the nack and stretch
// settings and the configured temperature and humidity are left alone.
void th_reset(target_t &t) {
    memset(t.regs, 0, sizeof(t.regs));
    t.regs[TH_ID] = TH_ID_VALUE;
    for (unsigned r = 0; r < TH_SIZE; r++) {
        t.access[r] = ACCESS_READ;
    }
    t.access[TH_CTRL] = ACCESS_READ | ACCESS_WRITE;
}

// Converts the configured values to hundredths and stores them high byte first. 21.5 degrees
// becomes 2150, or 0x0866, giving 0x08 and 0x66; -5.25 becomes -525, stored in two's complement as
// 0xFD and 0xF3.
void th_measure(target_t &t) {
    long temp = lroundf(t.temperature * 100.0f);
    long hum = lroundf(t.humidity * 100.0f);
    // Limits the temperature to what a signed 16-bit register pair can hold, -327.68 to 327.67
    // degrees; the next line limits humidity to 0 to 100 percent.
    temp = temp < -32768 ? -32768 : temp > 32767 ? 32767 : temp;
    hum = hum < 0 ? 0 : hum > 10000 ? 10000 : hum;
    uint16_t tw = uint16_t(int16_t(temp));
    t.regs[TH_TEMP_H] = uint8_t(tw >> 8);
    t.regs[TH_TEMP_L] = uint8_t(tw);
    t.regs[TH_HUM_H] = uint8_t(uint16_t(hum) >> 8);
    t.regs[TH_HUM_L] = uint8_t(hum);
    t.regs[TH_STATUS] |= TH_STATUS_READY;
}

void write_reg(target_t &t, uint8_t reg, uint8_t value) {
    if (!(t.access[reg] & ACCESS_WRITE)) {
        return;   // read-only: the byte is acknowledged and ignored
    }
    if (t.kind == KIND_THSENSOR && reg == TH_CTRL) {
        // Reset is tested first and returns, so a byte with both command bits set resets the
        // sensor without measuring.
        if (value & TH_CTRL_RESET) {
            th_reset(t);
            return;
        }
        if (value & TH_CTRL_MEASURE) {
            th_measure(t);
        }
        // The command bits are not stored, so they read back as zero: writing 0x03 measures and
        // leaves 0x02. The measurement is already complete when the write returns.
        t.regs[TH_CTRL] = value & ~(TH_CTRL_MEASURE | TH_CTRL_RESET);
        return;
    }
    t.regs[reg] = value;
}

uint8_t read_reg(const target_t &t, uint8_t reg) {
    // A write-only register reads as zero on the bus instead of failing the transfer.
    return (t.access[reg] & ACCESS_READ) ? t.regs[reg] : 0x00;
}

void advance(target_t &t) {
    // Wraps at the target's own size: with 8 registers 7 is followed by 0, with 256 registers 255
    // is.
    t.pointer = uint8_t((t.pointer + 1u) % t.size);
}

// Runs all messages as one transaction against one target. Writing the single byte 0x10 and then
// reading two bytes returns registers 0x10 and 0x11 of a 256-register target and leaves the
// pointer at 0x12.
int i2c_transfer(const os_device_t *, os_i2c_msg_t *msgs, uint8_t num_msgs, uint16_t addr) {
    if (num_msgs == 0 || addr > 0x7F) {
        return -OS_EINVAL;
    }
    // All messages are checked before the first one runs, so a rejected transfer changes no
    // register.
    for (uint8_t i = 0; i < num_msgs; i++) {
        if (msgs[i].len > MAX_MSG_LEN) {
            return -OS_EMSGSIZE;
        }
        if (msgs[i].len > 0 && msgs[i].buf == nullptr) {
            return -OS_EINVAL;
        }
    }
    bool tracing = sim_trace_enabled();
    char line[512];
    size_t at = tracing ? size_t(snprintf(line, sizeof(line), "i2c 0x%02x", unsigned(addr))) : 0;
    pthread_mutex_lock(&i2c_mutex);
    target_t *t = find(uint8_t(addr));
    // An absent target and one told to nack give the caller the same error.
    if (t == nullptr || t->nack) {
        pthread_mutex_unlock(&i2c_mutex);
        if (tracing) {
            sim_trace("%s nack", line);
        }
        return -OS_EIO;
    }
    // Copied while the lock is held, since the slot may be detached or replaced once it is
    // released.
    uint32_t stretch = t->stretch_ms;
    for (uint8_t i = 0; i < num_msgs; i++) {
        os_i2c_msg_t &m = msgs[i];
        bool read = m.flags & OS_I2C_MSG_READ;
        if (read) {
            for (uint32_t k = 0; k < m.len; k++) {
                m.buf[k] = read_reg(*t, t->pointer);
                advance(*t);
            }
        } else if (m.len > 0) {
            // The first byte of a write only selects the register; the bytes after it are data. A
            // write of length zero skips this and leaves the pointer as it was, so it just tests
            // for an acknowledge.
            t->pointer = uint8_t(m.buf[0] % t->size);
            for (uint32_t k = 1; k < m.len; k++) {
                write_reg(*t, t->pointer, m.buf[k]);
                advance(*t);
            }
        }
        char hex[400];
        if (!tracing) {
            continue;
        }
        sim_format_hex(m.buf, m.len, hex, sizeof(hex));
        // snprintf returns the length it wanted, so after truncation the offset can pass the end
        // of the buffer. This check then stops further appends and keeps the remaining size from
        // wrapping around.
        if (at < sizeof(line)) {
            at += size_t(snprintf(line + at, sizeof(line) - at, "%s %s%s%s", (m.flags & OS_I2C_MSG_RESTART) ? " restart" : "",
                                  read ? "read" : "write", m.len ? " " : "", hex));
        }
    }
    pthread_mutex_unlock(&i2c_mutex);
    // The delay comes after the unlock, so a stretching target holds up its own caller but not
    // commands or transfers to others.
    if (stretch) {
        os_sleep(os_msec(stretch));
    }
    if (tracing) {
        sim_trace("%s", line);
    }
    return 0;
}

constexpr os_i2c_driver_api_t i2c_api = {i2c_transfer, MAX_MSG_LEN};
os_device_t i2c_device = {"i2c@40c34000", &i2c_api, nullptr, true};

// Runs before main, so the controller is already registered when the simulator starts up.
__attribute__((constructor)) void i2c_register() {
    sim_device_register(&i2c_device);
}

// "A-B" or "A" register ranges separated by commas.
bool parse_ranges(const char *text, uint8_t *access, uint8_t set, uint8_t clear) {
    char buf[256];
    // Works on a copy because strtok and the split at the dash both write into the text.
    snprintf(buf, sizeof(buf), "%s", text);
    for (char *tok = strtok(buf, ","); tok; tok = strtok(nullptr, ",")) {
        char *dash = strchr(tok, '-');
        long a, b;
        if (dash) {
            *dash = 0;
            if (!sim_parse_long(tok, &a) || !sim_parse_long(dash + 1, &b)) {
                return false;
            }
        } else if (sim_parse_long(tok, &a)) {
            b = a;
        } else {
            return false;
        }
        // Keeps the loop inside the 256-entry access table and refuses reversed ranges such as
        // 9-3.
        if (a < 0 || b > 255 || a > b) {
            return false;
        }
        for (long r = a; r <= b; r++) {
            // Only the given bits change, so later options override earlier ones: ro=0-15 followed
            // by wo=8 leaves register 8 write-only and the other fifteen read-only.
            access[r] = uint8_t((access[r] & ~clear) | set);
        }
    }
    return true;
}

bool parse_addr(const char *w, uint8_t *addr) {
    long v;
    if (!sim_parse_long(w, &v) || v < 0 || v > 0x7F) {
        return false;
    }
    *addr = uint8_t(v);
    return true;
}

bool parse_float(const char *w, float *out) {
    char *end;
    float f = strtof(w, &end);
    // The empty string needs its own test, because strtof then stops at the terminator just as it
    // does after a complete number. Trailing text such as 21.5C is refused.
    if (*w == 0 || *end != 0 || std::isnan(f)) {
        return false;
    }
    *out = f;
    return true;
}

}  // namespace

// Builds the target in a local copy and stores it only when every option has parsed, so a bad
// option leaves the table as it was.
int sim_i2c_attach(char **w, int n, char *err, size_t es) {
    uint8_t addr;
    if (n < 3 || !parse_addr(w[1], &addr)) {
        return sim_fail(err, es, "i2c: expected an address 0x00-0x7f and a kind (regs, thsensor)");
    }
    target_t t = {};
    t.used = true;
    t.addr = addr;
    if (strcmp(w[2], "regs") == 0) {
        t.kind = KIND_REGS;
        t.size = 256;
        memset(t.access, ACCESS_READ | ACCESS_WRITE, sizeof(t.access));
    } else if (strcmp(w[2], "thsensor") == 0) {
        t.kind = KIND_THSENSOR;
        t.size = TH_SIZE;
        t.temperature = 21.5f;
        t.humidity = 40.0f;
        th_reset(t);
    } else {
        return sim_fail(err, es, "i2c: unknown kind %s (regs, thsensor)", w[2]);
    }
    for (int i = 3; i < n; i++) {
        char *eq = strchr(w[i], '=');
        const char *value = eq ? eq + 1 : "";
        size_t klen = eq ? size_t(eq - w[i]) : strlen(w[i]);
        // Compares the length as well as the characters, so neither a prefix nor a longer word
        // matches a key.
        auto key = [&](const char *k) { return strlen(k) == klen && strncmp(w[i], k, klen) == 0; };
        long v;
        if (key("nack") && !eq) {
            t.nack = true;
        } else if (key("stretch") && sim_parse_long(value, &v) && v >= 0 && v <= 1000) {
            t.stretch_ms = uint32_t(v);
        } else if (key("size") && t.kind == KIND_REGS && sim_parse_long(value, &v) && v >= 1 && v <= 256) {
            t.size = uint16_t(v);
        } else if (key("ro") && t.kind == KIND_REGS && parse_ranges(value, t.access, ACCESS_READ, ACCESS_WRITE)) {
        } else if (key("wo") && t.kind == KIND_REGS && parse_ranges(value, t.access, ACCESS_WRITE, ACCESS_READ)) {
        } else if (key("init") && t.kind == KIND_REGS) {
            // REG:HEXBYTES, filling from REG upwards
            const char *colon = strchr(value, ':');
            char reg_text[16];
            uint8_t bytes[256];
            int count;
            if (colon == nullptr || size_t(colon - value) >= sizeof(reg_text)) {
                return sim_fail(err, es, "i2c: bad init %s (REG:HEXBYTES)", value);
            }
            memcpy(reg_text, value, size_t(colon - value));
            reg_text[colon - value] = 0;
            // The block must end within the 256 registers: two bytes starting at 254 fit, three
            // are refused.
            if (!sim_parse_long(reg_text, &v) || v < 0 || v > 255 ||
                (count = sim_parse_hex(colon + 1, bytes, sizeof(bytes))) < 0 || v + count > 256) {
                return sim_fail(err, es, "i2c: bad init %s (REG:HEXBYTES)", value);
            }
            memcpy(t.regs + v, bytes, size_t(count));
        } else if (key("temperature") && t.kind == KIND_THSENSOR && parse_float(value, &t.temperature)) {
        } else if (key("humidity") && t.kind == KIND_THSENSOR && parse_float(value, &t.humidity)) {
        } else {
            return sim_fail(err, es, "i2c: bad option %s", w[i]);
        }
    }
    pthread_mutex_lock(&i2c_mutex);
    // An address already attached is replaced in place, pointer and registers included; otherwise
    // the first free slot is taken.
    target_t *slot = find(addr);
    for (int i = 0; slot == nullptr && i < MAX_TARGETS; i++) {
        if (!targets[i].used) {
            slot = &targets[i];
        }
    }
    if (slot) {
        *slot = t;
    }
    pthread_mutex_unlock(&i2c_mutex);
    return slot ? 0 : sim_fail(err, es, "i2c: too many devices");
}

int sim_i2c_detach(char **w, int n, char *err, size_t es) {
    uint8_t addr;
    if (n < 2 || !parse_addr(w[1], &addr)) {
        return sim_fail(err, es, "detach i2c: expected an address");
    }
    pthread_mutex_lock(&i2c_mutex);
    target_t *t = find(addr);
    if (t) {
        // The slot becomes free for any address, and transfers to this one are no longer
        // acknowledged.
        t->used = false;
    }
    pthread_mutex_unlock(&i2c_mutex);
    return t ? 0 : sim_fail(err, es, "detach i2c: nothing at 0x%02x", unsigned(addr));
}

// i2c ADDR get REG | set REG VALUE | nack on|off | temperature C | humidity %.
// "get" answers with 1 and the value in reply.
int sim_i2c_command(char **w, int n, char *reply, size_t rs) {
    uint8_t addr;
    if (n < 3 || !parse_addr(w[1], &addr)) {
        return sim_fail(reply, rs, "i2c: expected i2c ADDR get|set|nack|temperature|humidity ...");
    }
    pthread_mutex_lock(&i2c_mutex);
    target_t *t = find(addr);
    int rc = 0;
    long reg, value;
    float f;
    if (t == nullptr) {
        rc = sim_fail(reply, rs, "i2c: nothing at 0x%02x", unsigned(addr));
    } else if (strcmp(w[2], "get") == 0 && n == 4 && sim_parse_long(w[3], &reg) && reg >= 0 && reg < 256) {
        // Reads the stored byte directly, so write-only registers show their contents and the bus
        // pointer does not move.
        snprintf(reply, rs, "0x%02x", unsigned(t->regs[reg]));
        rc = 1;
    } else if (strcmp(w[2], "set") == 0 && n == 5 && sim_parse_long(w[3], &reg) && reg >= 0 && reg < 256 &&
               sim_parse_long(w[4], &value) && value >= 0 && value < 256) {
        // Bypasses the access bits and the control logic: read-only registers can be changed, and
        // setting the sensor's control register starts no measurement.
        t->regs[reg] = uint8_t(value);
    } else if (strcmp(w[2], "nack") == 0 && n == 4 && (strcmp(w[3], "on") == 0 || strcmp(w[3], "off") == 0)) {
        t->nack = strcmp(w[3], "on") == 0;
    } else if (strcmp(w[2], "temperature") == 0 && n == 4 && t->kind == KIND_THSENSOR && parse_float(w[3], &f)) {
        // The registers keep the previous reading until the program triggers the next measurement.
        t->temperature = f;
    } else if (strcmp(w[2], "humidity") == 0 && n == 4 && t->kind == KIND_THSENSOR && parse_float(w[3], &f)) {
        t->humidity = f;
    } else {
        rc = sim_fail(reply, rs, "i2c: bad command");
    }
    pthread_mutex_unlock(&i2c_mutex);
    return rc;
}

// Detaches everything at once, since zeroing a slot also clears its used flag.
void sim_i2c_reset() {
    pthread_mutex_lock(&i2c_mutex);
    memset(targets, 0, sizeof(targets));
    pthread_mutex_unlock(&i2c_mutex);
}
