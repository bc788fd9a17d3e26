// Binary value codes: the single-character item codes shared by struct,
// array and memoryview, their sizes and alignments under a byte-order
// prefix, and the conversions between Python numbers and packed values.
#pragma once

#include "py/obj.h"

// The element code of bytearray: one unsigned byte, told apart from 'B' so
// that a byte array and an array('B') keep their own types through views.
constexpr char BYTEARRAY_TYPECODE = 1;

// Size of val_type under the prefix struct_type ('@' native, '<', '>', '!';
// '=' defines no code). *palign gets the alignment (the size in native mode,
// 1 otherwise). Raises ValueError "bad typecode" for any other code.
size_t vl_binary_get_size(char struct_type, char val_type, size_t *palign);

// Element i of a native array of one code.
vl_obj_t vl_binary_get_val_array(char typecode, const void *p, size_t index);
// Converts and range-checks val_in, then stores it as element i.
void vl_binary_set_val_array(char typecode, void *p, size_t index, vl_obj_t val_in);

// Reads the value of val_type at *ptr (aligned first in native mode, relative
// to p_base) and advances *ptr past it.
vl_obj_t vl_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr);
// Writes val_in likewise.
void vl_binary_set_val(char struct_type, char val_type, vl_obj_t val_in, byte *p_base, byte **ptr);

// Raw integers of `size` bytes (1 to 8) in the chosen order.
long long vl_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src);
void vl_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val);

// IEEE-754 binary16 from and to single precision.
uint16_t vl_binary_float_to_half(vl_float_t f);
vl_float_t vl_binary_half_to_float(uint16_t h);
