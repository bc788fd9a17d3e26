// The port's side of safe mode: the word kept across a warm reset, the
// (absent) boot button and the reset reason.
//
// The board has no memory that keeps a word across its warm reset, so its
// port reads 0 and ignores writes: a safe-mode request made before a reset
// does not survive it there (the start-up window still runs). The
// simulator keeps the word across its restart, so requests can be followed
// through a reset; TALLOW_SAVED_WORD_RETAINED chooses between the two.
#include "os/sys.h"
#include "supervisor/shared/safe_mode.h"

#ifndef TALLOW_SAVED_WORD_RETAINED
#define TALLOW_SAVED_WORD_RETAINED 1
#endif

uint32_t port_get_saved_word() {
#if TALLOW_SAVED_WORD_RETAINED
    return os_retained_word_get();
#else
    return 0;
#endif
}

void port_set_saved_word(uint32_t word) {
#if TALLOW_SAVED_WORD_RETAINED
    os_retained_word_set(word);
#else
    (void)word;
#endif
}

bool port_boot_button_pressed() { return false; }

uint8_t port_get_reset_reason() { return 6; }   // this board reports unknown
