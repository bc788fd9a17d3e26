// ASCII character classes and the UTF-8 helpers beyond py/unicode.h: the
// validity check applied to text that comes from outside, and byte pointer
// to character index conversion.
//
// Classes are ASCII-only: every code point at or above 128 belongs to no
// class, so case conversion and the class predicates leave it alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

typedef uint32_t unichar;

enum : uint8_t {
    UNICHAR_PRINT = 0x01,
    UNICHAR_SPACE = 0x02,
    UNICHAR_DIGIT = 0x04,
    UNICHAR_ALPHA = 0x08,
    UNICHAR_UPPER = 0x10,
    UNICHAR_LOWER = 0x20,
    UNICHAR_XDIGIT = 0x40,
};

// Class bits of each ASCII code.
struct unichar_class_table_t {
    uint8_t v[128];
};
extern const unichar_class_table_t unichar_class_table;

inline bool unichar_has_class(unichar c, uint8_t bits) {
    return c < 128 && (unichar_class_table.v[c] & bits) != 0;
}
inline bool unichar_isprint(unichar c) { return unichar_has_class(c, UNICHAR_PRINT); }
inline bool unichar_isspace(unichar c) { return unichar_has_class(c, UNICHAR_SPACE); }
inline bool unichar_isdigit(unichar c) { return unichar_has_class(c, UNICHAR_DIGIT); }
inline bool unichar_isalpha(unichar c) { return unichar_has_class(c, UNICHAR_ALPHA); }
inline bool unichar_isupper(unichar c) { return unichar_has_class(c, UNICHAR_UPPER); }
inline bool unichar_islower(unichar c) { return unichar_has_class(c, UNICHAR_LOWER); }
inline bool unichar_isxdigit(unichar c) { return unichar_has_class(c, UNICHAR_XDIGIT); }
// Letter, digit or '_' (the lexer admits bytes >= 128 in names itself).
inline bool unichar_isident(unichar c) {
    return c == '_' || unichar_has_class(c, UNICHAR_ALPHA | UNICHAR_DIGIT);
}
inline unichar unichar_tolower(unichar c) { return unichar_isupper(c) ? c + 32 : c; }
inline unichar unichar_toupper(unichar c) { return unichar_islower(c) ? c - 32 : c; }
// Value of a hex digit (c must be one).
inline int unichar_xdigit_value(unichar c) {
    int n = int(c) - '0';
    if (n > 9) {
        n = (n & ~0x20) - 7;
    }
    return n;
}

// Whether p[0..len) is well-formed UTF-8 in the structural sense: every lead
// byte is followed by the continuation bytes it announces, no stray
// continuation byte, no byte above 0xF7, no sequence cut off at the end.
// Over-long forms and surrogates are accepted.
bool utf8_check(const byte *p, size_t len);
// Number of characters in s .. ptr-1 (ptr must not precede s).
size_t utf8_ptr_to_index(const byte *s, const byte *ptr);
