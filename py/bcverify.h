// Stack verification of a function's bytecode before it can run.
#pragma once

#include <cstddef>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

// True when every path through bc (len bytes of instructions whose operands
// and jump targets are already checked) keeps the value stack within
// [0, stack_slots] and uses at most n_exc_stack handler entries.
bool vl_bc_verify_stack(const byte *bc, size_t len, size_t stack_slots, size_t n_exc_stack);
