// Number literals: integer text in any base 2..36 and decimal float /
// imaginary text, as the lexer, int() and float() read them.
#pragma once

#include "py/obj.h"

struct vl_lexer_t;

// Handles an optional radix prefix for `base` (0 means "from the text").
// Returns the prefix length and updates *base.
size_t vl_parse_num_base(const char *str, size_t len, int *base);

// With a lexer (numbers of source code) errors are SyntaxError, otherwise
// ValueError; the parser adds the token's line when the error passes it.
vl_obj_t vl_parse_num_integer(const char *str, size_t len, int base, vl_lexer_t *lex);
vl_obj_t vl_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vl_lexer_t *lex);

// Parses decimal text into a float without raising: false when the text is
// not a complete number. Used by the float formatter's round-trip check.
bool vl_parse_float_text(const char *str, size_t len, vl_float_t *out);
