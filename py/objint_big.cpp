// Big integers: heap objects holding an mpz_t, their operators and their
// conversions to and from machine words, floats, text and bytes.
//
// A small-integer operand is read through a temporary number over a
// two-digit array on the machine stack, so mixing sizes never allocates
// for the operand itself. Every result is a fresh object; arithmetic
// results that fit the small-int range are returned as small integers.
#include <cfloat>
#include <cmath>

#include "py/objint.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

vl_obj_int_t *vl_obj_int_new_mpz() {
    vl_obj_int_t *o = vl_obj_malloc<vl_obj_int_t>(&vl_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

static inline bool is_int(vl_obj_t o) {
    return vl_obj_is_small_int(o) || vl_obj_is_type(o, &vl_type_int);
}

static inline mpz_t *big_mpz(vl_obj_t o) {
    return &VL_OBJ_TO_PTR<vl_obj_int_t>(o)->mpz;
}

// The number of an int handle: a big integer's own, or a small integer's
// value in the caller's temporary.
static const mpz_t *int_as_mpz(vl_obj_t o, mpz_t *temp, mpz_dig_t *dig) {
    if (vl_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(temp, dig, MPZ_NUM_DIG_FOR_INT, VL_OBJ_SMALL_INT_VALUE(o));
        return temp;
    }
    return big_mpz(o);
}

// A remainder, a right shift or a number read from text may use fewer
// digits than were set aside; a kept object holds at most one spare digit.
static void trim_digits(mpz_t *z) {
    if (z->alloc > z->len + 1 && z->alloc > MPZ_NUM_DIG_FOR_INT) {
        size_t n = vl_max(size_t(z->len), MPZ_NUM_DIG_FOR_INT);
        void *p = m_realloc_maybe(z->dig, n * sizeof(mpz_dig_t), false);
        if (p != nullptr) {
            z->dig = static_cast<mpz_dig_t *>(p);
            z->alloc = uint32_t(n);
        }
    }
}

// A fresh result object as a handle: a small integer when the value fits
// (the object is then given back at once), else the object itself.
static vl_obj_t int_result(vl_obj_int_t *res) {
    mpz_t *z = &res->mpz;
    int32_t v;
    if (mpz_as_int_checked(z, &v) && VL_SMALL_INT_FITS(v)) {
        mpz_deinit(z);
        m_free(res);
        return VL_OBJ_NEW_SMALL_INT(v);
    }
    trim_digits(z);
    return VL_OBJ_FROM_PTR(res);
}

// ---------------------------------------------------------------------------
// Construction

vl_obj_t vl_obj_new_int_from_ll_big(long long value) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, value, true);
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_new_int_from_ull_big(unsigned long long value) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, static_cast<long long>(value), false);
    return VL_OBJ_FROM_PTR(o);
}

// Values in the small-int range come back as small integers: callers use
// these for results that usually fit (negation, powers, counters), and code
// that takes a fast path or only accepts small integers (lengths, repeat
// counts) must see such values in the handle. The ..._big forms always
// make an object.
vl_obj_t vl_obj_new_int_from_ll(long long value) {
    if (value >= VL_SMALL_INT_MIN && value <= VL_SMALL_INT_MAX) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
    }
    return vl_obj_new_int_from_ll_big(value);
}

vl_obj_t vl_obj_new_int_from_ull(unsigned long long value) {
    if (value <= static_cast<unsigned long long>(VL_SMALL_INT_MAX)) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
    }
    return vl_obj_new_int_from_ull_big(value);
}

vl_obj_t vl_obj_new_int_from_float(vl_float_t f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    if ((u & 0x7F800000u) == 0x7F800000u) {
        if ((u & 0x007FFFFFu) != 0) {
            vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("can't convert %s to int"), "NaN");
        }
        vl_raise_msg_varg(&vl_type_OverflowError, VL_ERROR_TEXT("can't convert %s to int"), "inf");
    }
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(f));
    }
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_float(&o->mpz, f);
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned base) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    size_t n = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    trim_digits(&o->mpz);
    *str += n;
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_int_from_bytes_impl(bool big_endian, size_t len, const byte *buf) {
    vl_obj_int_t *o = vl_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return int_result(o);
}

// ---------------------------------------------------------------------------
// Conversions out

bool vl_obj_int_fits_word(vl_obj_t big, vl_int_t *out) {
    return mpz_as_int_checked(big_mpz(big), out);
}

vl_int_t vl_obj_int_truncate_word(vl_obj_t big) {
    return mpz_hash(big_mpz(big));
}

vl_float_t vl_obj_int_as_float(vl_obj_t big) {
    return mpz_as_float(big_mpz(big));
}

vl_float_t vl_obj_int_as_float_impl(vl_obj_t self_in) {
    if (vl_obj_is_small_int(self_in)) {
        return vl_float_t(VL_OBJ_SMALL_INT_VALUE(self_in));
    }
    return mpz_as_float(big_mpz(self_in));
}

vl_int_t vl_obj_int_get_checked(vl_obj_t self_in) {
    if (vl_obj_is_small_int(self_in)) {
        return VL_OBJ_SMALL_INT_VALUE(self_in);
    }
    if (vl_obj_is_type(self_in, &vl_type_int)) {
        vl_int_t v;
        if (mpz_as_int_checked(big_mpz(self_in), &v)) {
            return v;
        }
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("overflow converting long int to machine word"));
    }
    return vl_obj_get_int(self_in);
}

vl_int_t vl_obj_int_get_truncated(vl_obj_t self_in) {
    if (vl_obj_is_small_int(self_in)) {
        return VL_OBJ_SMALL_INT_VALUE(self_in);
    }
    if (vl_obj_is_type(self_in, &vl_type_int)) {
        return mpz_hash(big_mpz(self_in));
    }
    return vl_obj_get_int(self_in);
}

int vl_obj_int_sign(vl_obj_t self_in) {
    if (vl_obj_is_small_int(self_in)) {
        vl_int_t v = VL_OBJ_SMALL_INT_VALUE(self_in);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = big_mpz(self_in);
    return z->len == 0 ? 0 : z->neg ? -1 : 1;
}

size_t vl_obj_int_get_byte_count(vl_obj_t n) {
    int sign = vl_obj_int_sign(n);
    if (sign < 0) {
        vl_raise_type(&vl_type_ValueError);
    }
    if (vl_obj_is_small_int(n)) {
        return size_t(VL_OBJ_SMALL_INT_VALUE(n));
    }
    // a big int is at least 2**30: more than the board's memory
    m_malloc_fail(vl_obj_int_bit_length(n) <= 31 ? size_t(vl_obj_int_get_checked(n)) : SIZE_MAX);
}

size_t vl_obj_int_bit_length(vl_obj_t self_in) {
    if (vl_obj_is_small_int(self_in)) {
        vl_int_t v = VL_OBJ_SMALL_INT_VALUE(self_in);
        uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
        return mag == 0 ? 0 : 32 - size_t(__builtin_clz(mag));
    }
    const mpz_t *z = big_mpz(self_in);
    if (z->len == 0) {
        return 0;
    }
    return MPZ_DIG_SIZE * (z->len - 1) + 32 - size_t(__builtin_clz(uint32_t(z->dig[z->len - 1])));
}

void vl_obj_int_to_bytes_impl(vl_obj_t self_in, bool big_endian, size_t len, byte *buf) {
    mpz_t temp;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *z = int_as_mpz(self_in, &temp, dig);
    mpz_as_bytes(z, big_endian, z->neg, len, buf);
}

// Text of a big integer into buf (big enough, see vl_int_format_size).
size_t vl_obj_int_big_format(vl_obj_t self_in, char *buf, int base, const char *prefix, char base_char, char comma) {
    return mpz_as_str_inpl(big_mpz(self_in), unsigned(base), prefix, base_char, comma, buf);
}

// For printing: the magnitude when it fits a machine word.
bool vl_obj_int_big_magnitude_word(vl_obj_t self_in, uint32_t *mag, bool *neg) {
    const mpz_t *z = big_mpz(self_in);
    if (z->len > (32 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE) {
        return false;
    }
    uint64_t m = 0;
    for (size_t i = z->len; i-- > 0;) {
        m = (m << MPZ_DIG_SIZE) | z->dig[i];
    }
    *mag = uint32_t(m);
    *neg = z->neg;
    return true;
}

size_t vl_obj_int_big_num_bits(vl_obj_t self_in) {
    return mpz_max_num_bits(big_mpz(self_in));
}

// ---------------------------------------------------------------------------
// Unary operators

vl_obj_t vl_obj_int_unary_op_big(vl_unary_op_t op, vl_obj_t o_in) {
    if (!vl_obj_is_type(o_in, &vl_type_int)) {
        return OBJ_NULL_HANDLE;
    }
    const mpz_t *z = big_mpz(o_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(z->len != 0);
        case VL_UNARY_OP_HASH:
            return VL_OBJ_NEW_SMALL_INT(mpz_hash(z));
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_INT_MAYBE:
            return o_in;
        case VL_UNARY_OP_NEGATIVE: {
            vl_obj_int_t *o = vl_obj_int_new_mpz();
            mpz_neg_inpl(&o->mpz, big_mpz(o_in));
            return VL_OBJ_FROM_PTR(o);
        }
        case VL_UNARY_OP_INVERT: {
            vl_obj_int_t *o = vl_obj_int_new_mpz();
            mpz_not_inpl(&o->mpz, big_mpz(o_in));
            return VL_OBJ_FROM_PTR(o);
        }
        case VL_UNARY_OP_ABS: {
            if (!z->neg) {
                return o_in;
            }
            vl_obj_int_t *o = vl_obj_int_new_mpz();
            mpz_abs_inpl(&o->mpz, big_mpz(o_in));
            return VL_OBJ_FROM_PTR(o);
        }
        case VL_UNARY_OP_FLOAT_MAYBE:
            return vl_obj_new_float(mpz_as_float(z));
        default:
            return OBJ_NULL_HANDLE;
    }
}

// ---------------------------------------------------------------------------
// Binary operators

// lhs / rhs in single precision. Numbers too large for a float are first
// scaled down by the same power of two, so that the quotient of two huge
// numbers is still their ratio rather than inf / inf.
static vl_float_t int_true_divide(const mpz_t *lhs, const mpz_t *rhs) {
    size_t bits = vl_max(mpz_max_num_bits(lhs), mpz_max_num_bits(rhs));
    if (bits <= 96) {
        return mpz_as_float(lhs) / mpz_as_float(rhs);
    }
    size_t shift = bits - 64;
    mpz_t lmag = *lhs, rmag = *rhs;   // read-only views of the magnitudes
    lmag.neg = 0;
    rmag.neg = 0;
    mpz_t a, b;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_shr_inpl(&a, &lmag, shift);
    mpz_shr_inpl(&b, &rmag, shift);
    vl_float_t fa = mpz_as_float(&a), fb = mpz_as_float(&b);
    mpz_deinit(&a);
    mpz_deinit(&b);
    vl_float_t q = fb == 0 ? HUGE_VALF : fa / fb;
    return lhs->neg != rhs->neg ? -q : q;
}

VL_NORETURN static void raise_zero_division() {
    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("division by zero"));
}

vl_obj_t vl_obj_int_binary_op_extra_cases(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (rhs_in == vl_const_false || rhs_in == vl_const_true) {
        return vl_binary_op(op, lhs_in, VL_OBJ_NEW_SMALL_INT(rhs_in == vl_const_true));
    }
    if (op == VL_BINARY_OP_MULTIPLY &&
        (vl_obj_is_str_or_bytes(rhs_in) || vl_obj_is_type(rhs_in, &vl_type_tuple) ||
         vl_obj_is_type(rhs_in, &vl_type_list))) {
        // sequence repetition is the sequence's operator
        return vl_binary_op(op, rhs_in, lhs_in);
    }
    return OBJ_NULL_HANDLE;
}

vl_obj_t vl_obj_int_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (!is_int(lhs_in)) {
        // reached through a slot with an operand of another type
        return OBJ_NULL_HANDLE;
    }
    mpz_t l_temp, r_temp;
    mpz_dig_t l_dig[MPZ_NUM_DIG_FOR_INT], r_dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *zlhs = int_as_mpz(lhs_in, &l_temp, l_dig);

    if (!is_int(rhs_in)) {
        if (vl_obj_is_float(rhs_in)) {
            vl_float_t f = mpz_as_float(zlhs);
            if (op <= VL_BINARY_OP_MORE_EQUAL && std::isinf(f)) {
                // an int too large for a float is still finite: it stays
                // below +inf and above -inf
                f = f > 0 ? FLT_MAX : -FLT_MAX;
            }
            return vl_obj_float_binary_op(op, f, rhs_in);
        }
        if (vl_obj_is_type(rhs_in, &vl_type_complex)) {
            return vl_obj_complex_binary_op(op, mpz_as_float(zlhs), 0, rhs_in);
        }
        return vl_obj_int_binary_op_extra_cases(op, lhs_in, rhs_in);
    }
    const mpz_t *zrhs = int_as_mpz(rhs_in, &r_temp, r_dig);

    // in-place forms behave exactly like their plain forms
    if (op >= VL_BINARY_OP_INPLACE_OR && op <= VL_BINARY_OP_INPLACE_POWER) {
        op = vl_binary_op_t(op + (VL_BINARY_OP_OR - VL_BINARY_OP_INPLACE_OR));
    }

    switch (op) {
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(mpz_cmp(zlhs, zrhs) < 0);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(mpz_cmp(zlhs, zrhs) > 0);
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(mpz_cmp(zlhs, zrhs) == 0);
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(mpz_cmp(zlhs, zrhs) <= 0);
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(mpz_cmp(zlhs, zrhs) >= 0);
        case VL_BINARY_OP_TRUE_DIVIDE:
            if (mpz_is_zero(zrhs)) {
                raise_zero_division();
            }
            return vl_obj_new_float(int_true_divide(zlhs, zrhs));
        case VL_BINARY_OP_POWER:
            if (mpz_is_neg(zrhs)) {
                return vl_obj_float_binary_op(op, mpz_as_float(zlhs), rhs_in);
            }
            break;
        case VL_BINARY_OP_OR:
        case VL_BINARY_OP_XOR:
        case VL_BINARY_OP_AND:
        case VL_BINARY_OP_LSHIFT:
        case VL_BINARY_OP_RSHIFT:
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_SUBTRACT:
        case VL_BINARY_OP_MULTIPLY:
            break;
        case VL_BINARY_OP_FLOOR_DIVIDE:
        case VL_BINARY_OP_MODULO:
        case VL_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(zrhs)) {
                raise_zero_division();
            }
            vl_obj_int_t *quo = vl_obj_int_new_mpz();
            vl_obj_int_t *rem = vl_obj_int_new_mpz();
            mpz_divmod_inpl(&quo->mpz, &rem->mpz, zlhs, zrhs);
            if (op == VL_BINARY_OP_DIVMOD) {
                vl_obj_t items[2] = {VL_OBJ_FROM_PTR(quo), VL_OBJ_FROM_PTR(rem)};
                return vl_obj_new_tuple(2, items);
            }
            vl_obj_int_t *keep = op == VL_BINARY_OP_FLOOR_DIVIDE ? quo : rem;
            vl_obj_int_t *drop = op == VL_BINARY_OP_FLOOR_DIVIDE ? rem : quo;
            mpz_deinit(&drop->mpz);
            m_free(drop);
            return int_result(keep);
        }
        default:
            return OBJ_NULL_HANDLE;
    }

    if (op == VL_BINARY_OP_LSHIFT || op == VL_BINARY_OP_RSHIFT) {
        vl_int_t count = vl_obj_int_get_checked(rhs_in);
        if (count < 0) {
            vl_raise_ValueError(VL_ERROR_TEXT("negative shift count"));
        }
        vl_obj_int_t *res = vl_obj_int_new_mpz();
        if (op == VL_BINARY_OP_LSHIFT) {
            mpz_shl_inpl(&res->mpz, zlhs, size_t(count));
        } else {
            mpz_shr_inpl(&res->mpz, zlhs, size_t(count));
        }
        return int_result(res);
    }

    vl_obj_int_t *res = vl_obj_int_new_mpz();
    switch (op) {
        case VL_BINARY_OP_OR:
            mpz_or_inpl(&res->mpz, zlhs, zrhs);
            break;
        case VL_BINARY_OP_XOR:
            mpz_xor_inpl(&res->mpz, zlhs, zrhs);
            break;
        case VL_BINARY_OP_AND:
            mpz_and_inpl(&res->mpz, zlhs, zrhs);
            break;
        case VL_BINARY_OP_ADD:
            mpz_add_inpl(&res->mpz, zlhs, zrhs);
            break;
        case VL_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res->mpz, zlhs, zrhs);
            break;
        case VL_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res->mpz, zlhs, zrhs);
            break;
        default:   // POWER with a non-negative exponent
            mpz_pow_inpl(&res->mpz, zlhs, zrhs);
            break;
    }
    return int_result(res);
}

vl_obj_t vl_obj_int_binary_op_big(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    return vl_obj_int_binary_op(op, lhs_in, rhs_in);
}

// ---------------------------------------------------------------------------
// Range checks for writing an integer into a number of bytes

VL_NORETURN static void raise_buffer_overflow(size_t nbytes) {
    vl_raise_msg_varg(&vl_type_OverflowError, VL_ERROR_TEXT("value must fit in %d byte(s)"), int(nbytes));
}

void vl_obj_int_buffer_overflow_check(vl_obj_t self_in, size_t nbytes, bool is_signed) {
    if (vl_obj_is_small_int(self_in)) {
        vl_small_int_buffer_overflow_check(VL_OBJ_SMALL_INT_VALUE(self_in), nbytes, is_signed);
        return;
    }
    const mpz_t *z = big_mpz(self_in);
    // unsigned: 0 <= x < 2^(8n); signed: -2^(8n-1) <= x < 2^(8n-1)
    size_t bits = vl_obj_int_bit_length(self_in);
    bool fits;
    if (!is_signed) {
        fits = !z->neg && bits <= 8 * nbytes;
    } else if (nbytes == 0) {
        fits = z->len == 0;
    } else if (bits < 8 * nbytes) {
        fits = true;
    } else {
        // only -2^(8n-1) itself: a negative power of two of exactly 8n bits
        bool power_of_two = bits == 8 * nbytes && (z->dig[z->len - 1] & (z->dig[z->len - 1] - 1)) == 0;
        for (size_t i = 0; power_of_two && i + 1 < z->len; i++) {
            power_of_two = z->dig[i] == 0;
        }
        fits = z->neg && power_of_two;
    }
    if (!fits) {
        raise_buffer_overflow(nbytes);
    }
}

void vl_small_int_buffer_overflow_check(vl_int_t val, size_t nbytes, bool is_signed) {
    if (val == 0) {
        return;
    }
    bool fits;
    if (is_signed) {
        if (nbytes >= 4) {
            fits = true;
        } else if (nbytes == 0) {
            fits = false;
        } else {
            int64_t limit = int64_t(1) << (8 * nbytes - 1);
            fits = val >= -limit && val < limit;
        }
    } else if (val < 0) {
        fits = false;
    } else {
        fits = nbytes >= 4 || int64_t(val) < (int64_t(1) << (8 * nbytes));
    }
    if (!fits) {
        raise_buffer_overflow(nbytes);
    }
}
