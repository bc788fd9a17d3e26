// Stand-ins for services of the prompt, which owns the interrupt
// character; the real definitions replace these when linked.
#include "common-hal/busio/wait.h"

#include "py/runtime.h"

__attribute__((weak)) int vl_interrupt_char = -1;   // stand-in until the real one is linked

__attribute__((weak)) bool vl_hal_is_interrupted() {
    // stand-in until the real one is linked
    return __atomic_load_n(&VL_STATE_THREAD(vl_pending_exception), __ATOMIC_SEQ_CST) != OBJ_NULL_HANDLE;
}
