// Text form of single-precision floats.
//
// Digits come from the value scaled by a power of ten in double precision
// (exact enough for every float: the product's error is far below half a
// unit of the ninth digit) and rounded half up. The shortest form (precision
// 99) tries 1, 2, ... significant digits until the text reads back, through
// the same decimal parser the lexer uses, as the same float, ignoring the
// two mantissa bits a float object does not keep.
#include <cmath>
#include <cstring>

#include "py/parsenum.h"
#include "py/vlprint.h"

namespace {

constexpr int MAX_DIGITS = 9;

struct digits_t {
    char d[MAX_DIGITS + 1];
    int n;           // significant digits in d
    int exp;         // decimal exponent of the first digit
    uint32_t mant;   // the digits as a number
};

double pow10d(int e) {
    double r = 1;
    double b = 10;
    unsigned k = unsigned(e < 0 ? -e : e);
    while (k) {
        if (k & 1) {
            r *= b;
        }
        b *= b;
        k >>= 1;
    }
    return e < 0 ? 1 / r : r;
}

// Decimal exponent e with 10^e <= x < 10^(e+1), for finite x > 0.
int decimal_exponent(double x) {
    int e = int(std::floor(std::log10(x)));
    while (x >= pow10d(e + 1)) {
        e++;
    }
    while (x < pow10d(e)) {
        e--;
    }
    return e;
}

// n significant digits of x (1 <= n <= 9), rounded half up; e is
// decimal_exponent(x).
digits_t make_digits(double x, int n, int e) {
    digits_t r;
    int k = n - 1 - e;
    double scaled = k >= 0 ? x * pow10d(k) : x / pow10d(-k);
    // scaled lies below 10^n <= 10^9, so the rounded value fits 32 bits
    // (and the conversion, which truncates, rounds down)
    uint32_t m = uint32_t(scaled + 0.5);
    uint32_t limit = 1;
    for (int i = 0; i < n; i++) {
        limit *= 10;
    }
    if (m >= limit) {   // rounding carried into a new digit
        m /= 10;
        e++;
    }
    r.mant = m;
    for (int i = n - 1; i >= 0; i--) {
        r.d[i] = char('0' + m % 10);
        m /= 10;
    }
    r.n = n;
    r.exp = e;
    return r;
}

struct out_t {
    char *buf;
    size_t cap;   // bytes available, not counting the terminator
    size_t len;
    void put(char c) {
        if (len < cap) {
            buf[len++] = c;
        }
    }
    void puts(const char *s) {
        while (*s) {
            put(*s++);
        }
    }
};

char digit_at(const digits_t &g, int i) {
    return i < g.n ? g.d[i] : '0';
}

void put_exponent(out_t &o, int e, bool upper) {
    o.put(upper ? 'E' : 'e');
    o.put(e < 0 ? '-' : '+');
    unsigned u = unsigned(e < 0 ? -e : e);
    char tmp[4];
    int k = 0;
    do {
        tmp[k++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (k < 2) {
        tmp[k++] = '0';
    }
    while (k) {
        o.put(tmp[--k]);
    }
}

// Positional notation with `frac` digits after the point (frac < 0: strip
// trailing zeros of the significant digits, g style).
void put_positional(out_t &o, const digits_t &g, int frac, bool strip) {
    int e = g.exp;
    if (e < 0) {
        o.put('0');
    } else {
        for (int i = 0; i <= e; i++) {
            o.put(digit_at(g, i));
        }
    }
    int total_frac = frac;
    if (strip) {
        // digits after the point that are significant
        total_frac = g.n - (e + 1);
        while (total_frac > 0) {
            int idx = e + total_frac;   // index of the last fractional digit
            if (digit_at(g, idx) != '0') {
                break;
            }
            total_frac--;
        }
    }
    if (total_frac > 0) {
        o.put('.');
        for (int j = 1; j <= total_frac; j++) {
            int idx = e + j;
            o.put(idx < 0 ? '0' : digit_at(g, idx));
        }
    }
}

void put_scientific(out_t &o, const digits_t &g, int frac, bool strip, bool upper) {
    o.put(g.d[0]);
    int total_frac = frac;
    if (strip) {
        total_frac = g.n - 1;
        while (total_frac > 0 && g.d[total_frac] == '0') {
            total_frac--;
        }
    }
    if (total_frac > 0) {
        o.put('.');
        for (int j = 1; j <= total_frac; j++) {
            o.put(digit_at(g, j));
        }
    }
    put_exponent(o, g.exp, upper);
}

// g style: plain notation for exponents -4 .. limit-1.
void put_general(out_t &o, const digits_t &g, int limit, bool upper, bool strip, int prec) {
    if (g.exp >= -4 && g.exp < limit) {
        put_positional(o, g, prec - 1 - g.exp, strip);
    } else {
        put_scientific(o, g, prec - 1, strip, upper);
    }
}

// The spacing of floats at f (f finite and positive).
double float_spacing(vl_float_t f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    int biased = int(u >> 23);
    return std::ldexp(1.0, (biased == 0 ? 1 : biased) - 150);
}

// Whether the digits g could read back as f at all: the parser is exact to
// half a spacing, and two floats that agree but for the two mantissa bits a
// float object drops lie within four spacings of each other, so digits
// further than 16 spacings from f never read back as f.
bool may_read_back(const digits_t &g, double x, double spacing) {
    double m = g.mant;
    int k = g.n - 1 - g.exp;
    double value = k >= 0 ? m / pow10d(k) : m * pow10d(-k);
    return std::fabs(value - x) <= 16 * spacing;
}

bool same_float(vl_float_t a, vl_float_t b) {
    uint32_t ua, ub;
    memcpy(&ua, &a, 4);
    memcpy(&ub, &b, 4);
    return (ua & ~3u) == (ub & ~3u);
}

}  // namespace

int vl_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size == 0) {
        return 0;
    }
    out_t o{buf, buf_size - 1, 0};
    bool upper = fmt >= 'A' && fmt <= 'Z';
    char lower_fmt = char(fmt | 0x20);
    if (std::signbit(f) && !std::isnan(f)) {
        o.put('-');
        f = -f;
    } else if (sign) {
        o.put(sign);
    }
    if (std::isinf(f) || std::isnan(f)) {
        o.puts(std::isinf(f) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan"));
        buf[o.len] = '\0';
        return int(o.len);
    }
    int avail = int(o.cap - o.len);
    bool shortest = prec == 99;
    int limit;
    if (prec < 0) {
        prec = 6;
    }
    if (shortest) {
        prec = MAX_DIGITS;
        limit = 16;
    } else {
        limit = vl_min(prec, avail - 3);
    }
    double x = f;

    if (x == 0) {
        digits_t z = {{'0'}, 1, 0};
        if (lower_fmt == 'e') {
            put_scientific(o, z, prec, false, upper);
        } else if (lower_fmt == 'f') {
            put_positional(o, z, prec, false);
        } else {
            o.put('0');
        }
        buf[o.len] = '\0';
        return int(o.len);
    }

    const int e = decimal_exponent(x);
    if (lower_fmt == 'e') {
        digits_t g = make_digits(x, vl_min(prec + 1, MAX_DIGITS), e);
        put_scientific(o, g, prec, false, upper);
    } else if (lower_fmt == 'f') {
        int int_digits = e >= 0 ? e + 1 : 1;
        if (int_digits + 1 + prec > avail) {
            // too large for the buffer: fall back to g style
            digits_t g = make_digits(x, MAX_DIGITS, e);
            put_general(o, g, 0, upper, true, MAX_DIGITS);
        } else {
            int sig = e + 1 + prec;
            digits_t g;
            if (sig <= 0) {
                // every significant digit lies past the precision
                double scaled = x * pow10d(prec);
                bool one = scaled >= 0.5;
                g.n = 1;
                g.d[0] = one ? '1' : '0';
                g.exp = one ? -prec : 0;
                if (!one) {
                    put_positional(o, {{'0'}, 1, 0}, prec, false);
                    buf[o.len] = '\0';
                    return int(o.len);
                }
            } else {
                g = make_digits(x, vl_min(sig, MAX_DIGITS), e);
            }
            put_positional(o, g, prec, false);
        }
    } else {
        int want = prec < 1 ? 1 : prec;
        if (!shortest) {
            digits_t g = make_digits(x, vl_min(want, MAX_DIGITS), e);
            // exponent notation when the exponent reaches the digit count
            put_general(o, g, limit, upper, true, want);
        } else {
            size_t start = o.len;
            double spacing = float_spacing(f);
            // x scaled to n digits before the point, for n = 1, 2, ...: a
            // first, cheaper look at how far the n-digit rounding lies from
            // x, with twice the margin of may_read_back
            double scaled = e >= 0 ? x / pow10d(e) : x * pow10d(-e);
            for (int n = 1; n <= MAX_DIGITS; n++, scaled *= 10) {
                if (n < MAX_DIGITS) {
                    double rounded = double(uint32_t(scaled + 0.5));
                    if (std::fabs(rounded - scaled) * x > 32 * spacing * scaled) {
                        continue;
                    }
                }
                digits_t g = make_digits(x, n, e);
                if (n < MAX_DIGITS && !may_read_back(g, x, spacing)) {
                    continue;
                }
                o.len = start;
                put_general(o, g, limit, upper, true, n);
                vl_float_t back;
                if (n == MAX_DIGITS ||
                    (vl_parse_float_text(buf + start, o.len - start, &back) && same_float(back, f))) {
                    break;
                }
            }
        }
    }
    buf[o.len] = '\0';
    return int(o.len);
}
