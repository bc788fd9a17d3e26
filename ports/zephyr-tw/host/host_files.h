// Files for the simulator's one-shot runs (`tallow run`, `tallow -c`): the
// host file a run compiles, and the simulated drive mounted at "/" around
// the run as the board mounts it.
#pragma once

#include "py/lexer.h"

// A lexer over a file of the host machine (read whole into the heap).
// Raises OSError when it cannot be read.
vl_lexer_t *host_lexer_new_from_file(const char *path);

// Mounts the drive (creating a fresh volume on an erased flash) with the
// board's start-up write rules (the USB side may write, Python may not),
// makes "/" the working directory and sets sys.path to "", "/", "/lib".
// False when the drive cannot be mounted; the run goes on without it.
bool host_drive_start();
// Unmounts what the program mounted (while the heap still exists).
void host_drive_stop();
// Writes the drive back to the flash file; after the heap is gone, so that
// files closed by their finalisers at the end are kept too.
void host_drive_flush();
