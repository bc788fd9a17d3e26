// The simulated status indicator: the LED on the board's indicator line.
// Every change of the line (claim, release, on, off with the colour it
// stands for) can be written, with the uptime, to the file given with
// --indicator-log, one line each:
//   <uptime in RTOS ticks> claim|release|on RRGGBB|off RRGGBB
#include <cstdio>
#include <pthread.h>

#include "os/device.h"
#include "os/kernel.h"
#include "os/led.h"
#include "ports/zephyr-tw/host/sim.h"

namespace {

pthread_mutex_t indicator_mutex = PTHREAD_MUTEX_INITIALIZER;
FILE *indicator_log;
sim_indicator_state_t state;

void record(const char *what, bool with_colour, uint32_t rgb) {
    if (indicator_log == nullptr) {
        return;
    }
    if (with_colour) {
        fprintf(indicator_log, "%lld %s %06x\n", static_cast<long long>(os_uptime_ticks()), what, unsigned(rgb));
    } else {
        fprintf(indicator_log, "%lld %s\n", static_cast<long long>(os_uptime_ticks()), what);
    }
    fflush(indicator_log);
}

int led_claim(const os_device_t *) {
    pthread_mutex_lock(&indicator_mutex);
    state.claimed = true;
    state.on = true;
    state.changes++;
    record("claim", false, 0);
    pthread_mutex_unlock(&indicator_mutex);
    return 0;
}

void led_release(const os_device_t *) {
    pthread_mutex_lock(&indicator_mutex);
    state.claimed = false;
    state.on = false;
    state.changes++;
    record("release", false, 0);
    pthread_mutex_unlock(&indicator_mutex);
}

void led_set(const os_device_t *, bool on, uint32_t rgb) {
    pthread_mutex_lock(&indicator_mutex);
    state.on = on;
    state.rgb = rgb;
    state.changes++;
    record(on ? "on" : "off", true, rgb);
    pthread_mutex_unlock(&indicator_mutex);
}

constexpr os_led_api_t led_api = {led_claim, led_release, led_set};
os_device_t indicator_device = {OS_INDICATOR_DEVICE_NAME, &led_api, nullptr, true};

}  // namespace

void sim_indicator_init() {
    static bool registered;
    if (!registered) {
        registered = sim_device_register(&indicator_device) == 0;
    }
}

bool sim_indicator_log_open(const char *path) {
    FILE *f = fopen(path, "w");
    if (f == nullptr) {
        return false;
    }
    pthread_mutex_lock(&indicator_mutex);
    if (indicator_log != nullptr) {
        fclose(indicator_log);
    }
    indicator_log = f;
    pthread_mutex_unlock(&indicator_mutex);
    return true;
}

sim_indicator_state_t sim_indicator_state() {
    pthread_mutex_lock(&indicator_mutex);
    sim_indicator_state_t s = state;
    pthread_mutex_unlock(&indicator_mutex);
    return s;
}
