// Formatted output through printers: padding from constant runs, integer
// conversion in a fixed scratch area, and the directive set used by every
// message of the firmware (%q interned names, %S compressed texts).
#include "py/vlprint.h"

#include <cmath>
#include <cstring>

#include "py/obj.h"
#include "py/qstr.h"
#include "py/vlhal.h"
#include "supervisor/shared/translate/translate.h"

// Turns values into padded text and hands it, piece by piece, to a printer's print_strn callback
// together with its data pointer. vl_printf wraps vl_vprintf, which parses each directive, fetches
// its argument and passes it to the string, integer or float printer. Those two number printers
// build their digits in a stack buffer and leave padding to vl_print_strn. The functions return
// the number of bytes they handed over; the callback returns nothing, so a failed write does not
// show in that count.
static void plat_print_strn(void *env, const char *str, size_t len) {
    (void)env;
    vl_hal_stdout_tx_strn_cooked(str, len);
}

// Both printers can leave the data pointer null because plat_print_strn ignores it. The carriage
// returns the cooked console output adds are not part of the returned counts.
constinit const vl_print_t vl_plat_print = {nullptr, plat_print_strn};
constinit const vl_print_t vl_sys_stdout_print = {nullptr, plat_print_strn};

static constexpr char pad_spaces[] = "                ";
static constexpr char pad_zeros[] = "0000000000000000";
// Must equal the length of both runs above, since print_pad writes up to this many bytes from them
// in one call.
static constexpr int PAD_RUN = 16;

int vl_print_str(const vl_print_t *print, const char *str) {
    size_t len = strlen(str);
    if (len) {
        print->print_strn(print->data, str, len);
    }
    return int(len);
}

// Writes n characters of zero padding that continue a digit grouping: the
// field is `width` wide, separators sit at every `period`-th position
// counted from its right end, and the padding occupies its first n places.
static void print_grouped_zeros(const vl_print_t *print, int n, int width, int period, char sep) {
    // Holds one group at a time; the period is 4 or 5, so 8 bytes are enough.
    char chunk[8];
    int pos = 0;
    while (pos < n) {
        int k = 0;
        while (pos < n && k < period) {
            // For "1,234" in width 9 with period 4, the four padding places count 9, 8, 7, 6 from
            // the right. Only 8 is a multiple of 4, so they become "0,00" and the field reads
            // "0,001,234".
            int from_right = width - pos;
            chunk[k++] = (from_right % period == 0) ? sep : '0';
            pos++;
        }
        print->print_strn(print->data, chunk, size_t(k));
    }
}

static void print_pad(const vl_print_t *print, int n, char fill) {
    // A fill of 0 means that none was given and pads with spaces. Fills other than space and zero
    // have no constant run and go out one byte per call.
    const char *run = fill == '0' ? pad_zeros : fill == ' ' || fill == 0 ? pad_spaces : nullptr;
    if (run == nullptr) {
        while (n-- > 0) {
            print->print_strn(print->data, &fill, 1);
        }
        return;
    }
    while (n > 0) {
        int k = n < PAD_RUN ? n : PAD_RUN;
        print->print_strn(print->data, run, size_t(k));
        n -= k;
    }
}

// Prints str in a field of at least width bytes, right-aligned unless a flag says otherwise.
// Longer text is never cut, because a negative pad counts as none. Lengths are in bytes, so a
// two-byte UTF-8 character uses up two places of the width.
int vl_print_strn(const vl_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width) {
    int pad = width - int(len);
    int left_pad = 0;
    int right_pad = 0;
    int total_pad = 0;
    char sep = PRINT_FLAG_GET_SEP(flags);
    int period = 0;
    if (fill == '0' && (sep == '_' || sep == ',')) {
        // The period counts the separator too: four digits and '_', or three digits and ','.
        period = sep == '_' ? 5 : 4;
        // With ',' and width 8, the leftmost place would be a separator, as 8 is a multiple of 4.
        // The field grows to 9, so the result can be one byte wider than asked.
        if (pad > 0 && width % period == 0) {
            // never start the field with a separator
            width += 1;
            pad += 1;
        }
    }
    if (pad > 0) {
        total_pad = pad;
        if (flags & PRINT_FLAG_LEFT) {
            right_pad = pad;
        } else if (flags & PRINT_FLAG_CENTER) {
            // An odd leftover goes to the right: a pad of 5 splits into 2 and 3.
            left_pad = pad / 2;
            right_pad = pad - left_pad;
        } else {
            left_pad = pad;
        }
    }
    if (left_pad > 0) {
        if (period) {
            print_grouped_zeros(print, left_pad, width, period, sep);
        } else {
            print_pad(print, left_pad, fill);
        }
    }
    if (len) {
        print->print_strn(print->data, str, len);
    }
    if (right_pad > 0) {
        print_pad(print, right_pad, fill);
    }
    return int(len) + total_pad;
}

// Prints x in the given base; sgn says whether its bits are to be read as a signed int. base_char
// is the letter for digit value 10 and so selects the case of hex digits.
int vl_print_int(const vl_print_t *print, unsigned x, bool sgn, int base, int base_char, unsigned flags, char fill,
                 int width) {
    char sign = 0;
    if (sgn) {
        if (int(x) < 0) {
            sign = '-';
            // Negating as unsigned avoids signed overflow: the most negative int, 0x80000000, maps
            // to itself and prints as 2147483648 after the sign.
            x = 0u - x;
        } else if (flags & PRINT_FLAG_PLUS) {
            sign = '+';
        } else if (flags & PRINT_FLAG_SPACE) {
            sign = ' ';
        }
    }

    // Digits are produced from the right into a 16-byte scratch area, one
    // more for a sign in front.
    char buf[17];
    char *b = buf + sizeof(buf);
    char *const lim = buf + 1;
    // The body runs before the test so that zero still yields one digit. The bound of 16 digits is
    // above the 10 decimal or 8 hex digits of a 32-bit value.
    do {
        int c = int(x % unsigned(base));
        x /= unsigned(base);
        if (c >= 10) {
            c += base_char - 10;
        } else {
            c += '0';
        }
        *--b = char(c);
    } while (b > lim && x != 0);

    int len = 0;
    // The sign has to come out before the zeros. For -42 with fill '0' and width 6, "-" is printed
    // alone and "42" is padded to 5, giving "-00042"; otherwise the sign joins the digits and
    // padding goes in front of both.
    if (flags & PRINT_FLAG_ZERO_AFTER_SIGN) {
        if (sign) {
            len += vl_print_strn(print, &sign, 1, flags, fill, 1);
            width--;
        }
    } else if (sign) {
        *--b = sign;
    }
    len += vl_print_strn(print, b, size_t(buf + sizeof(buf) - b), flags, fill, width);
    return len;
}

// Precisions the float formatter is asked for directly. Beyond these every
// further digit is a zero (a float has at most 9 significant digits), so
// the text is formatted at the bound and the zeros are written here, where
// no buffer limits them.
static constexpr int FLOAT_PREC_E_MAX = 8;     // 9 significant digits
static constexpr int FLOAT_PREC_G_MAX = 64;    // g strips trailing zeros
static constexpr int FLOAT_BUF = 33;
// A value below 10^7 in magnitude has at most 9 characters before the point
// in f format (a sign and 8 digits once rounded), which leaves room for this
// many digits after it.
static constexpr int FLOAT_PREC_F_ALWAYS = FLOAT_BUF - 3 - 2 - 9;

// Formats f into a fixed buffer through vl_format_float, then pads it. Precisions the buffer
// cannot hold take a separate path, which prints the text in pieces around a run of extra zeros.
int vl_print_float(const vl_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec) {
    char buf[FLOAT_BUF];
    char sign = '\0';
    if (flags & PRINT_FLAG_PLUS) {
        sign = '+';
    } else if (flags & PRINT_FLAG_SPACE) {
        sign = ' ';
    }
    // Folds E, F and G to lower case for the tests below; fmt itself keeps its case for the
    // formatter.
    char lower = char(fmt | 0x20);
    size_t cap = sizeof(buf) - 3;   // room for ".0" or '%' after the text
    int zeros = 0;                  // zeros owed after the formatted digits
    if (lower == 'e' && prec > FLOAT_PREC_E_MAX) {
        // A precision of 12 formats 8 fraction digits and owes 4 zeros.
        zeros = prec - FLOAT_PREC_E_MAX;
        prec = FLOAT_PREC_E_MAX;
    } else if (lower == 'g' && prec > FLOAT_PREC_G_MAX && prec != 99) {
        prec = FLOAT_PREC_G_MAX;
    } else if (lower == 'f' && prec > 0 && (prec > FLOAT_PREC_F_ALWAYS || !(std::fabs(f) < 1e7f))) {
        // the integer part decides how many fraction digits fit
        int int_len = vl_format_float(f, buf, cap, fmt, 0, sign);
        // One place is taken off for the point and one more is held back. With cap 30 and an
        // 8-character integer part, room is 20, so a precision of 25 becomes 20 digits and 5 owed
        // zeros. Text that already has an exponent keeps its precision.
        int room = int(cap) - 1 - int_len - 1;
        if (!memchr(buf, 'e', size_t(int_len)) && room >= 0 && prec > room) {
            zeros = prec - room;
            prec = room;
        }
    }
    int len = vl_format_float(f, buf, cap, fmt, prec, sign);
    // A negative length from the formatter is treated as empty text, so the size_t casts below
    // stay valid.
    if (len < 0) {
        len = 0;
    }
    // Text containing an 'n', as in inf or nan, has no digits to extend and takes the ordinary
    // path.
    if (zeros > 0 && !memchr(buf, 'n', size_t(len))) {
        // the zeros go before the exponent; a precision of 0 had no point
        const char *e = static_cast<const char *>(memchr(buf, fmt == 'E' ? 'E' : 'e', size_t(len)));
        // head is the length of the part before the exponent, or of the whole text when there is
        // none.
        size_t head = e != nullptr ? size_t(e - buf) : size_t(len);
        bool point = memchr(buf, '.', head) != nullptr;
        // Summed in 64 bits because zeros follows the caller's precision and may be close to the
        // int limit.
        int64_t total = int64_t(len) + zeros + (point ? 0 : 1) + ((flags & PRINT_FLAG_PERCENT) ? 1 : 0);
        // The padding is worked out here for the whole field, since each piece below is printed on
        // its own with no width.
        int pad = width > total ? int(width - total) : 0;
        int left = 0;
        int right = 0;
        const char *s = buf;
        int64_t n = 0;
        if (flags & PRINT_FLAG_LEFT) {
            right = pad;
        } else if (flags & PRINT_FLAG_CENTER) {
            left = pad / 2;
            right = pad - left;
        } else {
            left = pad;
        }
        // The possible signs '+', '-' and ' ' all sort below '0', which tells them from a digit or
        // a letter. head shrinks along with the step of s, so s + head still points at the
        // exponent.
        if ((flags & PRINT_FLAG_ZERO_AFTER_SIGN) && *s < '0') {
            n += vl_print_strn(print, s, 1, 0, fill, 0);
            s++;
            head--;
        }
        // Printing an empty string with a width emits just the padding.
        n += vl_print_strn(print, "", 0, 0, fill, left);
        n += vl_print_strn(print, s, head, 0, fill, 0);
        if (!point) {
            n += vl_print_strn(print, ".", 1, 0, fill, 0);
        }
        n += vl_print_strn(print, "", 0, 0, '0', zeros);
        // Prints the exponent, if there is one. For "-1.50000000e+00" with the sign already out,
        // 15 - 1 - 10 leaves the 4 bytes of "e+00".
        n += vl_print_strn(print, buf + (s - buf) + head, size_t(len) - size_t(s - buf) - head, 0, fill, 0);
        if (flags & PRINT_FLAG_PERCENT) {
            n += vl_print_strn(print, "%", 1, 0, fill, 0);
        }
        n += vl_print_strn(print, "", 0, 0, fill, right);
        return n > INT32_MAX ? INT32_MAX : int(n);
    }
    char *s = buf;
    // Adds ".0" to text that looks like an integer, so "3" becomes "3.0"; a point, an exponent,
    // inf or nan rules it out. These bytes and the '%' below use the room kept back from cap.
    if ((flags & PRINT_FLAG_FORCE_POINT) && !memchr(buf, '.', size_t(len)) && !memchr(buf, 'e', size_t(len)) &&
        !memchr(buf, 'n', size_t(len))) {
        buf[len++] = '.';
        buf[len++] = '0';
        buf[len] = '\0';
    }
    if (flags & PRINT_FLAG_PERCENT) {
        buf[len++] = '%';
        buf[len] = '\0';
    }
    int n = 0;
    if ((flags & PRINT_FLAG_ZERO_AFTER_SIGN) && len > 0 && *s < '0') {
        // a sign: print it alone, then pad the rest
        n += vl_print_strn(print, s, 1, flags, fill, 1);
        s++;
        width--;
        len--;
    }
    n += vl_print_strn(print, s, size_t(len), flags, fill, width);
    return n;
}

int vl_printf(const vl_print_t *print, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = vl_vprintf(print, fmt, ap);
    va_end(ap);
    return ret;
}

// Consumes args, so the caller must not read further arguments from it afterwards and stays
// responsible for va_end.
int vl_vprintf(const vl_print_t *print, const char *fmt, va_list args) {
    int chrs = 0;
    for (;;) {
        {
            const char *f = fmt;
            // Plain text up to the next '%' goes out in a single callback rather than byte by
            // byte.
            while (*f != '\0' && *f != '%') {
                ++f;
            }
            if (f > fmt) {
                print->print_strn(print->data, fmt, size_t(f - fmt));
                chrs += int(f - fmt);
                fmt = f;
            }
        }
        if (*fmt == '\0') {
            break;
        }
        ++fmt;  // skip '%'

        vl_print_flags_t directive;
        fmt = vl_print_parse_flags(fmt, nullptr, PRINT_FLAG_LEFT | PRINT_FLAG_PLUS | PRINT_FLAG_SPACE |
                                   PRINT_FLAG_ZERO_AFTER_SIGN, &directive);
        unsigned flags = directive.flags;
        char fill = directive.fill;
        int width = 0;
        for (; '0' <= *fmt && *fmt <= '9'; ++fmt) {
            width = width * 10 + *fmt - '0';
        }
        // -1 stands for no precision given, which the string cases test for and vl_print_float
        // receives as it is.
        int prec = -1;
        if (*fmt == '.') {
            ++fmt;
            if (*fmt == '*') {
                ++fmt;
                prec = va_arg(args, int);
            } else {
                prec = 0;
                for (; '0' <= *fmt && *fmt <= '9'; ++fmt) {
                    prec = prec * 10 + *fmt - '0';
                }
            }
            // A negative '*' precision becomes 0, unlike in C's printf, where it counts as
            // omitted.
            if (prec < 0) {
                prec = 0;
            }
        }
        // The length letter can be dropped because long and int are both 32 bits wide on this
        // target.
        if (*fmt == 'l') {
            ++fmt;
        }
        // A format that ends inside a directive stops here and prints nothing for it.
        if (*fmt == '\0') {
            break;
        }

        switch (*fmt) {
            case 'b':
                if (va_arg(args, int)) {
                    chrs += vl_print_strn(print, "true", 4, flags, fill, width);
                } else {
                    chrs += vl_print_strn(print, "false", 5, flags, fill, width);
                }
                break;
            case 'c': {
                char chr = char(va_arg(args, int));
                chrs += vl_print_strn(print, &chr, 1, flags, fill, width);
                break;
            }
            case 'q': {
                qstr qst = va_arg(args, qstr);
                size_t len;
                const char *str = reinterpret_cast<const char *>(qstr_data(qst, &len));
                // Precision only shortens the text, and it counts bytes, not characters.
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += vl_print_strn(print, str, len, flags, fill, width);
                break;
            }
            case 'S': {
                vl_rom_error_text_t arg = va_arg(args, vl_rom_error_text_t);
                size_t len_with_nul = decompress_length(arg);
                size_t len = len_with_nul - 1;
                // The length includes the terminating NUL that decompress needs room for. The
                // buffer lives on the native stack, so a long message costs that much stack while
                // it prints.
                char str[len_with_nul];
                decompress(arg, str);
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += vl_print_strn(print, str, len, flags, fill, width);
                break;
            }
            case 's': {
                const char *str = va_arg(args, const char *);
                // A null pointer prints as an empty string and is still padded to the width.
                size_t len = str ? strlen(str) : 0;
                if (prec >= 0 && size_t(prec) < len) {
                    len = size_t(prec);
                }
                chrs += vl_print_strn(print, str ? str : "", len, flags, fill, width);
                break;
            }
            case 'd':
                chrs += vl_print_int(print, unsigned(va_arg(args, int)), true, 10, 'a', flags, fill, width);
                break;
            case 'u':
                chrs += vl_print_int(print, va_arg(args, unsigned), false, 10, 'a', flags, fill, width);
                break;
            case 'x':
                chrs += vl_print_int(print, va_arg(args, unsigned), false, 16, 'a', flags, fill, width);
                break;
            case 'X':
                chrs += vl_print_int(print, va_arg(args, unsigned), false, 16, 'A', flags, fill, width);
                break;
            case 'p':
            case 'P': {
                unsigned p = unsigned(reinterpret_cast<uintptr_t>(va_arg(args, void *)));
                // The prefix is written outside the field: a width of 8 pads the digits alone and
                // gives 10 characters in total.
                print->print_strn(print->data, "0x", 2);
                chrs += 2 + vl_print_int(print, p, false, 16, *fmt == 'p' ? 'a' : 'A', flags, fill, width);
                break;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // Variadic calls promote float to double, so it has to be fetched as double.
                float f = float(va_arg(args, double));
                chrs += vl_print_float(print, f, *fmt, flags, fill, width, prec);
                break;
            }
            default:
                // An unknown letter is printed as it stands and takes no argument; "%%" gives its
                // single percent sign this way.
                print->print_strn(print->data, fmt, 1);
                chrs += 1;
                break;
        }
        ++fmt;
    }
    return chrs;
}
