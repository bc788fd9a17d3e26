// Turning OS error numbers into Python exceptions.
#pragma once

// The errno name of a negative OS error for the codes that have a fixed
// diagnostic, or null.
const char *os_error_name(int err);

// 0 returns at once. Otherwise writes one diagnostic line to the OS log (the
// errno name, or "Zephyr error <code>") and raises OSError(-err).
void raise_zephyr_error(int err);
