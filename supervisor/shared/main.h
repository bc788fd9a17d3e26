// The supervisor's main cycle: start-up, the start-up script, the main
// program, the prompt and soft reboots, each run in a fresh interpreter.
#pragma once

#include <cstdint>

#include "py/obj.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/shared/safe_mode.h"

enum : uint8_t {
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS = 0x01,
    SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR = 0x02,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS = 0x04,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR = 0x08,
    SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD = 0x10,
    SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET = 0x20,
};

// One port-allocator block: the record, then the file name and (when given)
// the working directory, each NUL-terminated.
struct supervisor_next_code_info_t {
    uint8_t options;
    const char *working_directory;
    const char *filename;
};

// The program chosen to run next, or null.
extern supervisor_next_code_info_t *next_code_configuration;
// The printed form of the exception that ended the last run, or null.
extern char *prev_traceback_string;
extern pyexec_result_t _exec_result;
extern const char *_current_executing_filename;

// Interpreter sizes that take the place of the settings file's (0: none);
// the simulator's --heap and --pystack set them.
extern size_t supervisor_heap_size_override;
extern size_t supervisor_pystack_size_override;

int tallow_main();
bool vm_is_running();
void start_vl(safe_mode_t safe_mode);
// exception: the one that ended the run, OBJ_NULL_HANDLE, or
// OBJ_SENTINEL_HANDLE to keep the saved traceback.
void cleanup_after_vm(vl_obj_t exception);
// Writes the status bar's short status text.
void supervisor_execution_status();

// The start-up capture: while set, console output is also appended here.
extern vstr_t *boot_output;
// Appends console output to the start-up capture (called by the console
// output function).
void supervisor_capture_output(const char *str, size_t len);

// Whether path names something on the drive: a regular file, or (with
// dir_ok) also a directory.
bool supervisor_drive_path_exists(const char *path, bool dir_ok);
