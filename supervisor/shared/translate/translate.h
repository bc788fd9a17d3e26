// Compressed message texts. Every fixed user-visible text is stored as a
// read-only record in flash (decoded length, then a Huffman bit stream) and
// is expanded only when it is printed, into a buffer the caller supplies.
//
// A message is named in code with VL_ERROR_TEXT and a string literal. The
// build (tools/makecompressed.py) collects those literals from the sources
// and generates the records together with a compile-time catalogue; the
// macro looks its literal up in that catalogue during compilation, so it is
// a constant expression (usable in constinit tables), the plain text never
// reaches the image, and a literal the build did not collect is a compile
// error rather than a wrong message.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "py/vlprint.h"

// One character of the dictionary and of the symbol table.
typedef uint8_t mchar_t;

struct compressed_string {
    uint8_t data;     // decoded length in bytes of UTF-8, terminator not counted
    uint8_t tail[];   // symbol codes MSB first; unused low bits of the last byte are 0
};
static_assert(sizeof(compressed_string) == 1, "records are byte-aligned with no padding");

typedef const compressed_string *vl_rom_error_text_t;

// Entry of the compile-time catalogue (and of the test table).
struct vl_compressed_entry_t {
    const char *text;
    uint16_t len;
    vl_rom_error_text_t record;
};

// The shared decoding tables. The firmware has exactly one set
// (vl_compress_tables); the record layout does not name them, so a decoder
// may be pointed at another set built the same way.
struct compress_tables_t {
    const uint8_t *lengths;     // [i] = number of codes i+1 bits long
    const mchar_t *values;      // symbols in canonical order
    const uint8_t *wlencount;   // [k] = number of words k+2 characters long, k = 0..9
    const mchar_t *words;       // word characters, grouped by ascending length
    uint16_t word_count;        // W: values 128..128+W-1 are words
};

#include "genhdr/compressed.generated.h"

extern const compress_tables_t vl_compress_tables;

// Buffer size that decompress needs: decoded length plus the terminator.
inline size_t decompress_length(vl_rom_error_text_t text) { return size_t(text->data) + 1; }

// Writes the NUL-terminated text into buf (at least decompress_length
// bytes) and returns buf. A record that decodes past its length raises
// RuntimeError instead of writing beyond the buffer.
char *decompress(vl_rom_error_text_t text, char *buf);
char *decompress_with_tables(const compress_tables_t *tables, vl_rom_error_text_t text, char *buf);

// Prints the message to sys.stdout.
void serial_write_compressed(vl_rom_error_text_t text);

// Formatted output whose format is itself a compressed message.
int vl_cprintf(const vl_print_t *print, vl_rom_error_text_t fmt, ...);
int vl_vcprintf(const vl_print_t *print, vl_rom_error_text_t fmt, va_list args);

// Deliberately not constexpr: reaching it during the catalogue lookup makes
// the compiler reject the literal. The usual cause is a message built in a
// way the collector cannot read (a literal hidden behind another macro).
void VL_ERROR_TEXT_literal_missing_from_catalogue();

namespace vl_translate_detail {

// Three-way byte comparison of a literal (n bytes) with a catalogue entry.
consteval int compare(const char *s, size_t n, const vl_compressed_entry_t &e) {
    size_t m = n < e.len ? n : e.len;
    for (size_t i = 0; i < m; i++) {
        int d = int((unsigned char)s[i]) - int((unsigned char)e.text[i]);
        if (d != 0) {
            return d;
        }
    }
    return n < e.len ? -1 : n > e.len ? 1 : 0;
}

template <size_t N>
consteval vl_rom_error_text_t lookup(const char (&literal)[N]) {
    size_t lo = 0;
    size_t hi = VL_COMPRESSED_MESSAGE_COUNT;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compare(literal, N - 1, vl_compressed_catalogue[mid]);
        if (c == 0) {
            return vl_compressed_catalogue[mid].record;
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    VL_ERROR_TEXT_literal_missing_from_catalogue();
    return nullptr;
}

} // namespace vl_translate_detail

#define VL_ERROR_TEXT(literal) (::vl_translate_detail::lookup(literal))
