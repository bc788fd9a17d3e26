// Arbitrary-precision integers in sign-magnitude form: the number layer
// under the int type's heap objects.
//
// A number is a digit array (32-bit digits, least significant first) with a
// length and a sign. The most significant digit in use is never zero, and
// zero is len 0 with neg 0: there is no negative zero. Digit arrays live in
// the collected heap (unscanned: they hold no handles) and are owned by
// exactly one number, except a fixed array supplied by the caller, which
// lives on the machine stack and is never reallocated or freed.
//
// Functions named ..._inpl write into dest, which may be one of the
// operands. Every function that can grow dest allocates before it changes
// anything, so a MemoryError leaves every operand as it was.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

// 32-bit digits with 64-bit products: one multiply instruction on the
// Cortex-M7 (UMULL) and on the host.
typedef uint32_t mpz_dig_t;
typedef uint64_t mpz_dbl_dig_t;
typedef int64_t mpz_dbl_dig_signed_t;

constexpr unsigned MPZ_DIG_SIZE = 32;
constexpr mpz_dig_t MPZ_DIGIT_MASK = 0xFFFFFFFF;
// Digits needed for a machine word and for a 64-bit value (a word gets two
// so that an operation on a fixed array always has a spare digit).
constexpr size_t MPZ_NUM_DIG_FOR_INT = 2;
constexpr size_t MPZ_NUM_DIG_FOR_LL = 2;

struct mpz_t {
    uint32_t neg : 1;
    uint32_t fixed_dig : 1;
    uint32_t alloc : 30;
    uint32_t len;
    mpz_dig_t *dig;
};
static_assert(sizeof(mpz_t) == 12, "sign, fixed flag and allocation share one word");

inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
inline bool mpz_is_odd(const mpz_t *z) { return z->len > 0 && (z->dig[0] & 1) != 0; }
inline bool mpz_is_even(const mpz_t *z) { return !mpz_is_odd(z); }
// Number of bits the magnitude may occupy (a multiple of the digit size).
inline size_t mpz_max_num_bits(const mpz_t *z) { return size_t(z->len) * MPZ_DIG_SIZE; }

// Digit-array helpers. Lengths count digits; results are stripped of
// leading (most significant) zero digits and returned as a length.
size_t mpn_remove_trailing_zeros(const mpz_dig_t *oidig, const mpz_dig_t *idig);
int mpn_cmp(const mpz_dig_t *idig, size_t ilen, const mpz_dig_t *jdig, size_t jlen);
// i = j + k with jlen >= klen; i has room for jlen + 1 digits and may be j.
size_t mpn_add(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// i = j - k with j >= k; i has room for jlen digits and may be j.
size_t mpn_sub(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, const mpz_dig_t *kdig, size_t klen);
// i = j >> n; i has room for jlen digits and may be j.
size_t mpn_shr(mpz_dig_t *idig, const mpz_dig_t *jdig, size_t jlen, size_t n);

// (u1 B + u0) / d for a digit d with its top bit set and u1 < d, through
// the reciprocal v = floor((B^2 - 1) / d) - B (mpn_reciprocal): two
// multiplications and a correction instead of a 64-by-32-bit division,
// which neither the Cortex-M7 nor a 32-bit host has as one instruction.
// The remainder goes to *r.
constexpr mpz_dig_t mpn_reciprocal(mpz_dig_t d) {
    return mpz_dig_t(~mpz_dbl_dig_t(0) / d - (mpz_dbl_dig_t(1) << MPZ_DIG_SIZE));
}
inline mpz_dig_t mpn_div_2by1(mpz_dig_t *r, mpz_dig_t u1, mpz_dig_t u0, mpz_dig_t d, mpz_dig_t v) {
    mpz_dbl_dig_t p = mpz_dbl_dig_t(v) * u1 + ((mpz_dbl_dig_t(u1) << MPZ_DIG_SIZE) | u0);
    mpz_dig_t q = mpz_dig_t(p >> MPZ_DIG_SIZE) + 1;
    mpz_dig_t rem = u0 - q * d;
    // the estimate q is one too large or one too small at most
    if (rem > mpz_dig_t(p)) {
        q--;
        rem += d;
    }
    if (rem >= d) {
        q++;
        rem -= d;
    }
    *r = rem;
    return q;
}

void mpz_need_dig(mpz_t *z, size_t need);

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, int32_t val);
// z uses the caller's array of alloc digits (at least 2) for val.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, int32_t val);
void mpz_deinit(mpz_t *z);
mpz_t *mpz_clone(const mpz_t *src);
void mpz_free(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, int32_t val);
void mpz_set_from_ll(mpz_t *z, long long val, bool is_signed);
void mpz_set_from_float(mpz_t *z, float f);
// Reads digits below base (underscores skipped) until the first other
// character; returns the number of characters consumed. The sign comes
// from the caller.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base);
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const byte *buf);

int mpz_cmp(const mpz_t *z1, const mpz_t *z2);

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);
void mpz_shl_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *lhs, size_t rhs);
void mpz_add_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_and_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_or_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// rhs must not be negative.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *lhs, const mpz_t *rhs);
// Floor division: the remainder has the sign of rhs. rhs must not be zero.
// dest_quo and dest_rem must be distinct from each other and from the
// operands.
void mpz_divmod_inpl(mpz_t *dest_quo, mpz_t *dest_rem, const mpz_t *lhs, const mpz_t *rhs);

// Low 32 bits of the magnitude, negated for a negative number.
int32_t mpz_hash(const mpz_t *z);
bool mpz_as_int_checked(const mpz_t *z, int32_t *value);
// Two's-complement export into len bytes; false when significant bytes
// were dropped (or, for as_signed with the buffer exactly filled, when the
// top bit disagrees with the sign).
bool mpz_as_bytes(const mpz_t *z, bool big_endian, bool as_signed, size_t len, byte *buf);
float mpz_as_float(const mpz_t *z);
// Writes sign, prefix and digits (with comma, when non-zero, between groups
// of 3 digits in base 10 and of 4 otherwise) followed by a NUL into str,
// which must have room for vl_int_format_size(mpz_max_num_bits(z), base,
// prefix, comma) bytes: the digits are first written at the far end of
// that room. Returns the length without the NUL.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str);
