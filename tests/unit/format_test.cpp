// Text formatting: the % operator, str.format and vl_print_vl_int; integer
// cases against the host Python (format_cases.inc), the edge cases and
// every error of the two languages.
#include "fmt_test_util.h"
#include "py/format.h"
#include "py/map.h"

using namespace fmttest;

// Checks the two text formatting languages, the % operator and str.format, and the integer printer
// beneath such output. Most tests walk a table of pattern, arguments and expected text. Patterns
// that succeed go through pct or fmt, which turn the result into a std::string; failing ones run
// in a lambda under raised_text, which gives the exception as text. Since str_of drops the
// object's type, tests with bytes patterns check the type separately. A pattern that raises leaves
// by a jump, so the helpers take plain C strings.
class FormatTest : public VmTest {};

namespace {

// A tuple on the right supplies one argument per conversion; another value, a dict included, can
// serve as the single argument.
std::string pct(const char *pattern, vl_obj_t rhs) {
    return str_of(vl_str_modulo_format(S(pattern), rhs));
}

// pattern.format(args...), with optional keyword arguments.
std::string fmt(const char *pattern, std::initializer_list<vl_obj_t> args = {},
                std::initializer_list<kw_t> kws = {}) {
    // Slot 0 holds the pattern, as the method's self, so there is room for seven arguments.
    // Nothing checks the count, so a longer list needs a larger array.
    vl_obj_t a[8];
    size_t n = 0;
    a[n++] = S(pattern);
    for (vl_obj_t x : args) {
        a[n++] = x;
    }
    vl_map_t kw_map;
    vl_map_init(&kw_map, kws.size());
    for (const kw_t &k : kws) {
        // The lookup adds the key if it is new and returns its slot, which is then filled in. The
        // map is sized beforehand for the given number of keywords.
        vl_map_lookup(&kw_map, VL_OBJ_NEW_QSTR(k.key), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = k.value;
    }
    // The count includes the pattern. Without keywords a null map is passed, as for a plain call.
    // The std::string is made after formatting has returned, so a raise inside the formatter does
    // not jump over it.
    return str_of(vl_obj_str_format(n, a, kws.size() ? &kw_map : nullptr));
}

// The value is decimal text because the cases may be larger than a C integer type can hold; big
// turns it into an int object.
struct int_case_t {
    const char *pattern;
    const char *value;
    const char *expected;
    // Selects the language: true for the % operator, false for str.format.
    bool percent;
};
const int_case_t int_cases[] = {
#include "format_cases.inc"
};

}  // namespace

TEST_F(FormatTest, IntegersMatchTheHostPython) {
    for (const auto &c : int_cases) {
        vl_obj_t v = big(c.value);
        // Each row is written for one of the two languages, so the pattern is never tried with the
        // other.
        std::string got = c.percent ? pct(c.pattern, v) : fmt(c.pattern, {v});
        EXPECT_EQ(got, c.expected) << c.pattern << " with " << c.value;
    }
}

TEST_F(FormatTest, PercentOperator) {
    vl_obj_t one = vl_obj_new_dict(1);
    vl_obj_dict_store(one, VL_OBJ_NEW_QSTR(VL_QSTR_a), I(1));
    // Precision cuts the text before width pads it: %5.1s turns xyz into x and then adds four
    // spaces. With %r the cut applies to the quoted form, so abc at precision 2 leaves a quote and
    // one letter. A star takes its number from the arguments ahead of the value: 4 and 7 give a 7
    // in width 4, then 1 and 0.5 give 0.5 with one decimal.
    struct {
        const char *pattern;
        vl_obj_t rhs;
        const char *expected;
    } cases[] = {
        {"%(a)s", one, "1"},
        {"%5.1s|", S("xyz"), "    x|"},
        {"%-4s|", S("ab"), "ab  |"},
        {"%x", I(255), "ff"},
        {"%#o", I(8), "0o10"},
        {"%d", vl_obj_new_float(3.7f), "3"},
        {"%d", vl_const_true, "1"},
        {"%s and %d", tup({S("x"), I(2)}), "x and 2"},
        {"%r", S("a"), "'a'"},
        {"%.2r", S("abc"), "'a"},
        {"%c", I(65), "A"},
        {"%3c", S("z"), "  z"},
        {"%c", I(0xE9), "\xc3\xa9"},   // text stays UTF-8
        {"100%%", vl_const_empty_tuple(), "100%"},
        {"%s", one, "{'a': 1}"},        // a dict is also the single argument
        {"%.1f|%5.2f", tup({vl_obj_new_float(2.5f), vl_obj_new_float(-1.5f)}),
         "2.5|-1.50"},
        {"%*d|%.*f", tup({I(4), I(7), I(1), vl_obj_new_float(0.5f)}), "   7|0.5"},
        {"%e", vl_obj_new_float(1.5f), "1.500000e+00"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(pct(c.pattern, c.rhs), c.expected) << c.pattern;
    }
    // a bytes pattern gives bytes, and %s of bytes is their raw text there
    vl_obj_t r = vl_str_modulo_format(B("<%s|%s>"), tup({B("ab"), S("c")}));
    // The text alone would look the same for a str result, so the type has to be checked as well.
    EXPECT_TRUE(vl_obj_is_type(r, &vl_type_bytes));
    EXPECT_EQ(str_of(r), "<ab|c>");
    // In a bytes pattern %c writes the number as one raw byte; the str pattern in the table above
    // gives the two UTF-8 bytes of the same character.
    EXPECT_EQ(str_of(vl_str_modulo_format(B("%c"), I(0xE9))), "\xe9");
}

TEST_F(FormatTest, PercentErrors) {
    vl_obj_t one = vl_obj_new_dict(1);
    vl_obj_dict_store(one, VL_OBJ_NEW_QSTR(VL_QSTR_a), I(1));
    // A star uses up an argument, so %*d with a lone 1 spends it on the width and has none left to
    // print. A dict serves named keys, and a plain %s after a named one finds no argument. The
    // index in the unsupported character error counts from 0 and points at the character after the
    // percent sign: 3 in ab%y.
    struct {
        const char *pattern;
        vl_obj_t rhs;
        const char *error;
    } cases[] = {
        {"%s %s", tup({S("a")}), "TypeError: format string needs more arguments"},
        {"%s", tup({S("a"), S("b")}),
         "TypeError: format string didn't convert all arguments"},
        {"%", I(1), "ValueError: incomplete format"},
        {"%-5", I(1), "ValueError: incomplete format"},
        {"%5.", I(1), "ValueError: incomplete format"},
        {"%(a)s", I(1), "TypeError: format needs a dict"},
        {"%(ab", one, "ValueError: incomplete format key"},
        {"%(b)s", one, "KeyError: b"},
        {"%(a)s %s", one, "TypeError: format string needs more arguments"},
        {"%*d", I(1), "TypeError: format string needs more arguments"},
        {"%c", S("ab"), "TypeError: %c needs int or char"},
        {"%c", vl_obj_new_float(1.0f), "TypeError: %c needs int or char"},
        {"ab%y", I(1), "ValueError: unsupported format character 'y' (0x79) at index 3"},
        {"%d", S("x"), "TypeError: can't convert str to int"},
        {"%c", B("\xe9"), "UnicodeError: "},   // one byte of a bytes value is no text
    };
    for (auto &c : cases) {
        // Calls the formatter directly and drops its result, as the raised text is all that
        // matters here.
        EXPECT_EQ(raised_text([&] { vl_str_modulo_format(S(c.pattern), c.rhs); }), c.error) << c.pattern;
    }
}

TEST_F(FormatTest, FormatMethod) {
    // Nested fields are numbered in the order they open: in {:{}} the outer field takes a and the
    // inner one takes 3 as the width. A conversion runs before padding, so {!r:>5} pads the three
    // characters of the quoted a with two spaces. Zero padding goes between sign and digits and
    // the width counts both, so -1.5 with 08.2f gives the eight characters -0001.50.
    struct {
        const char *pattern;
        // The array behind each list lives as long as the table, so the loop below can still read
        // the arguments.
        std::initializer_list<vl_obj_t> args;
        const char *expected;
    } cases[] = {
        {"{:>5}", {S("ab")}, "   ab"},
        {"{:05}", {I(-3)}, "-0003"},
        {"{:,}", {I(1234567)}, "1,234,567"},
        {"{:#x}", {I(255)}, "0xff"},
        {"{:^6}", {S("ab")}, "  ab  "},
        {"{}", {vl_const_true}, "True"},
        {"{:d}", {vl_const_true}, "1"},
        {"{:{}}", {S("a"), I(3)}, "a  "},
        {"{{}}{}", {I(1)}, "{}1"},
        {"{1}{0}{1}", {S("a"), S("b")}, "bab"},
        {"{!r}", {S("a")}, "'a'"},
        {"{!r:>5}", {S("a")}, "  'a'"},
        {"{!s}", {I(5)}, "5"},
        {"{:.2}", {S("xyz")}, "xy"},
        {"{:*<4}", {S("x")}, "x***"},
        {"{:c}", {I(97)}, "a"},
        {"{:5.3d}", {I(42)}, "   42"},   // a precision is ignored for integers
        {"{:.1f}", {vl_obj_new_float(2.5f)}, "2.5"},
        {"{:.0%}", {vl_obj_new_float(0.5f)}, "50%"},
        {"{:e}", {I(3)}, "3.000000e+00"},
        {"{:+.1f}", {vl_obj_new_float(1.0f)}, "+1.0"},
        {"{:08.2f}", {vl_obj_new_float(-1.5f)}, "-0001.50"},
        {"{:}", {S("e")}, "e"},   // an empty specifier is none
        {"{:s}|{:>3s}", {B("ab"), B("c")}, "ab|  c"},   // bytes give their bytes
        {"a}}b{{", {}, "a}b{"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(fmt(c.pattern, c.args), c.expected) << c.pattern;
    }
    EXPECT_EQ(fmt("{x}-{step:>3}", {}, {{VL_QSTR_x, I(1)}, {VL_QSTR_step, S("z")}}), "1-  z");
    // bytes.format gives bytes
    vl_obj_t a[] = {B("<{}>"), I(7)};
    // The count 2 is the pattern plus one argument; the result takes its type from the pattern,
    // not from the int.
    vl_obj_t r = vl_obj_str_format(2, a, nullptr);
    EXPECT_TRUE(vl_obj_is_type(r, &vl_type_bytes));
    EXPECT_EQ(str_of(r), "<7>");
}

TEST_F(FormatTest, FormatMethodErrors) {
    // Automatic and numbered fields can't be mixed in either order, and each order has its own
    // message. In the last row the inner field yields the fill character, so the bad byte has to
    // be caught there and not just in the printed value.
    struct {
        const char *pattern;
        std::initializer_list<vl_obj_t> args;
        const char *error;
    } cases[] = {
        {"{:s}", {I(1)}, "ValueError: unknown format code 's' for object of type 'int'"},
        {"{:d}", {S("a")}, "ValueError: unknown format code 'd' for object of type 'str'"},
        {"{:x}", {vl_obj_new_float(1.0f)}, "ValueError: unknown format code 'x' for object of type 'float'"},
        {"{0}{}", {I(1), I(2)},
         "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"{}{1}", {I(1), I(2)},
         "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"{}{}", {I(1)}, "IndexError: tuple index out of range"},
        {"{5}", {I(1)}, "IndexError: tuple index out of range"},
        {"{a.b}", {}, "KeyError: a"},
        {"{0.b}", {I(1)}, "NotImplementedError: attributes not supported"},
        {"{0[1]}", {I(1)}, "NotImplementedError: attributes not supported"},
        {"}", {}, "ValueError: unmatched '}' in format"},
        {"{", {}, "ValueError: unmatched '{' in format"},
        {"{0", {I(1)}, "ValueError: unmatched '{' in format"},
        {"{:5", {I(1)}, "ValueError: unmatched '{' in format"},
        {"{!x}", {I(1)}, "ValueError: bad conversion specifier"},
        {"{!", {I(1)}, "ValueError: bad conversion specifier"},
        {"{!r", {I(1)}, "ValueError: unmatched '{' in format"},
        {"{!rx}", {I(1)}, "ValueError: expected ':' after format specifier"},
        {"{:5q}", {I(1)}, "ValueError: invalid format specifier"},
        {"{:+s}", {S("a")}, "ValueError: sign not allowed in string format specifier"},
        {"{:+c}", {I(65)}, "ValueError: sign not allowed with integer format specifier 'c'"},
        {"{:=5}", {S("a")}, "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:5}", {vl_const_none}, "TypeError: can't convert 'NoneType' object to str implicitly"},
        // text made from bytes must still be UTF-8, also as a fill
        {"{:s}", {B("\xff")}, "UnicodeError: "},
        {"{:{:s}>3}", {S("a"), B("\xff")}, "UnicodeError: "},
    };
    for (auto &c : cases) {
        EXPECT_EQ(raised_text([&] { fmt(c.pattern, c.args); }), c.error) << c.pattern;
    }
    // The name is looked up before the attribute part is refused. With a supplied the error is
    // about the attribute, whereas the table's row without it ends in a KeyError.
    EXPECT_EQ(raised_text([&] { fmt("{a.b}", {}, {{VL_QSTR_a, I(1)}}); }),
              "NotImplementedError: attributes not supported");
}

TEST_F(FormatTest, PrintIntDirectly) {
    vmtest::capture_t c;
    // a number longer than the 16-byte stack buffer, grouped and padded
    EXPECT_EQ(vl_print_vl_int(&c.print, big("-123456789012345678901234567890"), 10, 'a', PRINT_FLAG_SEP(','), ' ', 0, 0),
              40);
    // The 30 digits form ten groups with nine commas between them; with the minus sign that makes
    // the 40 characters returned above.
    EXPECT_EQ(c.str(), "-123,456,789,012,345,678,901,234,567,890");
    vmtest::capture_t d;
    // 255 is 377 in octal, and the capital 'A' also makes the prefix letter a capital. The five
    // characters of 0O377 are then padded with two spaces to width 7.
    vl_print_vl_int(&d.print, I(255), 8, 'A', PRINT_FLAG_PREFIX | PRINT_FLAG_OCTAL_LETTER, ' ', 7, 0);
    EXPECT_EQ(d.str(), "  0O377");
    EXPECT_EQ(raised_text([&] { vmtest::capture_t e; vl_print_vl_int(&e.print, vl_const_none, 10, 'a', 0, ' ', 0, 0); }),
              "TypeError: can't convert NoneType to int");
}
