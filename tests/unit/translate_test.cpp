// Compressed message texts: every record of the build decodes to its text,
// the generated tables keep the properties the decoder relies on, and the
// decoder's edge cases (empty record, byte-boundary endings, escapes that
// straddle bytes, word-range limits, overruns) on small hand-made tables.
#define VL_COMPRESSED_TEST_TABLE
#include "supervisor/shared/translate/translate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "py/qstr.h"
#include "py/vlstate.h"
#include "vm_fixture.h"

namespace {

std::string decode(const compress_tables_t *t, const std::vector<uint8_t> &rec) {
    // Exactly sized copies, so that the sanitizer build sees any read past
    // the record or write past the buffer.
    std::vector<uint8_t> r(rec);
    auto text = reinterpret_cast<vl_rom_error_text_t>(r.data());
    std::vector<char> buf(decompress_length(text));
    char *res = decompress_with_tables(t, text, buf.data());
    EXPECT_EQ(res, buf.data());
    EXPECT_EQ(buf.back(), '\0');
    return std::string(buf.data(), buf.size() - 1);
}

struct capture_t {
    std::string out;
    vl_print_t print{this, [](void *d, const char *s, size_t n) { static_cast<capture_t *>(d)->out.append(s, n); }};
};

std::string bytes_text(const vl_compressed_entry_t &e) { return std::string(e.text, e.len); }

} // namespace

// ---------------------------------------------------------------------------
// The build's own catalogue and tables.

TEST(CompressedCatalogue, EveryMessageDecodesToItsTextWithExactBuffer) {
    for (size_t i = 0; i < vl_compressed_test_table_len; i++) {
        const vl_compressed_entry_t &e = vl_compressed_test_table[i];
        SCOPED_TRACE(bytes_text(e));
        EXPECT_EQ(e.record->data, e.len);
        ASSERT_EQ(decompress_length(e.record), size_t(e.len) + 1);
        std::vector<char> buf(decompress_length(e.record));
        EXPECT_EQ(decompress(e.record, buf.data()), buf.data());
        EXPECT_EQ(std::string(buf.data(), e.len), bytes_text(e));
        EXPECT_EQ(buf[e.len], '\0');
    }
}

TEST(CompressedCatalogue, CatalogueIsSortedAndUnique) {
    for (size_t i = 1; i < vl_compressed_test_table_len; i++) {
        EXPECT_LT(bytes_text(vl_compressed_test_table[i - 1]), bytes_text(vl_compressed_test_table[i]));
    }
}

TEST(CompressedCatalogue, TablesKeepTheDecodersInvariants) {
    const compress_tables_t &t = vl_compress_tables;
    ASSERT_EQ(t.word_count, VL_COMPRESSED_WORD_COUNT);
    // No one-bit codes; the extra last entry closes the table.
    EXPECT_EQ(t.lengths[0], 0);
    EXPECT_EQ(t.lengths[VL_COMPRESSED_LENGTHS_COUNT - 1], 0);
    size_t n = 0;
    double kraft = 0;
    for (size_t i = 1; i < VL_COMPRESSED_LENGTHS_COUNT; i++) {
        n += t.lengths[i];
        kraft += t.lengths[i] / double(1u << (i + 1));
    }
    EXPECT_EQ(n, size_t(VL_COMPRESSED_VALUES_COUNT));
    EXPECT_LE(kraft, 1.0);

    // Words: grouped by length 2..11, made of plain characters only.
    size_t words = 0, chars = 0;
    for (size_t k = 0; k < 10; k++) {
        words += t.wlencount[k];
        chars += t.wlencount[k] * (k + 2);
    }
    EXPECT_EQ(words, t.word_count);
    EXPECT_EQ(chars, size_t(VL_COMPRESSED_WORDS_CHARS));
    for (size_t i = 0; i < chars; i++) {
        EXPECT_FALSE(t.words[i] >= 128 && t.words[i] < 128 + t.word_count) << i;
        EXPECT_NE(t.words[i], 1);
    }

    // values: each symbol once, and within one code length in ascending
    // order of the text it stands for (the escape counting as "\x01").
    auto text_of = [&](unsigned v) {
        if (v - 128 < t.word_count) {
            unsigned k = v - 128, len = 2, pos = 0;
            for (size_t i = 0; i < 10 && k >= t.wlencount[i]; i++) {
                k -= t.wlencount[i];
                pos += t.wlencount[i] * len;
                len++;
            }
            return std::string(reinterpret_cast<const char *>(t.words + pos + k * len), len);
        }
        char utf8[3] = {char(v), 0, 0};
        if (v >= 128) {
            utf8[0] = char(0xC0 | (v >> 6));
            utf8[1] = char(0x80 | (v & 0x3F));
        }
        return std::string(utf8);
    };
    bool seen[256] = {};
    size_t idx = 0;
    for (size_t i = 1; i < VL_COMPRESSED_LENGTHS_COUNT && n > 0; i++) {
        for (size_t j = 0; j < t.lengths[i]; j++, idx++) {
            unsigned v = t.values[idx];
            EXPECT_FALSE(seen[v]) << v;
            seen[v] = true;
            if (j > 0) {
                EXPECT_LT(text_of(t.values[idx - 1]), text_of(v)) << "code length " << i + 1;
            }
        }
    }
}

// %S prints like %s prints the decoded text: precision caps the bytes,
// width, alignment and fill pad the same way.
TEST(CompressedPrint, PercentSMatchesPercentSOfTheText) {
    const vl_compressed_entry_t *m = nullptr;
    for (size_t i = 0; i < vl_compressed_test_table_len && !m; i++) {
        if (vl_compressed_test_table[i].len >= 20 && vl_compressed_test_table[i].len < 60) {
            m = &vl_compressed_test_table[i];
        }
    }
    ASSERT_NE(m, nullptr) << "no message of 20..59 bytes in the catalogue";
    std::string text = bytes_text(*m);
    {
        capture_t c;
        EXPECT_EQ(vl_printf(&c.print, "[%.5S]", m->record), 7);
        EXPECT_EQ(c.out, "[" + text.substr(0, 5) + "]");
    }
    for (const char *directive : {"%S", "%70S", "%-70S", "%070S", "%.200S", "%3S", "%75.10S", "%-75.10S"}) {
        std::string sfmt = directive;
        sfmt.back() = 's';
        capture_t a, b;
        int na = vl_printf(&a.print, directive, m->record);
        int nb = vl_printf(&b.print, sfmt.c_str(), text.c_str());
        EXPECT_EQ(a.out, b.out) << directive;
        EXPECT_EQ(na, nb) << directive;
    }
}

TEST(CompressedPrint, CompressedFormatTakesTheSameArguments) {
    int done = 0;
    for (size_t i = 0; i < vl_compressed_test_table_len && done < 2; i++) {
        const vl_compressed_entry_t &e = vl_compressed_test_table[i];
        std::string text = bytes_text(e);
        if (text.find('%') == std::string::npos) {
            capture_t c;
            EXPECT_EQ(vl_cprintf(&c.print, e.record), int(e.len));
            EXPECT_EQ(c.out, text);
            done |= 1;
        } else if (text.find("%d") != std::string::npos && text.find_first_of('%') == text.find_last_of('%')) {
            capture_t a, b;
            EXPECT_EQ(vl_cprintf(&a.print, e.record, -1234), vl_printf(&b.print, text.c_str(), -1234));
            EXPECT_EQ(a.out, b.out);
            EXPECT_NE(a.out.find("-1234"), std::string::npos);
            done |= 2;
        }
    }
    EXPECT_NE(done, 0) << "no message with a number format in the catalogue";
}

// ---------------------------------------------------------------------------
// Decoder edge cases on a small code. Canonical codes of these tables:
//   ' '  00      escape 010     'a' 011
//   'b'  1000    128 ("zz") 1001    129 ("elevenchars") 1010    130 1011
// W is 2, so 130 is the first value past the words: the character U+0082.

namespace {

constexpr uint8_t t_lengths[] = {0, 1, 2, 4, 0};
constexpr mchar_t t_values[] = {' ', 1, 'a', 'b', 128, 129, 130};
constexpr uint8_t t_wlencount[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr char t_words[] = "zzelevenchars";
const compress_tables_t small = {t_lengths, t_values, t_wlencount, reinterpret_cast<const mchar_t *>(t_words), 2};

struct sym {
    unsigned value;
    unsigned q = 0;   // interned-string number after an escape
};

// Encodes with the canonical codes of `small`, most significant bit first.
std::vector<uint8_t> encode(uint8_t data, std::initializer_list<sym> syms) {
    static const struct {
        unsigned value, code, bits;
    } codes[] = {{' ', 0, 2}, {1, 2, 3}, {'a', 3, 3}, {'b', 8, 4}, {128, 9, 4}, {129, 10, 4}, {130, 11, 4}};
    std::vector<bool> bits;
    auto put = [&](unsigned code, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            bits.push_back((code >> i) & 1);
        }
    };
    for (const sym &s : syms) {
        for (const auto &c : codes) {
            if (c.value == s.value) {
                put(c.code, c.bits);
            }
        }
        if (s.value == 1) {
            put(s.q, 11);
        }
    }
    std::vector<uint8_t> rec{data};
    for (size_t i = 0; i < bits.size(); i++) {
        if (i % 8 == 0) {
            rec.push_back(0);
        }
        rec.back() |= bits[i] << (7 - i % 8);
    }
    return rec;
}

} // namespace

TEST(CompressedDecoder, EmptyRecordReadsNoTailByte) {
    EXPECT_EQ(decode(&small, {0}), "");
}

TEST(CompressedDecoder, BitOrderIsMostSignificantFirst) {
    // ' ' 'a' 'b' = 00 011 1000 -> 0001 1100 0(000 0000)
    EXPECT_EQ(encode(3, {{' '}, {'a'}, {'b'}}), (std::vector<uint8_t>{3, 0x1C, 0x00}));
    EXPECT_EQ(decode(&small, {3, 0x1C, 0x00}), " ab");
}

TEST(CompressedDecoder, EndingsOnAndOffByteBoundaries) {
    struct {
        std::initializer_list<sym> syms;
        const char *text;
        size_t tail_bytes;
    } cases[] = {
        {{{' '}, {' '}, {'a'}, {'a'}, {'b'}, {' '}}, "  aab ", 2},   // 16 bits
        {{{'b'}, {'b'}}, "bb", 1},                                   // 8 bits
        {{{'a'}, {'b'}}, "ab", 1},                                   // 7 bits, one pad bit
        {{{'a'}, {'a'}, {'a'}}, "aaa", 2},                           // 9 bits, seven pad bits
        {{{' '}}, " ", 1},
    };
    for (const auto &c : cases) {
        auto rec = encode(uint8_t(strlen(c.text)), c.syms);
        EXPECT_EQ(rec.size(), 1 + c.tail_bytes) << c.text;
        EXPECT_EQ(decode(&small, rec), c.text);
    }
}

TEST(CompressedDecoder, WordsAtBothEndsOfTheWordRange) {
    EXPECT_EQ(decode(&small, encode(2, {{128}})), "zz");
    EXPECT_EQ(decode(&small, encode(11, {{129}})), "elevenchars");
    EXPECT_EQ(decode(&small, encode(15, {{129}, {' '}, {128}, {'a'}})), "elevenchars zza");
    // 128 + W is a character again, appended as UTF-8.
    EXPECT_EQ(decode(&small, encode(3, {{130}, {'a'}})), "\xC2\x82" "a");
}

TEST(CompressedDecoder, EscapeAppendsTheWholeInternedStringAcrossBytes) {
    // The highest number an escape can carry, or the constant pool's last entry.
    qstr last = VL_QSTR_number_of - 1 < 2047 ? VL_QSTR_number_of - 1 : 2047;
    qstr_init();
    std::string add = qstr_str(VL_QSTR___add__), tail = qstr_str(last);
    struct {
        std::initializer_list<sym> syms;
        std::string text;
    } cases[] = {
        {{{' '}, {1, VL_QSTR___add__}}, " " + add},             // bits 2..15: ends on a boundary
        {{{'a'}, {1, VL_QSTR___add__}}, "a" + add},             // bits 3..16: into a third byte
        {{{'b'}, {'b'}, {'a'}, {1, unsigned(last)}}, "bba" + tail},
        {{{1, unsigned(last)}, {1, VL_QSTR___add__}}, tail + add},
    };
    // Escapes name build-time strings, so they decode with no interpreter.
    const qstr_pool_t *saved = VL_STATE_VM(last_pool);
    VL_STATE_VM(last_pool) = nullptr;
    for (const auto &c : cases) {
        EXPECT_EQ(decode(&small, encode(uint8_t(c.text.size()), c.syms)), c.text);
    }
    VL_STATE_VM(last_pool) = saved;
}

class CompressedDecoderVm : public vmtest::VmTest {};

TEST_F(CompressedDecoderVm, RecordDecodingPastItsLengthRaisesInsteadOfOverrunning) {
    // Claims 4 bytes, but its one symbol is an 11-character word.
    struct ctx_t {
        std::vector<uint8_t> rec = encode(4, {{129}});
        std::vector<char> buf = std::vector<char>(5);
    } ctx;
    vl_obj_t exc = vmtest::catch_raise(
        [](void *p) {
            auto *c = static_cast<ctx_t *>(p);
            decompress_with_tables(&small, reinterpret_cast<vl_rom_error_text_t>(c->rec.data()), c->buf.data());
        },
        &ctx);
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_RuntimeError));
}
