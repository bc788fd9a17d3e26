// The int type: small integers in the handle, big integers as heap objects
// holding an mpz_t. The constructors and readers every file uses are
// declared in py/obj.h; this header adds the rest of the type's interface.
#pragma once

#include "py/mpz.h"
#include "py/obj.h"

struct vl_obj_int_t {
    vl_obj_base_t base;
    mpz_t mpz;
};

// A new big-integer object holding zero.
vl_obj_int_t *vl_obj_int_new_mpz();

vl_obj_t vl_obj_new_int_from_float(vl_float_t f);
// Parses digits of base from *str (len characters); advances *str past the
// characters consumed.
vl_obj_t vl_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base);

vl_int_t vl_obj_int_get_checked(vl_obj_t self_in);
vl_int_t vl_obj_int_get_truncated(vl_obj_t self_in);
vl_float_t vl_obj_int_as_float_impl(vl_obj_t self_in);
int vl_obj_int_sign(vl_obj_t self_in);
// A count of zero-filled bytes from an int (bytes(n), bytearray(n)):
// ValueError when negative, MemoryError when it could never be allocated.
size_t vl_obj_int_get_byte_count(vl_obj_t n);
// Number of bits of |x|.
size_t vl_obj_int_bit_length(vl_obj_t self_in);

// Text of an integer in base 2-16, with an optional prefix after the sign,
// base_char the letter for digit value 10 and comma (0 or a separator).
// *buf/*buf_size is the caller's buffer; when it is too small a heap buffer
// is allocated and returned through them (the caller frees it when it
// differs from its own). Returns the first character; *fmt_size gets the
// length.
char *vl_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vl_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma);
size_t vl_int_format_size(size_t num_bits, int base, const char *prefix, char comma);

vl_obj_t vl_obj_int_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
void vl_obj_int_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind);
vl_obj_t vl_obj_int_unary_op(vl_unary_op_t op, vl_obj_t self_in);
vl_obj_t vl_obj_int_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in);
vl_obj_t vl_obj_int_binary_op_extra_cases(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in);

// Byte import and export of integers (from_bytes/to_bytes and struct).
vl_obj_t vl_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf);
void vl_obj_int_to_bytes_impl(vl_obj_t self_in, bool big_endian, size_t len, byte *buf);
// Raise OverflowError "value must fit in %d byte(s)" when the value does
// not fit nbytes bytes.
void vl_obj_int_buffer_overflow_check(vl_obj_t self_in, size_t nbytes, bool is_signed);
void vl_small_int_buffer_overflow_check(vl_int_t val, size_t nbytes, bool is_signed);

// Floor division and modulo of machine words with Python's sign rules;
// b must not be zero.
vl_int_t vl_small_int_floor_divide(vl_int_t num, vl_int_t denom);
vl_int_t vl_small_int_modulo(vl_int_t dividend, vl_int_t divisor);

// Between objint.cpp and objint_big.cpp: a big integer's text, its
// magnitude when that fits a machine word, and its digit bits.
size_t vl_obj_int_big_format(vl_obj_t self_in, char *buf, int base, const char *prefix, char base_char, char comma);
bool vl_obj_int_big_magnitude_word(vl_obj_t self_in, uint32_t *mag, bool *neg);
size_t vl_obj_int_big_num_bits(vl_obj_t self_in);
