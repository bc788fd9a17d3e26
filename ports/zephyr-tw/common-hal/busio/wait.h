// What the bus waits share: the check for a pending interrupt
// (vl_hal_is_interrupted) and the console's interrupt character, which a
// UART receive path compares every byte with.
#pragma once

#include "supervisor/shared/tick.h"

// -1 for none; 3 (Ctrl-C) while a program runs.
extern int vl_interrupt_char;
