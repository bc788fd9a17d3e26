// Number literal parsing.
//
// Decimal text keeps the first digits exactly in a 32-bit mantissa (below
// 429496728, so one more digit cannot overflow) and folds the rest into the
// decimal exponent. The value is then scaled in double precision and rounded
// once to single precision, which keeps the formatter's round trip exact.
#include "py/parsenum.h"

#include <cmath>

#include "py/objint.h"
#include "py/runtime.h"

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

VL_NORETURN static void raise_number_error(vl_obj_t exc, vl_lexer_t *lex) {
    (void)lex;
    vl_raise(exc);
}

// Picks the radix from a prefix and returns how many characters to skip. It must be called after
// the sign has been consumed. Only a *base of 0 is inferred; a given base accepts just its own
// prefix, so with base 16 the text 0b1 skips nothing and reads as the hex digits 0, b, 1. A lone 0
// is too short for the prefix test and gets base 10.
size_t vl_parse_num_base(const char *str, size_t len, int *base) {
    if (len >= 2 && str[0] == '0') {
        char c = char(str[1] | 0x20);
        if (c == 'x' && (*base == 0 || *base == 16)) {
            *base = 16;
            return 2;
        }
        if (c == 'o' && (*base == 0 || *base == 8)) {
            *base = 8;
            return 2;
        }
        if (c == 'b' && (*base == 0 || *base == 2)) {
            *base = 2;
            return 2;
        }
        if (*base == 0) {
            *base = 1;   // only the digit 0 may follow: 00 is 0, 007 is an error
        }
        return 0;
    }
    if (*base == 0) {
        *base = 10;
    }
    return 0;
}

// Letters of either case give 10 to 35. 99 is above the largest base, 36, so the caller's single d
// >= digit_base test rejects both non-digits and digits too big for the base.
static int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    char l = char(c | 0x20);
    if (l >= 'a' && l <= 'z') {
        return l - 'a' + 10;
    }
    return 99;
}

// Accepts optional space, one sign, an optional prefix, digits and optional space, in that order.
// A space between sign and digits fails because the digit loop stops with n_digits still 0. A
// non-null lex makes malformed digits a SyntaxError rather than a ValueError.
vl_obj_t vl_parse_num_integer(const char *str, size_t len, int base, vl_lexer_t *lex) {
    const char *top = str + len;
    // Checked before the prefix is read, because vl_parse_num_base may later set base to 1, a
    // value that callers themselves may not pass.
    if (base != 0 && (base < 2 || base > 36)) {
        vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%q must be %d-%d"), qstr(VL_QSTR_base), 2, 36);
    }
    while (str < top && is_space(*str)) {
        str++;
    }
    bool neg = false;
    if (str < top && (*str == '+' || *str == '-')) {
        neg = *str == '-';
        str++;
    }
    str += vl_parse_num_base(str, size_t(top - str), &base);
    // base 1 (a leading 0 in base 0) admits only the digit 0
    int digit_base = base == 1 ? 1 : base;

    // One pass checks the digits, skipping every '_' among them as the
    // lexer's numbers do, and accumulates while the value is a small int.
    const char *digits = str;
    size_t n_digits = 0;
    bool underscores = false;
    bool fits = true;
    vl_int_t acc = 0;
    for (; str < top; str++) {
        if (*str == '_') {
            underscores = true;
            continue;
        }
        int d = digit_value(*str);
        if (d >= digit_base) {
            break;
        }
        n_digits++;
        // Once the value stops fitting, acc is stale and no longer updated, but the loop goes on
        // so that the remaining digits are still checked and digits_end is found.
        if (fits) {
            long long next = (long long)acc * digit_base + d;
            // The bound applies to the magnitude, before the sign, so a negative number with a
            // magnitude above VL_SMALL_INT_MAX also goes to the big-integer parser.
            if (next <= VL_SMALL_INT_MAX) {
                acc = vl_int_t(next);
            } else {
                fits = false;
            }
        }
    }
    // Taken before trailing space is skipped, so the span handed to the big-integer parser holds
    // only digits and underscores.
    const char *digits_end = str;
    while (str < top && is_space(*str)) {
        str++;
    }
    // Catches a prefix with nothing after it, such as 0x, and any leftover text. For 007 in base 0
    // the loop stops at the 7, and the internal base 1 is reported as the 0 that was asked for.
    if (n_digits == 0 || str != top) {
        vl_obj_t exc = vl_obj_new_exception_msg_varg(lex ? &vl_type_SyntaxError : &vl_type_ValueError,
                                                     VL_ERROR_TEXT("invalid syntax for integer with base %d"),
                                                     base == 1 ? 0 : base);
        raise_number_error(exc, lex);
    }
    // Base 1 always ends here, since its only digit is 0 and acc stays 0; the code below therefore
    // never sees that base.
    if (fits) {
        return VL_OBJ_NEW_SMALL_INT(neg ? -acc : acc);
    }
    // Past the small-int range: the digits go to the big-integer parser in
    // one piece, without their separators.
    size_t span = size_t(digits_end - digits);
    if (!underscores) {
        const char *p = digits;
        return vl_obj_new_int_from_str_len(&p, span, neg, unsigned(base));
    }
    char *clean = static_cast<char *>(m_malloc_without_collect(span));
    size_t k = 0;
    for (const char *q = digits; q < digits_end; q++) {
        if (*q != '_') {
            clean[k++] = *q;
        }
    }
    const char *p = clean;
    // The length is k, the count of digits kept, not span, which still counts the underscores.
    vl_obj_t result = vl_obj_new_int_from_str_len(&p, k, neg, unsigned(base));
    m_free(clean);
    return result;
}

// Exact powers of ten in double precision.
static double pow10_exact(int e) {
    static constexpr double table[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return table[e];
}

// Computes m * 10^e in steps of at most 1e22, so each factor is exact: for m = 5 and e = 30 it
// multiplies by 1e22, then by 1e8. Negative exponents divide by an exact power, because 1e-n
// itself has no exact double.
static double scale10(double m, int e) {
    // Zero would never reach infinity in the loop below, so a huge exponent would keep it spinning
    // for millions of rounds.
    if (m == 0) {
        return 0;
    }
    while (e > 22) {
        m *= 1e22;
        e -= 22;
        if (std::isinf(m)) {
            return m;
        }
    }
    while (e < -22) {
        m /= 1e22;
        e += 22;
        if (m == 0) {
            return m;
        }
    }
    return e >= 0 ? m * pow10_exact(e) : m / pow10_exact(-e);
}

namespace {
struct decimal_t {
    const char *end;   // first unread character
    vl_float_t value;
    bool ok;
};
}  // namespace

// word must be lower case, since only the input's case is folded.
static bool match_word(const char *s, const char *top, const char *word) {
    size_t n = strlen(word);
    if (size_t(top - s) < n) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        if ((s[i] | 0x20) != word[i]) {
            return false;
        }
    }
    return true;
}

// Reads one unsigned real number (digits, point, exponent, or inf/nan).
static decimal_t read_real(const char *str, const char *top) {
    decimal_t r = {str, 0, false};
    if (match_word(str, top, "inf")) {
        // The longer word is tried first. For a partial one such as infinit only inf is consumed,
        // and the callers reject the rest.
        r.end = str + (match_word(str, top, "infinity") ? 8 : 3);
        r.value = INFINITY;
        r.ok = true;
        return r;
    }
    if (match_word(str, top, "nan")) {
        r.end = str + 3;
        r.value = NAN;
        r.ok = true;
        return r;
    }
    uint32_t mant = 0;
    int exp10 = 0;
    bool any = false;
    bool in_frac = false;
    bool prev_digit = false;
    bool full = false;   // a digit was dropped: later ones are dropped too
    const char *s = str;
    for (; s < top; s++) {
        char c = *s;
        if (c >= '0' && c <= '9') {
            any = true;
            prev_digit = true;
            // Without full, a later small digit could slip in after a dropped one: from 42949672 a
            // 9 is refused (429496729 is too big), yet a following 0 would give 429496720 and
            // pass, losing a decimal place.
            if (!full && uint64_t(mant) * 10 + unsigned(c - '0') < 429496728u) {
                mant = mant * 10 + unsigned(c - '0');
                if (in_frac) {
                    exp10--;
                }
            } else {
                full = true;
                // A dropped integer digit still multiplies the value by ten, so 1234567891 becomes
                // mantissa 123456789 with exponent 1. A dropped fraction digit changes nothing.
                if (!in_frac && exp10 < 107374180) {
                    exp10++;
                }
            }
        } else if (c == '.' && !in_frac) {
            in_frac = true;
            prev_digit = false;
        } else if (c == '_' && prev_digit && s + 1 < top && s[1] >= '0' && s[1] <= '9') {
            prev_digit = false;
        } else {
            break;
        }
    }
    // A lone point ends here with ok false, while 1. and .5 are both accepted.
    if (!any) {
        return r;
    }
    if (s < top && (*s | 0x20) == 'e') {
        const char *e = s + 1;
        bool eneg = false;
        if (e < top && (*e == '+' || *e == '-')) {
            eneg = *e == '-';
            e++;
        }
        if (e >= top || *e < '0' || *e > '9') {
            return r;   // an exponent without digits
        }
        int ev = 0;
        for (; e < top && ((*e >= '0' && *e <= '9') || (*e == '_' && e + 1 < top && e[1] >= '0' && e[1] <= '9'));
             e++) {
            if (*e == '_') {
                continue;
            }
            // The cap keeps ev at or below 1073741799, so adding the capped exp10 still fits an
            // int. Further digits are consumed but ignored.
            if (ev < 107374180) {
                ev = ev * 10 + (*e - '0');
            }
        }
        // Combines the written exponent with the point's position: 12.5e3 has mantissa 125 and
        // exponent -1 + 3 = 2, giving 12500.
        exp10 += eneg ? -ev : ev;
        s = e;
    }
    r.value = vl_float_t(scale10(double(mant), exp10));
    r.end = s;
    r.ok = true;
    return r;
}

// Stricter than vl_parse_num_decimal: no surrounding space and no imaginary part, and the whole
// text must be used. On failure *out is left untouched.
bool vl_parse_float_text(const char *str, size_t len, vl_float_t *out) {
    const char *top = str + len;
    bool neg = false;
    if (str < top && (*str == '-' || *str == '+')) {
        neg = *str == '-';
        str++;
    }
    decimal_t d = read_real(str, top);
    if (!d.ok || d.end != top) {
        return false;
    }
    *out = neg ? -d.value : d.value;
    return true;
}

vl_obj_t vl_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex, vl_lexer_t *lex) {
    const char *top = str + len;
    while (str < top && is_space(*str)) {
        str++;
    }
    vl_float_t real = 0;
    vl_float_t imag = 0;
    bool is_imag = false;
    bool have_real = false;
    // At most two parts: 1+2j sets real in the first round and imag in the second. An imaginary
    // part ends the loop, so 2j+1 leaves +1 unread and is refused.
    for (int part = 0; part < 2; part++) {
        bool neg = false;
        if (str < top && (*str == '+' || *str == '-')) {
            neg = *str == '-';
            str++;
        }
        decimal_t d = read_real(str, top);
        vl_float_t v;
        if (d.ok) {
            v = d.value;
            str = d.end;
        } else if (allow_imag && str < top && (*str | 0x20) == 'j' && (neg || part == 1)) {
            v = 1;   // a bare j after a sign means 1j
        } else {
            goto bad;
        }
        if (neg) {
            v = -v;
        }
        if (allow_imag && str < top && (*str | 0x20) == 'j') {
            str++;
            imag = v;
            is_imag = true;
            break;
        }
        if (have_real) {
            goto bad;   // a second real part
        }
        real = v;
        have_real = true;
        // A second part is read only for force_complex and only when a sign follows directly, so 1
        // +2j stops at the space and fails the end check.
        if (!force_complex || str >= top || (*str != '+' && *str != '-')) {
            break;
        }
    }
    while (str < top && is_space(*str)) {
        str++;
    }
    if (str != top) {
        goto bad;
    }
    // force_complex gives a complex even for purely real text, so 3 becomes 3+0j.
    if (is_imag || force_complex) {
        return vl_obj_new_complex(real, imag);
    }
    return vl_obj_new_float(real);

bad:
    vl_obj_t exc = vl_obj_new_exception_msg(lex ? &vl_type_SyntaxError : &vl_type_ValueError,
                                            VL_ERROR_TEXT("invalid syntax for number"));
    raise_number_error(exc, lex);
}
