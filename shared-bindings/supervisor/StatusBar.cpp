// supervisor.status_bar: the switches for the serial and the display side
// of the status bar. Any object is taken by its truth value.
#include "py/runtime.h"
#include "supervisor/shared/status_bar.h"

namespace {

void status_bar_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    supervisor_status_bar_obj_t *self = VL_OBJ_TO_PTR<supervisor_status_bar_obj_t>(self_in);
    if (attr != VL_QSTR_console && attr != VL_QSTR_display) {
        if (dest[0] == OBJ_NULL_HANDLE) {
            dest[1] = OBJ_SENTINEL_HANDLE;
        }
        return;
    }
    bool is_console = attr == VL_QSTR_console;
    if (dest[0] == OBJ_NULL_HANDLE) {
        dest[0] = vl_obj_new_bool(is_console ? self->console : self->display);
    } else if (dest[1] != OBJ_NULL_HANDLE) {
        bool enabled = vl_obj_is_true(dest[1]);
        if (is_console) {
            supervisor_status_bar_set_console(enabled);
        } else {
            supervisor_status_bar_set_display(enabled);
        }
        dest[0] = OBJ_NULL_HANDLE;
    }
}

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, VL_QSTR_Status_Bar, 0, attr, status_bar_attr);
