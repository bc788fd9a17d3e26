// The ASCII class table and the UTF-8 validity check.
#include "py/unichar.h"

namespace {

// Sorts ASCII codes into class bits at compile time and walks UTF-8 text by telling lead bytes
// from continuation bytes. A code can hold several bits: 'A' gets print, alpha, upper and xdigit,
// 0x59 in all, while 0x7F gets none.
constexpr uint8_t class_of(int c) {
    uint8_t bits = 0;
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x20 && c <= 0x7E)) {
        bits |= UNICHAR_PRINT;
    }
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) {
        bits |= UNICHAR_SPACE;
    }
    if (c >= '0' && c <= '9') {
        bits |= UNICHAR_DIGIT | UNICHAR_XDIGIT;
    }
    if (c >= 'A' && c <= 'Z') {
        bits |= UNICHAR_ALPHA | UNICHAR_UPPER;
    }
    if (c >= 'a' && c <= 'z') {
        bits |= UNICHAR_ALPHA | UNICHAR_LOWER;
    }
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) {
        bits |= UNICHAR_XDIGIT;
    }
    return bits;
}

constexpr unichar_class_table_t make_class_table() {
    unichar_class_table_t t{};
    for (int c = 0; c < 128; c++) {
        t.v[c] = class_of(c);
    }
    return t;
}

}  // namespace

constinit const unichar_class_table_t unichar_class_table = make_class_table();

// Well-formed UTF-8 only: besides the sequence structure, over-long forms
// (a code point written with more bytes than it needs), the surrogates
// U+D800-U+DFFF and anything above U+10FFFF are refused, so that one text
// has one spelling and a check on the text cannot be bypassed by another
// encoding of the same characters.
bool utf8_check(const byte *p, size_t len) {
    size_t need = 0;   // continuation bytes still owed by the current sequence
    byte lo = 0x80, hi = 0xBF;   // allowed range of the next continuation byte
    for (const byte *end = p + len; p < end; p++) {
        byte c = *p;
        if (need > 0) {
            if (c < lo || c > hi) {
                return false;
            }
            lo = 0x80;
            hi = 0xBF;
            need--;
        } else if (c < 0x80) {
            continue;
        } else if (c < 0xC2) {
            return false;   // a continuation byte with no lead byte, or an over-long two-byte form
        } else if (c < 0xE0) {
            need = 1;
        } else if (c < 0xF0) {
            need = 2;
            if (c == 0xE0) {
                lo = 0xA0;   // below: over-long
            } else if (c == 0xED) {
                hi = 0x9F;   // above: surrogates
            }
        } else if (c < 0xF5) {
            need = 3;
            if (c == 0xF0) {
                lo = 0x90;   // below: over-long
            } else if (c == 0xF4) {
                hi = 0x8F;   // above: past U+10FFFF
            }
        } else {
            return false;
        }
    }
    return need == 0;
}

// Counts the bytes that start a character, so a ptr inside a character counts that character as
// well.
size_t utf8_ptr_to_index(const byte *s, const byte *ptr) {
    size_t i = 0;
    for (; s < ptr; s++) {
        if (!utf8_is_cont(*s)) {
            i++;
        }
    }
    return i;
}
