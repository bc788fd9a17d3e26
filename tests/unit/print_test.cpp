// Formatted output, padding and the growable byte buffer.
#include "vm_fixture.h"

using namespace vmtest;

// Prints into a capture object and compares the collected bytes with literals. The helper formats
// one call into a fresh capture and checks that the returned count equals the number of bytes
// collected, so its callers test both at once. Padding and most float cases call the lower-level
// print functions directly, because they pass flags, a fill character and a width. The buffer
// cases follow one growable byte string through growth, insertion, cutting and release, then a
// fixed one that must raise, and finally a printer that writes into such a string.
template <typename... A> static std::string fmt(const char *f, A... args) {
    capture_t c;
    int n = vl_printf(&c.print, f, args...);
    EXPECT_EQ(size_t(n), c.len) << f;
    return c.str();
}

class PrintTest : public VmTest {};

TEST_F(PrintTest, Directives) {
    EXPECT_EQ(fmt("%5d|", -42), "  -42|");
    // The sign counts toward the width and goes before the zeros: five columns hold the minus and
    // 0042.
    EXPECT_EQ(fmt("%05d|", -42), "-0042|");
    EXPECT_EQ(fmt("%05d|", 42), "00042|");
    EXPECT_EQ(fmt("%+d %+d % d", 5, -5, 5), "+5 -5  5");
    EXPECT_EQ(fmt("%-4s|", "ab"), "ab  |");
    EXPECT_EQ(fmt("%.2s|", "abcdef"), "ab|");
    EXPECT_EQ(fmt("%.*s|", 3, "abcdef"), "abc|");
    EXPECT_EQ(fmt("%.*s|", -1, "abcdef"), "|");  // negative precision counts as 0
    EXPECT_EQ(fmt("%b %b", 1, 0), "true false");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("%y"), "y");
    // 4000000000 does not fit a signed 32-bit int, so a signed conversion would show up as a
    // negative number.
    EXPECT_EQ(fmt("%u %x %X", 4000000000u, 0xBEEFu, 0xBEEFu), "4000000000 beef BEEF");
    EXPECT_EQ(fmt("%p", reinterpret_cast<void *>(0x1234)), "0x1234");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("%lu", 7ul), "7");
    EXPECT_EQ(fmt("%q|%.3q|%6q|", qstr(VL_QSTR_append), qstr(VL_QSTR_append), qstr(VL_QSTR_abs)),
              "append|app|   abs|");
    // Written as a subtraction because 2147483648 is not an int literal. The magnitude of this
    // value has no positive int, so plain negation would overflow.
    EXPECT_EQ(fmt("%d", -2147483647 - 1), "-2147483648");
    EXPECT_EQ(fmt("abc%"), "abc");  // a NUL after % ends the output
}

TEST_F(PrintTest, CompressedDirective) {
    vl_rom_error_text_t msg = VL_ERROR_TEXT("maximum recursion depth exceeded");
    EXPECT_EQ(fmt("[%S]", msg), "[maximum recursion depth exceeded]");
    EXPECT_EQ(fmt("[%.5S]", msg), "[maxim]");
    // The text has 32 characters, so a width of 36 adds four spaces.
    EXPECT_EQ(fmt("[%36S]", msg), "[    maximum recursion depth exceeded]");
}

TEST_F(PrintTest, Padding) {
    capture_t c;
    // Five columns are left over; with an odd number the extra one goes to the right, giving two
    // before and three after.
    EXPECT_EQ(vl_print_strn(&c.print, "ab", 2, PRINT_FLAG_CENTER, ' ', 7), 7);
    EXPECT_EQ(c.str(), "  ab   ");

    // Zero padding continues the digit groups, four digits for '_' and three for ','. The width
    // includes separators: "1" at width 7 gives six digits and one '_'.
    struct {
        const char *digits;
        char sep;
        int width;
        const char *out;
    } grouped[] = {
        {"1", '_', 7, "00_0001"},
        {"1", ',', 6, "00,001"},
        {"1", '_', 10, "0_0000_0001"},   // a width that would start with a separator grows by one
        {"1", ',', 8, "0,000,001"},
        {"12", ',', 2, "12"},
    };
    for (auto &g : grouped) {
        capture_t d;
        vl_print_strn(&d.print, g.digits, strlen(g.digits), PRINT_FLAG_SEP(g.sep), '0', g.width);
        EXPECT_EQ(d.str(), g.out) << g.width;
    }

    capture_t e;
    EXPECT_EQ(vl_print_strn(&e.print, "x", 1, 0, '*', 40), 40);
    EXPECT_EQ(e.str(), std::string(39, '*') + "x");
}

TEST_F(PrintTest, Floats) {
    EXPECT_EQ(fmt("%.3f", 1.5), "1.500");
    capture_t c;
    // 'g' alone would drop the fraction of 2.0; the flag keeps the result recognizable as a float.
    vl_print_float(&c.print, 2.0f, 'g', PRINT_FLAG_FORCE_POINT, ' ', 0, 6);
    EXPECT_EQ(c.str(), "2.0");
    capture_t d;
    vl_print_float(&d.print, -1.5f, 'f', PRINT_FLAG_ZERO_AFTER_SIGN, '0', 8, 2);
    EXPECT_EQ(d.str(), "-0001.50");
}

TEST_F(PrintTest, VstrGrowth) {
    vstr_t v;
    vstr_init(&v, 8);
    vstr_add_strn(&v, "hello", 5);
    vstr_ensure_extra(&v, 10);
    EXPECT_EQ(v.alloc, 31u);   // the 15 needed and at least 16 (or the old size) more
    vstr_add_char(&v, 0x20AC);  // euro sign, three bytes
    vstr_add_char(&v, 0x1F600);
    // Length counts bytes: five for hello, three for the euro sign, four for U+1F600.
    EXPECT_EQ(v.len, 12u);
    EXPECT_EQ(std::string(v.buf, 8), "hello\xE2\x82\xAC");
    vstr_ins_byte(&v, 0, '>');
    vstr_ins_byte(&v, 100, '<');   // past the end: appends
    EXPECT_EQ(v.buf[0], '>');
    EXPECT_EQ(v.buf[v.len - 1], '<');
    vstr_cut_out_bytes(&v, 1, 5);
    EXPECT_EQ(std::string(v.buf, 4), ">\xE2\x82\xAC");
    vstr_cut_out_bytes(&v, 50, 1);  // nothing
    vstr_cut_tail_bytes(&v, 100);
    EXPECT_EQ(v.len, 0u);
    vstr_add_str(&v, "abc");
    EXPECT_STREQ(vstr_null_terminated_str(&v), "abc");
    vstr_clear(&v);
    EXPECT_EQ(v.buf, nullptr);

    vstr_t *p = vstr_new(4);
    vstr_printf(p, "%d-%s", 12, "x");
    EXPECT_EQ(std::string(p->buf, p->len), "12-x");
    vstr_free(p);
    vstr_free(nullptr);

    vstr_t exact;
    vstr_init(&exact, 4);
    // Marks all four bytes as used, so the terminator needs a fifth.
    exact.len = 4;
    vstr_null_terminated_str(&exact);
    EXPECT_EQ(exact.alloc, 5u);   // grows by exactly one byte when full
    vstr_clear(&exact);
}

// Runs under catch_raise. The buffer belongs to this stack frame and cannot be reallocated, so the
// fifth byte has to raise.
static void grow_fixed(void *) {
    char buf[4];
    vstr_t v;
    vstr_init_fixed_buf(&v, sizeof(buf), buf);
    vstr_add_strn(&v, "12345", 5);
}

TEST_F(PrintTest, FixedVstrRaisesWhenFull) {
    vl_obj_t exc = catch_raise(grow_fixed, nullptr);
    ASSERT_TRUE(exc_is(exc, &vl_type_RuntimeError));
    EXPECT_EQ(exc_text(exc), "RuntimeError: ");
}

TEST_F(PrintTest, VstrPrinterCollectsOutput) {
    vstr_t v;
    vl_print_t print;
    vstr_init_print(&v, 16, &print);
    vl_obj_t items[] = {VL_OBJ_NEW_SMALL_INT(1), VL_OBJ_NEW_QSTR(VL_QSTR_abs), vl_const_none};
    vl_obj_print_helper(&print, vl_obj_new_tuple(3, items), PRINT_REPR);
    EXPECT_EQ(std::string(v.buf, v.len), "(1, 'abs', None)");
    vstr_clear(&v);
}
