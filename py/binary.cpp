// Binary value codes: sizes, alignment and the conversions between Python
// numbers and packed values, for struct, array and memoryview.
//
// Floats are single precision throughout: 'd' widens on the way in and
// narrows on the way out, 'e' is converted bit by bit.
#include "py/binary.h"

#include "py/objint.h"
#include "py/runtime.h"

// Moves numbers between Python objects and packed bytes through one pair of functions: get_at and
// set_at choose the conversion by value code, and both the array calls and the cursor calls end in
// them. The array calls find the address as index times size, while the cursor calls align the
// caller's pointer first and advance it past the value. Bytes are shifted in and out one at a
// time, so neither the host's byte order nor an unaligned address matters. No state is kept
// between calls.
VL_NORETURN static void raise_bad_typecode() {
    vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
}

// Sizes come from this switch and not from the host's C types, so 'l' is 4 bytes under each
// accepted prefix. An unknown code leaves size at 0, which the check after the switch turns into
// the ValueError, so callers can use the result without testing it.
size_t vl_binary_get_size(char struct_type, char val_type, size_t *palign) {
    size_t size = 0;
    switch (val_type) {
        case BYTEARRAY_TYPECODE:
        case 'b':
        case 'B':
        case 'x':
        case 's':
            size = 1;
            break;
        case 'h':
        case 'H':
        case 'e':
            size = 2;
            break;
        case 'i':
        case 'I':
        case 'l':
        case 'L':
        case 'f':
            size = 4;
            break;
        case 'q':
        case 'Q':
        case 'd':
            size = 8;
            break;
        default:
            break;
    }
    // '=' is a valid prefix that defines no code at all.
    if (size == 0 || (struct_type != '@' && struct_type != '<' && struct_type != '>' && struct_type != '!')) {
        raise_bad_typecode();
    }
    if (palign != nullptr) {
        *palign = struct_type == '@' && val_type != 's' && val_type != 'x' ? size : 1;
    }
    return size;
}

// ---------------------------------------------------------------------------
// Half precision

uint16_t vl_binary_float_to_half(vl_float_t f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    // Moves the sign from bit 31 down to bit 15.
    uint16_t sign = uint16_t((u >> 16) & 0x8000);
    int e = int((u >> 23) & 0xFF);
    uint32_t m = u & 0x7FFFFF;
    if (e == 255) {
        // infinity keeps mantissa 0; a NaN must keep a non-zero mantissa
        uint32_t hm = ((m >> 13) + ((m >> 12) & 1)) & 0x3FF;
        // Rounding can wrap a NaN's mantissa: 0x7FFFFF gives 0x400, which the mask cuts to 0, and
        // that would read back as infinity.
        if (m != 0 && hm == 0) {
            hm = 0x200;
        }
        return uint16_t(sign | 0x7C00 | hm);
    }
    if (e == 0) {
        return sign;   // zero, and single-precision subnormals (far below 2^-24)
    }
    // Changes the exponent bias from 127 to 15, so 1.0 goes from 127 to 15.
    int rebiased = e - 112;
    if (rebiased >= 1) {
        // Bit 12 is the highest bit dropped, so adding it rounds to nearest, with ties going away
        // from zero.
        uint32_t hm = (m >> 13) + ((m >> 12) & 1);
        if (hm == 0x400) {
            hm = 0;
            rebiased++;
        }
        // Tested after the carry, because rounding alone can overflow: 65520 has exponent 30 and
        // mantissa 0x7FF000, which rounds to 0x400, so the exponent becomes 31 and the result is
        // infinity.
        if (rebiased >= 31) {
            return uint16_t(sign | 0x7C00);
        }
        return uint16_t(sign | (uint32_t(rebiased) << 10) | hm);
    }
    // Below 2^-14: a subnormal half. The 24-bit significand is shifted by
    // 126 - e (at least 14); anything shifted by more than 25 bits is below
    // 2^-25 and rounds to zero, and the check also keeps every shift inside
    // the word.
    int shift = 126 - e;
    if (shift > 25) {
        return sign;
    }
    uint32_t full = m | 0x800000;
    uint32_t hm = (full >> shift) + ((full >> (shift - 1)) & 1);
    // a carry to 0x400 is exactly the smallest normal half
    return uint16_t(sign | hm);
}

vl_float_t vl_binary_half_to_float(uint16_t h) {
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t e = (h >> 10) & 0x1F;
    uint32_t m = h & 0x3FF;
    uint32_t u;
    if (e == 31) {
        u = sign | 0x7F800000 | (m << 13);
    } else if (e == 0) {
        if (m == 0) {
            u = sign;   // signed zero
        } else {
            // subnormal: normalise so the leading 1 becomes implicit
            uint32_t exp = 113;
            // For h = 1 the loop shifts ten times and exp falls to 103, which is 2^-24, the
            // smallest subnormal half. m is not zero here, so the loop ends.
            while ((m & 0x400) == 0) {
                m <<= 1;
                exp--;
            }
            u = sign | (exp << 23) | ((m & 0x3FF) << 13);
        }
    } else {
        u = sign | ((e + 112) << 23) | (m << 13);
    }
    vl_float_t f;
    memcpy(&f, &u, 4);
    return f;
}

// ---------------------------------------------------------------------------
// Raw integers

long long vl_binary_get_int(size_t size, bool is_signed, bool big_endian, const byte *src) {
    unsigned long long val = 0;
    for (size_t i = 0; i < size; i++) {
        // Takes the most significant byte first in either order.
        val = (val << 8) | (big_endian ? src[i] : src[size - 1 - i]);
    }
    // Extends the sign bit upwards: one byte 0xFF becomes -1. Eight bytes already fill the word,
    // and shifting by 64 would be undefined.
    if (is_signed && size < 8 && (val >> (8 * size - 1)) != 0) {
        val |= ~0ULL << (8 * size);
    }
    return static_cast<long long>(val);
}

void vl_binary_set_int(size_t size, bool big_endian, byte *dest, unsigned long long val) {
    for (size_t i = 0; i < size; i++) {
        // Byte i counts from the low end: 0x1234 in two bytes is stored as 12 34 big-endian and 34
        // 12 little-endian.
        dest[big_endian ? size - 1 - i : i] = byte(val >> (8 * i));
    }
}

// Relies on the integer codes using lower case for signed and upper case for unsigned.
static bool code_is_signed(char c) {
    return c >= 'a' && c <= 'z';
}

static vl_obj_t int_from_raw(size_t size, bool is_signed, long long v) {
    // An unsigned 8-byte value with its top bit set would turn negative through the signed
    // constructor; shorter unsigned values always fit.
    if (size == 8 && !is_signed) {
        return vl_obj_new_int_from_ull(static_cast<unsigned long long>(v));
    }
    return vl_obj_new_int_from_ll(v);
}

// Range-checks val for `size` bytes and writes it in the chosen order.
static void set_int_obj(vl_obj_t val, size_t size, bool is_signed, bool big_endian, byte *dest) {
    // Integers that are not small ints are checked and written by the int type's own routines,
    // without passing through a machine word.
    if (!vl_obj_is_small_int(val) && vl_obj_is_type(val, &vl_type_int)) {
        vl_obj_int_buffer_overflow_check(val, size, is_signed);
        vl_obj_int_to_bytes_impl(val, big_endian, size, dest);
        return;
    }
    vl_int_t v = vl_obj_is_small_int(val) ? VL_OBJ_SMALL_INT_VALUE(val) : vl_obj_get_int(val);
    vl_small_int_buffer_overflow_check(v, size, is_signed);
    // sign-fill first so that the word's bytes land at the low-order end
    unsigned long long wide = v < 0 && is_signed ? ~0ULL : 0;
    // For v = -2 the upper half stays all ones and the low half becomes 0xFFFFFFFE, so an 8-byte
    // field still holds -2.
    wide = (wide & ~0xFFFFFFFFULL) | vl_uint_t(v);
    vl_binary_set_int(size, big_endian, dest, wide);
}

// ---------------------------------------------------------------------------
// Values at a position

static vl_obj_t get_at(char val_type, const byte *p, bool big_endian) {
    switch (val_type) {
        case 'f': {
            uint32_t u = uint32_t(vl_binary_get_int(4, false, big_endian, p));
            vl_float_t f;
            memcpy(&f, &u, 4);
            return vl_obj_new_float(f);
        }
        case 'd': {
            uint64_t u = uint64_t(vl_binary_get_int(8, false, big_endian, p));
            double d;
            memcpy(&d, &u, 8);
            return vl_obj_new_float(vl_float_t(d));
        }
        case 'e':
            return vl_obj_new_float(vl_binary_half_to_float(uint16_t(vl_binary_get_int(2, false, big_endian, p))));
        default: {
            // Any accepted prefix would do here, since the size does not depend on it.
            size_t size = vl_binary_get_size('<', val_type, nullptr);
            bool is_signed = code_is_signed(val_type);
            return int_from_raw(size, is_signed, vl_binary_get_int(size, is_signed, big_endian, p));
        }
    }
}

static void set_at(char val_type, byte *p, vl_obj_t val, bool big_endian) {
    switch (val_type) {
        case 'f': {
            vl_float_t f = vl_obj_get_float(val);
            uint32_t u;
            memcpy(&u, &f, 4);
            vl_binary_set_int(4, big_endian, p, u);
            return;
        }
        case 'd': {
            double d = vl_obj_get_float(val);
            uint64_t u;
            memcpy(&u, &d, 8);
            vl_binary_set_int(8, big_endian, p, u);
            return;
        }
        case 'e':
            vl_binary_set_int(2, big_endian, p, vl_binary_float_to_half(vl_obj_get_float(val)));
            return;
        default:
            set_int_obj(val, vl_binary_get_size('<', val_type, nullptr), code_is_signed(val_type), big_endian, p);
            return;
    }
}

vl_obj_t vl_binary_get_val_array(char typecode, const void *p, size_t index) {
    size_t size = vl_binary_get_size('@', typecode, nullptr);
    // Array elements are read as little-endian, and set_at is given the same order when storing.
    // The bytearray code is mapped to 'B' to share its conversion.
    return get_at(typecode == BYTEARRAY_TYPECODE ? 'B' : typecode, static_cast<const byte *>(p) + index * size, false);
}

void vl_binary_set_val_array(char typecode, void *p, size_t index, vl_obj_t val_in) {
    size_t size = vl_binary_get_size('@', typecode, nullptr);
    set_at(typecode == BYTEARRAY_TYPECODE ? 'B' : typecode, static_cast<byte *>(p) + index * size, val_in, false);
}

static byte *align_ptr(char struct_type, size_t align, byte *p_base, byte *p) {
    if (struct_type == '@') {
        size_t off = size_t(p - p_base);
        // Rounds the offset up to a multiple of align, which must be a power of two: offset 5 with
        // align 4 gives 8. The offset counts from p_base, so the layout does not depend on where
        // the buffer lies in memory.
        p = p_base + ((off + align - 1) & ~(align - 1));
    }
    return p;
}

vl_obj_t vl_binary_get_val(char struct_type, char val_type, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = vl_binary_get_size(struct_type, val_type, &align);
    byte *p = align_ptr(struct_type, align, p_base, *ptr);
    *ptr = p + size;
    bool big_endian = struct_type == '>' || struct_type == '!';
    return get_at(val_type, p, big_endian);
}

void vl_binary_set_val(char struct_type, char val_type, vl_obj_t val_in, byte *p_base, byte **ptr) {
    size_t align;
    size_t size = vl_binary_get_size(struct_type, val_type, &align);
    byte *p = align_ptr(struct_type, align, p_base, *ptr);
    *ptr = p + size;
    bool big_endian = struct_type == '>' || struct_type == '!';
    // The cursor has already moved by now, so it stays advanced even if the conversion raises.
    set_at(val_type, p, val_in, big_endian);
}
