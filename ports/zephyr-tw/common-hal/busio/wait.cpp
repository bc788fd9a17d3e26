// Stand-in for the prompt's interrupt character; the real definition
// replaces it when linked.
#include "common-hal/busio/wait.h"

__attribute__((weak)) int vl_interrupt_char = -1;   // stand-in until the real one is linked
