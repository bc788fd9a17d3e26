// The settings reader: one table of settings-file texts with the answer of
// every getter, the error reports, the fixed-buffer rules, and the file on
// the drive itself (found, missing, no drive).
#include "supervisor/shared/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "tests/unit/vm_fixture.h"

namespace {

// RAW and QUOTED call the same reader and differ in the quoted flag they expect.
enum getter_t { RAW, QUOTED, INT, BOOL, FLOAT, STR, OBJ };

// One row: a settings text, the key to ask for, the getter to use and the expected answer. Values
// are held as text so that one table serves getters of different types.
struct case_t {
    const char *text;
    size_t text_len;   // 0: strlen(text)
    const char *key;
    getter_t getter;
    settings_err_t err;
    const char *expect;   // the value as text (OBJ: its repr); ignored on error
};

constexpr settings_err_t OK = SETTINGS_OK;
constexpr settings_err_t UNI = SETTINGS_ERR_UNICODE;
constexpr settings_err_t LEN = SETTINGS_ERR_LENGTH;
constexpr settings_err_t NF = SETTINGS_ERR_NOT_FOUND;
constexpr settings_err_t BAD = SETTINGS_ERR_BAD_VALUE;

// The first matching line wins, so A = 1 followed by A = 2 answers 1, and the search ends at the
// first table header. Keys match whole and by case. A value left blank is bad, but a blank before
// a comment, as in "A = # c", is empty text. Integers saturate up to 15 characters:
// 123456789012345 gives 2147483647, while the 16 digits of 1234567890123456 give a length error.
const case_t cases[] = {
    // lines and keys
    {"A = 1\n", 0, "A", RAW, OK, "1"},
    {"A=1", 0, "A", RAW, OK, "1"},
    {"  A \t=  x y \t\r\n", 0, "A", RAW, OK, "x y"},
    {"AB = 1\nA = 2\n", 0, "A", RAW, OK, "2"},
    {"A = 1\n", 0, "AB", RAW, NF, ""},
    {"a = 1\n", 0, "A", RAW, NF, ""},
    {"A\n= 1\n", 0, "A", RAW, NF, ""},
    {"A x = 1\nA = 2", 0, "A", RAW, OK, "2"},
    {"A = 1\nA = 2\n", 0, "A", RAW, OK, "1"},
    {"# A = 1\n\n\nA = 3\n", 0, "A", RAW, OK, "3"},
    {"A = 1\n[table]\nB = 2\n", 0, "B", RAW, NF, ""},
    {"A = 1\n[table]\nB = 2\n", 0, "A", RAW, OK, "1"},
    {"B = 2\n  [t]\n", 0, "B", RAW, OK, "2"},
    {"", 0, "A", RAW, NF, ""},
    // comments and empty values
    {"A = \"x # y\" # c\n", 0, "A", QUOTED, OK, "x # y"},
    {"A = abc # c\n", 0, "A", RAW, OK, "abc"},
    {"A = abc#c\n", 0, "A", RAW, OK, "abc"},
    {"A = \"x\" y\n", 0, "A", RAW, BAD, ""},
    {"A = \"x\"   \n", 0, "A", QUOTED, OK, "x"},
    {"A = \"x\"", 0, "A", QUOTED, OK, "x"},
    {"A =\nB = 1\n", 0, "A", RAW, BAD, ""},
    {"A =   ", 0, "A", RAW, BAD, ""},
    {"A = # c\n", 0, "A", RAW, OK, ""},
    {"A = \"\"\n", 0, "A", QUOTED, OK, ""},
    // quoted text and escapes
    {"A = \"\\u00e9\"", 0, "A", QUOTED, OK, "\xc3\xa9"},
    {"A = \"\\u20AC\\U0001F40D\"", 0, "A", QUOTED, OK, "\xe2\x82\xac\xf0\x9f\x90\x8d"},
    {"A = \"\\U0010FFFF\"", 0, "A", QUOTED, OK, "\xf4\x8f\xbf\xbf"},
    {"A = \"\\U00110000\"", 0, "A", RAW, UNI, ""},
    {"A = \"\\uD800\"", 0, "A", RAW, UNI, ""},
    {"A = \"\\uDFFF\"", 0, "A", RAW, UNI, ""},
    {"A = \"\\u00\"", 0, "A", RAW, BAD, ""},
    {"A = \"\\u00g0\"", 0, "A", RAW, BAD, ""},
    {"A = \"a\\tb\\\"c\\\\d\\q\\n\\r\\b\\f\\v\"", 0, "A", QUOTED, OK, "a\tb\"c\\dq\n\r\b\f\v"},
    {"A = \"abc", 0, "A", RAW, BAD, ""},
    {"A = \"ab\ncd\"\n", 0, "A", RAW, BAD, ""},
    {"A = \"ab\\", 0, "A", RAW, BAD, ""},
    {"A = \"ab\\\ncd\"", 0, "A", RAW, BAD, ""},
    // bytes that are not text spoil their own key only
    {"A = a\0b\nB = 2\n", 13, "A", RAW, BAD, ""},
    {"A = a\0b\nB = 2\n", 13, "B", RAW, OK, "2"},
    {"X\0 = 1\nB = 2\n", 13, "B", RAW, OK, "2"},
    {"A = \"a\0b\"\n", 10, "A", RAW, BAD, ""},
    {"A = \xff\nB = 2\n", 0, "A", RAW, BAD, ""},
    {"A = \xff\nB = 2\n", 0, "B", RAW, OK, "2"},
    {"A = \"\xc3\"\n", 0, "A", RAW, BAD, ""},
    {"A = \xc0\xaf\n", 0, "A", RAW, BAD, ""},
    {"A = \xed\xa0\x80\n", 0, "A", RAW, BAD, ""},
    {"A = \xf4\x90\x80\x80\n", 0, "A", RAW, BAD, ""},
    {"A = caf\xc3\xa9\n", 0, "A", RAW, OK, "caf\xc3\xa9"},
    // integers
    {"A = 42", 0, "A", INT, OK, "42"},
    {"A = -0x10", 0, "A", INT, OK, "-16"},
    {"A = 0X1f", 0, "A", INT, OK, "31"},
    {"A = 010", 0, "A", INT, OK, "8"},
    {"A = 0", 0, "A", INT, OK, "0"},
    {"A = +7 ", 0, "A", INT, OK, "7"},
    {"A = 123456789012345", 0, "A", INT, OK, "2147483647"},
    {"A = -99999999999", 0, "A", INT, OK, "-2147483648"},
    {"A = 2147483648", 0, "A", INT, OK, "2147483647"},
    {"A = 1234567890123456", 0, "A", INT, LEN, ""},
    {"A = 08", 0, "A", INT, BAD, ""},
    {"A = 0x", 0, "A", INT, BAD, ""},
    {"A = -", 0, "A", INT, BAD, ""},
    {"A = 1 2", 0, "A", INT, BAD, ""},
    {"A = 1.0", 0, "A", INT, BAD, ""},
    {"A = \"4096\"", 0, "A", INT, BAD, ""},
    // booleans
    {"A = true", 0, "A", BOOL, OK, "true"},
    {"A = false # no", 0, "A", BOOL, OK, "false"},
    {"A = True", 0, "A", BOOL, BAD, ""},
    {"A = \"true\"", 0, "A", BOOL, BAD, ""},
    // floats
    {"A = 1.5", 0, "A", FLOAT, OK, "1.5"},
    {"A = -2.5e3", 0, "A", FLOAT, OK, "-2500"},
    {"A = .5", 0, "A", FLOAT, OK, "0.5"},
    {"A = inf", 0, "A", FLOAT, OK, "inf"},
    {"A = -inf", 0, "A", FLOAT, OK, "-inf"},
    {"A = -nan", 0, "A", FLOAT, OK, "-nan"},
    {"A = Inf", 0, "A", FLOAT, BAD, ""},
    {"A = infinity", 0, "A", FLOAT, BAD, ""},
    {"A = --1", 0, "A", FLOAT, BAD, ""},
    {"A = 1.5x", 0, "A", FLOAT, BAD, ""},
    // quoted strings
    {"A = \"/fonts/x.bin\"", 0, "A", STR, OK, "/fonts/x.bin"},
    {"A = /fonts/x.bin", 0, "A", STR, BAD, ""},
    // typed objects for supervisor.get_setting
    {"A = true", 0, "A", OBJ, OK, "True"},
    {"A = 0x10", 0, "A", OBJ, OK, "16"},
    {"A = 010", 0, "A", OBJ, OK, "8"},
    {"A = 1.5", 0, "A", OBJ, OK, "1.5"},
    {"A = -inf", 0, "A", OBJ, OK, "-inf"},
    {"A = hello", 0, "A", OBJ, BAD, ""},
    {"A = \"true\"", 0, "A", OBJ, OK, "'true'"},
    {"A = \"caf\\u00e9\"", 0, "A", OBJ, OK, "'caf\xc3\xa9'"},
    {"A = 12345678901234567", 0, "A", OBJ, OK, "1.234568e+16"},
    {"A = \"\\U00110000\"", 0, "A", OBJ, UNI, ""},
    {"B = 1", 0, "A", OBJ, NF, ""},
};

// Infinities and NaN are spelled out here, so their text does not depend on how the C library
// prints them.
std::string float_text(vl_float_t f) {
    if (std::isnan(f)) {
        // A NaN compares false with everything, so its sign has to be read from the sign bit.
        return std::signbit(f) ? "-nan" : "nan";
    }
    if (std::isinf(f)) {
        return f < 0 ? "-inf" : "inf";
    }
    char buf[32];
    // %g drops trailing zeros and a needless exponent, so -2.5e3 becomes -2500 and .5 becomes 0.5,
    // as the table expects.
    snprintf(buf, sizeof(buf), "%g", double(f));
    return buf;
}

// The value is meaningful when err is OK; after an error it holds whatever the getter left or the
// variable's initial value.
struct answer_t {
    settings_err_t err;
    std::string value;
};

// Calls the reader that belongs to the getter and turns its answer into text for comparison with
// case_t::expect.
answer_t ask(const char *key, getter_t getter) {
    answer_t a{OK, ""};
    switch (getter) {
        case RAW:
        case QUOTED: {
            vstr_t v;
            // Four bytes of initial room means that a longer answer, such as the five bytes of
            // caf\xc3\xa9, makes the buffer grow.
            vstr_init(&v, 4);
            bool quoted = false;
            a.err = settings_get_vstr(key, &v, &quoted);
            // Copied by length, and before vstr_clear gives the storage back.
            a.value.assign(v.buf, v.len);
            vstr_clear(&v);
            // A wrong quoted flag is folded into the value, so it shows up in the ordinary text
            // comparison. A RAW row expecting "1" would see "1 (quoted)" if the flag were set.
            if (a.err == OK && getter == QUOTED && !quoted) {
                a.value += " (not quoted)";
            }
            if (a.err == OK && getter == RAW && quoted) {
                a.value += " (quoted)";
            }
            break;
        }
        case INT: {
            int32_t i = 0;
            a.err = settings_get_int_quiet(key, &i);
            a.value = std::to_string(i);
            break;
        }
        case BOOL: {
            bool b = false;
            a.err = settings_get_bool(key, &b);
            a.value = b ? "true" : "false";
            break;
        }
        case FLOAT: {
            vl_float_t f = 0;
            a.err = settings_get_float(key, &f);
            a.value = float_text(f);
            break;
        }
        case STR: {
            char buf[128];
            // This reader prints a report when it fails. The capture keeps the reports of the
            // error rows out of the test log.
            testing::internal::CaptureStdout();
            a.err = settings_get_str(key, buf, sizeof(buf));
            testing::internal::GetCapturedStdout();
            a.value = buf;
            break;
        }
        case OBJ: {
            vl_obj_t o = OBJ_NULL_HANDLE;
            a.err = settings_get_obj(key, &o);
            // The object is looked at after success alone, since o is still the null handle if
            // nothing was stored.
            if (a.err == OK) {
                // The repr keeps types apart: the bare word true gives True, while the quoted one
                // gives 'true' with its quotes.
                a.value = vmtest::repr(o);
            }
            break;
        }
    }
    return a;
}

class Settings : public vmtest::VmTest {
protected:
    void TearDown() override {
        // A null text sends the reader back to the file on the drive, so the text of one test does
        // not leak into the next.
        settings_use_text(nullptr, 0);
        VmTest::TearDown();
    }
    // A len of 0 means strlen, so a text with a NUL inside must state its length. For "A = a\0b"
    // strlen would stop after five bytes and A would read as a valid "a" instead of a bad value.
    void use(const char *text, size_t len = 0) { settings_use_text(text, len ? len : strlen(text)); }
};

TEST_F(Settings, EveryGetterOnTheTableOfTexts) {
    for (const case_t &c : cases) {
        use(c.text, c.text_len);
        answer_t a = ask(c.key, c.getter);
        // Names the row in a failure message. The text is built with its full length so that bytes
        // after a NUL are shown too.
        SCOPED_TRACE(testing::Message() << "text \"" << std::string(c.text, c.text_len ? c.text_len : strlen(c.text))
                                        << "\" key " << c.key << " getter " << int(c.getter));
        EXPECT_EQ(a.err, c.err);
        // Error rows leave expect empty, so the value is compared when both sides report success.
        if (c.err == OK && a.err == OK) {
            EXPECT_EQ(a.value, c.expect);
        }
    }
}

TEST_F(Settings, FixedBufferNeverCutsNorOverflows) {
    use("A = abcd\nB = \"\\u00e9\"\n");
    struct {
        const char *key;
        size_t size;
        settings_err_t err;
        const char *expect;
    } rows[] = {
        {"A", 5, OK, "abcd"},
        {"A", 4, LEN, ""},
        {"A", 1, LEN, ""},
        {"A", 0, LEN, nullptr},
        {"B", 3, OK, "\xc3\xa9"},
        {"B", 2, LEN, ""},
    };
    for (const auto &row : rows) {
        char buf[16];
        // The filler makes a write past the stated size visible, since the array is larger than
        // the sizes tried.
        memset(buf, 'Z', sizeof(buf));
        bool quoted;
        // A value that doesn't fit gives a length error and an empty string, not a shortened value
        // that could pass for a real one.
        EXPECT_EQ(settings_get_buf_terminated(row.key, buf, row.size, &quoted), row.err) << row.key << row.size;
        if (row.expect != nullptr) {
            EXPECT_STREQ(buf, row.expect);
        }
        for (size_t i = row.size; i < sizeof(buf); i++) {
            ASSERT_EQ(buf[i], 'Z') << "written beyond a buffer of " << row.size;
        }
    }
}

TEST_F(Settings, ReportsForBadValuesOnly) {
    // A quoted number is a format error to the integer reader, and 16 digits exceed its length
    // limit, which is reported as an internal error. A missing key is normal and prints nothing,
    // as the row with X shows.
    struct {
        const char *text;
        const char *report;
    } rows[] = {
        {"K = \"4096\"", "An error occurred while retrieving 'K':\r\nInvalid format\n"},
        {"K = 1234567890123456", "An error occurred while retrieving 'K':\r\nInternal error\n"},
        {"K = \"\\U00110000\"", "An error occurred while retrieving 'K':\r\nInvalid unicode escape\n"},
        {"K = 12", ""},
        {"X = 12", ""},
    };
    for (const auto &row : rows) {
        use(row.text);
        // 77 appears in none of the texts, so finding it afterwards proves that the reader left
        // the variable alone.
        int32_t v = 77;
        testing::internal::CaptureStdout();
        // The return value is not looked at here; the table test covers the codes, and this one
        // checks the output and the variable.
        settings_get_int("K", &v);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.report) << row.text;
        EXPECT_EQ(v, strcmp(row.text, "K = 12") == 0 ? 12 : 77) << "the caller's default stays on error";
    }
    // An unquoted word is no string for settings_get_str, and it is neither a boolean nor a typed
    // object for the two readers further down.
    use("K = bare");
    char buf[32];
    testing::internal::CaptureStdout();
    EXPECT_EQ(settings_get_str("K", buf, sizeof(buf)), BAD);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "An error occurred while retrieving 'K':\r\nInvalid format\n");
    // the quiet readers print nothing
    testing::internal::CaptureStdout();
    bool b;
    vl_obj_t o;
    // Both calls fail on the bare word, and b and o are not read afterwards. The captured output
    // is what matters.
    settings_get_bool("K", &b);
    settings_get_obj("K", &o);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Settings, VmSizesFromTheFirmwareKeys) {
    // The first row gives the defaults, 8192 and 2048. A quoted number, one that is too long,
    // zero, a negative size and a key behind a table header all fall back to them. Hex is
    // accepted, so 0x1000 gives 4096.
    struct {
        const char *text;
        size_t heap, pystack;
    } rows[] = {
        {"", 8192, 2048},
        {"TALLOW_HEAP_START_SIZE = 65536\nTALLOW_PYSTACK_SIZE = 0x1000\n", 65536, 4096},
        {"TALLOW_HEAP_START_SIZE = \"65536\"\n", 8192, 2048},
        {"TALLOW_HEAP_START_SIZE = 1234567890123456\n", 8192, 2048},
        {"TALLOW_HEAP_START_SIZE = 0\nTALLOW_PYSTACK_SIZE = -4\n", 8192, 2048},
        {"[x]\nTALLOW_HEAP_START_SIZE = 65536\n", 8192, 2048},
    };
    for (const auto &row : rows) {
        use(row.text);
        // Starting from 0 shows that the function stores the defaults itself and does not rely on
        // the caller's values.
        size_t heap = 0, pystack = 0;
        // Swallows whatever is printed about the malformed rows.
        testing::internal::CaptureStdout();
        supervisor_get_vm_sizes(&heap, &pystack);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(heap, row.heap) << row.text;
        EXPECT_EQ(pystack, row.pystack) << row.text;
    }
}

// The file on the drive, read through the FAT library.
TEST_F(Settings, TheFileOnTheDrive) {
    // Drops any in-memory text so that the getters go to the drive.
    settings_use_text(nullptr, 0);
    // The flash layer is shut down while the simulated device is opened, then started again on it.
    // The filesystem further down needs it running.
    supervisor_flash_deinit();
    ASSERT_EQ(sim_flash_open(nullptr), 0);
    supervisor_flash_init();
    vstr_t v;
    vstr_init(&v, 8);
    // Nothing is mounted yet, and the answer is an open error, distinct from the not-found code
    // for a key missing in a readable file.
    EXPECT_EQ(settings_get_raw_vstr("A", &v), SETTINGS_ERR_OPEN) << "no drive";

    ASSERT_TRUE(filesystem_init(true, false));
    fat_volume_t *fs = &filesystem_tallow()->fatfs;
    fat_file_t f;
    const char text[] = "# settings\nNAME = \"caf\\u00e9\"\nN = 0x20\n[t]\nM = 1\n";
    uint32_t done;
    ASSERT_EQ(fat_open(fs, &f, "/settings.toml", FAT_WRITE | FAT_CREATE_ALWAYS), FR_OK);
    // sizeof counts the literal's terminating NUL, which must not end up in the file.
    ASSERT_EQ(fat_write(&f, text, sizeof(text) - 1, &done), FR_OK);
    // Closing flushes the data and the directory entry, so the file has to be closed before the
    // getters open it by name.
    ASSERT_EQ(fat_close(&f), FR_OK);

    EXPECT_EQ(settings_get_raw_vstr("NAME", &v), OK);
    EXPECT_EQ(std::string(v.buf, v.len), "caf\xc3\xa9");
    int32_t n = 0;
    EXPECT_EQ(settings_get_int("N", &n), OK);
    EXPECT_EQ(n, 32);
    // M stands below the [t] header, so it isn't found although the file contains it.
    EXPECT_EQ(settings_get_int("M", &n), NF);

    ASSERT_EQ(fat_unlink(fs, "/settings.toml"), FR_OK);
    // N was readable a moment ago. With the file deleted the code is the open error again, so no
    // earlier contents are answered from memory.
    EXPECT_EQ(settings_get_int("N", &n), SETTINGS_ERR_OPEN) << "no file";
    vstr_clear(&v);
    // The cache is released while the flash layer is still up, then the layer is shut down.
    supervisor_flash_release_cache();
    supervisor_flash_deinit();
}

}  // namespace
