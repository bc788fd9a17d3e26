// The number layer of big integers: digit-array arithmetic in
// sign-magnitude form (see py/mpz.h for the representation's invariants).
//
// Pointers to an operand's digits are read only after dest has been grown:
// dest may be that operand, and growing moves its array.
#include "py/mpz.h"

#include <cstring>

#include "py/runtime.h"

// Does arbitrary-size integer arithmetic on arrays of 16-bit digits, least significant first, with
// the sign held apart. The mpn_ functions work on bare arrays and, where they produce a number,
// return its length without leading zero digits; the mpz_ functions around them handle signs,
// allocation and results that share storage with an operand. A typical operation notes the operand
// lengths and signs, grows dest, runs an mpn_ routine and then stores len and neg. Zero has length
// 0 and is not negative, and comparison and sign handling rely on that. Carries and products need
// the double digit checked here.
static_assert(sizeof(mpz_dig_t) * 2 == sizeof(mpz_dbl_dig_t), "a double digit holds two digits");

// Largest digit allocation the 30-bit alloc field can record.
constexpr size_t MPZ_MAX_ALLOC = (size_t(1) << 30) - 1;


// ---------------------------------------------------------------------------
// Digit arrays

size_t mpn_remove_trailing_zeros(const mpz_dig_t *oidig, const mpz_dig_t *idig) {
    while (idig > oidig && idig[-1] == 0) {
        --idig;
    }
    return size_t(idig - oidig);
}

// Comparing lengths first is valid only because neither number has leading zero digits.
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen) {
    if (ilen != jlen) {
        return ilen < jlen ? -1 : 1;
    }
    for (size_t i = ilen; i-- > 0;) {
        if (idig[i] != jdig[i]) {
            return idig[i] < jdig[i] ? -1 : 1;
        }
    }
    return 0;
}

// Needs jlen >= klen and room for jlen + 1 digits. The output may be either input, as each
// position is read before it is written. Example: [0xFFFF] + [1] gives the sum 0x10000, so digit 0
// and carry 1, and the result is [0, 1].
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < klen; i++) {
        carry += mpz_dbl_dig_t(jdig[i]) + kdig[i];
        idig[i] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen; i++) {
        carry += jdig[i];
        idig[i] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    if (carry != 0) {
        idig[i++] = mpz_dig_t(carry);
    }
    return mpn_remove_trailing_zeros(idig, idig + i);
}

// Needs j >= k in magnitude, or a borrow would be left over at the end. The borrow is 0 or -1
// between digits, kept by the sign-preserving right shift. Example: [0, 1] - [1] stores 0xFFFF
// with borrow -1, then 1 - 1 = 0, so the length is 1.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < klen; i++) {
        borrow += mpz_dbl_dig_signed_t(jdig[i]) - mpz_dbl_dig_signed_t(kdig[i]);
        idig[i] = mpz_dig_t(borrow);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; i < jlen; i++) {
        borrow += jdig[i];
        idig[i] = mpz_dig_t(borrow);
        borrow >>= MPZ_DIG_SIZE;
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen);
}

// Splits the shift into whole digits and leftover bits. Example: [0x1234, 0x5678] shifted by 20
// gives nd = 1 and nb = 4, so one digit remains, 0x5678 >> 4 = 0x567. A shift past the top digit
// returns length 0 and writes nothing.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = unsigned(n % MPZ_DIG_SIZE);
    if (nd >= jlen) {
        return 0;
    }
    size_t len = jlen - nd;
    // ascending: each step reads digits at or above the one it writes
    for (size_t i = 0; i < len; i++) {
        mpz_dbl_dig_t d = jdig[i + nd];
        if (i + nd + 1 < jlen) {
            d |= mpz_dbl_dig_t(jdig[i + nd + 1]) << MPZ_DIG_SIZE;
        }
        idig[i] = mpz_dig_t(d >> nb);
    }
    return mpn_remove_trailing_zeros(idig, idig + len);
}

// Adds 1 to the magnitude in place; dig has room for len + 1 digits.
static size_t mpn_add_one(mpz_dig_t *dig, size_t len) {
    // A digit that wraps to 0 passes the carry on, so [0xFFFF] becomes [0, 1]; an empty number
    // becomes [1].
    for (size_t i = 0; i < len; i++) {
        if (++dig[i] != 0) {
            return len;
        }
    }
    dig[len] = 1;
    return len + 1;
}

// Subtracts 1 from a non-zero magnitude in place.
static size_t mpn_sub_one(mpz_dig_t *dig, size_t len) {
    // A digit that was 0 turns into 0xFFFF and the borrow moves up, so [0, 1] becomes [0xFFFF].
    for (size_t i = 0; i < len; i++) {
        if (dig[i]-- != 0) {
            break;
        }
    }
    return mpn_remove_trailing_zeros(dig, dig + len);
}

// i = j << n; i has room for jlen + n / MPZ_DIG_SIZE + 1 digits and may be j.
static size_t mpn_shl(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n) {
    size_t nd = n / MPZ_DIG_SIZE;
    unsigned nb = unsigned(n % MPZ_DIG_SIZE);
    // descending: each step writes at or above the digits it reads
    mpz_dbl_dig_t d = 0;
    // d holds the current digit under the one above it, so each output digit joins bits of two
    // neighbours. Example: [0x8001] shifted by 1 writes 0x8001 >> 15 = 1 above and then 0x0002
    // below, giving [2, 1].
    for (size_t i = jlen; i-- > 0;) {
        d = (d << MPZ_DIG_SIZE) | jdig[i];
        idig[i + nd + 1] = mpz_dig_t(d >> (MPZ_DIG_SIZE - nb));
    }
    idig[nd] = mpz_dig_t(d << nb);
    if (jlen == 0) {
        idig[nd] = 0;
    }
    // Cleared only after the loop: when the output is also the input, these low places still hold
    // digits waiting to be read.
    memset(idig, 0, nd * sizeof(mpz_dig_t));
    return mpn_remove_trailing_zeros(idig, idig + jlen + nd + 1);
}

// Two's-complement bitwise operation over jlen + 1 digits (the last one is
// the sign extension), writing the magnitude of the result. jlen >= klen.
enum bitwise_op_t { BITWISE_AND, BITWISE_OR, BITWISE_XOR };

static size_t mpn_bitwise(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, bool jneg, const mpz_dig_t *kdig,
                          size_t klen, bool kneg, bitwise_op_t op, bool ineg) {
    // a negative operand's digits are complemented and incremented as they
    // are read; the carry of the increment starts at 1
    mpz_dbl_dig_t jcarry = jneg, kcarry = kneg, icarry = ineg;
    mpz_dig_t jmask = jneg ? MPZ_DIGIT_MASK : 0, kmask = kneg ? MPZ_DIGIT_MASK : 0;
    mpz_dig_t imask = ineg ? MPZ_DIGIT_MASK : 0;
    // The extra round handles the sign digit, which can carry into the result. Example: -0xFFFF &
    // -2 reads as 0x0001 & 0xFFFE = 0 with sign digit 0xFFFF; undoing the complement gives 0 carry
    // 1, then 0 + 1, so the magnitude is [0, 1], that is -0x10000.
    for (size_t i = 0; i <= jlen; i++) {
        mpz_dig_t jd = i < jlen ? jdig[i] : 0;
        mpz_dig_t kd = i < klen ? kdig[i] : 0;
        jcarry += mpz_dig_t(jd ^ jmask);
        kcarry += mpz_dig_t(kd ^ kmask);
        mpz_dig_t a = mpz_dig_t(jcarry), b = mpz_dig_t(kcarry);
        jcarry >>= MPZ_DIG_SIZE;
        kcarry >>= MPZ_DIG_SIZE;
        mpz_dig_t r = op == BITWISE_AND ? mpz_dig_t(a & b) : op == BITWISE_OR ? mpz_dig_t(a | b) : mpz_dig_t(a ^ b);
        icarry += mpz_dig_t(r ^ imask);
        idig[i] = mpz_dig_t(icarry);
        icarry >>= MPZ_DIG_SIZE;
    }
    return mpn_remove_trailing_zeros(idig, idig + jlen + 1);
}

// ---------------------------------------------------------------------------
// Allocation

void mpz_need_dig(mpz_t *z, size_t need) {
    // A null array is allocated even for need 0, so dig can be used after the call. Growing keeps
    // the existing digits but does not clear the added ones, and len is left for the caller to
    // set.
    if (z->dig != nullptr && z->alloc >= need) {
        return;
    }
    if (need < MPZ_NUM_DIG_FOR_INT) {
        need = MPZ_NUM_DIG_FOR_INT;
    }
    // Checked before alloc is stored, since a larger count would be cut off in the bit-field.
    if (need > MPZ_MAX_ALLOC) {
        m_malloc_fail(need * sizeof(mpz_dig_t));
    }
    // a fixed array is only ever given values that fit its two digits
    if (z->fixed_dig) {
        vl_fatal_error(VL_ERROR_TEXT("fixed digit array too small"));
    }
    if (z->dig == nullptr) {
        z->dig = m_new_without_collect<mpz_dig_t>(need);
    } else {
        z->dig = m_renew(z->dig, need);
    }
    z->alloc = uint32_t(need);
}

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, int32_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

// Uses the caller's array, which is neither grown nor freed here and must outlive z. alloc has to
// be at least MPZ_NUM_DIG_FOR_INT, or the set below ends in the fatal error of mpz_need_dig.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, int32_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = uint32_t(alloc);
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    // A fixed array belongs to the caller and is left alone. len and neg are not reset, so z must
    // be set again before its value is read.
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        m_free(z->dig);
        z->dig = nullptr;
        z->alloc = 0;
    }
}

// The copy owns a heap array even when src uses a fixed one, because mpz_init_zero clears
// fixed_dig. The caller releases it with mpz_free.
mpz_t *mpz_clone(const mpz_t *src) {
    mpz_t *z = m_new<mpz_t>(1);
    mpz_init_zero(z);
    if (src->alloc != 0) {
        z->dig = m_new_without_collect<mpz_dig_t>(src->alloc);
        memcpy(z->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    z->neg = src->neg;
    z->alloc = src->alloc;
    z->len = src->len;
    return z;
}

void mpz_free(mpz_t *z) {
    // Null is accepted, so mpz_mul_inpl can pass its copy whether or not it made one.
    if (z != nullptr) {
        mpz_deinit(z);
        m_free(z);
    }
}

// ---------------------------------------------------------------------------
// Setting

void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    dest->len = src->len;
    dest->neg = src->neg;
}

// Expects enough room for the magnitude already. Dropping the sign for length 0 keeps zero
// non-negative.
static void mpz_set_from_magnitude(mpz_t *z, unsigned long long mag, bool neg) {
    z->len = 0;
    while (mag != 0) {
        z->dig[z->len++] = mpz_dig_t(mag);
        mag >>= MPZ_DIG_SIZE;
    }
    z->neg = neg && z->len != 0;
}

void mpz_set_from_int(mpz_t *z, int32_t val) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    // Negating in unsigned arithmetic also covers INT32_MIN, whose magnitude 0x80000000 has no
    // int32_t form.
    uint32_t mag = val < 0 ? 0u - uint32_t(val) : uint32_t(val);
    mpz_set_from_magnitude(z, mag, val < 0);
}

void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    // With is_signed false the same bits are read as unsigned, so a val of -1 becomes 2^64 - 1.
    bool neg = is_signed && val < 0;
    unsigned long long mag = neg ? 0ull - static_cast<unsigned long long>(val) : static_cast<unsigned long long>(val);
    mpz_set_from_magnitude(z, mag, neg);
}

void mpz_set_from_float(mpz_t *z, float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof(u));
    bool neg = (u >> 31) != 0;
    int exp = int((u >> 23) & 0xFF);
    // Restores the leading 1 bit that a normal float leaves out, making a 24-bit integer that the
    // exponent then scales.
    uint32_t mant = (u & 0x7FFFFF) | 0x800000;
    if (exp < 127) {
        // |f| < 1, subnormals and zero included
        mpz_set_from_int(z, 0);
        return;
    }
    // The 23 fraction bits are already counted in mant. Example: 5.5 has exponent field 129 and
    // mant 0xB00000, so shift is -21 and mant >> 21 gives 5. The sign is applied at the end, so
    // -5.5 becomes -5, rounding toward zero.
    int shift = exp - 127 - 23;
    if (shift <= 0) {
        mpz_set_from_int(z, int32_t(mant >> -shift));
    } else {
        // Reserves the final size first, so the shift in place does not have to grow the array
        // again.
        mpz_need_dig(z, (24 + size_t(shift)) / MPZ_DIG_SIZE + 2);
        mpz_set_from_int(z, int32_t(mant));
        mpz_shl_inpl(z, z, size_t(shift));
    }
    z->neg = neg && z->len != 0;
}

void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf) {
    constexpr size_t per = sizeof(mpz_dig_t);
    size_t ndig = (len + per - 1) / per;
    mpz_need_dig(z, ndig);
    memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    for (size_t i = 0; i < len; i++) {
        byte b = big_endian ? buf[len - 1 - i] : buf[i];
        z->dig[i / per] |= mpz_dig_t(b) << (8 * (i % per));
    }
    z->len = uint32_t(mpn_remove_trailing_zeros(z->dig, z->dig + ndig));
    z->neg = 0;
}

// ---------------------------------------------------------------------------
// Comparison and sign

int mpz_cmp(const mpz_t *z1, const mpz_t *z2) {
    // Enough when the signs differ, as zero is not stored as negative. With both negative, the
    // larger magnitude is the smaller number, hence the flipped result below.
    if (z1->neg != z2->neg) {
        return z1->neg ? -1 : 1;
    }
    int c = mpn_cmp(z1->dig, z1->len, z2->dig, z2->len);
    return z1->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    // The length test keeps the negation of 0 non-negative.
    dest->neg = dest->len != 0 && !z->neg;
}

// dest = src with room for extra more digits; returns src's length.
static size_t mpz_copy_with_room(mpz_t *dest, const mpz_t *src, size_t extra) {
    size_t len = src->len;
    mpz_need_dig(dest, len + extra);
    if (dest != src) {
        memcpy(dest->dig, src->dig, len * sizeof(mpz_dig_t));
    }
    return len;
}

// Uses ~x = -x - 1: for 5 the magnitude goes up to 6 and the sign turns negative, for -6 it goes
// down to 5. The sign is read first because dest may be z. ~(-1) gives length 0 with neg already
// 0.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    bool neg = z->neg;
    size_t len = mpz_copy_with_room(dest, z, 1);
    if (neg) {
        // -(m) - 1 = -(m + 1) read in two's complement: the magnitude m - 1
        dest->len = uint32_t(mpn_sub_one(dest->dig, len));
        dest->neg = 0;
    } else {
        dest->len = uint32_t(mpn_add_one(dest->dig, len));
        dest->neg = 1;
    }
}

// ---------------------------------------------------------------------------
// Shifts

void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t len = lhs->len;
    size_t nd = rhs / MPZ_DIG_SIZE;
    if (nd > MPZ_MAX_ALLOC) {
        m_malloc_fail(MPZ_MAX_ALLOC * sizeof(mpz_dig_t));
    }
    mpz_need_dig(dest, len + nd + 1);
    dest->len = uint32_t(mpn_shl(dest->dig, lhs->dig, len, rhs));
    dest->neg = lhs->neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs) {
    if (lhs->len == 0 || rhs == 0) {
        mpz_set(dest, lhs);
        return;
    }
    size_t len = lhs->len;
    bool neg = lhs->neg;
    // for a negative number the result rounds toward minus infinity: note
    // whether any bit shifted out is set before dest (maybe lhs) changes
    bool lost = false;
    // Example: -5 >> 1 shifts magnitude 5 to 2 and loses a 1 bit, so adding 1 gives -3. When
    // everything is shifted out, as in -1 >> 100, the magnitude 0 goes up to 1 and the result
    // stays -1.
    if (neg) {
        size_t nd = rhs / MPZ_DIG_SIZE;
        for (size_t i = 0; i < nd && i < len && !lost; i++) {
            lost = lhs->dig[i] != 0;
        }
        if (!lost && nd < len) {
            // Of the digit that is only partly shifted out, just the low rhs % 16 bits count.
            lost = (lhs->dig[nd] & ((1u << (rhs % MPZ_DIG_SIZE)) - 1)) != 0;
        }
    }
    mpz_need_dig(dest, len);
    size_t rlen = mpn_shr(dest->dig, lhs->dig, len, rhs);
    if (neg && lost) {
        // the shifted magnitude is below 2^(16 len - 1), so adding 1 fits
        rlen = mpn_add_one(dest->dig, rlen);
    }
    dest->len = uint32_t(rlen);
    dest->neg = neg && rlen != 0;
}

// ---------------------------------------------------------------------------
// Addition and subtraction

static void mpz_add_sub(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bool subtract) {
    // Subtraction is addition with the sign of rhs flipped, so both share the code below.
    bool lneg = lhs->neg, rneg = bool(rhs->neg) != subtract;
    // mpn_sub needs the larger magnitude first, and each sign has to move with its number.
    // Example: 3 - 5 swaps to 5 (negative) and 3, subtracts to 2 and takes the sign of the 5,
    // giving -2.
    if (mpn_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len) < 0) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        bool tn = lneg;
        lneg = rneg;
        rneg = tn;
    }
    size_t llen = lhs->len, rlen = rhs->len;
    mpz_need_dig(dest, llen + 1);
    size_t len;
    if (lneg == rneg) {
        len = mpn_add(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    } else {
        len = mpn_sub(dest->dig, lhs->dig, llen, rhs->dig, rlen);
    }
    dest->len = uint32_t(len);
    // Equal magnitudes with opposite signs cancel to length 0, which must not keep a minus sign.
    dest->neg = lneg && len != 0;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_add_sub(dest, lhs, rhs, true);
}

// ---------------------------------------------------------------------------
// Bitwise operations: results of two's-complement numbers of unlimited width

static void mpz_bitwise(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs, bitwise_op_t op) {
    // Only the lengths matter here, as the three operations give the same result with the operands
    // exchanged.
    if (lhs->len < rhs->len) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
    }
    bool lneg = lhs->neg, rneg = rhs->neg;
    // The sign of the result is the operation applied to the two sign bits; mpn_bitwise needs it
    // beforehand to turn its output back into a magnitude.
    bool neg = op == BITWISE_AND ? (lneg && rneg) : op == BITWISE_OR ? (lneg || rneg) : (lneg != rneg);
    size_t llen = lhs->len, rlen = rhs->len;
    mpz_need_dig(dest, llen + 1);
    size_t len = mpn_bitwise(dest->dig, lhs->dig, llen, lneg, rhs->dig, rlen, rneg, op, neg);
    dest->len = uint32_t(len);
    dest->neg = neg && len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_bitwise(dest, lhs, rhs, BITWISE_XOR);
}

// ---------------------------------------------------------------------------
// Multiplication and power

// Products of digit arrays. Short operands are multiplied by rows
// (schoolbook); from VELLUM_MPZ_KARATSUBA_DIGITS digits on, Karatsuba's
// split replaces four half-size products by three. All temporaries come
// from one scratch area allocated before dest is touched, so a MemoryError
// leaves every operand as it was.

#ifndef VELLUM_MPZ_KARATSUBA_DIGITS
#define VELLUM_MPZ_KARATSUBA_DIGITS 32
#endif
constexpr size_t KARATSUBA_DIGITS = VELLUM_MPZ_KARATSUBA_DIGITS;

// out[0, alen + blen) = a * b; out overlaps neither operand.
static void mpn_mul_rows(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    memset(out, 0, (alen + blen) * sizeof(mpz_dig_t));
    for (size_t j = 0; j < blen; j++) {
        mpz_dbl_dig_t r = b[j];
        mpz_dbl_dig_t carry = 0;
        mpz_dig_t *row = out + j;
        for (size_t i = 0; i < alen; i++) {
            // row + a * r + carry stays below 2^32
            carry += row[i] + a[i] * r;
            row[i] = mpz_dig_t(carry);
            carry >>= MPZ_DIG_SIZE;
        }
        row[alen] = mpz_dig_t(carry);
        // long products must not starve USB and the other housekeeping
        vl_background_tasks_hook();
    }
}

// out[0, 2 len) = a * a: each cross product once, doubled, then the squares
// of the digits added on the diagonal.
static void mpn_sqr_rows(mpz_dig_t *out, const mpz_dig_t *a, size_t len) {
    memset(out, 0, 2 * len * sizeof(mpz_dig_t));
    for (size_t j = 0; j + 1 < len; j++) {
        mpz_dbl_dig_t r = a[j];
        mpz_dbl_dig_t carry = 0;
        mpz_dig_t *row = out + 2 * j + 1;
        for (size_t i = j + 1; i < len; i++) {
            carry += row[i - j - 1] + a[i] * r;
            row[i - j - 1] = mpz_dig_t(carry);
            carry >>= MPZ_DIG_SIZE;
        }
        row[len - j - 1] = mpz_dig_t(carry);
        vl_background_tasks_hook();
    }
    mpz_dbl_dig_t top = 0;
    for (size_t i = 0; i < 2 * len; i++) {
        mpz_dbl_dig_t d = (mpz_dbl_dig_t(out[i]) << 1) | top;
        top = d >> MPZ_DIG_SIZE;
        out[i] = mpz_dig_t(d);
    }
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < len; i++) {
        mpz_dbl_dig_t sq = mpz_dbl_dig_t(a[i]) * a[i];
        carry += mpz_dbl_dig_t(out[2 * i]) + (sq & MPZ_DIGIT_MASK);
        out[2 * i] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
        carry += mpz_dbl_dig_t(out[2 * i + 1]) + (sq >> MPZ_DIG_SIZE);
        out[2 * i + 1] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
    }
}

// out[0, olen) += v[0, vlen), the carry running on to the end of out.
static void mpn_add_into(mpz_dig_t *out, size_t olen, const mpz_dig_t *v, size_t vlen) {
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < vlen; i++) {
        carry += mpz_dbl_dig_t(out[i]) + v[i];
        out[i] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
    }
    for (; carry != 0 && i < olen; i++) {
        carry += out[i];
        out[i] = mpz_dig_t(carry);
        carry >>= MPZ_DIG_SIZE;
    }
}

// out[0, olen) -= v[0, vlen); the result is known not to be negative.
static void mpn_sub_from(mpz_dig_t *out, size_t olen, const mpz_dig_t *v, size_t vlen) {
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < vlen; i++) {
        borrow += mpz_dbl_dig_signed_t(out[i]) - mpz_dbl_dig_signed_t(v[i]);
        out[i] = mpz_dig_t(borrow);
        borrow >>= MPZ_DIG_SIZE;
    }
    for (; borrow != 0 && i < olen; i++) {
        borrow += out[i];
        out[i] = mpz_dig_t(borrow);
        borrow >>= MPZ_DIG_SIZE;
    }
}

// Scratch digits a product of an alen x blen (alen >= blen) or a square
// needs below it: each Karatsuba level takes a little over 2n digits and
// the next level works on half of n.
static size_t mpn_mul_scratch(size_t alen) {
    size_t total = 0;
    for (size_t n = alen; n >= KARATSUBA_DIGITS; n = n / 2 + 2) {
        total += 2 * n + 8;
    }
    // the unbalanced split keeps one partial product of up to 2n digits
    return total + 2 * alen + 8;
}

// Digit count without leading zeros.
static inline size_t mpn_len(const mpz_dig_t *d, size_t len) {
    while (len > 0 && d[len - 1] == 0) {
        len--;
    }
    return len;
}

static void mpn_mul_rec(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen,
                        mpz_dig_t *scratch);

// out[0, 2 len) = a * a.
static void mpn_sqr_rec(mpz_dig_t *out, const mpz_dig_t *a, size_t len, mpz_dig_t *scratch) {
    if (len < KARATSUBA_DIGITS) {
        mpn_sqr_rows(out, a, len);
        return;
    }
    // a = a1 * B^h + a0: a^2 = z2 B^2h + ((a0 + a1)^2 - z0 - z2) B^h + z0
    size_t h = len / 2, hi = len - h;
    mpz_dig_t *sum = scratch;                  // hi + 1 digits
    mpz_dig_t *mid = scratch + hi + 1;         // 2 (hi + 1) digits
    mpz_dig_t *rest = mid + 2 * (hi + 1);
    memset(sum, 0, (hi + 1) * sizeof(mpz_dig_t));
    memcpy(sum, a + h, hi * sizeof(mpz_dig_t));
    mpn_add_into(sum, hi + 1, a, h);
    size_t slen = mpn_len(sum, hi + 1);
    mpn_sqr_rec(out, a, h, rest);
    mpn_sqr_rec(out + 2 * h, a + h, hi, rest);
    memset(mid, 0, 2 * (hi + 1) * sizeof(mpz_dig_t));
    mpn_sqr_rec(mid, sum, slen, rest);
    size_t mlen = 2 * (hi + 1);
    mpn_sub_from(mid, mlen, out, 2 * h);
    mpn_sub_from(mid, mlen, out + 2 * h, 2 * hi);
    mpn_add_into(out + h, 2 * len - h, mid, mpn_len(mid, mlen));
}

// out[0, alen + blen) = a * b with alen >= blen > 0.
static void mpn_mul_rec(mpz_dig_t *out, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen,
                        mpz_dig_t *scratch) {
    if (blen < KARATSUBA_DIGITS) {
        mpn_mul_rows(out, a, alen, b, blen);
        return;
    }
    if (2 * blen <= alen) {
        // unbalanced: a in pieces of blen digits, each a balanced product
        memset(out, 0, (alen + blen) * sizeof(mpz_dig_t));
        mpz_dig_t *part = scratch;             // 2 blen digits
        for (size_t off = 0; off < alen; off += blen) {
            size_t n = vl_min(blen, alen - off);
            if (n >= blen) {
                mpn_mul_rec(part, a + off, n, b, blen, scratch + 2 * blen);
            } else {
                mpn_mul_rec(part, b, blen, a + off, n, scratch + 2 * blen);
            }
            mpn_add_into(out + off, alen + blen - off, part, n + blen);
        }
        return;
    }
    // a = a1 B^h + a0, b = b1 B^h + b0 with blen > h:
    // a b = z2 B^2h + ((a0 + a1)(b0 + b1) - z0 - z2) B^h + z0
    size_t h = alen / 2, ahi = alen - h, bhi = blen - h;
    size_t sa_len = ahi + 1, sb_len = vl_max(h, bhi) + 1;
    mpz_dig_t *sa = scratch;
    mpz_dig_t *sb = sa + sa_len;
    mpz_dig_t *mid = sb + sb_len;              // sa_len + sb_len digits
    mpz_dig_t *rest = mid + sa_len + sb_len;
    memset(sa, 0, (sa_len + sb_len) * sizeof(mpz_dig_t));
    memcpy(sa, a + h, ahi * sizeof(mpz_dig_t));
    mpn_add_into(sa, sa_len, a, h);
    memcpy(sb, b, h * sizeof(mpz_dig_t));
    mpn_add_into(sb, sb_len, b + h, bhi);
    size_t la = mpn_len(sa, sa_len), lb = mpn_len(sb, sb_len);
    mpn_mul_rec(out, a, h, b, h, rest);
    if (ahi >= bhi) {
        mpn_mul_rec(out + 2 * h, a + h, ahi, b + h, bhi, rest);
    } else {
        mpn_mul_rec(out + 2 * h, b + h, bhi, a + h, ahi, rest);
    }
    size_t mlen = sa_len + sb_len;
    memset(mid, 0, mlen * sizeof(mpz_dig_t));
    if (la > 0 && lb > 0) {
        if (la >= lb) {
            mpn_mul_rec(mid, sa, la, sb, lb, rest);
        } else {
            mpn_mul_rec(mid, sb, lb, sa, la, rest);
        }
    }
    mpn_sub_from(mid, mlen, out, 2 * h);
    mpn_sub_from(mid, mlen, out + 2 * h, ahi + bhi);
    mpn_add_into(out + h, alen + blen - h, mid, mpn_len(mid, mlen));
}

void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    if (lhs->len == 0 || rhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    bool square = lhs == rhs;
    size_t llen = lhs->len, rlen = rhs->len;
    if (llen < rlen) {
        const mpz_t *t = lhs;
        lhs = rhs;
        rhs = t;
        llen = lhs->len;
        rlen = rhs->len;
    }
    // The product goes into a fresh array, with the scratch area after it,
    // so dest may be an operand; nothing changes before both exist.
    size_t scratch = rlen < KARATSUBA_DIGITS ? 0 : mpn_mul_scratch(llen);
    if (llen + rlen + scratch > MPZ_MAX_ALLOC) {
        m_malloc_fail((llen + rlen + scratch) * sizeof(mpz_dig_t));
    }
    mpz_dig_t *out = m_new_without_collect<mpz_dig_t>(llen + rlen + scratch);
    if (square) {
        mpn_sqr_rec(out, lhs->dig, llen, out + 2 * llen);
    } else {
        mpn_mul_rec(out, lhs->dig, llen, rhs->dig, rlen, out + llen + rlen);
    }
    bool neg = lhs->neg != rhs->neg;
    size_t len = mpn_remove_trailing_zeros(out, out + llen + rlen);
    if (dest->fixed_dig || scratch > llen + rlen) {
        // keep the caller's array, or give back a large scratch area
        mpz_need_dig(dest, len);
        memcpy(dest->dig, out, len * sizeof(mpz_dig_t));
        m_free(out);
    } else {
        if (dest->dig != nullptr) {
            m_free(dest->dig);
        }
        dest->dig = out;
        dest->alloc = uint32_t(llen + rlen + scratch);
    }
    dest->len = uint32_t(len);
    dest->neg = neg;
}

// rhs must not be negative: the loop halves it until it reaches 0, and a floor shift of a negative
// number settles at -1.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs) {
    // x ** 0 is 1 for every x, zero included
    if (rhs->len == 0) {
        mpz_set_from_int(dest, 1);
        return;
    }
    if (lhs->len == 0) {
        mpz_set_from_int(dest, 0);
        return;
    }
    // Both operands are copied before dest is set to 1, so dest may be either of them.
    mpz_t *x = mpz_clone(lhs);
    mpz_t *n = mpz_clone(rhs);
    mpz_set_from_int(dest, 1);
    // Square and multiply over the bits of n. Example: 3 ** 5 takes 3 for the low bit, squares x
    // to 9 and then 81, skips the middle bit and ends with 3 * 81 = 243.
    for (;;) {
        if (mpz_is_odd(n)) {
            mpz_mul_inpl(dest, dest, x);
        }
        mpz_shr_inpl(n, n, 1);
        // Leaving before the squaring saves one large product that would not be used.
        if (n->len == 0) {
            break;
        }
        mpz_mul_inpl(x, x, x);
    }
    mpz_free(x);
    mpz_free(n);
}

// ---------------------------------------------------------------------------
// Division

// Divisors up to this many digits are normalised on the machine stack.
constexpr size_t DIV_STACK_DIGITS = 16;

void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs) {
    size_t llen = lhs->len, rlen = rhs->len;
    int c = mpn_cmp(lhs->dig, llen, rhs->dig, rlen);
    if (c < 0) {
        mpz_set_from_int(dest_quo, 0);
        mpz_set(dest_rem, lhs);
        dest_rem->neg = 0;
    } else if (c == 0) {
        mpz_set_from_int(dest_quo, 1);
        mpz_set_from_int(dest_rem, 0);
    } else {
        // long division of the magnitudes (Knuth's algorithm D) with the
        // divisor normalised so that its top digit has its high bit set:
        // the dividend is shifted into the remainder, the divisor into a
        // copy of its own unless no shift is needed
        size_t m = llen - rlen;
        mpz_need_dig(dest_quo, m + 1);
        mpz_need_dig(dest_rem, llen + 1);
        unsigned s = unsigned(__builtin_clz(rhs->dig[rlen - 1]));
        mpz_dig_t stack_v[DIV_STACK_DIGITS + 1];   // the shift writes one digit more
        mpz_dig_t *v = rhs->dig;
        mpz_dig_t *heap_v = nullptr;
        if (s != 0) {
            v = rlen <= DIV_STACK_DIGITS ? stack_v : (heap_v = m_new_without_collect<mpz_dig_t>(rlen + 1));
            mpn_shl(v, rhs->dig, rlen, s);
        }
        mpz_dig_t *u = dest_rem->dig;
        mpz_dig_t *q = dest_quo->dig;
        u[llen] = 0;
        mpn_shl(u, lhs->dig, llen, s);
        mpz_dig_t vtop = v[rlen - 1];
        mpz_dig_t vsec = rlen >= 2 ? v[rlen - 2] : 0;
        mpz_dig_t vinv = mpn_reciprocal(vtop);
        for (size_t j = m + 1; j-- > 0;) {
            // the estimate from the top two remainder digits and the top
            // divisor digit is at most two too large; the second divisor
            // digit catches nearly every such case (u1 <= vtop throughout)
            mpz_dig_t u1 = u[j + rlen], u0 = u[j + rlen - 1];
            mpz_dig_t qhat, rhat;
            bool rhat_big = false;   // rhat >= B: no further check needed
            if (u1 >= vtop) {
                qhat = MPZ_DIGIT_MASK;
                mpz_dbl_dig_t rr = mpz_dbl_dig_t(u0) + (mpz_dbl_dig_t(u1 - vtop) << MPZ_DIG_SIZE) + vtop;
                rhat_big = rr > MPZ_DIGIT_MASK;
                rhat = mpz_dig_t(rr);
            } else {
                qhat = mpn_div_2by1(&rhat, u1, u0, vtop, vinv);
            }
            if (rlen >= 2) {
                mpz_dig_t u2 = u[j + rlen - 2];
                while (!rhat_big &&
                       mpz_dbl_dig_t(qhat) * vsec > ((mpz_dbl_dig_t(rhat) << MPZ_DIG_SIZE) | u2)) {
                    qhat--;
                    mpz_dbl_dig_t rr = mpz_dbl_dig_t(rhat) + vtop;
                    rhat_big = rr > MPZ_DIGIT_MASK;
                    rhat = mpz_dig_t(rr);
                }
            }
            // u[j, j + rlen] -= qhat v
            mpz_dig_t *uj = u + j;
            mpz_dig_t carry = 0;
            for (size_t i = 0; i < rlen; i++) {
                mpz_dbl_dig_t p = mpz_dbl_dig_t(qhat) * v[i] + carry;
                mpz_dig_t lo = mpz_dig_t(p);
                mpz_dig_t ui = uj[i];
                uj[i] = ui - lo;
                carry = mpz_dig_t(p >> MPZ_DIG_SIZE) + (ui < lo);
            }
            bool over = uj[rlen] < carry;
            uj[rlen] -= carry;
            if (over) {
                // one too many: add the divisor back
                qhat--;
                mpz_dbl_dig_t sum = 0;
                for (size_t i = 0; i < rlen; i++) {
                    sum += mpz_dbl_dig_t(uj[i]) + v[i];
                    uj[i] = mpz_dig_t(sum);
                    sum >>= MPZ_DIG_SIZE;
                }
                uj[rlen] = mpz_dig_t(uj[rlen] + sum);
            }
            q[j] = qhat;
        }
        if (heap_v != nullptr) {
            m_free(heap_v);
        }
        dest_quo->len = uint32_t(mpn_remove_trailing_zeros(q, q + m + 1));
        dest_quo->neg = 0;
        dest_rem->len = uint32_t(mpn_shr(u, u, rlen, s));
        dest_rem->neg = 0;
    }
    // floor semantics: the remainder takes the sign of rhs
    if (dest_rem->len != 0) {
        dest_rem->neg = lhs->neg;
    }
    if (lhs->neg != rhs->neg) {
        if (dest_rem->len != 0) {
            size_t qlen = dest_quo->len;
            mpz_need_dig(dest_quo, qlen + 1);
            dest_quo->len = uint32_t(mpn_add_one(dest_quo->dig, qlen));
            mpz_add_inpl(dest_rem, dest_rem, rhs);
        }
        dest_quo->neg = dest_quo->len != 0;
    }
}

// ---------------------------------------------------------------------------
// Conversions out

int32_t mpz_hash(const mpz_t *z) {
    // the low 32 bits of the magnitude, with the sign
    uint32_t v = z->len > 0 ? uint32_t(z->dig[0]) : 0;
    return int32_t(z->neg ? 0u - v : v);
}

bool mpz_as_int_checked(const mpz_t *z, int32_t *value) {
    if (z->len > 1) {
        return false;
    }
    uint32_t val = z->len > 0 ? z->dig[0] : 0;
    if (val > 0x7FFFFFFF) {
        return false;
    }
    *value = z->neg ? -int32_t(val) : int32_t(val);
    return true;
}

bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, byte *buf) {
    bool neg = z->neg;
    byte fill = neg ? 0xFF : 0x00;
    bool ok = true;
    size_t k = 0;
    uint32_t carry = 1;
    for (size_t i = 0; i < z->len; i++) {
        mpz_dig_t d = z->dig[i];
        for (unsigned at = 0; at < sizeof(mpz_dig_t); at++) {
            uint32_t b = (d >> (8 * at)) & 0xFF;
            if (neg) {
                carry += (~b) & 0xFF;
                b = carry & 0xFF;
                carry >>= 8;
            }
            if (k < len) {
                buf[big_endian ? len - 1 - k : k] = byte(b);
            } else if (b != fill) {
                // a dropped byte that is more than sign extension
                ok = false;
            }
            k++;
        }
    }
    for (; k < len; k++) {
        buf[big_endian ? len - 1 - k : k] = fill;
    }
    if (as_signed && len > 0) {
        byte top = buf[big_endian ? 0 : len - 1];
        if (((top & 0x80) != 0) != neg) {
            ok = false;
        }
    }
    return ok;
}

float mpz_as_float(const mpz_t *z) {
    float v = 0;
    for (size_t i = z->len; i-- > 0;) {
        v = v * 65536.0f + float(z->dig[i] >> 16);
        v = v * 65536.0f + float(z->dig[i] & 0xFFFF);
    }
    return z->neg ? -v : v;
}
