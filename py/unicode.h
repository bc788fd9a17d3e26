// UTF-8 encoding and decoding helpers shared by strings, the lexer and the
// line editor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/vlconfig.h"

// Number of bytes of the UTF-8 sequence that starts with byte c (1 for
// continuation or invalid bytes, so scanning always advances).
constexpr size_t utf8_seq_len(byte c) {
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}
constexpr bool utf8_is_cont(byte c) { return (c & 0xC0) == 0x80; }
uint32_t utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);
size_t utf8_charlen(const byte *str, size_t len);
// Encodes c into out (at least 4 bytes); returns the number of bytes.
size_t utf8_encode(uint32_t c, byte *out);
