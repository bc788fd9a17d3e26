// UTF-8 encoding and decoding helpers shared by strings, the lexer and the
// line editor.
#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"

// Converts between code points and UTF-8 bytes without validating either, so input must be well
// formed; the two pointer walks stop only at a byte that is not a continuation byte, so one, such
// as a final NUL, must follow the last character.
uint32_t utf8_get_char(const byte *s) {
    uint32_t ord = *s++;
    if (ord < 0x80) {
        return ord;
    }
    ord &= 0x7F;
    // Clears the remaining length bits of the lead byte. For E2 82 AC, 0x62 shrinks to 0x02, and
    // the two 6-bit groups below then give 0x20AC.
    for (uint32_t mask = 0x40; ord & mask; mask >>= 1) {
        ord &= ~mask;
    }
    while (utf8_is_cont(*s)) {
        ord = (ord << 6) | (*s++ & 0x3F);
    }
    return ord;
}

const byte *utf8_next_char(const byte *s) {
    ++s;
    while (utf8_is_cont(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_charlen(const byte *str, size_t len) {
    size_t charlen = 0;
    for (const byte *top = str + len; str < top; ++str) {
        if (!utf8_is_cont(*str)) {
            ++charlen;
        }
    }
    return charlen;
}

size_t utf8_encode(uint32_t c, byte *out) {
    if (c < 0x80) {
        out[0] = byte(c);
        return 1;
    } else if (c < 0x800) {
        out[0] = byte(0xC0 | (c >> 6));
        out[1] = byte(0x80 | (c & 0x3F));
        return 2;
    } else if (c < 0x10000) {
        out[0] = byte(0xE0 | (c >> 12));
        out[1] = byte(0x80 | ((c >> 6) & 0x3F));
        out[2] = byte(0x80 | (c & 0x3F));
        return 3;
    } else {
        out[0] = byte(0xF0 | (c >> 18));
        out[1] = byte(0x80 | ((c >> 12) & 0x3F));
        out[2] = byte(0x80 | ((c >> 6) & 0x3F));
        out[3] = byte(0x80 | (c & 0x3F));
        return 4;
    }
}
