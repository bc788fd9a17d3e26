// Big integers to and from digit text: reading bases 2 to 36 into a number
// and writing a number in bases 2 to 16.
//
// A power-of-two base is a bit copy in both directions. Any other base
// works in chunks: k text digits are one value below base^k, the largest
// power of the base that fits a number digit (10^9 for decimal), so a
// short number costs one pass over its digits per chunk (a multiply-add
// when reading, a division by base^k when writing). A long one is split in
// halves by the powers P_j = (base^k)^(2^j), whose lower halves are exactly
// k 2^j text digits wide: reading joins the halves with one Karatsuba
// product (py/mpz.cpp), writing divides by P_j. Division by a long power
// goes through its reciprocal (Barrett's method): the largest one's by
// Newton's iteration, every smaller one's from the next larger one in one
// product.
//
// Every temporary is a heap number referenced from the machine stack or
// from the powers table (both seen by the collector); a MemoryError on the
// way leaves them to the collector and the operand untouched.
#include <cstring>

#include "py/mpz.h"
#include "py/runtime.h"

// Text of at most this many characters is read chunk by chunk; longer text
// is split.
#ifndef VELLUM_MPZ_READ_SPLIT_CHARS
#define VELLUM_MPZ_READ_SPLIT_CHARS 8000
#endif
// Numbers of at most this many digits are written chunk by chunk; longer
// ones are split.
#ifndef VELLUM_MPZ_WRITE_SPLIT_DIGITS
#define VELLUM_MPZ_WRITE_SPLIT_DIGITS 128
#endif
// Division by a power of at least this many digits goes through its
// reciprocal when that comes from the next power's in one product; below
// it, and where there is no such reciprocal, long division.
#ifndef VELLUM_MPZ_BARRETT_DIGITS
#define VELLUM_MPZ_BARRETT_DIGITS 48
#endif
// From this many digits on, a reciprocal is made by Newton's iteration
// when there is none to derive it from: below, that costs more than the
// long division it saves.
#ifndef VELLUM_MPZ_NEWTON_DIGITS
#define VELLUM_MPZ_NEWTON_DIGITS 4000
#endif
// Reciprocals of divisors shorter than this come from one long division.
#ifndef VELLUM_MPZ_RECIP_DIGITS
#define VELLUM_MPZ_RECIP_DIGITS 48
#endif

constexpr size_t READ_SPLIT_CHARS = VELLUM_MPZ_READ_SPLIT_CHARS;
constexpr size_t WRITE_SPLIT_DIGITS = VELLUM_MPZ_WRITE_SPLIT_DIGITS;
constexpr size_t BARRETT_DIGITS = VELLUM_MPZ_BARRETT_DIGITS;
constexpr size_t RECIP_DIGITS = VELLUM_MPZ_RECIP_DIGITS;
constexpr size_t NEWTON_DIGITS = VELLUM_MPZ_NEWTON_DIGITS;
static_assert(WRITE_SPLIT_DIGITS >= 2 && RECIP_DIGITS >= 8, "the splits need room below them");

// Numbers of up to this many digits are written from a copy on the
// machine stack.
constexpr size_t WRITE_STACK_DIGITS = 32;
static_assert(WRITE_STACK_DIGITS <= WRITE_SPLIT_DIGITS, "a stack copy is only for chunked writes");

// Text widths are k 2^j digits with j < 32; no text comes close.
constexpr size_t MAX_POWERS = 32;

static inline unsigned digit_value(char c) {
    return c >= '0' && c <= '9'   ? unsigned(c - '0')
           : c >= 'A' && c <= 'Z' ? unsigned(c - 'A' + 10)
           : c >= 'a' && c <= 'z' ? unsigned(c - 'a' + 10)
                                  : 0xFFFF;
}

static inline char digit_char(unsigned d, char base_char) {
    return char(d < 10 ? '0' + d : base_char + (d - 10));
}

// A read-only number over digits owned by someone else.
static mpz_t mpz_view(const mpz_dig_t *dig, size_t len) {
    mpz_t v;
    v.neg = 0;
    v.fixed_dig = 1;
    v.len = uint32_t(mpn_remove_trailing_zeros(dig, dig + len));
    v.alloc = v.len;
    v.dig = const_cast<mpz_dig_t *>(dig);
    return v;
}

// ---------------------------------------------------------------------------
// Chunks and powers of a base

struct mpz_radix_t {
    unsigned base;
    unsigned chunk_digits;   // k
    mpz_dig_t chunk;         // base^k, the largest power below 2^32
};

static mpz_radix_t radix_of(unsigned base) {
    mpz_radix_t r{base, 1, base};
    while (base > 1 && mpz_dbl_dig_t(r.chunk) * base <= MPZ_DIGIT_MASK) {
        r.chunk *= base;
        r.chunk_digits++;
    }
    return r;
}

// P_j = chunk^(2^j), each made by squaring the one before when first
// needed, and for the division the reciprocal of P_j (len 0 until made).
struct mpz_powers_t {
    mpz_radix_t radix;
    size_t n;
    mpz_t *pow;   // MAX_POWERS numbers, then MAX_POWERS reciprocals
};

static void powers_init(mpz_powers_t *pw, const mpz_radix_t &radix) {
    pw->radix = radix;
    pw->n = 1;
    // a scanned heap block: it holds the only references to the digits
    pw->pow = m_new<mpz_t>(2 * MAX_POWERS);
    for (size_t i = 0; i < 2 * MAX_POWERS; i++) {
        mpz_init_zero(&pw->pow[i]);
    }
    mpz_set_from_ll(&pw->pow[0], static_cast<long long>(radix.chunk), false);
}

static void powers_free(mpz_powers_t *pw) {
    for (size_t i = 0; i < 2 * MAX_POWERS; i++) {
        mpz_deinit(&pw->pow[i]);
    }
    m_free(pw->pow);
}

static const mpz_t *power(mpz_powers_t *pw, size_t j) {
    for (; pw->n <= j; pw->n++) {
        mpz_mul_inpl(&pw->pow[pw->n], &pw->pow[pw->n - 1], &pw->pow[pw->n - 1]);
    }
    return &pw->pow[j];
}

// Text digits of P_j's remainders.
static inline size_t power_width(const mpz_powers_t *pw, size_t j) {
    return size_t(pw->radix.chunk_digits) << j;
}

// ---------------------------------------------------------------------------
// Reading text

// z = the value of n digits of clean text (no separators) in chunks:
// z = z base^k + chunk, one multiply-add pass per chunk.
static void read_chunks(mpz_t *z, const char *s, size_t n, const mpz_radix_t &radix) {
    // each chunk is below 2^32: one digit per chunk, and a spare
    mpz_need_dig(z, (n + radix.chunk_digits - 1) / radix.chunk_digits + 1);
    mpz_dig_t *dig = z->dig;
    size_t len = 0;
    size_t first = n % radix.chunk_digits;
    if (first == 0) {
        first = radix.chunk_digits;
    }
    // a one-digit multiplier: one 32-by-32-bit product per digit
    mpz_dig_t mult = 1;
    for (size_t i = 0; i < first; i++) {
        mult *= radix.base;
    }
    for (size_t at = 0, width = first; at < n; at += width, width = radix.chunk_digits) {
        mpz_dig_t chunk = 0;
        for (size_t i = 0; i < width; i++) {
            chunk = chunk * radix.base + digit_value(s[at + i]);
        }
        mpz_dbl_dig_t carry = chunk;
        for (size_t d = 0; d < len; d++) {
            carry += mpz_dbl_dig_t(dig[d]) * mult;
            dig[d] = mpz_dig_t(carry);
            carry >>= MPZ_DIG_SIZE;
        }
        if (carry != 0) {
            dig[len++] = mpz_dig_t(carry);
        }
        mult = radix.chunk;
    }
    z->len = uint32_t(len);
}

// z = the value of n digits of clean text: the last P_j-width digits (the
// widest that leave some in front) are the low part, the rest the high.
static void read_split(mpz_t *z, const char *s, size_t n, mpz_powers_t *pw) {
    if (n <= READ_SPLIT_CHARS) {
        read_chunks(z, s, n, pw->radix);
        return;
    }
    size_t j = 0;
    while (power_width(pw, j + 1) < n) {
        j++;
    }
    size_t low = power_width(pw, j);
    mpz_t hi;
    mpz_init_zero(&hi);
    read_split(&hi, s, n - low, pw);
    read_split(z, s + n - low, low, pw);
    mpz_mul_inpl(&hi, &hi, power(pw, j));
    mpz_add_inpl(&hi, &hi, z);
    // the sum takes z's place
    mpz_deinit(z);
    *z = hi;
}

// A power-of-two base: the digits are found first, then their bits are laid
// into the number from the last digit up, in one pass.
static size_t mpz_set_from_str_pow2(mpz_t *z, const char *str, size_t len, bool neg, unsigned base, unsigned bits) {
    size_t end = 0, n_digits = 0;
    for (; end < len; end++) {
        char c = str[end];
        if (c == '_') {
            continue;
        }
        if (digit_value(c) >= base) {
            break;
        }
        n_digits++;
    }
    mpz_need_dig(z, (n_digits * bits + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE + 1);
    mpz_dig_t *dig = z->dig;
    size_t n = 0;
    mpz_dbl_dig_t acc = 0;
    unsigned acc_bits = 0;
    for (size_t i = end; i-- > 0;) {
        char c = str[i];
        if (c == '_') {
            continue;
        }
        acc |= mpz_dbl_dig_t(digit_value(c)) << acc_bits;
        acc_bits += bits;
        if (acc_bits >= MPZ_DIG_SIZE) {
            dig[n++] = mpz_dig_t(acc);
            acc >>= MPZ_DIG_SIZE;
            acc_bits -= MPZ_DIG_SIZE;
        }
    }
    if (acc_bits > 0) {
        dig[n++] = mpz_dig_t(acc);
    }
    z->len = uint32_t(mpn_remove_trailing_zeros(dig, dig + n));
    z->neg = neg && z->len != 0;
    return end;
}

size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned base) {
    unsigned bits = 0;
    while ((1u << bits) < base) {
        bits++;
    }
    if ((1u << bits) == base && bits > 0) {
        return mpz_set_from_str_pow2(z, str, len, neg, base, bits);
    }
    size_t end = 0, n_digits = 0;
    for (; end < len; end++) {
        if (str[end] == '_') {
            continue;
        }
        if (digit_value(str[end]) >= base) {
            break;
        }
        n_digits++;
    }
    // the digits without their separators
    const char *digits = str;
    char *clean = nullptr;
    if (n_digits != end) {
        clean = m_new_without_collect<char>(n_digits + 1);
        for (size_t i = 0, k = 0; i < end; i++) {
            if (str[i] != '_') {
                clean[k++] = str[i];
            }
        }
        digits = clean;
    }
    mpz_radix_t radix = radix_of(base);
    if (n_digits <= READ_SPLIT_CHARS) {
        read_chunks(z, digits, n_digits, radix);
    } else {
        mpz_powers_t pw;
        powers_init(&pw, radix);
        mpz_t v;
        mpz_init_zero(&v);
        read_split(&v, digits, n_digits, &pw);
        powers_free(&pw);
        // z keeps the value in an array of its own size
        mpz_set(z, &v);
        mpz_deinit(&v);
    }
    if (clean != nullptr) {
        m_free(clean);
    }
    z->neg = neg && z->len != 0;
    return end;
}

// ---------------------------------------------------------------------------
// Division for writing

// Division by one digit d: its shifted form with the top bit set and that
// one's reciprocal (mpn_div_2by1).
struct mpn_divisor_t {
    mpz_dig_t dn;      // the divisor shifted left by shift
    mpz_dig_t v;       // reciprocal of dn
    unsigned shift;
};

static mpn_divisor_t divisor_of(mpz_dig_t d) {
    mpn_divisor_t dv;
    dv.shift = unsigned(__builtin_clz(d));
    dv.dn = d << dv.shift;
    dv.v = mpn_reciprocal(dv.dn);
    return dv;
}

// dig[0, len) /= d in place; returns the remainder. The dividend is
// shifted by the divisor's shift on the fly, so the remainder carried
// between digits is the true remainder shifted too.
static inline mpz_dig_t divrem_1(mpz_dig_t *dig, size_t len, mpz_dig_t dn, mpz_dig_t v, unsigned s) {
    mpz_dig_t r = 0;
    if (s == 0) {
        for (size_t i = len; i-- > 0;) {
            dig[i] = mpn_div_2by1(&r, r, dig[i], dn, v);
        }
        return r;
    }
    for (size_t i = len; i-- > 0;) {
        mpz_dig_t u = dig[i];
        dig[i] = mpn_div_2by1(&r, r | (u >> (MPZ_DIG_SIZE - s)), u << s, dn, v);
    }
    return r >> s;
}

// Decimal text divides by 10^9 with its shift and reciprocal as constants.
constexpr mpn_divisor_t DECIMAL_CHUNK{4000000000u, mpn_reciprocal(4000000000u), 2};
static_assert(mpz_dig_t(1000000000u << DECIMAL_CHUNK.shift) == DECIMAL_CHUNK.dn, "10^9 normalised");

static mpz_dig_t mpn_divrem_1(mpz_dig_t *dig, size_t len, const mpn_divisor_t &dv) {
    if (dv.dn == DECIMAL_CHUNK.dn) {
        return divrem_1(dig, len, DECIMAL_CHUNK.dn, DECIMAL_CHUNK.v, DECIMAL_CHUNK.shift);
    }
    return divrem_1(dig, len, dv.dn, dv.v, dv.shift);
}

static const mpz_dig_t one_dig[1] = {1};

// mu close below floor(B^2m / p) (at most a few units under, never over)
// for p of m digits. Newton's step from the reciprocal of p's top h digits
// (about half) doubles its correct digits; in exact arithmetic the step
// lands below the true reciprocal, and every rounding here is downwards.
static void mpz_recip(mpz_t *mu, const mpz_t *p) {
    size_t m = p->len;
    mpz_t e, t;
    mpz_init_zero(&e);
    mpz_init_zero(&t);
    if (m < RECIP_DIGITS) {
        mpz_set_from_int(&t, 1);
        mpz_shl_inpl(&t, &t, 2 * m * MPZ_DIG_SIZE);
        mpz_divmod_inpl(mu, &e, &t, p);
    } else {
        size_t h = m / 2 + 3;
        mpz_t top = mpz_view(p->dig + m - h, h);
        mpz_t xh;
        mpz_init_zero(&xh);
        mpz_recip(&xh, &top);
        // x0 = xh B^(m-h) is near B^2m / p; with e = B^(m+h) - p xh the
        // step is x0 + floor(xh e / B^2h)
        mpz_mul_inpl(&t, p, &xh);
        mpz_set_from_int(&e, 1);
        mpz_shl_inpl(&e, &e, (m + h) * MPZ_DIG_SIZE);
        mpz_sub_inpl(&e, &e, &t);
        mpz_mul_inpl(&t, &xh, &e);
        mpz_shr_inpl(&t, &t, 2 * h * MPZ_DIG_SIZE);
        mpz_shl_inpl(mu, &xh, (m - h) * MPZ_DIG_SIZE);
        mpz_add_inpl(mu, mu, &t);
        mpz_deinit(&xh);
    }
    mpz_deinit(&e);
    mpz_deinit(&t);
}

// The reciprocal of P_j (m digits) for the division, or null where long
// division is cheaper: from the one of P_(j+1) = P_j^2 (M digits) when
// that exists, as floor(P_j mu' / B^(2M-2m)), one product (P_j / B^(2M-2m)
// is far below 1, so this too is at most a unit or two under); else, for a
// long P_j, by Newton's iteration.
static const mpz_t *power_recip(mpz_powers_t *pw, size_t j) {
    mpz_t *mu = &pw->pow[MAX_POWERS + j];
    if (mu->len != 0) {
        return mu;
    }
    const mpz_t *p = power(pw, j);
    if (j + 1 < MAX_POWERS && pw->pow[MAX_POWERS + j + 1].len != 0) {
        size_t big_len = pw->pow[j + 1].len;
        mpz_mul_inpl(mu, p, &pw->pow[MAX_POWERS + j + 1]);
        mpz_shr_inpl(mu, mu, 2 * (big_len - p->len) * MPZ_DIG_SIZE);
    } else if (p->len >= NEWTON_DIGITS) {
        mpz_recip(mu, p);
    } else {
        return nullptr;
    }
    return mu;
}

// q, r = divmod(a, P_j) for 0 <= a < P_j^2. With mu = floor(B^2m / P_j)
// (m digits in P_j) the quotient estimate from a's top m + 1 digits is at
// most two short of the true one (a few more with mu a little under); the
// remainder is brought into [0, P_j) whatever the estimate.
static void divmod_power(mpz_powers_t *pw, mpz_t *q, mpz_t *r, const mpz_t *a, size_t j) {
    const mpz_t *p = power(pw, j);
    size_t m = p->len;
    const mpz_t *mu = m < BARRETT_DIGITS || a->len < m ? nullptr : power_recip(pw, j);
    if (mu == nullptr) {
        mpz_divmod_inpl(q, r, a, p);
        return;
    }
    mpz_t top = mpz_view(a->dig + m - 1, a->len - (m - 1));
    mpz_mul_inpl(q, &top, mu);
    mpz_shr_inpl(q, q, (m + 1) * MPZ_DIG_SIZE);
    mpz_mul_inpl(r, q, p);
    mpz_sub_inpl(r, a, r);
    mpz_t one = mpz_view(one_dig, 1);
    while (r->neg) {
        mpz_add_inpl(r, r, p);
        mpz_sub_inpl(q, q, &one);
    }
    while (mpz_cmp(r, p) >= 0) {
        mpz_sub_inpl(r, r, p);
        mpz_add_inpl(q, q, &one);
    }
}

// ---------------------------------------------------------------------------
// Writing text

struct mpz_writer_t {
    mpz_powers_t pw;
    mpn_divisor_t div;
    char base_char;
    mpz_dig_t *scratch;   // WRITE_SPLIT_DIGITS digits for the chunked writes
};

// The k digits of one chunk written backwards ending at end; the most
// significant chunk (all false) without its leading zeros.
static char *put_chunk(char *end, mpz_dig_t v, const mpz_radix_t &radix, char base_char, bool all) {
    if (radix.base == 10 && all) {
        // nine digits: four pairs from a table and one more
        static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                        "8081828384858687888990919293949596979899";
        for (int i = 0; i < 4; i++) {
            unsigned t = v % 100;
            v /= 100;
            end -= 2;
            end[0] = pairs[2 * t];
            end[1] = pairs[2 * t + 1];
        }
        *--end = char('0' + v);
        return end;
    }
    if (radix.base == 10) {
        // a constant divisor: multiplications
        for (unsigned i = 0; i < radix.chunk_digits && (all || v != 0); i++) {
            *--end = char('0' + v % 10);
            v /= 10;
        }
    } else {
        for (unsigned i = 0; i < radix.chunk_digits && (all || v != 0); i++) {
            *--end = digit_char(v % radix.base, base_char);
            v /= radix.base;
        }
    }
    return end;
}

// The text of x written backwards ending at end, chunk by chunk from the
// least significant; with width non-zero exactly width digits, zero padded
// (x's text must fit). Returns the first character.
static char *write_chunks(mpz_writer_t *w, const mpz_t *x, char *end, size_t width) {
    size_t len = x->len;
    mpz_dig_t *dig = w->scratch;
    memcpy(dig, x->dig, len * sizeof(mpz_dig_t));
    const mpz_radix_t &radix = w->pw.radix;
    char *p = end;
    while (len > 0) {
        mpz_dig_t rem = mpn_divrem_1(dig, len, w->div);
        if (dig[len - 1] == 0) {
            len--;
        }
        p = put_chunk(p, rem, radix, w->base_char, len > 0 || width != 0);
    }
    if (width != 0) {
        while (p > end - width) {
            *--p = '0';
        }
    }
    return p;
}

// x < P_j written as exactly k 2^j digits ending at end.
static void write_padded(mpz_writer_t *w, const mpz_t *x, size_t j, char *end) {
    if (x->len <= WRITE_SPLIT_DIGITS) {
        write_chunks(w, x, end, power_width(&w->pw, j));
        return;
    }
    // x is longer than P_0: j >= 1
    mpz_t q, r;
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    divmod_power(&w->pw, &q, &r, x, j - 1);
    write_padded(w, &r, j - 1, end);
    mpz_deinit(&r);
    write_padded(w, &q, j - 1, end - power_width(&w->pw, j - 1));
    mpz_deinit(&q);
}

// x > 0 written backwards ending at end, without leading zeros; returns the
// first character.
static char *write_split(mpz_writer_t *w, const mpz_t *x, char *end) {
    if (x->len <= WRITE_SPLIT_DIGITS) {
        return write_chunks(w, x, end, 0);
    }
    // the largest P_j <= x, so that x < P_j^2. P_j^2 has at least
    // 2 len(P_j) - 1 digits: when x has fewer, it is not made at all.
    size_t j = 0;
    while (j + 1 < MAX_POWERS && x->len >= 2 * power(&w->pw, j)->len - 1 &&
           mpz_cmp(power(&w->pw, j + 1), x) <= 0) {
        j++;
    }
    mpz_t q, r;
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    divmod_power(&w->pw, &q, &r, x, j);
    write_padded(w, &r, j, end);
    mpz_deinit(&r);
    char *start = write_split(w, &q, end - power_width(&w->pw, j));
    mpz_deinit(&q);
    return start;
}

// The digits of |z| (non-zero) in a base that is not a power of two,
// written backwards ending at end.
static char *write_digits(const mpz_t *z, unsigned base, char base_char, char *end) {
    mpz_writer_t w;
    mpz_radix_t radix = radix_of(base);
    w.div = divisor_of(radix.chunk);
    w.base_char = base_char;
    mpz_t x = mpz_view(z->dig, z->len);
    // short numbers (most printed ones) need no heap for their scratch copy
    mpz_dig_t stack_scratch[WRITE_STACK_DIGITS];
    w.scratch = x.len <= WRITE_STACK_DIGITS ? stack_scratch
                                            : m_new_without_collect<mpz_dig_t>(vl_min(size_t(x.len), WRITE_SPLIT_DIGITS));
    char *start;
    if (x.len <= WRITE_SPLIT_DIGITS) {
        w.pw.radix = radix;
        start = write_chunks(&w, &x, end, 0);
    } else {
        powers_init(&w.pw, radix);
        start = write_split(&w, &x, end);
        powers_free(&w.pw);
    }
    if (w.scratch != stack_scratch) {
        m_free(w.scratch);
    }
    return start;
}

// The digits of |z| in a power-of-two base (zero included), written
// forwards from the least significant, with the separators; returns the
// end.
static char *write_pow2(const mpz_t *z, unsigned bits, char base_char, char comma, char *s) {
    size_t count = 0;
    auto emit = [&](unsigned d) {
        if (comma != 0 && count > 0 && count % 4 == 0) {
            *s++ = comma;
        }
        *s++ = digit_char(d, base_char);
        count++;
    };
    size_t len = z->len;
    if (len == 0) {
        emit(0);
        return s;
    }
    size_t total = len * MPZ_DIG_SIZE - size_t(__builtin_clz(z->dig[len - 1]));
    for (size_t at = 0; at < total; at += bits) {
        size_t d = at / MPZ_DIG_SIZE;
        unsigned sh = unsigned(at % MPZ_DIG_SIZE);
        mpz_dbl_dig_t word = z->dig[d];
        if (d + 1 < len) {
            word |= mpz_dbl_dig_t(z->dig[d + 1]) << MPZ_DIG_SIZE;
        }
        emit(unsigned(word >> sh) & ((1u << bits) - 1));
    }
    return s;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned base, const char *prefix, char base_char, char comma, char *str) {
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    unsigned log2_floor = 31 - unsigned(__builtin_clz(base));
    if ((1u << log2_floor) == base || z->len == 0) {
        // a bit copy, least significant digit first, then the prefix and
        // the sign, and the whole text reversed
        char *s = write_pow2(z, log2_floor, base_char, comma, str);
        for (size_t i = prefix_len; i-- > 0;) {
            *s++ = prefix[i];
        }
        if (z->neg) {
            *s++ = '-';
        }
        size_t out_len = size_t(s - str);
        for (size_t i = 0, j = out_len; i + 1 < j; i++, j--) {
            char t = str[i];
            str[i] = str[j - 1];
            str[j - 1] = t;
        }
        str[out_len] = '\0';
        return out_len;
    }
    // The digits go to the far end of the room the caller has made
    // (vl_int_format_size: at most `bound` digits and bound / group
    // separators), then forwards behind the sign and the prefix with the
    // separators put in. The copy never overtakes its source: the digits
    // start at least sign + prefix + separators + 1 characters in.
    size_t group = base == 10 ? 3 : 4;
    size_t bound = size_t(z->len) * MPZ_DIG_SIZE / log2_floor + 1;
    size_t seps = comma != 0 ? bound / group : 0;
    char *end = str + bound + seps + prefix_len + 1;
    char *digits = write_digits(z, base, base_char, end);
    size_t n = size_t(end - digits);
    char *s = str;
    if (z->neg) {
        *s++ = '-';
    }
    for (size_t i = 0; i < prefix_len; i++) {
        *s++ = prefix[i];
    }
    if (comma == 0) {
        memmove(s, digits, n);
        s += n;
    } else {
        for (size_t i = 0; i < n; i++) {
            if (i > 0 && (n - i) % group == 0) {
                *s++ = comma;
            }
            *s++ = digits[i];
        }
    }
    *s = '\0';
    return size_t(s - str);
}
