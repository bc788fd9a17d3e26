// The status bar. Updates are written at once unless suspended; an update
// asked for while suspended is written when the bar resumes. The console
// and display switches are kept for the whole power cycle, so a program's
// choice survives soft reboots.
#include "supervisor/shared/status_bar.h"

#include "py/vlhal.h"
#include "supervisor/shared/background_callback.h"

#ifndef TALLOW_VERSION_TEXT
// A build may define its own version text; this value applies only when it defines none.
#define TALLOW_VERSION_TEXT "1.0.0"
#endif

supervisor_status_bar_obj_t shared_module_supervisor_status_bar_obj = {
    {&supervisor_status_bar_type}, true, true, false};

namespace {

bool _suspended;
// An update is owed. A forced request sets it and supervisor_status_bar_update clears it; without
// it the background callback writes nothing.
bool _forced_dirty;
background_callback_t status_bar_background_cb;

void write_str(const char *s) {
    size_t n = 0;
    while (s[n] != 0) {
        n++;
    }
    vl_hal_stdout_tx_strn(s, n);
}

// Tests both flags when it runs, not when it was queued: a callback queued before a suspend writes
// nothing and leaves the owed flag set, and the resume queues it again.
void status_bar_background(void *) {
    if (_suspended || !_forced_dirty) {
        return;
    }
    supervisor_status_bar_update();
}

void queue_update() {
    background_callback_add(&status_bar_background_cb, status_bar_background, nullptr);
}

}  // namespace

void supervisor_status_bar_init() {
    shared_module_supervisor_status_bar_obj.base.type = &supervisor_status_bar_type;
    shared_module_supervisor_status_bar_obj.console = true;
    shared_module_supervisor_status_bar_obj.display = true;
    shared_module_supervisor_status_bar_obj.updated = false;
    _suspended = false;
    _forced_dirty = false;
}

// While suspended, the call only becomes a forced request, so several calls end in a single write
// after the resume.
void supervisor_status_bar_update() {
    if (_suspended) {
        supervisor_status_bar_request_update(true);
        return;
    }
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    // Cleared before the outputs are looked at, so an update that neither output takes is settled
    // too and is not tried again.
    _forced_dirty = false;
    bar->updated = true;
    bool to_serial = bar->console && serial_connected();
    bool to_display = bar->display && supervisor_display_terminal_running();
    if (!to_serial && !to_display) {
        return;
    }
    // The text below goes out through one shared write path, so the output that should not get the
    // bar is silenced first. The earlier states are kept and put back after the closing sequence.
    bool serial_was = serial_console_write_disable(!to_serial);
    bool display_was = serial_display_write_disable(!to_display);
    // ESC ] 0 ; and the snake U+1F40D open the title
    write_str("\x1b]0;\xf0\x9f\x90\x8d");
    supervisor_execution_status();
    write_str(" | " TALLOW_VERSION_TEXT "\x1b\\");
    serial_console_write_disable(serial_was);
    serial_display_write_disable(display_was);
}

void supervisor_status_bar_request_update(bool force_dirty) {
    if (force_dirty) {
        _forced_dirty = true;
    }
    queue_update();
}

void supervisor_status_bar_suspend() { _suspended = true; }

void supervisor_status_bar_resume() {
    _suspended = false;
    queue_update();
}

void supervisor_status_bar_clear() {
    if (!_suspended) {
        write_str("\x1b]0;\x1b\\");
    }
}

void supervisor_status_bar_set_console(bool enabled) {
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    if (bar->console == enabled) {
        return;
    }
    // Until the first update there is no title to remove. The clearing comes before the switch
    // changes.
    if (bar->updated) {
        supervisor_status_bar_clear();
    }
    bar->console = enabled;
    supervisor_status_bar_update();
}

void supervisor_status_bar_set_display(bool enabled) {
    supervisor_status_bar_obj_t *bar = &shared_module_supervisor_status_bar_obj;
    if (bar->display == enabled) {
        return;
    }
    if (bar->updated) {
        supervisor_display_terminal_clear_status_bar();
    }
    bar->display = enabled;
    supervisor_status_bar_update();
}
