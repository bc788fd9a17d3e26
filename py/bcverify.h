// Verification of loaded function data before it can run.
#pragma once

#include <cstddef>

#include "py/bc.h"

// True when every path through bc (len bytes of instructions whose operands
// and jump targets are already checked) keeps the value stack within
// [0, stack_slots] and uses at most n_exc_stack handler entries.
bool vl_bc_verify_stack(const byte *bc, size_t len, size_t stack_slots, size_t n_exc_stack);

// Checks one function's data as the loader does (prelude, every opcode and
// operand, jump targets, then the stack walk above); false if anything is
// out of range.
bool vl_bc_verify_fun_data(const byte *fun_data, size_t len, size_t n_children, const vl_module_constants_t *consts);
