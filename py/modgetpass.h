// The getpass module's line reader, over any byte source so that it can be
// driven without a console.
#pragma once

#include "py/obj.h"

// Reads bytes from rx until a carriage return, without echo: Ctrl-C raises
// KeyboardInterrupt, Ctrl-D on an empty line EOFError, backspace and DEL
// remove the last byte, other control bytes are ignored. Writes "\r\n" to
// the console at the end and returns the line as a str.
vl_obj_t vl_getpass_read_line(int (*rx)());
