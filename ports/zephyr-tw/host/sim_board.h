// The simulator running as the board (host only).
#pragma once

// Set while tallow_main runs (no command given): the end of piped console
// input then ends the process, and a fault restarts the board in safe mode.
void sim_board_set_active(bool active);
bool sim_board_active();
