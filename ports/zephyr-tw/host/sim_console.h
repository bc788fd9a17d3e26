// The simulator's console modes (host only).
#pragma once

#include <cstddef>

// The process is the board: the terminal (if standard input is one) is put
// into raw mode until exit (Ctrl-] there ends the simulator), and the end of
// standard input ends the process.
void sim_console_board_mode();
bool sim_console_is_board();
// Host shortcuts (`run`, `-c`) and unit tests: the interpreter's output
// ends lines with a plain LF.
void sim_console_lf_only();
// Writes console bytes to standard output.
void sim_console_write(const char *str, size_t len);
