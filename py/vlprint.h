// Printers: a write function with its data, and the formatted output that
// every part of the firmware prints through.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/vlconfig.h"

typedef void (*vl_print_strn_t)(void *data, const char *str, size_t len);

struct vl_print_t {
    void *data;
    vl_print_strn_t print_strn;
};

enum : unsigned {
    PRINT_FLAG_LEFT = 0x001,
    PRINT_FLAG_PLUS = 0x002,
    PRINT_FLAG_SPACE = 0x004,
    PRINT_FLAG_CENTER = 0x008,
    PRINT_FLAG_SHOW_PREFIX = 0x010,
    PRINT_FLAG_ZERO_AFTER_SIGN = 0x020,
    PRINT_FLAG_FORCE_POINT = 0x040,
    PRINT_FLAG_PERCENT = 0x080,
    PRINT_FLAG_NEG = 0x100,           // internal to integer formatting
    // bits 9..16 carry a digit-grouping separator character
    PRINT_FLAG_SEP_SHIFT = 9,
};
constexpr unsigned PRINT_FLAG_SEP(char c) { return unsigned(static_cast<unsigned char>(c)) << PRINT_FLAG_SEP_SHIFT; }
constexpr char PRINT_FLAG_GET_SEP(unsigned flags) { return char((flags >> PRINT_FLAG_SEP_SHIFT) & 0xFF); }

// The flag letters of a printf-style directive, for vl_printf and for the
// % operator of str and bytes: '-' left-justifies, '+' and ' ' put a sign
// in front of non-negative numbers, '0' pads with zeros after the sign and
// '#' asks for the alternate form (a 0x or 0o prefix), which only the %
// operator knows.
constexpr unsigned vl_print_flag_of(char c) {
    switch (c) {
        case '-': return PRINT_FLAG_LEFT;
        case '+': return PRINT_FLAG_PLUS;
        case ' ': return PRINT_FLAG_SPACE;
        case '0': return PRINT_FLAG_ZERO_AFTER_SIGN;
        case '#': return PRINT_FLAG_SHOW_PREFIX;
        default: return 0;
    }
}

struct vl_print_flags_t {
    unsigned flags;   // PRINT_FLAG_* bits of the letters read
    char fill;        // '0' when the '0' flag was given, else ' '
};

// Reads flag letters, in any order and number, from s up to end (null for
// a NUL-terminated format: a NUL is no flag letter). Letters whose flag is
// not in `accepted` end the flags like any other byte. Returns the position
// after the last flag letter.
inline const char *vl_print_parse_flags(const char *s, const char *end, unsigned accepted, vl_print_flags_t *out) {
    unsigned flags = 0;
    for (; s != end; ++s) {
        unsigned f = vl_print_flag_of(*s) & accepted;
        if (f == 0) {
            break;
        }
        flags |= f;
    }
    out->flags = flags;
    out->fill = (flags & PRINT_FLAG_ZERO_AFTER_SIGN) ? '0' : ' ';
    return s;
}

// The printer handed to every print slot with the JSON print kind: the
// container printers take their item and key separators from it.
struct vl_print_ext_t {
    vl_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// Console output with newline conversion (the port decides how).
extern const vl_print_t vl_plat_print;
// Standard output as Python code sees it (sys.stdout).
extern const vl_print_t vl_sys_stdout_print;

int vl_print_str(const vl_print_t *print, const char *str);
int vl_print_strn(const vl_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
int vl_print_float(const vl_print_t *print, float f, char fmt, unsigned flags, char fill, int width, int prec);
int vl_printf(const vl_print_t *print, const char *fmt, ...);
int vl_vprintf(const vl_print_t *print, const char *fmt, va_list args);

// Formats an integer in the given radix with prefix, sign and padding.
// Used by %d/%u/%x and by the integer formatting of the number types.
int vl_print_int(const vl_print_t *print, unsigned x, bool sgn, int base, int base_char, unsigned flags,
                 char fill, int width);

// Float formatting is provided by the float type; until it is linked in,
// a weak fallback prints nothing. Writes at most buf_size bytes including
// the terminator; returns the length written.
int vl_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign);
