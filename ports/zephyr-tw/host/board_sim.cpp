// The simulated board's attachments: options, the devices file, the trace
// and the command interpreter shared by the control channel and tests.
#include "host/board_sim.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "host/board_sim_internal.h"
#include "os/kernel.h"
#include "os/sys.h"

#include "host/sim.h"
#include "supervisor/shared/status_leds.h"

// The control channel.
bool sim_control_start(const char *path);

namespace {

// Turns lines of text into actions on the simulated board. A devices file line or a command is cut
// into words by split, and the first word picks a handler, either here (pins, buttons) or in the
// code for a bus or device, which gets the same words. A result below 0 means failure with the
// reason in the error buffer, 0 means done, and above 0 a device command has left its answer in
// that buffer. sim_board_option has to store the paths before sim_board_start opens the trace,
// attaches the devices and starts the control channel.
const char *devices_path;
const char *trace_path;
const char *control_path;

// Guards trace_file; sim_trace_enabled alone looks at it without the lock.
pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
FILE *trace_file;

constexpr int MAX_WORDS = 40;
// Includes the terminator, so a command or attach text is cut after 1023 characters when it is
// copied.
constexpr size_t LINE_MAX_LEN = 1024;

// Splits line (modified in place) at blanks; a word in double quotes keeps
// its blanks. Returns the number of words.
int split(char *line, char **words) {
    int n = 0;
    char *p = line;
    while (*p && n < MAX_WORDS) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            p++;
        }
        // A # starts a comment only where a word would begin, so a#b stays one word. Trailing
        // blanks also end here and add no empty word.
        if (*p == 0 || *p == '#') {
            break;
        }
        if (*p == '"') {
            // The word starts after the opening quote, and the closing one is overwritten below.
            // Without a closing quote the word runs to the end of the line.
            words[n++] = ++p;
            while (*p && *p != '"') {
                p++;
            }
        } else {
            words[n++] = p;
            while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
                p++;
            }
        }
        // Ends the word in place by turning the blank or closing quote after it into 0. At the end
        // of the line p stays on the terminator, so the loop stops there and does not run past it.
        if (*p) {
            *p++ = 0;
        }
    }
    return n;
}

// Remembers which level means pressed for a pin. An entry with used false is a free slot.
struct button_t {
    bool used;
    unsigned port, line;
    int active;   // level while pressed
};
constexpr int MAX_BUTTONS = 8;
button_t buttons[MAX_BUTTONS];
// Held for each access to buttons and released before a pin is driven.
pthread_mutex_t buttons_mutex = PTHREAD_MUTEX_INITIALIZER;

// The caller holds buttons_mutex and keeps it while it uses the returned entry, which another
// thread could otherwise free or rewrite.
button_t *find_button(unsigned port, unsigned line) {
    for (button_t &b : buttons) {
        if (b.used && b.port == port && b.line == line) {
            return &b;
        }
    }
    return nullptr;
}

// Gives 1, 0, -1 for float and -2 for a word that is no level, so callers accept results from -1
// upwards.
int parse_level(const char *w) {
    if (strcmp(w, "1") == 0 || strcmp(w, "high") == 0) {
        return 1;
    }
    if (strcmp(w, "0") == 0 || strcmp(w, "low") == 0) {
        return 0;
    }
    if (strcmp(w, "float") == 0) {
        return -1;
    }
    return -2;
}

// Serves both the attach line and the pin command. "pin LED high" drives the pin at once; "pin LED
// steps 0:high 100:low repeat 500" collects the steps {0, 1} and {100, 0} with period 500 and
// hands them over in one call at the end, so a bad word anywhere leaves the pin as it was.
int attach_pin(char **w, int n, char *err, size_t es) {
    unsigned port, line;
    if (n < 3) {
        return sim_fail(err, es, "pin: expected a pin and a level or steps");
    }
    if (!sim_pin_lookup(w[1], &port, &line)) {
        return sim_fail(err, es, "pin: unknown pin %s", w[1]);
    }
    int level = parse_level(w[2]);
    // A level is accepted only as the last word; with more words after it the line ends in the
    // error below.
    if (level >= -1 && n == 3) {
        sim_pin_drive(port, line, level);
        return 0;
    }
    if (strcmp(w[2], "steps") != 0) {
        return sim_fail(err, es, "pin: expected high, low, float or steps, not %s", w[2]);
    }
    sim_pin_step_t steps[64];
    size_t count = 0;
    uint32_t period = 0;
    for (int i = 3; i < n; i++) {
        // A repeat with no word after it falls through and is reported as a bad step, since it has
        // no colon.
        if (strcmp(w[i], "repeat") == 0 && i + 1 < n) {
            long v;
            if (!sim_parse_long(w[++i], &v) || v <= 0) {
                return sim_fail(err, es, "pin: bad repeat period %s", w[i]);
            }
            period = uint32_t(v);
            continue;
        }
        char *colon = strchr(w[i], ':');
        long t;
        // The count test keeps the writes inside steps. A line has at most 40 words and three of
        // them come before the steps, so 37 is the most that can arrive.
        if (colon == nullptr || count == 64) {
            return sim_fail(err, es, "pin: bad step %s (TIME_MS:LEVEL)", w[i]);
        }
        *colon = 0;
        // With the colon turned into 0, w[i] holds the time alone and colon + 1 the level; the
        // error message below puts the colon back.
        int lv = parse_level(colon + 1);
        // Times may be equal but may not go back: 100:high 50:low fails at the second step.
        if (!sim_parse_long(w[i], &t) || t < 0 || lv < -1 || (count > 0 && uint32_t(t) < steps[count - 1].at_ms)) {
            return sim_fail(err, es, "pin: bad step %s:%s", w[i], colon + 1);
        }
        steps[count++] = {uint32_t(t), int8_t(lv)};
    }
    if (count == 0) {
        return sim_fail(err, es, "pin: no steps");
    }
    sim_pin_set_steps(port, line, steps, count, period);
    return 0;
}

int attach_button(char **w, int n, char *err, size_t es) {
    unsigned port, line;
    if (n < 2 || !sim_pin_lookup(w[1], &port, &line)) {
        return sim_fail(err, es, "button: unknown pin %s", n < 2 ? "" : w[1]);
    }
    // Active-low is the default, so a button given without a polarity is pressed at level 0.
    int active = 0;
    if (n > 2) {
        if (strcmp(w[2], "active-high") == 0) {
            active = 1;
        } else if (strcmp(w[2], "active-low") != 0) {
            return sim_fail(err, es, "button: expected active-low or active-high, not %s", w[2]);
        }
    }
    pthread_mutex_lock(&buttons_mutex);
    // A pin that already has a button gets its entry rewritten, so attaching it again changes the
    // polarity and takes no second slot. Otherwise the loop ends at the first free slot, if there
    // is one.
    button_t *b = find_button(port, line);
    for (int i = 0; b == nullptr && i < MAX_BUTTONS; i++) {
        if (!buttons[i].used) {
            b = &buttons[i];
        }
    }
    if (b == nullptr) {
        pthread_mutex_unlock(&buttons_mutex);
        return sim_fail(err, es, "button: too many buttons");
    }
    *b = {true, port, line, active};
    pthread_mutex_unlock(&buttons_mutex);
    sim_pin_drive(port, line, !active);   // released
    return 0;
}

// An active-high button gives 1 for press and 0 for release. Without a button it is 0 and 1, so
// release drives the pin high and does not let it float.
int press(const char *name, bool down, char *err, size_t es) {
    unsigned port, line;
    if (!sim_pin_lookup(name, &port, &line)) {
        return sim_fail(err, es, "unknown pin %s", name);
    }
    pthread_mutex_lock(&buttons_mutex);
    button_t *b = find_button(port, line);
    int active = b ? b->active : 0;   // a pin without a button is pressed to ground
    pthread_mutex_unlock(&buttons_mutex);
    sim_pin_drive(port, line, down ? active : !active);
    return 0;
}

const char HELP[] =
    "commands: pin NAME 0|1|float, get NAME, press NAME, release NAME, usb [plug|unplug], reset, led, "
    "attach LINE, detach WHAT, i2c ADDR get|set|nack|temperature|humidity ..., spi N received, "
    "uart send TEXT|send-hex HEX|pty, encoder NAME turn N|states S ...|get, "
    "sdcard PIN fail KIND [COMMAND]|ok|count COMMAND";

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers

bool sim_parse_long(const char *word, long *out) {
    if (word == nullptr || *word == 0) {
        return false;
    }
    char *end;
    // strtol reports overflow through errno and does not clear it on success, so an old value
    // would make a good number fail.
    errno = 0;
    // Base 0 lets the prefix decide: 0x48 gives 72, 010 gives 8 and 10 gives 10.
    long v = strtol(word, &end, 0);
    // The whole word has to be a number: 12ms is refused, and out is left untouched.
    if (*end != 0 || errno != 0) {
        return false;
    }
    *out = v;
    return true;
}

// Joins digits in pairs; half holds the first digit of a pair, or -1 between bytes. Both 1a:2b and
// 1a2b give 0x1a 0x2b and return 2, while 1:2 fails because a separator may not split a byte.
// Empty text returns 0. After a failure out may already hold the bytes before the bad place.
int sim_parse_hex(const char *text, uint8_t *out, size_t max) {
    size_t n = 0;
    int half = -1;
    for (const char *p = text; *p; p++) {
        int d;
        if (*p >= '0' && *p <= '9') {
            d = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            d = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            d = *p - 'A' + 10;
        } else if ((*p == ':' || *p == ',' || *p == ' ') && half < 0) {
            continue;
        } else {
            return -1;
        }
        if (half < 0) {
            half = d;
        } else {
            // Too many bytes is an error; the data is not cut to fit.
            if (n == max) {
                return -1;
            }
            out[n++] = uint8_t(half << 4 | d);
            half = -1;
        }
    }
    // A last digit without its partner makes the text invalid: abc stores 0xab and then returns
    // -1.
    return half < 0 ? int(n) : -1;
}

// size has to be at least 1, as the terminator is written before anything else; with no data the
// result is the empty string.
void sim_format_hex(const uint8_t *data, size_t len, char *out, size_t size) {
    size_t at = 0;
    out[0] = 0;
    for (size_t i = 0; i < len; i++) {
        // The margin leaves room for one more byte of three characters and then for the dots and
        // the terminator. A buffer of 16 takes three bytes, which are 8 characters, and a fourth
        // gives the dots, since 8 + 8 reaches 16.
        if (at + 8 >= size) {
            snprintf(out + at, size - at, "...");
            return;
        }
        at += size_t(snprintf(out + at, size - at, i ? " %02x" : "%02x", data[i]));
    }
}

// Always returns -1, so a handler can report and leave in one return statement. A message too long
// for the buffer is cut.
int sim_fail(char *err, size_t err_size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, err_size, fmt, ap);
    va_end(ap);
    return -1;
}

// ---------------------------------------------------------------------------
// Trace

namespace {

// A null path just closes the trace and succeeds. Closing and opening happen under one lock, so
// sim_trace cannot write to a file that is being closed.
bool trace_open(const char *path, const char *mode) {
    pthread_mutex_lock(&trace_mutex);
    if (trace_file) {
        fclose(trace_file);
        trace_file = nullptr;
    }
    if (path) {
        trace_file = fopen(path, mode);
    }
    bool ok = path == nullptr || trace_file != nullptr;
    pthread_mutex_unlock(&trace_mutex);
    return ok;
}

}  // namespace

bool sim_trace_open(const char *path) {
    return trace_open(path, "w");
}

bool sim_trace_append(const char *path) {
    return trace_open(path, "a");
}

bool sim_trace_enabled() {
    // The answer can be out of date at once, which is why sim_trace tests the file again under the
    // lock.
    return __atomic_load_n(&trace_file, __ATOMIC_RELAXED) != nullptr;
}

void sim_trace(const char *fmt, ...) {
    pthread_mutex_lock(&trace_mutex);
    if (trace_file) {
        // Read under the lock, so the lines stand in the file in the order of their times.
        int64_t t = os_uptime_ticks();
        // A tick is 100 microseconds, so this prints milliseconds with one decimal: 12345 ticks
        // give 1234.5.
        fprintf(trace_file, "%lld.%01lld ", (long long)(t / 10), (long long)(t % 10));
        va_list ap;
        va_start(ap, fmt);
        vfprintf(trace_file, fmt, ap);
        va_end(ap);
        fputc('\n', trace_file);
        // Text still in the buffer would be lost when a reboot re-executes the process, so each
        // line is flushed.
        fflush(trace_file);
    }
    pthread_mutex_unlock(&trace_mutex);
}

// ---------------------------------------------------------------------------
// Devices

int sim_board_attach(const char *text, char *err, size_t es) {
    char line[LINE_MAX_LEN];
    // split writes into the line, so it gets a copy and the caller's text stays whole.
    snprintf(line, sizeof(line), "%s", text);
    char *w[MAX_WORDS];
    int n = split(line, w);
    // A blank or comment line counts as success, so the devices file may contain them.
    if (n == 0) {
        return 0;
    }
    if (strcmp(w[0], "pin") == 0) {
        return attach_pin(w, n, err, es);
    }
    if (strcmp(w[0], "button") == 0) {
        return attach_button(w, n, err, es);
    }
    if (strcmp(w[0], "i2c") == 0) {
        return sim_i2c_attach(w, n, err, es);
    }
    if (strcmp(w[0], "spi") == 0) {
        return sim_spi_attach(w, n, err, es);
    }
    if (strcmp(w[0], "uart") == 0) {
        return sim_uart_attach(w, n, err, es);
    }
    if (strcmp(w[0], "encoder") == 0) {
        return sim_encoder_attach(w, n, err, es);
    }
    if (strcmp(w[0], "spibus") == 0) {
        return sim_spibus_attach(w, n, err, es);
    }
    if (strcmp(w[0], "sdcard") == 0) {
        return sim_sdcard_attach(w, n, err, es);
    }
    return sim_fail(err, es, "unknown device kind %s", w[0]);
}

// Pin and button mean the same here: the button entry is dropped, if there is one, and the pin is
// left floating. An empty line is an error, unlike in sim_board_attach.
int sim_board_detach(const char *text, char *err, size_t es) {
    char line[LINE_MAX_LEN];
    snprintf(line, sizeof(line), "%s", text);
    char *w[MAX_WORDS];
    int n = split(line, w);
    if (n == 0) {
        return sim_fail(err, es, "detach: nothing named");
    }
    if (strcmp(w[0], "pin") == 0 || strcmp(w[0], "button") == 0) {
        unsigned port, line_no;
        if (n < 2 || !sim_pin_lookup(w[1], &port, &line_no)) {
            return sim_fail(err, es, "detach: unknown pin");
        }
        pthread_mutex_lock(&buttons_mutex);
        if (button_t *b = find_button(port, line_no)) {
            b->used = false;
        }
        pthread_mutex_unlock(&buttons_mutex);
        sim_pin_drive(port, line_no, -1);
        return 0;
    }
    if (strcmp(w[0], "i2c") == 0) {
        return sim_i2c_detach(w, n, err, es);
    }
    if (strcmp(w[0], "spi") == 0) {
        return sim_spi_detach(w, n, err, es);
    }
    if (strcmp(w[0], "uart") == 0) {
        return sim_uart_detach(w, n, err, es);
    }
    if (strcmp(w[0], "encoder") == 0) {
        return sim_encoder_detach(w, n, err, es);
    }
    if (strcmp(w[0], "sdcard") == 0) {
        return sim_sdcard_detach(w, n, err, es);
    }
    return sim_fail(err, es, "detach: unknown device kind %s", w[0]);
}

void sim_board_reset() {
    pthread_mutex_lock(&buttons_mutex);
    // Zeroed entries have used false, so the buttons are gone and a later press treats such a pin
    // as pressed to ground.
    memset(buttons, 0, sizeof(buttons));
    pthread_mutex_unlock(&buttons_mutex);
    sim_pin_reset_all();
    sim_i2c_reset();
    sim_spi_reset();
    sim_uart_reset();
    sim_encoder_reset();
    sim_sdcard_reset();
    sim_spibus_reset();
}

// Writes one reply for each command: an answer, ok, or error: with the reason. Branches that have
// written their own reply return at once; the others leave their result in rc for the end.
void sim_board_command(const char *text, char *reply, size_t rs) {
    char line[LINE_MAX_LEN];
    snprintf(line, sizeof(line), "%s", text);
    char *w[MAX_WORDS];
    int n = split(line, w);
    // Carries the reason when rc is below 0 and the answer when a device handler returns above 0;
    // it is not read when rc is 0.
    char err[256];
    if (n == 0) {
        snprintf(reply, rs, "error: empty command");
        return;
    }
    const char *cmd = w[0];
    int rc = 0;
    if (strcmp(cmd, "help") == 0) {
        snprintf(reply, rs, "%s", HELP);
        return;
    } else if (strcmp(cmd, "pin") == 0) {
        rc = attach_pin(w, n, err, sizeof(err));
    } else if (strcmp(cmd, "get") == 0) {
        unsigned port, pl;
        if (n != 2 || !sim_pin_lookup(w[1], &port, &pl)) {
            snprintf(reply, rs, "error: get: unknown pin %s", n > 1 ? w[1] : "");
            return;
        }
        snprintf(reply, rs, "%s %d", w[1], sim_pin_level(port, pl));
        return;
    } else if (strcmp(cmd, "press") == 0 || strcmp(cmd, "release") == 0) {
        if (n != 2) {
            snprintf(reply, rs, "error: %s: expected one pin", cmd);
            return;
        }
        // Only press and release reach this line, so the first letter tells them apart.
        rc = press(w[1], cmd[0] == 'p', err, sizeof(err));
    } else if (strcmp(cmd, "usb") == 0) {
        if (n == 1) {
            snprintf(reply, rs, "usb %s", sim_usb_vbus() ? "plugged" : "unplugged");
            return;
        }
        if (n != 2 || (strcmp(w[1], "plug") != 0 && strcmp(w[1], "unplug") != 0)) {
            snprintf(reply, rs, "error: usb: expected plug or unplug");
            return;
        }
        sim_usb_set_vbus(strcmp(w[1], "plug") == 0);
        sim_trace("usb %s", w[1]);
    } else if (strcmp(cmd, "reset") == 0) {
        snprintf(reply, rs, "ok");
        return;   // the control channel reboots once the answer is out
    } else if (strcmp(cmd, "led") == 0) {
        unsigned port, pl;
        sim_pin_lookup("LED", &port, &pl);
        snprintf(reply, rs, "led 0x%06x %s", unsigned(status_led_current_color()),
                 sim_pin_level(port, pl) ? "on" : "off");
        return;
    } else if (strcmp(cmd, "attach") == 0) {
        // The text after the command word is passed on uncut, because split has already removed
        // the quotes from the copy; sim_board_attach splits it afresh.
        const char *rest = strstr(text, "attach") + 6;
        rc = sim_board_attach(rest, err, sizeof(err));
    } else if (strcmp(cmd, "detach") == 0) {
        const char *rest = strstr(text, "detach") + 6;
        rc = sim_board_detach(rest, err, sizeof(err));
    } else if (strcmp(cmd, "i2c") == 0) {
        rc = sim_i2c_command(w, n, err, sizeof(err));
        if (rc > 0) {
            snprintf(reply, rs, "%s", err);
            return;
        }
    } else if (strcmp(cmd, "spi") == 0) {
        rc = sim_spi_command(w, n, err, sizeof(err));
        if (rc > 0) {
            snprintf(reply, rs, "%s", err);
            return;
        }
    } else if (strcmp(cmd, "uart") == 0) {
        rc = sim_uart_command(w, n, err, sizeof(err));
        if (rc > 0) {
            snprintf(reply, rs, "%s", err);
            return;
        }
    } else if (strcmp(cmd, "encoder") == 0 || strcmp(cmd, "sdcard") == 0) {
        rc = cmd[0] == 'e' ? sim_encoder_command(w, n, err, sizeof(err)) : sim_sdcard_command(w, n, err, sizeof(err));
        if (rc > 0) {
            snprintf(reply, rs, "%s", err);
            return;
        }
    } else {
        snprintf(reply, rs, "error: unknown command %s (try help)", cmd);
        return;
    }
    if (rc < 0) {
        snprintf(reply, rs, "error: %s", err);
    } else {
        snprintf(reply, rs, "ok");
    }
}

// ---------------------------------------------------------------------------
// Options

int sim_board_option(int argc, char **argv, int *i) {
    // The function returns 1 for an option it took, 0 for one it does not know and -1 for a
    // missing value. names and slots belong together by index.
    const char *names[3] = {"--devices", "--trace", "--control"};
    const char **slots[3] = {&devices_path, &trace_path, &control_path};
    for (int k = 0; k < 3; k++) {
        size_t len = strlen(names[k]);
        const char *a = argv[*i];
        if (strncmp(a, names[k], len) != 0) {
            continue;
        }
        // Both --trace=FILE and --trace FILE are taken. A longer word such as --tracer matches the
        // prefix but neither test, so the loop goes on and the result is 0.
        if (a[len] == '=') {
            *slots[k] = strdup(a + len + 1);
            return 1;
        }
        if (a[len] == 0) {
            // The value is the next argument, and i is left on it, not past it.
            if (*i + 1 >= argc) {
                fprintf(stderr, "tallow: %s needs a value\n", names[k]);
                return -1;
            }
            *slots[k] = strdup(argv[++*i]);
            return 1;
        }
    }
    return 0;
}

// The trace comes first, so it is already open while devices are attached. Any failure is printed
// and returns false.
bool sim_board_start() {
    if (trace_path) {
        // A reboot re-executes the simulator with this variable set, and the
        // trace goes on after the lines of the run before it.
        const char *opened = getenv("TALLOW_SIM_TRACE");
        // Appends only when the variable names this same path; otherwise the file is started
        // empty.
        bool ok = opened && strcmp(opened, trace_path) == 0 ? sim_trace_append(trace_path) : sim_trace_open(trace_path);
        if (!ok) {
            fprintf(stderr, "tallow: cannot open trace file %s: %s\n", trace_path, strerror(errno));
            return false;
        }
        setenv("TALLOW_SIM_TRACE", trace_path, 1);
    }
    if (devices_path) {
        FILE *f = fopen(devices_path, "r");
        if (f == nullptr) {
            fprintf(stderr, "tallow: cannot open devices file %s: %s\n", devices_path, strerror(errno));
            return false;
        }
        char line[LINE_MAX_LEN];
        int number = 0;
        bool ok = true;
        while (fgets(line, sizeof(line), f)) {
            number++;
            char err[256];
            // A bad line does not end the reading, so one start reports each of them with its line
            // number before it fails.
            if (sim_board_attach(line, err, sizeof(err)) != 0) {
                fprintf(stderr, "tallow: %s:%d: %s\n", devices_path, number, err);
                ok = false;
            }
        }
        fclose(f);
        if (!ok) {
            return false;
        }
    }
    // Started last, so the first command already finds the devices from the file.
    if (control_path && !sim_control_start(control_path)) {
        return false;
    }
    return true;
}

__attribute__((weak)) uint32_t status_led_current_color() {
    // stand-in until the real one is linked: the single-colour LED as lit
    // or dark
    unsigned port, line;
    sim_pin_lookup("LED", &port, &line);
    // Gives white for a lit LED and black for a dark one, so the led command answers 0xffffff or
    // 0x000000.
    return sim_pin_level(port, line) ? 0xFFFFFF : 0;
}
