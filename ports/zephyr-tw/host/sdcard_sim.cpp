// Simulated SD cards on the SPI controller, answering the cards' SPI-mode
// protocol from an image file: commands with their CRC7 checked, R1 (and
// R3/R7) responses after one idle byte, data blocks behind a start token
// with their CRC16, multi-block reads that stream until stop transmission,
// single- and multi-block writes with data-response tokens and a few busy
// bytes. Every accepted block is written to the image before the card
// answers, so the image is whole whenever the simulator stops.
//
//   sdcard cs=PIN image=PATH [type=v1|v2|sdhc] [size=BYTES[K|M|G]] [ro]
//          [timeout=CMD,...] [crc=CMD,...] [notoken=CMD,...] [reject-writes] [stuck-busy]
//
// The select line is pulled up (it reads high until the board drives it).
// type: v1 (no CMD8, byte addresses), v2 (standard capacity, byte
// addresses) or sdhc (the default: block addresses, CSD version 2). size
// grows the image (sparse) or uses only its start. Faults: commands that
// are never answered, answered with the CRC-error bit, or (reads of
// blocks and registers) never
// followed by their data; writes refused by the data response; a card
// that stays busy after its next data block.
#define _FILE_OFFSET_BITS 64
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"

namespace {

constexpr int MAX_CARDS = 8;
constexpr size_t BLOCK = 512;
constexpr int INIT_POLLS = 2;   // ACMD41/CMD41 calls answered "idle" before the card is ready
constexpr int BUSY_BYTES = 3;

enum card_type_t : uint8_t { TYPE_V1, TYPE_V2, TYPE_SDHC };

enum mode_t : uint8_t {
    MODE_COMMAND,       // waiting for or collecting a command
    MODE_WRITE_TOKEN,   // after CMD24/CMD25: waiting for a data token
    MODE_WRITE_DATA,    // collecting a block and its CRC
};

enum fault_t : uint8_t { FAULT_TIMEOUT = 1, FAULT_CRC = 2, FAULT_NOTOKEN = 4 };

struct card_t {
    bool used;
    sim_spi_model_t model;
    char cs_name[24];
    char path[512];
    int fd;
    card_type_t type;
    bool read_only;
    uint64_t blocks;

    // protocol state
    bool idle;
    bool app_cmd;
    int init_polls;
    mode_t mode;
    bool multi_write;
    bool streaming;        // CMD18 running
    uint64_t stream_block;
    uint64_t write_block;
    uint8_t cmd[6];
    unsigned cmd_len;
    uint8_t data[BLOCK + 2];
    unsigned data_len;
    uint8_t out[BLOCK + 16];
    unsigned out_len, out_pos;
    int busy;              // bytes of busy (0x00) still to send; -1 for ever

    // faults
    uint8_t faults[64];    // fault bits by command number
    bool reject_writes;
    bool stuck_busy;

    // statistics
    uint32_t commands[64];
    uint32_t stop_tokens;   // multi-block writes ended with the stop token
};

card_t cards[MAX_CARDS];
pthread_mutex_t cards_mutex = PTHREAD_MUTEX_INITIALIZER;   // attach, detach, control commands

uint8_t crc7(const uint8_t *d, size_t n) {
    uint8_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = d[i];
        for (int k = 0; k < 8; k++) {
            crc <<= 1;
            if ((b ^ crc) & 0x80) {
                crc ^= 0x09;
            }
            b <<= 1;
        }
    }
    return crc & 0x7F;
}

// CRC16 (x^16 + x^12 + x^5 + 1) of data blocks, a byte at a time.
struct crc16_table_t {
    uint16_t v[256];
    constexpr crc16_table_t() : v() {
        for (unsigned b = 0; b < 256; b++) {
            uint16_t crc = uint16_t(b << 8);
            for (int k = 0; k < 8; k++) {
                crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
            }
            v[b] = crc;
        }
    }
};
constexpr crc16_table_t crc16_table;

uint16_t crc16(const uint8_t *d, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc = uint16_t((crc << 8) ^ crc16_table.v[(crc >> 8) ^ d[i]]);
    }
    return crc;
}

// Sets bits hi..lo (CSD numbering, 127 = top bit of byte 0).
void set_bits(uint8_t *reg, int hi, int lo, uint64_t value) {
    for (int bit = lo; bit <= hi; bit++) {
        int byte = 15 - bit / 8;
        uint8_t mask = uint8_t(1u << (bit % 8));
        if ((value >> (bit - lo)) & 1) {
            reg[byte] |= mask;
        } else {
            reg[byte] &= uint8_t(~mask);
        }
    }
}

// The capacity a card of `bytes` reports (rounded down to what its CSD can
// say); 0 when it is too small or too large for its type.
uint64_t card_blocks(card_type_t type, uint64_t bytes) {
    if (type == TYPE_SDHC) {
        uint64_t units = bytes / (512 * 1024);
        return units == 0 || units > (1u << 22) ? 0 : units * 1024;
    }
    for (unsigned bl = 9; bl <= 11; bl++) {
        for (unsigned mult = 0; mult <= 7; mult++) {
            uint64_t unit = uint64_t(1) << (mult + 2 + bl);
            if (bytes / unit <= 4096) {
                return bytes / unit * unit / BLOCK;
            }
        }
    }
    return 0;
}

void build_csd(const card_t &c, uint8_t csd[16]) {
    memset(csd, 0, 16);
    if (c.type == TYPE_SDHC) {
        set_bits(csd, 127, 126, 1);
        set_bits(csd, 119, 112, 0x0E);   // TAAC
        set_bits(csd, 111, 104, 0x00);   // NSAC
        set_bits(csd, 103, 96, 0x32);    // 25 MHz
        set_bits(csd, 95, 84, 0x5B5);    // command classes
        set_bits(csd, 83, 80, 9);        // READ_BL_LEN
        set_bits(csd, 69, 48, c.blocks / 1024 - 1);
        set_bits(csd, 46, 46, 1);
        set_bits(csd, 45, 39, 0x7F);
        set_bits(csd, 28, 26, 2);
        set_bits(csd, 25, 22, 9);
    } else {
        unsigned bl = 9, mult = 0;
        uint64_t units = 0;
        for (bl = 9; bl <= 11; bl++) {
            for (mult = 0; mult <= 7; mult++) {
                units = c.blocks * BLOCK >> (mult + 2 + bl);
                if (units <= 4096) {
                    goto found;
                }
            }
        }
    found:
        set_bits(csd, 127, 126, 0);
        set_bits(csd, 119, 112, 0x26);
        set_bits(csd, 103, 96, 0x32);
        set_bits(csd, 95, 84, 0x5F5);
        set_bits(csd, 83, 80, bl);
        set_bits(csd, 73, 62, units - 1);
        set_bits(csd, 61, 50, 0xFFF);    // current ratings
        set_bits(csd, 49, 47, mult);
        set_bits(csd, 46, 46, 1);
        set_bits(csd, 45, 39, 0x7F);
        set_bits(csd, 28, 26, 2);
        set_bits(csd, 25, 22, bl);
    }
    set_bits(csd, 12, 12, c.read_only ? 1 : 0);   // TMP_WRITE_PROTECT
    csd[15] = uint8_t(crc7(csd, 15) << 1 | 1);
}

void queue(card_t &c, uint8_t b) {
    if (c.out_len < sizeof(c.out)) {
        c.out[c.out_len++] = b;
    }
}

// A data block behind one idle byte and the start token.
void queue_block(card_t &c, const uint8_t *data, size_t len) {
    queue(c, 0xFF);
    queue(c, 0xFE);
    for (size_t i = 0; i < len; i++) {
        queue(c, data[i]);
    }
    uint16_t crc = crc16(data, len);
    queue(c, uint8_t(crc >> 8));
    queue(c, uint8_t(crc));
}

bool read_image(card_t &c, uint64_t block, uint8_t *buf) {
    ssize_t n = pread(c.fd, buf, BLOCK, off_t(block * BLOCK));
    if (n < 0) {
        return false;
    }
    if (size_t(n) < BLOCK) {
        memset(buf + n, 0, BLOCK - size_t(n));
    }
    return true;
}

bool write_image(card_t &c, uint64_t block, const uint8_t *buf) {
    return pwrite(c.fd, buf, BLOCK, off_t(block * BLOCK)) == ssize_t(BLOCK);
}

// The block an address names, or false (with the R1 error bit) when it
// names none.
bool address_block(card_t &c, uint32_t arg, uint64_t *block, uint8_t *r1) {
    uint64_t b = arg;
    if (c.type != TYPE_SDHC) {
        if (arg % BLOCK != 0) {
            *r1 |= 0x20;   // address error
            return false;
        }
        b = arg / BLOCK;
    }
    if (b >= c.blocks) {
        *r1 |= 0x40;   // parameter error: out of range
        return false;
    }
    *block = b;
    return true;
}

void start_busy(card_t &c) {
    c.busy = c.stuck_busy ? -1 : BUSY_BYTES;
}

void run_command(card_t &c) {
    uint8_t index = c.cmd[0] & 0x3F;
    uint32_t arg = uint32_t(c.cmd[1]) << 24 | uint32_t(c.cmd[2]) << 16 | uint32_t(c.cmd[3]) << 8 | c.cmd[4];
    bool app = c.app_cmd;
    c.app_cmd = false;
    c.commands[index]++;
    c.out_len = c.out_pos = 0;
    if (c.faults[index] & FAULT_TIMEOUT) {
        c.streaming = false;
        return;   // never answered: the card falls silent
    }
    if (index == 12) {
        c.streaming = false;
        queue(c, 0xFF);   // stuff byte
        queue(c, 0x00);
        start_busy(c);
        return;
    }
    c.streaming = false;
    queue(c, 0xFF);   // one byte before the response
    uint8_t r1 = c.idle ? 0x01 : 0x00;
    if ((c.cmd[5] >> 1) != crc7(c.cmd, 5) || (c.cmd[5] & 1) == 0 || (c.faults[index] & FAULT_CRC)) {
        queue(c, r1 | 0x08);
        return;
    }
    uint64_t block = 0;
    switch (app ? index | 0x80 : index) {
        case 0:
            c.idle = true;
            c.init_polls = 0;
            c.multi_write = false;
            c.mode = MODE_COMMAND;
            queue(c, 0x01);
            return;
        case 8:
            if (c.type == TYPE_V1) {
                queue(c, r1 | 0x04);
                return;
            }
            queue(c, r1);
            queue(c, 0x00);
            queue(c, 0x00);
            queue(c, uint8_t((arg >> 8) & 0x0F) == 1 ? 0x01 : 0x00);
            queue(c, uint8_t(arg));
            return;
        case 1:
        case 41:
        case 0x80 | 41:
            // An SDHC card stays idle for a host without high-capacity support.
            if (c.idle && (c.type != TYPE_SDHC || (index == 41 && app && (arg & 0x40000000)))) {
                if (++c.init_polls > INIT_POLLS) {
                    c.idle = false;
                }
            }
            queue(c, c.idle ? 0x01 : 0x00);
            return;
        case 55:
            c.app_cmd = true;
            queue(c, r1);
            return;
        case 58: {
            queue(c, r1);
            uint8_t top = c.idle ? 0x00 : 0x80;
            if (!c.idle && c.type == TYPE_SDHC) {
                top |= 0x40;
            }
            queue(c, top);
            queue(c, 0xFF);
            queue(c, 0x80);
            queue(c, 0x00);
            return;
        }
        case 59:
        case 0x80 | 23:
            queue(c, r1);
            return;
        case 9:
        case 10: {
            if (c.idle) {
                queue(c, r1 | 0x04);
                return;
            }
            queue(c, 0x00);
            if (c.faults[index] & FAULT_NOTOKEN) {
                return;
            }
            uint8_t reg[16];
            if (index == 9) {
                build_csd(c, reg);
            } else {
                memcpy(reg, "\x03TWSIM\x10\x00\x00\x00\x01\x01\x1b\x00\x00", 15);
                reg[15] = uint8_t(crc7(reg, 15) << 1 | 1);
            }
            queue_block(c, reg, sizeof(reg));
            return;
        }
        case 13:
            queue(c, r1);
            queue(c, 0x00);
            return;
        case 16:
            queue(c, (c.idle ? 0x01 : 0x00) | (arg == BLOCK ? 0x00 : 0x40));
            return;
        case 17:
        case 18: {
            if (c.idle || !address_block(c, arg, &block, &r1)) {
                queue(c, r1 | (c.idle ? 0x04 : 0));
                return;
            }
            queue(c, 0x00);
            if (c.faults[index] & FAULT_NOTOKEN) {
                return;
            }
            if (index == 18) {
                c.streaming = true;
                c.stream_block = block;
                return;
            }
            uint8_t buf[BLOCK];
            if (!read_image(c, block, buf)) {
                queue(c, 0xFF);
                queue(c, 0x01);   // error token: general error
                return;
            }
            queue_block(c, buf, BLOCK);
            return;
        }
        case 24:
        case 25:
            if (c.idle || !address_block(c, arg, &block, &r1)) {
                queue(c, r1 | (c.idle ? 0x04 : 0));
                return;
            }
            queue(c, 0x00);
            c.write_block = block;
            c.multi_write = index == 25;
            c.mode = MODE_WRITE_TOKEN;
            return;
        default:
            queue(c, r1 | 0x04);   // illegal command
            return;
    }
}

// A whole data block of a write has come in.
void finish_write_block(card_t &c) {
    c.out_len = c.out_pos = 0;
    uint8_t response = 0x05;   // accepted
    if (c.reject_writes) {
        response = 0x0B;   // CRC error
    } else if (c.read_only || c.write_block >= c.blocks || !write_image(c, c.write_block, c.data)) {
        response = 0x0D;   // write error
    }
    queue(c, response);
    start_busy(c);
    if (response != 0x05) {
        c.mode = MODE_COMMAND;
        c.multi_write = false;
        return;
    }
    c.write_block++;
    c.mode = c.multi_write ? MODE_WRITE_TOKEN : MODE_COMMAND;
}

// The next byte the card shifts out.
uint8_t next_out(card_t &c) {
    if (c.out_pos < c.out_len) {
        return c.out[c.out_pos++];
    }
    if (c.busy != 0) {
        if (c.busy > 0) {
            c.busy--;
        }
        return 0x00;
    }
    if (c.streaming) {
        c.out_len = c.out_pos = 0;
        uint8_t buf[BLOCK];
        if (c.stream_block >= c.blocks || !read_image(c, c.stream_block, buf)) {
            c.streaming = false;
            queue(c, 0x08);   // error token: out of range
        } else {
            queue_block(c, buf, BLOCK);
            c.stream_block++;
        }
        return c.out[c.out_pos++];
    }
    return 0xFF;
}

void take_in(card_t &c, uint8_t b) {
    switch (c.mode) {
        case MODE_WRITE_TOKEN:
            if (b == 0xFE || b == 0xFC) {
                c.mode = MODE_WRITE_DATA;
                c.data_len = 0;
            } else if (b == 0xFD && c.multi_write) {
                c.stop_tokens++;
                c.multi_write = false;
                c.mode = MODE_COMMAND;
                c.out_len = c.out_pos = 0;
                queue(c, 0xFF);
                start_busy(c);
            } else if ((b & 0xC0) == 0x40 && c.cmd_len == 0) {
                // a command ends the wait for data
                c.mode = MODE_COMMAND;
                c.multi_write = false;
                c.cmd[c.cmd_len++] = b;
            }
            return;
        case MODE_WRITE_DATA:
            c.data[c.data_len++] = b;
            if (c.data_len == BLOCK + 2) {
                finish_write_block(c);
            }
            return;
        case MODE_COMMAND:
            if (c.cmd_len == 0 && (b & 0xC0) != 0x40) {
                return;
            }
            c.cmd[c.cmd_len++] = b;
            if (c.cmd_len == 6) {
                c.cmd_len = 0;
                run_command(c);
            }
            return;
    }
}

uint8_t exchange(void *ctx, uint8_t mosi) {
    card_t &c = *static_cast<card_t *>(ctx);
    uint8_t out = next_out(c);
    take_in(c, mosi);
    return out;
}

void select_changed(void *ctx, bool selected) {
    card_t &c = *static_cast<card_t *>(ctx);
    if (!selected) {
        // what was not clocked out is lost; a command cut short is forgotten
        c.out_len = c.out_pos = 0;
        c.cmd_len = 0;
        c.streaming = false;
    }
}

bool parse_size(const char *w, uint64_t *out) {
    char *end;
    errno = 0;
    unsigned long long v = strtoull(w, &end, 0);
    if (end == w || errno != 0) {
        return false;
    }
    uint64_t scale = 1;
    if (*end == 'K' || *end == 'k') {
        scale = 1024;
        end++;
    } else if (*end == 'M' || *end == 'm') {
        scale = 1024 * 1024;
        end++;
    } else if (*end == 'G' || *end == 'g') {
        scale = 1024ull * 1024 * 1024;
        end++;
    }
    if (*end != 0) {
        return false;
    }
    *out = uint64_t(v) * scale;
    return true;
}

// "17,24" into fault bits.
bool parse_commands(const char *list, uint8_t *faults, uint8_t bit) {
    char buf[128];
    snprintf(buf, sizeof(buf), "%s", list);
    for (char *tok = strtok(buf, ","); tok; tok = strtok(nullptr, ",")) {
        long n;
        if (!sim_parse_long(tok, &n) || n < 0 || n > 63) {
            return false;
        }
        faults[n] |= bit;
    }
    return true;
}

card_t *find_card(const char *cs) {
    unsigned port, line;
    if (!sim_pin_lookup(cs, &port, &line)) {
        return nullptr;
    }
    for (card_t &c : cards) {
        if (c.used && c.model.cs_port == port && c.model.cs_line == line) {
            return &c;
        }
    }
    return nullptr;
}

void close_card(card_t &c) {
    sim_spi_model_remove(&c.model);
    sim_pin_drive(c.model.cs_port, c.model.cs_line, -1);
    if (c.fd >= 0) {
        close(c.fd);
    }
    c.used = false;
    c.fd = -1;
}

}  // namespace

int sim_sdcard_attach(char **w, int n, char *err, size_t es) {
    card_t *c = static_cast<card_t *>(calloc(1, sizeof(card_t)));
    if (c == nullptr) {
        return sim_fail(err, es, "sdcard: out of memory");
    }
    c->fd = -1;
    c->type = TYPE_SDHC;
    c->idle = true;
    bool has_cs = false;
    uint64_t size = 0;
    int rc = 0;
    for (int i = 1; i < n && rc == 0; i++) {
        const char *v = strchr(w[i], '=') ? strchr(w[i], '=') + 1 : "";
        if (strncmp(w[i], "cs=", 3) == 0) {
            if (!sim_pin_lookup(v, &c->model.cs_port, &c->model.cs_line)) {
                rc = sim_fail(err, es, "sdcard: unknown pin %s", v);
            }
            snprintf(c->cs_name, sizeof(c->cs_name), "%s", v);
            has_cs = true;
        } else if (strncmp(w[i], "image=", 6) == 0) {
            snprintf(c->path, sizeof(c->path), "%s", v);
        } else if (strncmp(w[i], "type=", 5) == 0) {
            if (strcmp(v, "v1") == 0) {
                c->type = TYPE_V1;
            } else if (strcmp(v, "v2") == 0) {
                c->type = TYPE_V2;
            } else if (strcmp(v, "sdhc") == 0) {
                c->type = TYPE_SDHC;
            } else {
                rc = sim_fail(err, es, "sdcard: type must be v1, v2 or sdhc, not %s", v);
            }
        } else if (strncmp(w[i], "size=", 5) == 0) {
            if (!parse_size(v, &size) || size == 0) {
                rc = sim_fail(err, es, "sdcard: bad size %s", v);
            }
        } else if (strcmp(w[i], "ro") == 0) {
            c->read_only = true;
        } else if (strncmp(w[i], "timeout=", 8) == 0 || strncmp(w[i], "crc=", 4) == 0 ||
                   strncmp(w[i], "notoken=", 8) == 0) {
            uint8_t bit = w[i][0] == 't' ? FAULT_TIMEOUT : w[i][0] == 'c' ? FAULT_CRC : FAULT_NOTOKEN;
            if (!parse_commands(v, c->faults, bit)) {
                rc = sim_fail(err, es, "sdcard: bad command list %s", v);
            }
        } else if (strcmp(w[i], "reject-writes") == 0) {
            c->reject_writes = true;
        } else if (strcmp(w[i], "stuck-busy") == 0) {
            c->stuck_busy = true;
        } else {
            rc = sim_fail(err, es, "sdcard: bad option %s", w[i]);
        }
    }
    if (rc == 0 && (!has_cs || c->path[0] == 0)) {
        rc = sim_fail(err, es, "sdcard: expected cs=PIN and image=PATH");
    }
    if (rc == 0) {
        c->fd = open(c->path, c->read_only ? O_RDONLY : O_RDWR);
        struct stat st;
        if (c->fd < 0 || fstat(c->fd, &st) != 0) {
            rc = sim_fail(err, es, "sdcard: cannot open %s: %s", c->path, strerror(errno));
        } else {
            if (size == 0) {
                size = uint64_t(st.st_size);
            } else if (size > uint64_t(st.st_size) && !c->read_only && ftruncate(c->fd, off_t(size)) != 0) {
                rc = sim_fail(err, es, "sdcard: cannot grow %s: %s", c->path, strerror(errno));
            }
            c->blocks = card_blocks(c->type, size);
            if (rc == 0 && c->blocks == 0) {
                rc = sim_fail(err, es, "sdcard: a %s card cannot hold %llu bytes",
                              c->type == TYPE_SDHC ? "sdhc" : "standard", (unsigned long long)size);
            }
        }
    }
    if (rc != 0) {
        if (c->fd >= 0) {
            close(c->fd);
        }
        free(c);
        return rc;
    }
    pthread_mutex_lock(&cards_mutex);
    card_t *slot = nullptr;
    for (card_t &s : cards) {
        if (s.used && s.model.cs_port == c->model.cs_port && s.model.cs_line == c->model.cs_line) {
            close_card(s);   // a new card in the same slot
        }
    }
    for (card_t &s : cards) {
        if (!s.used) {
            slot = &s;
            break;
        }
    }
    if (slot) {
        // the card's select line has its pull-up: deselected until driven
        sim_pin_drive(c->model.cs_port, c->model.cs_line, 1);
        *slot = *c;
        slot->used = true;
        slot->model.ctx = slot;
        slot->model.exchange = exchange;
        slot->model.select = select_changed;
        if (sim_spi_model_add(&slot->model) != 0) {
            close_card(*slot);
            slot = nullptr;
        }
    } else {
        close(c->fd);
    }
    pthread_mutex_unlock(&cards_mutex);
    free(c);
    return slot ? 0 : sim_fail(err, es, "sdcard: too many cards");
}

// detach sdcard PIN: the card is taken out.
int sim_sdcard_detach(char **w, int n, char *err, size_t es) {
    pthread_mutex_lock(&cards_mutex);
    card_t *c = n > 1 ? find_card(w[1]) : nullptr;
    if (c) {
        close_card(*c);
    }
    pthread_mutex_unlock(&cards_mutex);
    return c ? 0 : sim_fail(err, es, "detach sdcard: no card at %s", n > 1 ? w[1] : "");
}

// sdcard PIN fail timeout|crc|notoken CMD, sdcard PIN fail reject-writes|stuck-busy,
// sdcard PIN ok, sdcard PIN count CMD|stop.
int sim_sdcard_command(char **w, int n, char *reply, size_t rs) {
    if (n < 3) {
        return sim_fail(reply, rs, "sdcard: expected PIN fail ..., PIN ok or PIN count CMD");
    }
    pthread_mutex_lock(&cards_mutex);
    card_t *c = find_card(w[1]);
    int rc = 0;
    long cmd = -1;
    if (c == nullptr) {
        rc = sim_fail(reply, rs, "sdcard: no card at %s", w[1]);
    } else if (strcmp(w[2], "ok") == 0 && n == 3) {
        // the lock of the bus keeps the card's state still while it changes
        sim_spi_model_remove(&c->model);
        memset(c->faults, 0, sizeof(c->faults));
        c->reject_writes = c->stuck_busy = false;
        c->busy = 0;
        sim_spi_model_add(&c->model);
    } else if (strcmp(w[2], "fail") == 0 && n >= 4) {
        bool per_command = strcmp(w[3], "timeout") == 0 || strcmp(w[3], "crc") == 0 || strcmp(w[3], "notoken") == 0;
        if (per_command && (n != 5 || !sim_parse_long(w[4], &cmd) || cmd < 0 || cmd > 63)) {
            rc = sim_fail(reply, rs, "sdcard: fail %s needs a command number", w[3]);
        } else if (!per_command && strcmp(w[3], "reject-writes") != 0 && strcmp(w[3], "stuck-busy") != 0) {
            rc = sim_fail(reply, rs, "sdcard: unknown fault %s", w[3]);
        } else {
            sim_spi_model_remove(&c->model);
            if (per_command) {
                c->faults[cmd] |= w[3][0] == 't' ? FAULT_TIMEOUT : w[3][0] == 'c' ? FAULT_CRC : FAULT_NOTOKEN;
            } else if (w[3][0] == 'r') {
                c->reject_writes = true;
            } else {
                c->stuck_busy = true;
            }
            sim_spi_model_add(&c->model);
        }
    } else if (strcmp(w[2], "count") == 0 && n == 4 && strcmp(w[3], "stop") == 0) {
        snprintf(reply, rs, "%u", unsigned(c->stop_tokens));
        rc = 1;
    } else if (strcmp(w[2], "count") == 0 && n == 4 && sim_parse_long(w[3], &cmd) && cmd >= 0 && cmd <= 63) {
        snprintf(reply, rs, "%u", unsigned(c->commands[cmd]));
        rc = 1;
    } else {
        rc = sim_fail(reply, rs, "sdcard: unknown command %s", w[2]);
    }
    pthread_mutex_unlock(&cards_mutex);
    return rc;
}

void sim_sdcard_reset() {
    pthread_mutex_lock(&cards_mutex);
    for (card_t &c : cards) {
        if (c.used) {
            close_card(c);
        }
    }
    pthread_mutex_unlock(&cards_mutex);
}
