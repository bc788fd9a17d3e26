// The console's interrupt character: while a unit runs it is Ctrl-C, and the
// receive path turns that byte into a KeyboardInterrupt instead of input.
#pragma once

// -1 for none.
extern volatile int vl_interrupt_char;

void vl_hal_set_interrupt_char(int c);
// True when an exception is pending (an interrupt or a reload request).
bool vl_hal_is_interrupted();
