// What the bus waits share: the check for a pending interrupt and the
// console's interrupt character, which a UART receive path compares every
// byte with.
#pragma once

// -1 for none; 3 (Ctrl-C) while a program runs.
extern int vl_interrupt_char;
// True when an exception (a keyboard interrupt) is pending.
bool vl_hal_is_interrupted();
