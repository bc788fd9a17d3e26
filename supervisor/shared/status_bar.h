// The status bar: one line with the running file (or the last result) and
// the firmware version, sent to the serial terminal as its window title
// (ESC ] 0 ; text ESC \) and shown in the display terminal's top line.
#pragma once

#include "py/obj.h"

struct supervisor_status_bar_obj_t {
    vl_obj_base_t base;
    bool console;    // show it on the serial terminal
    bool display;    // show it on the display terminal
    bool updated;    // it has been written at least once
};

extern supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj;
extern const vl_obj_type_t supervisor_status_bar_type;

void supervisor_status_bar_init();
// Writes the status bar now, or once resumed when suspended.
void supervisor_status_bar_update();
// Queues an update; without force_dirty it does something only when an
// update is already owed.
void supervisor_status_bar_request_update(bool force_dirty);
// Around output that must hold no escape sequences (the start-up script,
// the raw prompt).
void supervisor_status_bar_suspend();
void supervisor_status_bar_resume();
// Writes the empty title.
void supervisor_status_bar_clear();

void supervisor_status_bar_set_console(bool enabled);
void supervisor_status_bar_set_display(bool enabled);

// Provided by others: the console layer's switches, the supervisor's
// status text and the display terminal.
bool serial_connected();
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);
void supervisor_execution_status();
bool supervisor_display_terminal_running();
void supervisor_display_terminal_clear_status_bar();
