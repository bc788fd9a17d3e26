/*
 * Holds the current interrupt character and reports whether an exception is pending for the
 * thread.
 */
#include "shared/runtime/interrupt_char.h"

#include "py/obj.h"
#include "py/vlstate.h"

volatile int vl_interrupt_char = -1;

void vl_hal_set_interrupt_char(int c) { vl_interrupt_char = c; }

bool vl_hal_is_interrupted() { return VL_STATE_THREAD(vl_pending_exception) != OBJ_NULL_HANDLE; }
