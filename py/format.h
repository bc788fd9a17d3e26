// Text formatting: the % operator of str and bytes, the str.format
// mini-language (which f-strings also become) and the integer formatter
// both use.
#pragma once

#include "py/obj.h"

struct vl_map_t;

// Flag names of the formatters, over the printer flags of py/vlprint.h.
constexpr unsigned PRINT_FLAG_PREFIX = PRINT_FLAG_SHOW_PREFIX;
// "0o" rather than "0" in front of octal digits; only vl_print_vl_int reads it.
constexpr unsigned PRINT_FLAG_OCTAL_LETTER = 0x20000;
constexpr unsigned PRINT_FLAG_GROUP_SHIFT = PRINT_FLAG_SEP_SHIFT;
static_assert((PRINT_FLAG_OCTAL_LETTER & (0xFFu << PRINT_FLAG_SEP_SHIFT)) == 0, "clear of the separator field");

// pattern % rhs for a str or bytes pattern: the result of the % operator
// (bytes exactly when the pattern is exactly bytes).
vl_obj_t vl_str_modulo_format(vl_obj_t pattern, vl_obj_t rhs);

// str.format: args[0] is the format text, args[1..n_args-1] the positional
// arguments, kwargs the keyword arguments (may be null). The result has the
// type of args[0].
vl_obj_t vl_obj_str_format(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs);

// The recursive core: formats [begin, end) into out. *arg_i is the next
// automatic position, or -1 once a field was numbered by hand.
void vl_obj_str_format_helper(vstr_t *out, const char *begin, const char *end, int *arg_i, size_t n_args,
                              const vl_obj_t *args, vl_map_t *kwargs);

// x printed with `kind` as a str value: str(x) for PRINT_STR, repr(x) for
// PRINT_REPR. Short texts are formatted on the stack, so the value is the
// only allocation.
vl_obj_t vl_obj_str_from_print(vl_obj_t x, vl_print_kind_t kind);

// Integer formatting in base 2, 8, 10 or 16 with sign, prefix, grouping,
// precision and padding; base_char 'a' or 'A' selects the letter case.
// x may be any value with an integer meaning (bools print as 0 and 1).
// Returns the characters written.
int vl_print_vl_int(const vl_print_t *print, vl_obj_t x, int base, int base_char, unsigned flags, char fill,
                    int width, int prec);
