// The supervisor's main cycle. After start-up it runs the start-up script
// once, then alternates the main program and the prompt for ever; each run
// gets a fresh interpreter whose heap and Python stack come from the port
// allocator and go back to it afterwards. What outlives a run (the saved
// traceback, the next-program choice) lives in port-allocator blocks.
#include "supervisor/shared/main.h"

#include <cstring>

#include "extmod/vfs.h"
#include "lib/fat/fat.h"
#include "os/sys.h"
#include "py/gc.h"
#include "py/objexcept.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/vlhal.h"
#include "py/vlprint.h"
#include "py/vlstate.h"
#include "py/vm.h"
#include "shared/readline/readline.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/cycle.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/tick.h"
#include "supervisor/usb.h"

pyexec_result_t _exec_result;
const char *_current_executing_filename = nullptr;
vstr_t *boot_output = nullptr;
char *prev_traceback_string = nullptr;
supervisor_next_code_info_t *next_code_configuration = nullptr;
size_t supervisor_heap_size_override = 0;
size_t supervisor_pystack_size_override = 0;

namespace {

void *_heap = nullptr;
void *_pystack = nullptr;
volatile bool _vm_is_running = false;

constexpr char line_clear[] = "\x1b[2K\x1b[0G";

// The exception that ended the last run is kept in _exec_result until the
// tear-down, past the frames that held it.
void collect_exec_result() {
    gc_collect_root(reinterpret_cast<void **>(&_exec_result.exception), 1);
}
constinit gc_root_hook_t exec_result_root_hook = {collect_exec_result, nullptr};

constexpr size_t BOOT_OUTPUT_MAX = 512;
constexpr char TRUNCATED_NOTE[] = "[truncated due to length]";

constexpr uint32_t COLOR_ERROR = 0x300000;
constexpr uint32_t COLOR_SAFE_MODE = 0x303000;
constexpr uint32_t COLOR_DONE = 0x003000;
constexpr uint32_t COLOR_REPL = 0x303030;

constexpr uint32_t BLINK_SLOT_MS = 400;
constexpr uint32_t BLINK_ON_MS = 100;
constexpr uint32_t BLINK_PAUSE_MS = 5000;

void write_serial(const char *s) { serial_write_substring(s, uint32_t(strlen(s))); }

bool drive_regular_file_exists(const char *name) { return vl_vfs_import_stat(name) == VL_IMPORT_STAT_FILE; }

// ---------------------------------------------------------------------------
// Interpreter start and tear-down.

// Size from the setting key when it is a positive integer (outside safe
// mode), else the default; a block that cannot be had at that size is
// taken at the default size instead.
void *allocate_memory(safe_mode_t safe_mode, const char *key, size_t default_size, size_t forced_size,
                      size_t *final_size) {
    size_t size = default_size;
    if (forced_size != 0) {
        size = forced_size;
    } else if (safe_mode == SAFE_MODE_NONE) {
        int32_t value;
        if (settings_get_int(key, &value) == SETTINGS_OK && value > 0) {
            size = size_t(value);
        }
    }
    void *p = port_malloc(size, false);
    if (p == nullptr && size != default_size) {
        size = default_size;
        p = port_malloc(size, false);
    }
    if (p == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *final_size = size;
    return p;
}

struct counting_print_t {
    size_t len;
};

void counting_strn(void *data, const char *, size_t len) { static_cast<counting_print_t *>(data)->len += len; }

// Prints into a fixed block, never past its end.
struct bounded_print_t {
    char *buf;
    size_t len;
    size_t cap;
};

void bounded_strn(void *data, const char *str, size_t len) {
    bounded_print_t *b = static_cast<bounded_print_t *>(data);
    size_t room = b->cap - b->len;
    if (len > room) {
        len = room;
    }
    memcpy(b->buf + b->len, str, len);
    b->len += len;
}

void save_traceback(vl_obj_t exception) {
    if (prev_traceback_string != nullptr) {
        port_free(prev_traceback_string);
        prev_traceback_string = nullptr;
    }
    if (exception == OBJ_NULL_HANDLE || !vl_obj_is_exception_instance(exception) ||
        exception == VL_STATE_VM(vl_reload_exception)) {
        return;
    }
    counting_print_t counter = {0};
    vl_print_t count_print = {&counter, counting_strn};
    pyexec_print_exception(&count_print, exception);
    char *block = static_cast<char *>(port_malloc(counter.len + 1, false));
    if (block == nullptr) {
        return;
    }
    // the second printing may come out longer (a repr that changed): it is
    // cut at the length the block was sized for
    bounded_print_t bounded = {block, 0, counter.len};
    vl_print_t block_print = {&bounded, bounded_strn};
    pyexec_print_exception(&block_print, exception);
    block[bounded.len] = 0;
    prev_traceback_string = block;
}

// ---------------------------------------------------------------------------
// Running files.

bool maybe_run_list(const char *const *names, size_t count) {
    _exec_result.return_code = 0;
    _exec_result.exception = OBJ_NULL_HANDLE;
    _exec_result.exception_line = 0;
    _exec_result.exception_filename[0] = 0;
    const char *found = nullptr;
    for (size_t i = 0; i < count; i++) {
        if (drive_regular_file_exists(names[i])) {
            found = names[i];
            break;
        }
    }
    if (found == nullptr) {
        _current_executing_filename = nullptr;
        return false;
    }
    _current_executing_filename = found;
    write_serial(line_clear);
    vl_hal_stdout_tx_str(found);
    vl_hal_stdout_tx_str(" output:\r\n");
    supervisor_status_bar_update();
    pyexec_file(found, &_exec_result);
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

constexpr const char *boot_py_filenames[] = {"boot.py", "boot.txt"};
constexpr const char *supported_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
constexpr const char *double_extension_filenames[] = {"code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
                                                      "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py"};
constexpr const char *repl_py_filenames[] = {"repl.py"};

template <size_t N> bool maybe_run(const char *const (&names)[N]) { return maybe_run_list(names, N); }

// ---------------------------------------------------------------------------
// The start-up script and its log.

// True when /boot_out.txt already holds exactly the captured text.
bool boot_out_unchanged(fs_user_mount_t *vfs, const vstr_t *capture) {
    fat_file_t f;
    if (fat_open(&vfs->fatfs, &f, "/boot_out.txt", FAT_READ) != FR_OK) {
        return false;
    }
    // one byte more than the capture, so that a longer file is seen as such
    size_t want = capture->len + 1;
    char *buf = static_cast<char *>(m_malloc_maybe_without_collect(want));
    bool same = false;
    if (buf != nullptr) {
        uint32_t n = 0;
        if (fat_read(&f, buf, uint32_t(want), &n) == FR_OK && n == capture->len) {
            same = memcmp(buf, capture->buf, capture->len) == 0;
        }
        m_free(buf);
    }
    fat_close(&f);
    return same;
}

void write_boot_out(fs_user_mount_t *vfs, const vstr_t *capture) {
    vl_hal_delay_ms(1000);
    fat_file_t f;
    if (fat_open(&vfs->fatfs, &f, "/boot_out.txt", FAT_WRITE | FAT_CREATE_ALWAYS) != FR_OK) {
        return;
    }
    uint32_t n;
    fat_write(&f, capture->buf, uint32_t(capture->len), &n);
    fat_close(&f);
    filesystem_flush();
}

void run_boot_py(safe_mode_t safe_mode) {
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    fs_user_mount_t *vfs = filesystem_tallow();
    bool ok_to_run = vfs != nullptr && safe_mode == SAFE_MODE_NONE;

    start_vl(safe_mode);
    usb_set_defaults();

    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_t capture;
        vstr_init(&capture, BOOT_OUTPUT_MAX);
        boot_output = &capture;
        filesystem_set_ignore_write_protection(vfs, true);

        pyexec_print_banner();
        vl_printf(&vl_plat_print, "\nBoard ID:%s\n", "nxp_mimxrt1170_evk");
        uint8_t uid[32] = {0};
        os_hwinfo_get_device_id(uid, sizeof(uid));
        vl_print_str(&vl_plat_print, "UID:");
        for (size_t i = 0; i < sizeof(uid); i++) {
            vl_printf(&vl_plat_print, "%02X", uid[i]);
        }
        vl_print_str(&vl_plat_print, "\n");

        maybe_run(boot_py_filenames);

        boot_output = nullptr;
        supervisor_status_bar_resume();

        if (!boot_out_unchanged(vfs, &capture)) {
            write_boot_out(vfs, &capture);
        }
        filesystem_set_ignore_write_protection(vfs, false);
    }

    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = OBJ_NULL_HANDLE;
}

// ---------------------------------------------------------------------------
// The main program and the wait after it.

bool run_code_py(safe_mode_t safe_mode) {
    bool found_main = false;
    bool run_again = false;
    bool skip_wait = false;
    uint8_t next_code_options = 0;
    uint8_t next_code_stickiness_situation = SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;

    if (safe_mode == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode == SAFE_MODE_NONE && !autoreload_pending()) {
        start_vl(safe_mode);

        if (next_code_configuration != nullptr) {
            next_code_configuration->options &= uint8_t(~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
            next_code_options = next_code_configuration->options;
            const char *name = next_code_configuration->filename;
            if (name[0] != '\0') {
                const char *dir = next_code_configuration->working_directory;
                if (dir != nullptr) {
                    nlr_buf_t nlr;
                    if (nlr_push(&nlr) == 0) {
                        vl_vfs_chdir(vl_obj_new_str(dir, strlen(dir)));
                        nlr_pop();
                    }
                }
                const char *one[] = {name};
                found_main = maybe_run_list(one, 1);
                if (!found_main) {
                    vl_hal_stdout_tx_str(name);
                    vl_hal_stdout_tx_str(" not found.\r\n");
                }
            }
        }
        if (!found_main) {
            found_main = maybe_run(supported_filenames);
            if (!found_main) {
                found_main = maybe_run(double_extension_filenames);
                if (found_main) {
                    vl_hal_stdout_tx_str("WARNING: Your code filename has two extensions\r\n");
                }
            }
        }

        if ((_exec_result.return_code & PYEXEC_RELOAD) && supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            vl_hal_stdout_tx_str("\r\nCode stopped by auto-reload. Reloading soon.\r\n");
        } else {
            vl_hal_stdout_tx_str("\r\nCode done running.\r\n");
        }

        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = OBJ_NULL_HANDLE;

        int32_t code = _exec_result.return_code;
        if (code & PYEXEC_RELOAD) {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
            if (supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD) {
                run_again = true;
                skip_wait = true;
            }
        } else if (code == 0) {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
            if (next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS) {
                run_again = true;
                skip_wait = true;
            }
        } else {
            next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
            if ((next_code_options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR) && !(code & PYEXEC_DEEP_SLEEP)) {
                run_again = true;
                skip_wait = true;
            }
        }
        if (code & PYEXEC_FORCED_EXIT) {
            skip_wait = true;
            run_again = false;
        }
    }

    uint32_t color;
    uint32_t blinks;
    if (_exec_result.return_code == PYEXEC_EXCEPTION) {
        color = COLOR_ERROR;
        blinks = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = COLOR_SAFE_MODE;
        blinks = 3;
    } else {
        color = COLOR_DONE;
        blinks = 1;
    }

    if (!skip_wait) {
        uint32_t pattern_start = supervisor_ticks_ms32();
        const uint32_t blink_time = BLINK_SLOT_MS * blinks;
        const uint32_t total_time = blink_time + BLINK_PAUSE_MS;
        bool printed_press_any_key = false;
        bool led_active = false;
        for (;;) {
            background_callback_run_all();

            if (autoreload_ready()) {
                next_code_stickiness_situation |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;
                autoreload_reset();
                run_again = true;
                break;
            }

            bool connected = serial_connected();
            if (connected && serial_bytes_available() > 0 && !autoreload_pending()) {
                char c = serial_read();
                if (c == CHAR_CTRL_D) {
                    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                    run_again = true;
                } else {
                    run_again = false;
                }
                break;
            }
            if (!connected) {
                printed_press_any_key = false;
            } else if (!printed_press_any_key && !autoreload_pending()) {
                vl_hal_stdout_tx_str(line_clear);
                if (autoreload_is_enabled()) {
                    vl_hal_stdout_tx_str(
                        "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n");
                } else {
                    vl_hal_stdout_tx_str("Auto-reload is off.\r\n");
                }
                if (safe_mode != SAFE_MODE_NONE) {
                    vl_hal_stdout_tx_str("Running in safe mode! Not running saved code.\r\n");
                    print_safe_mode_message(safe_mode);
                }
                vl_hal_stdout_tx_str("\r\n");
                vl_hal_stdout_tx_str("Press any key to enter the REPL. Use CTRL-D to reload.\r\n");
                printed_press_any_key = true;
            }
            if (port_serial_input_ended()) {
                // only the simulator's input can end; nothing more can come
                run_again = false;
                break;
            }

            uint32_t elapsed = supervisor_ticks_ms32() - pattern_start;
            uint32_t sleep_ms = 0;
            if (elapsed < blink_time) {
                uint32_t in_slot = elapsed % BLINK_SLOT_MS;
                if (in_slot < BLINK_ON_MS) {
                    if (!led_active) {
                        status_led_init();
                        led_active = true;
                    }
                    new_status_color(color);
                    sleep_ms = BLINK_ON_MS - in_slot;
                } else {
                    new_status_color(0);
                    sleep_ms = BLINK_SLOT_MS - in_slot;
                }
            } else if (elapsed < total_time) {
                new_status_color(0);
                sleep_ms = total_time - elapsed;
            } else {
                pattern_start = supervisor_ticks_ms32();
                continue;
            }
            if (sleep_ms > 0) {
                port_interrupt_after_ticks(sleep_ms * 1024 / 1000 + 1);
                port_idle_until_interrupt();
            }
        }
        if (led_active) {
            new_status_color(0);
            status_led_deinit();
        }
    }

    if (next_code_configuration != nullptr &&
        (next_code_configuration->options & next_code_stickiness_situation) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    return run_again;
}

int run_repl(safe_mode_t safe_mode) {
    filesystem_flush();
    start_vl(safe_mode);
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);

    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run(repl_py_filenames);
    }

    // dim white while the prompt runs
    status_led_init();
    new_status_color(COLOR_REPL);

    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    cleanup_after_vm(OBJ_SENTINEL_HANDLE);
    new_status_color(0);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

}  // namespace

// ---------------------------------------------------------------------------

bool vm_is_running() { return _vm_is_running; }

bool supervisor_drive_path_exists(const char *path, bool dir_ok) {
    if (dir_ok && path[0] == '\0') {
        return true;
    }
    vl_import_stat_t st = vl_vfs_import_stat(path);
    return st == VL_IMPORT_STAT_FILE || (dir_ok && st == VL_IMPORT_STAT_DIR);
}

void start_vl(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    vl_stack_set_top(port_stack_get_top());
    vl_stack_set_limit(port_stack_get_limit() - VELLUM_STACK_CHECK_MARGIN);

    filesystem_flush();

    size_t pystack_size;
    size_t heap_size;
    _pystack = allocate_memory(safe_mode, "TALLOW_PYSTACK_SIZE", VELLUM_DEFAULT_PYSTACK_SIZE,
                               supervisor_pystack_size_override, &pystack_size);
    vl_pystack_init(_pystack, static_cast<char *>(_pystack) + pystack_size);
    _heap = allocate_memory(safe_mode, "TALLOW_HEAP_START_SIZE", VELLUM_DEFAULT_HEAP_SIZE,
                            supervisor_heap_size_override, &heap_size);
    gc_init(_heap, static_cast<char *>(_heap) + heap_size);
    os_printk("interpreter: heap %u bytes, python stack %u bytes\n", unsigned(heap_size), unsigned(pystack_size));

    vl_init();
    readline_init0();
    gc_register_root_hook(&exec_result_root_hook);

    vl_obj_t path = VL_STATE_VM(vl_sys_path);
    vl_obj_list_append(path, VL_OBJ_NEW_QSTR(VL_QSTR__slash_));
    vl_obj_list_append(path, VL_OBJ_NEW_QSTR(VL_QSTR__slash_lib));

    vl_vfs_interpreter_start();
    _vm_is_running = true;
}

void cleanup_after_vm(vl_obj_t exception) {
    if (exception != OBJ_SENTINEL_HANDLE) {
        save_traceback(exception);
    }
    reset_port();
    reset_board();
    filesystem_flush();

    _vm_is_running = false;
    vl_vfs_umount_program_mounts();

    background_callback_reset();
    vl_deinit();
    gc_deinit();
    // files closed by their finalisers are written back too
    filesystem_flush();
    port_free(_heap);
    port_free(_pystack);
    _heap = nullptr;
    _pystack = nullptr;

    reset_all_pins();
    supervisor_workflow_reset();
}

void supervisor_execution_status() {
    if (_current_executing_filename != nullptr) {
        vl_print_str(&vl_plat_print, _current_executing_filename);
    } else if ((_exec_result.return_code & PYEXEC_EXCEPTION) && _exec_result.exception_line > 0 &&
               _exec_result.exception != OBJ_NULL_HANDLE) {
        vl_printf(&vl_plat_print, "%d@%s %q", int(_exec_result.exception_line), _exec_result.exception_filename,
                  qstr(vl_obj_get_type(_exec_result.exception)->name));
    } else {
        vl_print_str(&vl_plat_print, "Done");
    }
}

void supervisor_capture_output(const char *str, size_t len) {
    vstr_t *capture = boot_output;
    if (capture == nullptr) {
        return;
    }
    constexpr size_t limit = BOOT_OUTPUT_MAX - (sizeof(TRUNCATED_NOTE) - 1 + 1);
    if (capture->len + len <= limit) {
        vstr_add_strn(capture, str, len);
        return;
    }
    vstr_add_strn(capture, str, limit - capture->len);
    vstr_add_strn(capture, TRUNCATED_NOTE, sizeof(TRUNCATED_NOTE) - 1);
    vstr_add_byte(capture, '\n');
    boot_output = nullptr;
}

int tallow_main() {
    safe_mode_t safe_mode = port_init();

    reset_all_pins();
    port_heap_init();
    serial_early_init();
    vl_hal_stdout_tx_str(line_clear);

    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
    }
    vl_stack_set_top(port_stack_get_top());
    vl_stack_set_limit(port_stack_get_limit() - VELLUM_STACK_CHECK_MARGIN);
    supervisor_status_bar_init();

    if (!filesystem_init(safe_mode == SAFE_MODE_NONE, false)) {
        safe_mode = SAFE_MODE_NO_TALLOW;
    }
    set_safe_mode(safe_mode);

    reset_port();
    reset_board();
    board_init();
    vl_hal_stdout_tx_str(line_clear);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (safe_mode == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    run_boot_py(safe_mode);

    supervisor_workflow_start();
    supervisor_status_bar_request_update(false);

    int exit_code = PYEXEC_FORCED_EXIT;
    bool first_run = true;
    for (;;) {
        if (exit_code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            if (!first_run) {
                vl_hal_stdout_tx_str("soft reboot\r\n");
            }
            first_run = false;
            if (pyexec_mode_kind == PYEXEC_MODE_FRIENDLY_REPL) {
                if (run_code_py(safe_mode)) {
                    exit_code = PYEXEC_RELOAD;
                    continue;
                }
            }
        } else if (exit_code != 0) {
            break;
        }
        exit_code = run_repl(safe_mode);
    }
    return exit_code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD);
}
