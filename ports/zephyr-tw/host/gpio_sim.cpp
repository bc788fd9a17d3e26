// The board's GPIO ports: 15 ports of 32 lines. Each line has its
// configuration, the port's output latch and what drives it from outside
// (a held level, a script of steps, a button); reading a port gives the
// level on every line. Output changes go to the trace.
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"
#include "host/sim.h"
#include "os/gpio.h"
#include "os/kernel.h"

namespace {

// In the same order as os_gpio_ports, since both are indexed by the port number.
constexpr const char *PORT_LABELS[OS_GPIO_PORT_COUNT] = {
    "GPIO1", "GPIO2", "GPIO3", "GPIO4", "GPIO5", "GPIO6", "GPIO7", "GPIO8",
    "GPIO9", "GPIO10", "GPIO11", "GPIO12", "GPIO13", "FGPIO2", "FGPIO3",
};

struct board_name_t {
    const char *name;
    uint8_t port;   // index into os_gpio_ports
    uint8_t line;
};

// The board's pin names (GPIO9 is port index 8, and so on).
constexpr board_name_t BOARD_NAMES[] = {
    {"D1", 10, 11}, {"D0", 10, 12}, {"D2", 10, 13}, {"CAM_RESETB", 10, 15}, {"D14", 11, 4}, {"D15", 11, 5},
    {"USER_SW7", 12, 0}, {"D6", 7, 31}, {"D9", 8, 0}, {"USER_LED_D6", 8, 3}, {"LED", 8, 3}, {"LED0", 8, 3},
    {"D3", 8, 3}, {"D5", 8, 4}, {"D4", 8, 5}, {"D8", 8, 6}, {"A5", 8, 7}, {"A4", 8, 8}, {"A0", 8, 9},
    {"A1", 8, 10}, {"A2", 8, 11}, {"A3", 8, 12}, {"D7", 8, 13}, {"USER_LED_D34", 8, 25}, {"LED1", 8, 25},
    {"CAM_PWDN", 8, 25}, {"D13", 8, 27}, {"D10", 8, 28}, {"D11", 8, 29}, {"D12", 8, 30},
};

// Must stay within what the uint8_t step count of a line can hold.
constexpr size_t MAX_STEPS = 64;

struct line_t {
    os_gpio_flags_t flags;
    int8_t ext;                 // held level from outside, -1 none
    int8_t traced;              // driven level last traced, -1 while not an output
    uint8_t n_steps;
    sim_pin_step_t steps[MAX_STEPS];
    // Uptime at which the steps were set; the times in steps count from here.
    int64_t steps_start_ms;
    // 0 plays the steps once and then holds the last level.
    uint32_t period_ms;
};

struct port_t {
    os_gpio_port_data_t data;   // first: the OS layer's view of the port
    // Keeps the bits of lines that are not outputs as well; they take effect when such a line is
    // configured as one.
    uint32_t latch;
    line_t lines[32];
    // Pin interrupts: lines interrupting on a rise, on a fall; the callback
    // list (changed and walked under the interrupt lock).
    uint32_t irq_rise;
    uint32_t irq_fall;
    os_gpio_callback_t *callbacks;
};

port_t ports[OS_GPIO_PORT_COUNT];
// Guards the lines, latches and interrupt masks. It is released before interrupt handlers run, so
// they can call back into these functions.
pthread_mutex_t gpio_mutex = PTHREAD_MUTEX_INITIALIZER;

bool is_output(const line_t &l) { return (l.flags & OS_GPIO_OUTPUT) != 0; }
// Compared with the whole constant, so flags that carry only some of its bits do not count as open
// drain.
bool is_open_drain(const line_t &l) { return (l.flags & OS_GPIO_OPEN_DRAIN) == OS_GPIO_OPEN_DRAIN; }

// Returns -1 when nothing drives the line from outside. A held level wins over steps.
int outside_level(const line_t &l) {
    if (l.ext >= 0) {
        return l.ext;
    }
    if (l.n_steps == 0) {
        return -1;
    }
    int64_t t = os_uptime_ms() - l.steps_start_ms;
    if (l.period_ms > 0) {
        t %= l.period_ms;
    }
    int level = -1;
    // Steps must be in rising time order, as the search stops at the first one still to come. With
    // level 1 at 0, level 0 at 100 and a period of 250, a read after 320 ms sees time 70 and gives
    // 1. Before the first step the line is undriven.
    for (unsigned i = 0; i < l.n_steps && l.steps[i].at_ms <= t; i++) {
        level = l.steps[i].level;
    }
    return level;
}

// Call with gpio_mutex held. The order decides who wins: a push-pull output shows its latch
// whatever drives it from outside, an open-drain output wins only when low, then come the outside
// level and the pull-up.
int level_of(const port_t &p, unsigned n) {
    const line_t &l = p.lines[n];
    bool latched = (p.latch >> n) & 1;
    if (is_output(l) && !is_open_drain(l)) {
        return latched;
    }
    if (is_output(l) && !latched) {
        return 0;   // open drain pulling low
    }
    int e = outside_level(l);
    if (e >= 0) {
        return e;
    }
    if (l.flags & OS_GPIO_PULL_UP) {
        return 1;
    }
    return 0;   // pulled down, or floating
}

// Traces the line when what it drives changed.
void trace_line(unsigned pi, unsigned n) {
    port_t &p = ports[pi];
    line_t &l = p.lines[n];
    // Inputs count as -1, so a change between two input configurations is not traced.
    int now = is_output(l) ? level_of(p, n) : -1;
    if (now == l.traced) {
        return;
    }
    int was = l.traced;
    // Recorded even with tracing off, so turning it on later does not report old changes.
    l.traced = int8_t(now);
    if (!sim_trace_enabled()) {
        return;
    }
    char name[16];
    sim_pin_name(pi, n, name, sizeof(name));
    if (now < 0) {
        sim_trace("pin %s input%s", name,
                  (l.flags & OS_GPIO_PULL_UP) ? " pull-up" : (l.flags & OS_GPIO_PULL_DOWN) ? " pull-down" : "");
    } else if (was < 0) {
        sim_trace("pin %s %s %d", name, is_open_drain(l) ? "open-drain" : "output", now);
    } else {
        sim_trace("pin %s %d", name, now);
    }
}

port_t *port_of(const os_device_t *dev) {
    return static_cast<port_t *>(dev->data);
}

unsigned index_of(const os_device_t *dev) {
    // Works because each device's data points at its own element of ports, so the distance from
    // the start is the port number.
    return unsigned(port_of(dev) - ports);
}

struct irq_event_t {
    unsigned port;
    uint32_t pins;
};

// The port's interrupt: every callback that watches one of the lines.
void gpio_isr(void *arg) {
    const irq_event_t *e = static_cast<const irq_event_t *>(arg);
    os_gpio_callback_t *cb = ports[e->port].callbacks;
    while (cb) {
        os_gpio_callback_t *next = cb->next;   // a handler may remove itself
        if (cb->pin_mask & e->pins) {
            // The handler gets just those of its lines that changed, not the full set of pins.
            cb->handler(&os_gpio_ports[e->port], cb, cb->pin_mask & e->pins);
        }
        cb = next;
    }
}

// Follows up a change made under the lock. Call it without gpio_mutex, which it takes itself. Only
// the entries of before for lines in mask are read, so callers need to fill no others.
void notify(unsigned pi, uint32_t mask, const int *before) {
    for (; mask != 0; mask &= mask - 1) {
        unsigned n = unsigned(__builtin_ctz(mask));
        pthread_mutex_lock(&gpio_mutex);
        // Read afresh for each line, since the handler of an earlier one may have changed levels
        // or interrupt settings.
        int after = level_of(ports[pi], n);
        uint32_t watch = after ? ports[pi].irq_rise : ports[pi].irq_fall;
        pthread_mutex_unlock(&gpio_mutex);
        if (after != before[n]) {
            // Reported for every level change, before the interrupt and whether or not one is
            // enabled.
            sim_spi_pin_changed(pi, n, after);
            if (watch & (1u << n)) {
                // Lives on this stack, so sim_isr_run has to be done with it by the time it
                // returns.
                irq_event_t e = {pi, 1u << n};
                sim_isr_run(gpio_isr, &e);
            }
        }
    }
}

int gpio_pin_configure(const os_device_t *dev, uint8_t pin, os_gpio_flags_t flags) {
    if (pin >= 32) {
        return -OS_EINVAL;
    }
    // Contradictory flags are refused before anything changes, so a failed call leaves the old
    // configuration in force.
    if ((flags & OS_GPIO_PULL_UP) && (flags & OS_GPIO_PULL_DOWN)) {
        return -OS_ENOTSUP;
    }
    if ((flags & OS_GPIO_INPUT) && (flags & OS_GPIO_OUTPUT)) {
        return -OS_ENOTSUP;
    }
    unsigned pi = index_of(dev);
    int before[32];
    pthread_mutex_lock(&gpio_mutex);
    port_t &p = ports[pi];
    // Configuring can itself move the level: a pull-up on an undriven input takes it from 0 to 1,
    // which notify treats as a rise like any other.
    before[pin] = level_of(p, pin);
    p.lines[pin].flags = flags;
    trace_line(pi, pin);
    pthread_mutex_unlock(&gpio_mutex);
    notify(pi, 1u << pin, before);
    return 0;
}

int gpio_port_get_raw(const os_device_t *dev, os_gpio_port_value_t *value) {
    pthread_mutex_lock(&gpio_mutex);
    const port_t &p = *port_of(dev);
    uint32_t v = 0;
    // All 32 lines are read under one lock, so the value is a consistent picture of the port.
    for (unsigned n = 0; n < 32; n++) {
        v |= uint32_t(level_of(p, n) & 1) << n;
    }
    pthread_mutex_unlock(&gpio_mutex);
    *value = v;
    return 0;
}

int gpio_port_set_masked_raw(const os_device_t *dev, os_gpio_port_value_t mask, os_gpio_port_value_t value) {
    unsigned pi = index_of(dev);
    int before[32];
    pthread_mutex_lock(&gpio_mutex);
    port_t &p = ports[pi];
    // The old levels must be taken before the latch changes; notify compares against them.
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        unsigned n = unsigned(__builtin_ctz(m));
        before[n] = level_of(p, n);
    }
    // Lines outside the mask keep their bit: latch 0b0110 with mask 0b0011 and value 0b0001
    // becomes 0b0101.
    p.latch = (p.latch & ~mask) | (value & mask);
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        unsigned n = unsigned(__builtin_ctz(m));
        trace_line(pi, n);
    }
    pthread_mutex_unlock(&gpio_mutex);
    notify(pi, mask, before);
    return 0;
}

int gpio_pin_interrupt_configure(const os_device_t *dev, uint8_t pin, os_gpio_flags_t flags) {
    if (pin >= 32) {
        return -OS_EINVAL;
    }
    uint32_t bit = 1u << pin;
    // Both stay false for a disable, or when no enable flag is given, and the line's bits are then
    // cleared below. Both may be true, which interrupts on either edge.
    bool rise = false, fall = false;
    if (!(flags & OS_GPIO_INT_DISABLE) && (flags & OS_GPIO_INT_ENABLE)) {
        // Level interrupts are taken as the edge into the level.
        rise = (flags & OS_GPIO_INT_HIGH_1) != 0;
        fall = (flags & OS_GPIO_INT_LOW_0) != 0;
        if (!rise && !fall) {
            return -OS_EINVAL;
        }
    }
    pthread_mutex_lock(&gpio_mutex);
    port_t &p = *port_of(dev);
    p.irq_rise = rise ? p.irq_rise | bit : p.irq_rise & ~bit;
    p.irq_fall = fall ? p.irq_fall | bit : p.irq_fall & ~bit;
    pthread_mutex_unlock(&gpio_mutex);
    return 0;
}

int gpio_manage_callback(const os_device_t *dev, os_gpio_callback_t *cb, bool set) {
    port_t &p = *port_of(dev);
    // The list is protected by the interrupt lock and not by gpio_mutex, because gpio_isr walks it
    // without taking the mutex.
    unsigned key = os_irq_lock();
    os_gpio_callback_t **at = &p.callbacks;
    // Walks the links themselves, so removing the head needs no special case. It ends on the link
    // to cb, or on the null link if cb is not listed.
    while (*at && *at != cb) {
        at = &(*at)->next;
    }
    int rc = 0;
    if (*at) {
        *at = cb->next;   // taken out; added again at the head when set
    } else if (!set) {
        rc = -OS_EINVAL;
    }
    // A callback that was already listed has been unlinked above, so adding it twice moves it to
    // the head; linking it a second time would make the list loop.
    if (set) {
        cb->next = p.callbacks;
        p.callbacks = cb;
    }
    os_irq_unlock(key);
    return rc;
}

// Filled by position, so the order must follow the members of os_gpio_driver_api_t.
constexpr os_gpio_driver_api_t gpio_api = {gpio_pin_configure, gpio_port_get_raw, gpio_port_set_masked_raw,
                                           gpio_pin_interrupt_configure, gpio_manage_callback};

// Clears what comes from outside and the trace memory. Flags, latch and interrupt settings are
// kept.
void reset_lines() {
    for (port_t &p : ports) {
        for (line_t &l : p.lines) {
            l.ext = -1;
            l.traced = -1;
            l.n_steps = 0;
        }
    }
}

// Static storage starts as zeros, and an ext of 0 would mean held low. Running as a constructor
// sets the lines to undriven before main starts.
__attribute__((constructor)) void gpio_ports_init() {
    reset_lines();
}

}  // namespace

// The index ties a device to its entry in ports and its name in PORT_LABELS; keep all three in
// step.
os_device_t os_gpio_ports[OS_GPIO_PORT_COUNT] = {
#define SIM_GPIO_PORT(i, label) {label, &gpio_api, &ports[i], true}
    SIM_GPIO_PORT(0, "gpio1"), SIM_GPIO_PORT(1, "gpio2"), SIM_GPIO_PORT(2, "gpio3"), SIM_GPIO_PORT(3, "gpio4"),
    SIM_GPIO_PORT(4, "gpio5"), SIM_GPIO_PORT(5, "gpio6"), SIM_GPIO_PORT(6, "gpio7"), SIM_GPIO_PORT(7, "gpio8"),
    SIM_GPIO_PORT(8, "gpio9"), SIM_GPIO_PORT(9, "gpio10"), SIM_GPIO_PORT(10, "gpio11"), SIM_GPIO_PORT(11, "gpio12"),
    SIM_GPIO_PORT(12, "gpio13"), SIM_GPIO_PORT(13, "fgpio2"), SIM_GPIO_PORT(14, "fgpio3"),
#undef SIM_GPIO_PORT
};

const char *sim_pin_name(unsigned port, unsigned line, char *buf, size_t size) {
    // Pads the line to two digits, the form sim_pin_lookup reads back. An unknown port prints as
    // "?".
    snprintf(buf, size, "P%s_%02u", port < OS_GPIO_PORT_COUNT ? PORT_LABELS[port] : "?", line);
    return buf;
}

bool sim_pin_lookup(const char *name, unsigned *port, unsigned *line) {
    for (const board_name_t &b : BOARD_NAMES) {
        if (strcmp(b.name, name) == 0) {
            *port = b.port;
            *line = b.line;
            return true;
        }
    }
    if (name[0] != 'P') {
        return false;
    }
    for (unsigned pi = 0; pi < OS_GPIO_PORT_COUNT; pi++) {
        size_t len = strlen(PORT_LABELS[pi]);
        const char *rest = name + 1 + len;
        // The underscore right after the label keeps GPIO1 from matching "PGPIO10_05", where a 0
        // follows instead. Exactly two digits are needed, so "PGPIO9_3" is not found.
        if (strncmp(name + 1, PORT_LABELS[pi], len) == 0 && rest[0] == '_' && rest[1] >= '0' && rest[1] <= '3' &&
            rest[2] >= '0' && rest[2] <= '9' && rest[3] == 0) {
            unsigned n = unsigned(rest[1] - '0') * 10 + unsigned(rest[2] - '0');
            // The digit tests let 32 to 39 through; this stops them.
            if (n < 32) {
                *port = pi;
                *line = n;
                return true;
            }
        }
    }
    return false;
}

void sim_pin_drive(unsigned port, unsigned line, int level) {
    if (port >= OS_GPIO_PORT_COUNT || line >= 32) {
        return;
    }
    int before[32];
    pthread_mutex_lock(&gpio_mutex);
    line_t &l = ports[port].lines[line];
    before[line] = level_of(ports[port], line);
    // A negative level lets the line go, and any other nonzero value counts as 1. On a push-pull
    // output the level is stored but does not show until the line stops being one.
    l.ext = int8_t(level < 0 ? -1 : level != 0);
    // Driving a line by hand ends its steps.
    l.n_steps = 0;
    trace_line(port, line);
    pthread_mutex_unlock(&gpio_mutex);
    notify(port, 1u << line, before);
}

void sim_pin_drive_port(unsigned port, uint32_t mask, uint32_t levels) {
    if (port >= OS_GPIO_PORT_COUNT) {
        return;
    }
    int before[32];
    pthread_mutex_lock(&gpio_mutex);
    port_t &p = ports[port];
    for (unsigned n = 0; n < 32; n++) {
        before[n] = level_of(p, n);
    }
    // All lines change under one lock, so no reader sees half of the move, and the interrupts
    // follow once every level is in place. Unlike sim_pin_drive this cannot release a line.
    for (unsigned n = 0; n < 32; n++) {
        if (mask & (1u << n)) {
            p.lines[n].ext = int8_t((levels >> n) & 1);
            p.lines[n].n_steps = 0;
            trace_line(port, n);
        }
    }
    pthread_mutex_unlock(&gpio_mutex);
    notify(port, mask, before);
}

void sim_pin_set_steps(unsigned port, unsigned line, const sim_pin_step_t *steps, size_t n, uint32_t period_ms) {
    if (port >= OS_GPIO_PORT_COUNT || line >= 32) {
        return;
    }
    pthread_mutex_lock(&gpio_mutex);
    line_t &l = ports[port].lines[line];
    // A held level would hide the steps, so it is dropped.
    l.ext = -1;
    // Steps beyond the limit are cut off. The rest are copied, so the caller may reuse its array.
    l.n_steps = uint8_t(n < MAX_STEPS ? n : MAX_STEPS);
    memcpy(l.steps, steps, l.n_steps * sizeof(sim_pin_step_t));
    // No timer is started: outside_level works out the level from the uptime whenever the line is
    // read.
    l.steps_start_ms = os_uptime_ms();
    l.period_ms = period_ms;
    pthread_mutex_unlock(&gpio_mutex);
}

// Gives -1 for a line that does not exist, otherwise the same level the port read would show.
int sim_pin_level(unsigned port, unsigned line) {
    if (port >= OS_GPIO_PORT_COUNT || line >= 32) {
        return -1;
    }
    pthread_mutex_lock(&gpio_mutex);
    int v = level_of(ports[port], line);
    pthread_mutex_unlock(&gpio_mutex);
    return v;
}

void sim_pin_reset_all() {
    pthread_mutex_lock(&gpio_mutex);
    reset_lines();
    for (port_t &p : ports) {
        for (line_t &l : p.lines) {
            // Outputs stay configured through the reset, so their level is noted again and the
            // next change is traced as a change, not as a new output. This has to follow
            // reset_lines, since a released open-drain line depends on what drives it from
            // outside.
            if (is_output(l)) {
                l.traced = int8_t(level_of(p, unsigned(&l - p.lines)));
            }
        }
    }
    pthread_mutex_unlock(&gpio_mutex);
}
