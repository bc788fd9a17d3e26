// The native stack guard: the interpreter thread's stack top and the usable
// size below it.
#pragma once

#include <cstddef>

void vl_stack_ctrl_init();
void vl_stack_set_top(void *top);
void vl_stack_set_limit(size_t limit);
size_t vl_stack_usage();
void vl_cstack_check();
