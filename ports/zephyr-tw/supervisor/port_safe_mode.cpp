// The port's side of safe mode: the word kept across a warm reset, the
// (absent) boot button and the reset reason.
#include "os/sys.h"
#include "supervisor/shared/safe_mode.h"

uint32_t port_get_saved_word() { return os_retained_word_get(); }

void port_set_saved_word(uint32_t word) { os_retained_word_set(word); }

bool port_boot_button_pressed() { return false; }

uint8_t port_get_reset_reason() { return 6; }   // this board reports unknown
