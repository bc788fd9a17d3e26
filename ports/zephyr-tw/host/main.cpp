// The simulated board's entry point. Sets up the simulator (RAM at fixed
// addresses, flash, log), then runs the firmware's main thread, whose stack
// lies at a known place so the native stack guard and the collector's stack
// scan see the same layout as on the board.
//
// With no command the simulator is the board: the supervisor's main cycle
// runs, with the USB device and its console. The host shortcuts
// `run FILE.py [ARGS]` (one file in a fresh interpreter) and `-c CODE` (a
// string) are for tests and benchmarks; an uncaught exception is printed
// with its traceback as the board prints it, and the process exits with
// status 1.
// Without --heap or --pystack the sizes come from the drive's settings file
// as at the board's next start.
//
// `startup` runs the board's start-up check: a safe-mode request kept from
// the last reset, or else the one-second window with the indicator
// blinking, then the drive; in safe mode it prints the explanation.
// `reset-into-safe-mode N` requests safe mode with reason N and reboots
// the simulated board into `startup`.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_files.h"
#include "host/sim.h"
#include "host/sim_board.h"
#include "py/execsource.h"
#include "py/objfunbc.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/map.h"
#include "py/objlist.h"
#include "py/runtime.h"
#include "py/vm.h"
#include "py/vlhal.h"
#include "py/stackctrl.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/main.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"
#include "supervisor/usb.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/translate/translate.h"

int drive_tool_main(int argc, char **argv);
void vl_hal_set_interrupt_char(int c);

namespace {

enum run_mode_t { MODE_BOARD, MODE_FILE, MODE_CODE, MODE_STARTUP, MODE_SAFE_MODE_REQUEST };

struct options_t {
    size_t heap_size = 0;       // 0: from the settings
    size_t pystack_size = 0;
    int safe_mode_reason = 0;
    run_mode_t mode = MODE_BOARD;
    const char *source = nullptr;   // the file, or the code of -c
    bool on_drive = false;          // run --drive: the file is on the simulated drive
    int n_args = 0;                 // sys.argv after the file
    char **args = nullptr;
    int status = 0;
};

void usage() {
    fprintf(stderr,
            "usage: tallow [--flash PATH] [--log PATH] [--stack-size N] [--heap BYTES] [--pystack BYTES]\n"
            "              [--indicator-log PATH] [--console stdio|pty] [--usb-disk PATH] [--usb-unplugged]\n"
            "              [--devices PATH] [--trace PATH] [--control PATH]\n"
            "              [run [--drive] FILE.py|FILE.vly [ARGS] | -c CODE | startup | reset-into-safe-mode REASON |\n"
            "               drive COMMAND ...]\n");
}

// Runs one unit: the lexer's source as file (or single) input in __main__.
// Returns the process status: 0, the SystemExit status, or 1 after an
// uncaught exception, which is printed with its traceback.
struct unit_t {
    vl_lexer_t *lex;
    vl_parse_input_kind_t kind;
};

void run_unit_body(void *ctx) {
    unit_t *u = static_cast<unit_t *>(ctx);
    vl_obj_dict_t *main_dict = VL_STATE_VM(dict_main);
    if (u->kind == VL_PARSE_FILE_INPUT) {
        vl_map_lookup(&main_dict->map, VL_OBJ_NEW_QSTR(VL_QSTR___file__), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            VL_OBJ_NEW_QSTR(u->lex->source_name);
    }
    vl_hal_set_interrupt_char(3);
    vl_parse_compile_execute(u->lex, u->kind, main_dict, main_dict);
    vl_hal_set_interrupt_char(-1);
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

int status_of(vl_obj_t exc) {
    if (vl_obj_exception_match(exc, &vl_type_SystemExit)) {
        vl_obj_t value = vl_obj_exception_get_value(exc);
        if (value == vl_const_none) {
            return 0;
        }
        vl_int_t code;
        if (vl_obj_get_int_maybe(value, &code)) {
            return int(code & 0xFF);
        }
        vl_obj_print_helper(&vl_plat_print, value, PRINT_STR);
        vl_print_str(&vl_plat_print, "\n");
        return 1;
    }
    vl_obj_print_exception(&vl_plat_print, exc);
    return 1;
}

struct open_t {
    const char *source;
    run_mode_t mode;
    vl_lexer_t *lex;
    bool on_drive;
    vl_compiled_module_t vly;   // a precompiled file, instead of lex
};

bool is_vly(const char *name) {
    size_t n = strlen(name);
    return n > 4 && strcmp(name + n - 4, ".vly") == 0;
}

void open_source(void *ctx) {
    open_t *o = static_cast<open_t *>(ctx);
    if (o->mode == MODE_FILE && is_vly(o->source)) {
        // the module's globals are __main__'s, as for a source file
        vl_module_context_t *context = vl_obj_malloc<vl_module_context_t>(&vl_type_module);
        context->globals = VL_STATE_VM(dict_main);
        o->vly.context = context;
        if (o->on_drive) {
            vl_raw_code_load_file(qstr_from_str(o->source), &o->vly);
        } else {
            host_vly_load_file(o->source, &o->vly);
        }
    } else if (o->mode == MODE_FILE && o->on_drive) {
        o->lex = vl_lexer_new_from_file(qstr_from_str(o->source));
    } else if (o->mode == MODE_FILE) {
        o->lex = host_lexer_new_from_file(o->source);
    } else {
        o->lex = vl_lexer_new_from_str_len(VL_QSTR__lt_stdin_gt_, o->source, strlen(o->source), 0);
    }
}

// Ctrl-C at the host terminal is the board's interrupt character: the
// running program stops at its next check with KeyboardInterrupt.
void on_sigint(int) {
    vl_sched_keyboard_interrupt();
}

int run_guarded(void (*fn)(void *), void *ctx) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(ctx);
        nlr_pop();
        return 0;
    }
    vl_hal_set_interrupt_char(-1);
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    return status_of(VL_OBJ_FROM_PTR(nlr.ret_val));
}

// Runs a loaded .vly module in __main__.
void run_vly_body(void *ctx) {
    open_t *o = static_cast<open_t *>(ctx);
    vl_obj_dict_t *main_dict = VL_STATE_VM(dict_main);
    vl_map_lookup(&main_dict->map, VL_OBJ_NEW_QSTR(VL_QSTR___file__), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
        VL_OBJ_NEW_QSTR(qstr_from_str(o->source));
    vl_obj_t fun = vl_make_function_from_proto_fun(o->vly.rc, o->vly.context, nullptr);
    vl_hal_set_interrupt_char(3);
    vl_call_function_0(fun);
    vl_hal_set_interrupt_char(-1);
    vl_handle_pending_internal(VL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
}

int run_source(const char *source, run_mode_t mode, vl_parse_input_kind_t kind, bool on_drive = false) {
    open_t o = {source, mode, nullptr, on_drive, {nullptr, nullptr}};
    int status = run_guarded(open_source, &o);
    if (o.vly.rc != nullptr) {
        return run_guarded(run_vly_body, &o);
    }
    if (o.lex == nullptr) {
        return status;
    }
    unit_t u = {o.lex, kind};
    return run_guarded(run_unit_body, &u);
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

// The start-up path up to the first program: safe-mode check, then the
// drive (created only outside safe mode).
void startup_check() {
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }
    safe_mode_t reason = get_safe_mode();
    if (!filesystem_init(reason == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_TALLOW);
    }
    reason = get_safe_mode();
    if (reason != SAFE_MODE_NONE) {
        vl_printf(&vl_plat_print, "%S", VL_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
        print_safe_mode_message(reason);
    }
}

// The board: tallow_main brings up the console, the drive and the USB
// device itself.
void board_main(void *arg) {
    options_t *opt = static_cast<options_t *>(arg);
    supervisor_heap_size_override = opt->heap_size;
    supervisor_pystack_size_override = opt->pystack_size;
    sim_board_set_active(true);
    signal(SIGINT, on_sigint);
    opt->status = tallow_main();
}

void firmware_main(void *arg) {
    options_t *opt = static_cast<options_t *>(arg);
    port_heap_init();
    vl_stack_set_top(port_stack_get_top());
    vl_stack_set_limit(port_stack_get_limit() - VELLUM_STACK_CHECK_MARGIN);
    if (opt->mode == MODE_STARTUP) {
        startup_check();
        return;
    }
    if (opt->mode == MODE_SAFE_MODE_REQUEST) {
        reset_into_safe_mode(safe_mode_t(opt->safe_mode_reason));
    }
    if (opt->heap_size == 0 || opt->pystack_size == 0) {
        size_t heap, pystack;
        if (!filesystem_present()) {
            filesystem_init(false, false);
        }
        supervisor_get_vm_sizes(&heap, &pystack);
        if (opt->heap_size == 0) {
            opt->heap_size = heap;
        }
        if (opt->pystack_size == 0) {
            opt->pystack_size = pystack;
        }
    }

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
    host_drive_start();

    signal(SIGINT, on_sigint);
    serial_early_init();
    usb_set_defaults();
    {
        // A direct run: the console without the board's start-up.
        usb_build_cdc_objects();
        sim_usb_direct_console();
        serial_init();
        // sys.argv: the file, then its arguments
        vl_obj_t argv = VL_STATE_VM(vl_sys_argv);
        if (opt->mode == MODE_FILE) {
            vl_obj_list_append(argv, vl_obj_new_str(opt->source, strlen(opt->source)));
        }
        for (int i = 0; i < opt->n_args; i++) {
            vl_obj_list_append(argv, vl_obj_new_str(opt->args[i], strlen(opt->args[i])));
        }
        opt->status = run_source(opt->source, opt->mode, VL_PARSE_FILE_INPUT, opt->on_drive);
    }
    signal(SIGINT, SIG_DFL);
    fflush(stdout);
    host_drive_stop();

    vl_deinit();
    gc_deinit();
    host_drive_flush();
    port_free(pystack);
    port_free(heap);
}


// The command line a reboot runs instead of `reset-into-safe-mode N`: the
// same options, then `startup`.
void set_reboot_into_startup(int argc, char **argv) {
    static char startup[] = "startup";
    char **copy = static_cast<char **>(calloc(size_t(argc) + 2, sizeof(char *)));
    int n = 0;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "reset-into-safe-mode") == 0) {
            break;
        }
        copy[n++] = argv[i];
    }
    copy[n++] = startup;
    sim_set_reboot_argv(n, copy);
    free(copy);
}

}  // namespace

int main(int argc, char **argv) {
    // sim_init takes its options out of argv; a safe-mode request needs
    // the whole command line for the reboot (which replaces the process).
    int full_argc = argc;
    char **full_argv = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "reset-into-safe-mode") == 0) {
            full_argv = static_cast<char **>(calloc(size_t(argc) + 1, sizeof(char *)));
            memcpy(full_argv, argv, size_t(argc) * sizeof(char *));
            break;
        }
    }
    argc = sim_init(argc, argv);
    if (argc < 0) {
        usage();
        return 2;
    }
    if (argc > 1 && strcmp(argv[1], "drive") == 0) {
        return drive_tool_main(argc - 1, argv + 1);
    }
    options_t opt;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--heap") == 0 && i + 1 < argc) {
            // the heap must hold at least one block
            if (!parse_size(argv[++i], &opt.heap_size) || opt.heap_size < VELLUM_BYTES_PER_GC_BLOCK) {
                fprintf(stderr, "tallow: bad --heap %s\n", argv[i]);
                return 2;
            }
        } else if (strcmp(argv[i], "--pystack") == 0 && i + 1 < argc) {
            if (!parse_size(argv[++i], &opt.pystack_size)) {
                fprintf(stderr, "tallow: bad --pystack %s\n", argv[i]);
                return 2;
            }
        } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        } else if (strcmp(argv[i], "-c") == 0 && i + 1 < argc && opt.mode == MODE_BOARD) {
            opt.mode = MODE_CODE;
            opt.source = argv[++i];
            opt.n_args = argc - i - 1;
            opt.args = argv + i + 1;
            break;
        } else if (strcmp(argv[i], "startup") == 0 && opt.mode == MODE_BOARD && i + 1 == argc) {
            opt.mode = MODE_STARTUP;
        } else if (strcmp(argv[i], "reset-into-safe-mode") == 0 && opt.mode == MODE_BOARD && i + 2 == argc) {
            char *end;
            long reason = strtol(argv[++i], &end, 0);
            if (*end != '\0' || reason < 1 || reason > 255) {
                usage();
                return 2;
            }
            opt.mode = MODE_SAFE_MODE_REQUEST;
            opt.safe_mode_reason = int(reason);
            if (full_argv != nullptr) {
                set_reboot_into_startup(full_argc, full_argv);
            }
        } else if (strcmp(argv[i], "run") == 0 && opt.mode == MODE_BOARD) {
            opt.mode = MODE_FILE;
        } else if (strcmp(argv[i], "--drive") == 0 && opt.mode == MODE_FILE) {
            opt.on_drive = true;
        } else if (opt.mode == MODE_FILE && argv[i][0] != '-') {
            // the file; everything after it is the program's
            opt.source = argv[i];
            opt.n_args = argc - i - 1;
            opt.args = argv + i + 1;
            break;
        } else {
            usage();
            return 2;
        }
    }
    if (opt.mode == MODE_FILE && opt.source == nullptr) {
        usage();
        return 2;
    }
    int err = sim_run_main_thread(opt.mode == MODE_BOARD ? board_main : firmware_main, &opt, 0);
    if (err != 0) {
        fprintf(stderr, "tallow: cannot start the main thread (%d)\n", err);
        return 1;
    }
    return opt.status;
}
