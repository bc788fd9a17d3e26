// The simulated board's entry point. Sets up the simulator (RAM at fixed
// addresses, flash, log), then runs the firmware's main thread, whose stack
// lies at a known place so the native stack guard and the collector's stack
// scan see the same layout as on the board.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/sim.h"
#include "py/gc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port_heap.h"

namespace {

struct options_t {
    size_t heap_size = VELLUM_DEFAULT_HEAP_SIZE;
    size_t pystack_size = VELLUM_DEFAULT_PYSTACK_SIZE;
    int status = 0;
};

void usage() {
    fprintf(stderr,
            "usage: tallow [--flash PATH] [--log PATH] [--stack-size N] [--heap BYTES] [--pystack BYTES]\n");
}

bool parse_size(const char *text, size_t *out) {
    char *end;
    unsigned long v = strtoul(text, &end, 0);
    if (*text == '\0' || *end != '\0' || v == 0) {
        return false;
    }
    *out = size_t(v);
    return true;
}

void firmware_main(void *arg) {
    options_t *opt = static_cast<options_t *>(arg);
    port_heap_init();
    vl_stack_set_top(port_stack_get_top());
    vl_stack_set_limit(port_stack_get_limit() - VELLUM_STACK_CHECK_MARGIN);

    void *heap = port_malloc(opt->heap_size, false);
    void *pystack = port_malloc(opt->pystack_size, false);
    if (heap == nullptr || pystack == nullptr) {
        fprintf(stderr, "tallow: cannot allocate the heap\n");
        opt->status = 1;
        return;
    }
    gc_init(heap, static_cast<char *>(heap) + opt->heap_size);
    vl_pystack_init(pystack, static_cast<char *>(pystack) + opt->pystack_size);
    vl_init();

    gc_info_t info;
    gc_info(&info);
    printf("Tallow simulator (nxp_mimxrt1170_evk, 32-bit)\n");
    printf("heap: %u bytes at %p, %u free; python stack: %u bytes; native stack: %u bytes\n",
           unsigned(info.total), heap, unsigned(info.free), unsigned(opt->pystack_size),
           unsigned(port_stack_get_limit()));
    printf("interned strings: %u built in\n", unsigned(VL_QSTR_number_of));
    printf("The interpreter core is running; Python programs come with the compiler.\n");

    vl_deinit();
    gc_deinit();
    port_free(pystack);
    port_free(heap);
}

}  // namespace

int main(int argc, char **argv) {
    argc = sim_init(argc, argv);
    if (argc < 0) {
        usage();
        return 2;
    }
    options_t opt;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &opt.heap_size)) {
                usage();
                return 2;
            }
        } else if (strcmp(argv[i], "--pystack") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &opt.pystack_size)) {
                usage();
                return 2;
            }
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    int err = sim_run_main_thread(firmware_main, &opt, 0);
    if (err != 0) {
        fprintf(stderr, "tallow: cannot start the main thread (%d)\n", err);
        return 1;
    }
    return opt.status;
}
