// Which pins the SPI controller's clock, MOSI and MISO lines are routed to.
// The board routes them nowhere; a devices-file line gives them pins,
// after which busio.SPI on those pins is a bus over the controller:
//
//   spibus clock=D13 mosi=D11 miso=D12
#include <cstring>
#include <pthread.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"
#include "os/device.h"
#include "os/spi.h"

namespace {

// port is an index into os_gpio_ports, and both numbers mean something only while used is true.
struct routed_pin_t {
    bool used;
    unsigned port, line;
};

struct routing_t {
    bool used;
    routed_pin_t clock, mosi, miso;
};

// There is one routing for the one controller; a later spibus line replaces it whole.
routing_t routing;
pthread_mutex_t routing_mutex = PTHREAD_MUTEX_INITIALIZER;

bool same(const routed_pin_t &routed, const os_spi_pin_t &pin) {
    if (pin.port == nullptr) {
        return true;   // not asked for
    }
    if (!routed.used) {
        return false;
    }
    // The distance from the start of the port array gives the index: a pointer to its third
    // element is port 2.
    unsigned port = unsigned(pin.port - os_gpio_ports);
    return port == routed.port && pin.line == routed.line;
}

}  // namespace

int sim_spibus_attach(char **w, int n, char *err, size_t es) {
    routing_t r = {};
    r.used = true;
    for (int i = 1; i < n; i++) {
        // Each accepted prefix contains '=', so the strchr below cannot return null. When an
        // option is repeated, the last one wins.
        routed_pin_t *slot = strncmp(w[i], "clock=", 6) == 0  ? &r.clock
                             : strncmp(w[i], "mosi=", 5) == 0 ? &r.mosi
                             : strncmp(w[i], "miso=", 5) == 0 ? &r.miso
                                                              : nullptr;
        if (slot == nullptr) {
            return sim_fail(err, es, "spibus: bad option %s", w[i]);
        }
        const char *name = strchr(w[i], '=') + 1;
        if (!sim_pin_lookup(name, &slot->port, &slot->line)) {
            return sim_fail(err, es, "spibus: unknown pin %s", name);
        }
        slot->used = true;
    }
    // A bus may carry data in one direction only, but it needs a clock.
    if (!r.clock.used || (!r.mosi.used && !r.miso.used)) {
        return sim_fail(err, es, "spibus: expected clock= and mosi= or miso=");
    }
    pthread_mutex_lock(&routing_mutex);
    routing = r;
    pthread_mutex_unlock(&routing_mutex);
    return 0;
}

const os_device_t *os_spi_device_for_pins(os_spi_pin_t clock, os_spi_pin_t mosi, os_spi_pin_t miso) {
    pthread_mutex_lock(&routing_mutex);
    // The clock is checked for null here because same() accepts a pin that was not asked for, and
    // a request with no pins would otherwise match. With clock and mosi routed but not miso, a
    // request for those two succeeds and one that also names a miso pin gets null.
    bool match = routing.used && clock.port != nullptr && same(routing.clock, clock) && same(routing.mosi, mosi) &&
                 same(routing.miso, miso);
    pthread_mutex_unlock(&routing_mutex);
    return match ? os_device_get_binding("spi@40114000") : nullptr;
}

void sim_spibus_reset() {
    pthread_mutex_lock(&routing_mutex);
    // With used false again, every lookup returns null until the next attach.
    routing = routing_t{};
    pthread_mutex_unlock(&routing_mutex);
}
