// str and bytes: construction and interning, UTF-8 indexing and slicing,
// repr and JSON quoting, operators, and a table of method cases with their
// errors (expectations checked against the host Python where it agrees).
#include <string>
#include <vector>

#include "py/objstr.h"
#include "seq_test_util.h"

using namespace seqtest;

class StrTest : public VmTest {};


// Values written compactly: "s:text" str, "b:text" bytes, "i:12" int, "n"
// None, "t:a|b" a tuple of str.
static vl_obj_t V(const std::string &desc) {
    // None has no prefix and must be handled first: substr(2) on a one-character string would
    // throw.
    if (desc == "n") {
        return vl_const_none;
    }
    // Two characters are cut off, whatever follows. "s:" gives an empty text and "s::" the text
    // ":", which the hex cases use as a separator.
    std::string body = desc.substr(2);
    switch (desc[0]) {
        case 's':
            return S(body);
        case 'b':
            return B(body);
        case 'i':
            return I(vl_int_t(std::stol(body)));
        case 't': {
            // Room for eight parts, which is the limit for a "t:" value.
            vl_obj_t items[8];
            size_t n = 0;
            size_t pos = 0;
            for (;;) {
                size_t bar = body.find('|', pos);
                // Takes the text up to the next bar, or the rest if there is none. For "a|b" the
                // bar is at 1, giving "a", then pos becomes 2 and the rest is "b". An empty body
                // gives a tuple with one empty str.
                items[n++] = S(body.substr(pos, bar == std::string::npos ? std::string::npos : bar - pos));
                if (bar == std::string::npos) {
                    break;
                }
                pos = bar + 1;
            }
            return vl_obj_new_tuple(n, items);
        }
    }
    // Marks the test as failed without ending it, so a value still has to be returned.
    ADD_FAILURE() << "bad value desc " << desc;
    return vl_const_none;
}

// repr of what recv.method(args) returns, or "Type: message".
static std::string outcome(const std::string &recv, qstr method, const std::vector<std::string> &args) {
    std::string result;
    // The receiver and arguments are built inside the lambda too, so an error raised while making
    // them is reported like one from the method.
    std::string err = raised_text([&] {
        vl_obj_t a[8];
        // Fills the first two slots with the method and its self, so the arguments start at index
        // 2 and at most six fit.
        vl_load_method(V(recv), method, a);
        size_t n = 2;
        for (const std::string &s : args) {
            a[n++] = V(s);
        }
        // The count passed leaves out the method and self.
        result = repr(vl_call_method_n_kw(args.size(), 0, a));
    });
    // An exception without a message still gives "Type: ", so an empty err reliably means that
    // nothing was raised.
    return err.empty() ? result : err;
}

TEST_F(StrTest, TextAlreadyInternedComesBackAsTheHandle) {
    // The word is interned already as the name of a method, so S finds it and returns the handle
    // instead of making a str object.
    vl_obj_t s = S("split");
    EXPECT_TRUE(vl_obj_is_qstr(s));
    vl_obj_t t = S("no such name 123");
    EXPECT_TRUE(vl_obj_is_type(t, &vl_type_str));
    EXPECT_TRUE(vl_obj_equal(t, S("no such name 123")));
    vl_obj_t u = S("other name 123");
    // An interned text and a str object with the same characters must hash alike, or a dict filled
    // with one could not be searched with the other. 14 is the byte length of the text.
    EXPECT_EQ(vl_obj_hash(u), vl_obj_hash(vl_obj_new_str_via_qstr("other name 123", 14)));
    // a buffer whose text is interned gives the handle, and its storage up
    vstr_t vstr;
    vstr_init(&vstr, 8);
    vstr_add_str(&vstr, "join");
    EXPECT_EQ(vl_obj_new_str_from_vstr(&vstr), VL_OBJ_NEW_QSTR(VL_QSTR_join));
    // No object took over the buffer, so its storage has been given back and the pointer cleared.
    EXPECT_EQ(vstr.buf, nullptr);
    // the buffer is handed over: same storage, trimmed, terminated
    vstr_init(&vstr, 64);
    vstr_add_str(&vstr, "some text 456");
    char *storage = vstr.buf;
    vl_obj_t o = vl_obj_new_bytes_from_vstr(&vstr);
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_str_t>(o)->data, reinterpret_cast<byte *>(storage));
    // The text is 13 bytes long, so index 13 is the terminator behind the data.
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_str_t>(o)->data[13], 0);
    // The hash is filled in when the object is made.
    EXPECT_NE(VL_OBJ_TO_PTR<vl_obj_str_t>(o)->hash, 0u);
    // str of an interned text and bytes of a str share
    vl_obj_t b = construct(&vl_type_bytes, {t, S("utf-8")});
    // bytes and str objects are both immutable, so converting between them can pass the data
    // pointer along without copying. The round trip ends at the storage it began with.
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_str_t>(b)->data, VL_OBJ_TO_PTR<vl_obj_str_t>(t)->data);
    vl_obj_t back = construct(&vl_type_str, {b, S("utf-8")});
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_str_t>(back)->data, VL_OBJ_TO_PTR<vl_obj_str_t>(t)->data);
    // Decoding goes through the intern lookup as well, so the known name find comes back as its
    // handle and shares nothing with the bytes object.
    EXPECT_EQ(construct(&vl_type_str, {B("find"), S("utf-8")}), VL_OBJ_NEW_QSTR(VL_QSTR_find));
}

TEST_F(StrTest, InvalidUtf8IsRefused) {
    // structure, then over-long forms, surrogates and code points past U+10FFFF
    const char *bad[] = {"\x80", "a\xC3", "\xE2\x82", "\xF8\x80\x80\x80\x80", "\xC3\xA9\xA9", "\xF0\x9F\x98",
                         "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xF0\x8F\xBF\xBF", "\xED\xA0\x80",
                         "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80"};
    // The same bytes are tried through str construction and through bytes.decode. B accepts them
    // unchecked, as bytes need not be text.
    for (const char *s : bad) {
        EXPECT_EQ(raised_text([&] { S(s); }), "UnicodeError: ") << s;
        EXPECT_EQ(raised_text([&] { call(B(s), VL_QSTR_decode); }), "UnicodeError: ") << s;
    }
    // the edges of each range are accepted
    const char *good = "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
    // The sequence holds U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF: the ends of
    // the length classes and both sides of the surrogate gap.
    EXPECT_TRUE(utf8_check(reinterpret_cast<const byte *>(good), strlen(good)));
    EXPECT_EQ(raised_text([&] { construct(&vl_type_str, {I(3), S("utf-8")}); }),
              "TypeError: object with buffer protocol required");
}

TEST_F(StrTest, IndexingCountsCharacters) {
    vl_obj_t s = S("a\xC3\xA9");   // 'aé'
    // Three bytes but two characters, so a str has length 2 where bytes with the same contents
    // have 3.
    EXPECT_EQ(vl_obj_len(s), I(2));
    EXPECT_EQ(vl_obj_len(B("a\xC3\xA9")), I(3));
    // The sentinel as third argument means read; passing a value there asks for an assignment. A
    // single character comes back interned, so indexes 1 and -1 yield the identical handle.
    vl_obj_t e = vl_obj_subscr(s, I(1), OBJ_SENTINEL_HANDLE);
    EXPECT_TRUE(vl_obj_is_qstr(e));
    EXPECT_EQ(e, vl_obj_subscr(s, I(-1), OBJ_SENTINEL_HANDLE));
    EXPECT_EQ(repr(e), "'\xC3\xA9'");
    EXPECT_EQ(vl_obj_subscr(s, I(-2), OBJ_SENTINEL_HANDLE), VL_OBJ_NEW_QSTR(qstr_from_str("a")));
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(s, I(2), OBJ_SENTINEL_HANDLE); }),
              "IndexError: string index out of range");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(s, I(-3), OBJ_SENTINEL_HANDLE); }),
              "IndexError: string index out of range");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(s, S("x"), OBJ_SENTINEL_HANDLE); }),
              "TypeError: string indices must be integers, not str");
    // An empty text has no valid index, so even 0 is out of range.
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(S(""), I(0), OBJ_SENTINEL_HANDLE); }),
              "IndexError: string index out of range");
    EXPECT_EQ(vl_obj_subscr(s, I(1), OBJ_SENTINEL_HANDLE), e);
    // The four bytes of the emoji count as one character and are returned together.
    EXPECT_EQ(repr(vl_obj_subscr(S("\xF0\x9F\x98\x80z"), I(0), OBJ_SENTINEL_HANDLE)), "'\xF0\x9F\x98\x80'");

    // Bounds are clamped to the text and do not raise. With length 2, a start of -10 becomes 0 and
    // a stop of 10 becomes 2, giving the whole text; a stop of -1 becomes 1 and gives 'a'. A start
    // beyond the stop gives the empty text.
    struct {
        vl_obj_t start, stop;
        const char *want;
    } slices[] = {
        {I(1), I(10), "'\xC3\xA9'"}, {N, I(1), "'a'"}, {I(-1), N, "'\xC3\xA9'"}, {I(2), I(1), "''"},
        {I(-10), I(10), "'a\xC3\xA9'"}, {I(5), N, "''"}, {N, I(-1), "'a'"},
    };
    for (auto &c : slices) {
        EXPECT_EQ(repr(vl_obj_subscr(s, slice_of(c.start, c.stop), OBJ_SENTINEL_HANDLE)), c.want);
    }
    EXPECT_EQ(vl_obj_subscr(s, slice_of(I(3), I(1)), OBJ_SENTINEL_HANDLE), VL_OBJ_EMPTY_STR);
    // A negative step reverses characters and not bytes, so the two bytes of the accented letter
    // keep their order and the result is valid UTF-8.
    EXPECT_EQ(repr(vl_obj_subscr(s, slice_of(N, N, I(-1)), OBJ_SENTINEL_HANDLE)), "'\xC3\xA9" "a'");

    vl_obj_t b = B("abc");
    // Indexing bytes yields the byte's value as an int, while a slice yields bytes.
    EXPECT_EQ(vl_obj_subscr(b, I(-1), OBJ_SENTINEL_HANDLE), I('c'));
    EXPECT_EQ(repr(vl_obj_subscr(b, slice_of(I(1), N), OBJ_SENTINEL_HANDLE)), "b'bc'");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(b, I(3), OBJ_SENTINEL_HANDLE); }), "IndexError: index out of range");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(b, S("x"), OBJ_SENTINEL_HANDLE); }),
              "TypeError: bytes indices must be integers, not str");
    EXPECT_EQ(repr(vl_obj_subscr(b, slice_of(N, N, I(-1)), OBJ_SENTINEL_HANDLE)), "b'cba'");
    // An int in the third argument turns the read into an assignment, which bytes refuse.
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(b, I(0), I(1)); }),
              "TypeError: 'bytes' object doesn't support item assignment");
}

TEST_F(StrTest, IterationYieldsInternedCharactersOrByteValues) {
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(S("x\xC3\xA9y"), &buf);
    std::string got;
    vl_obj_t c;
    while ((c = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        // Iteration gives handles just as indexing does.
        EXPECT_TRUE(vl_obj_is_qstr(c));
        got += repr(c, PRINT_STR) + ",";
    }
    EXPECT_EQ(got, "x,\xC3\xA9,y,");
    // The buffer may be reused because the first iterator has finished; starting another
    // overwrites its state.
    it = vl_getiter(B("\x01\xFF"), &buf);
    EXPECT_EQ(vl_iternext(it), I(1));
    // 0xFF comes out as 255, so byte values are unsigned.
    EXPECT_EQ(vl_iternext(it), I(255));
    EXPECT_EQ(vl_iternext(it), OBJ_NULL_HANDLE);
}

TEST_F(StrTest, ReprChoosesQuotesAndEscapes) {
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"it's", "\"it's\""},
        {"say \"hi\"", "'say \"hi\"'"},
        {"both ' and \"", "'both \\' and \"'"},
        {"\xC3\xA9", "'\xC3\xA9'"},
        {"\xC2\xA0", "'\\xa0'"},
        {"\xC2\xAD", "'\\xad'"},
        {"\xE2\x80\xA8", "'\\u2028'"},
        {"\xE2\x80\x8B", "'\\u200b'"},
        {"\xEF\xBF\xBF", "'\\uffff'"},
        {"\xF0\x9F\xBF\xBF", "'\\U0001ffff'"},
        {"\xF0\x9F\x98\x80", "'\xF0\x9F\x98\x80'"},
        {"\t\n\r\x01\x7F\\", "'\\t\\n\\r\\x01\\x7f\\\\'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(S(c.text)), c.want) << c.text;
    }
    // For bytes, values from 0x80 up are escaped one by one even where they form valid UTF-8. The
    // choice of quotes follows the same rule as for str.
    EXPECT_EQ(repr(B("a\x80'")), "b\"a\\x80'\"");
    EXPECT_EQ(repr(B("\xC3\xA9\t\"")), "b'\\xc3\\xa9\\t\"'");
    EXPECT_EQ(repr(B("raw\x80"), PRINT_RAW), "raw\x80");
    EXPECT_EQ(repr(S("a\"\\\n\x01\xC3\xA9"), PRINT_JSON), "\"a\\\"\\\\\\n\\u0001\xC3\xA9\"");
    EXPECT_EQ(repr(S("plain"), PRINT_STR), "plain");
}

TEST_F(StrTest, Operators) {
    vl_obj_t ab = S("ab");
    vl_obj_t empty = S("");
    // Adding an empty text returns the other operand itself, so handles are compared and no copy
    // is made.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_ADD, ab, empty), ab);
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_ADD, empty, ab), ab);
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_ADD, ab, S("c\xC3\xA9"))), "'abc\xC3\xA9'");
    // The joined text is looked up among the interned names too, and finds the handle for join.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_ADD, S("jo"), S("in")), VL_OBJ_NEW_QSTR(VL_QSTR_join));
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_MULTIPLY, ab, I(0)), VL_OBJ_EMPTY_STR);
    // A negative count behaves like 0.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_MULTIPLY, ab, I(-3)), VL_OBJ_EMPTY_STR);
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, B("ab"), I(2))), "b'abab'");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, I(3), S("x"))), "'xxx'");
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_MULTIPLY, B("ab"), I(0)), vl_const_empty_bytes());
    // The length is 3 times the largest small int, so the product has to be checked before memory
    // is requested.
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_MULTIPLY, S("abc"), I(VL_SMALL_INT_MAX)); }),
              "OverflowError: small int overflow");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_ADD, S("a"), I(1)); }),
              "TypeError: unsupported types for __add__: 'str', 'int'");
    // Mixing is refused with the str on the left, although the reverse order below works.
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_ADD, S("a"), B("b")); }),
              "TypeError: unsupported types for __add__: 'str', 'bytes'");
    // bytes takes any readable buffer on the right
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_ADD, B("a"), S("b"))), "b'ab'");

    // Order is decided at the first differing byte and not by length, so "ab" comes before "b". A
    // letter such as \xC3\xA9 starts with 0xC3 and so sorts after ASCII.
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_LESS, S("ab"), S("b"))));
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_LESS, S("a"), S("\xC3\xA9"))));
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_MORE_EQUAL, B("b"), B("ab"))));
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_LESS_EQUAL, S("ab"), S("ab"))));
    // Equality between str and bytes is simply false, while ordering them raises.
    EXPECT_FALSE(vl_obj_equal(S("a"), B("a")));
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_LESS, S("a"), B("a")); }),
              "TypeError: unsupported types for __lt__: 'str', 'bytes'");

    // The left operand is what is searched for, the right one the text searched in.
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, S("\xC3\xA9"), S("a\xC3\xA9"))));
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, S(""), S("abc"))));
    EXPECT_FALSE(is_true(vl_binary_op(VL_BINARY_OP_IN, S("ca"), S("abc"))));
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, B("bc"), B("abc"))));
    // Bytes accept an int as the value of one byte; a str container refuses ints.
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, I('b'), B("abc"))));
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_IN, I(1), S("abc")); }),
              "TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_IN, B("a"), S("abc")); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_IN, S("a"), B("abc")); }),
              "TypeError: can't convert 'str' object to bytes implicitly");
    EXPECT_EQ(vl_obj_is_true(S("")), false);
    EXPECT_EQ(vl_obj_is_true(B("x")), true);
}

TEST_F(StrTest, Constructors) {
    // Without an encoding, str of a bytes object is its printed form, b'ab' as text, and that is
    // why its repr gains a second pair of quotes. With an encoding the bytes are decoded.
    struct {
        std::vector<std::string> args;
        const char *want;
    } str_cases[] = {
        {{}, "''"},
        {{"i:12"}, "'12'"},
        {{"b:ab"}, "\"b'ab'\""},
        {{"b:ab", "s:utf-8"}, "'ab'"},
        {{"b:ab", "s:utf-8", "s:strict"}, "'ab'"},
        {{"b:ab", "s:x", "s:y", "s:z"}, "TypeError: function expected at most 3 arguments, got 4"},
    };
    for (auto &c : str_cases) {
        std::string got;
        std::string err = raised_text([&] {
            // Four slots cover the longest row, which passes one argument more than str accepts.
            vl_obj_t a[4];
            for (size_t i = 0; i < c.args.size(); i++) {
                a[i] = V(c.args[i]);
            }
            got = repr(vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_type_str), c.args.size(), 0, a));
        });
        EXPECT_EQ(err.empty() ? got : err, c.want);
    }
    // the arguments live in this table on the stack, where the collector
    // sees them
    struct {
        // How many entries of args are passed; the unused ones are ignored.
        size_t n;
        vl_obj_t args[2];
        const char *want;
    } bytes_cases[] = {
        {0, {}, "b''"},
        {1, {I(3)}, "b'\\x00\\x00\\x00'"},
        {1, {list_of({1, 255})}, "b'\\x01\\xff'"},
        {1, {vl_obj_new_range(65, 68, 1)}, "b'ABC'"},
        {1, {list_of({256})}, "ValueError: bytes value out of range"},
        {1, {list_of({-1})}, "ValueError: bytes value out of range"},
        {1, {I(-1)}, "ValueError: "},
        {1, {S("a")}, "TypeError: string argument without an encoding"},
        {2, {S("a"), S("utf-8")}, "b'a'"},
        {2, {I(1), I(2)}, "TypeError: wrong number of arguments"},
        {2, {list_of({1}), S("x")}, "TypeError: wrong number of arguments"},
        {1, {vl_const_none}, "TypeError: 'NoneType' object isn't iterable"},
    };
    // An int gives that many zero bytes, and an iterable gives its items as values, so range(65,
    // 68) is ABC. 256 and -1 both fall outside 0 to 255. A str needs an encoding, and a second
    // argument is refused when the first is not a str.
    for (auto &c : bytes_cases) {
        std::string got;
        std::string err = raised_text([&] {
            got = repr(vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_type_bytes), c.n, 0, c.args));
        });
        EXPECT_EQ(err.empty() ? got : err, c.want);
    }
    vl_obj_t b = B("xyz");
    // Bytes are immutable, so the constructor can return its argument. It does so even when more
    // arguments follow, before their types matter.
    EXPECT_EQ(construct(&vl_type_bytes, {b}), b);
    EXPECT_EQ(construct(&vl_type_bytes, {b, I(1), I(2)}), b);
    EXPECT_EQ(construct(&vl_type_bytes), vl_const_empty_bytes());
    EXPECT_EQ(raised_text([&] { construct(&vl_type_str, {}, {{VL_QSTR_sep, I(1)}}); }),
              "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_bytes, {}, {{VL_QSTR_sep, I(1)}}); }),
              "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
    EXPECT_EQ(repr(call(S("h\xC3\xA9"), VL_QSTR_encode)), "b'h\\xc3\\xa9'");
    EXPECT_EQ(repr(call(B("h\xC3\xA9"), VL_QSTR_decode)), "'h\xC3\xA9'");
}

// For str, positions and counts are in characters; for bytes, in bytes. With a\xC3\xA9b\xC3\xA9
// the accented letter is found at 1 and 3, whereas in the bytes a\xC3\xA9b the b is at 3. An empty
// needle matches between characters and at both ends, so it counts 3 in a two-character str and 4
// in the same three bytes.
TEST_F(StrTest, Methods) {
    // The rows hold plain strings that V turns into objects during the call, so the table itself
    // keeps no handles the collector would have to see.
    struct {
        const char *recv;
        qstr method;
        std::vector<std::string> args;
        // The repr of the result or the text of the error, as outcome returns it. Results are thus
        // checked for type as well: 'ab' and b'ab' differ.
        const char *want;
    } cases[] = {
        // find family
        {"s:a\xC3\xA9" "b\xC3\xA9", VL_QSTR_find, {"s:\xC3\xA9"}, "1"},
        {"s:a\xC3\xA9" "b\xC3\xA9", VL_QSTR_rfind, {"s:\xC3\xA9"}, "3"},
        {"b:a\xC3\xA9" "b", VL_QSTR_find, {"b:b"}, "3"},
        {"s:abcabc", VL_QSTR_find, {"s:c", "i:3"}, "5"},
        {"s:abcabc", VL_QSTR_find, {"s:c", "i:3", "i:5"}, "-1"},
        {"s:abcabc", VL_QSTR_find, {"s:c", "n", "i:-3"}, "2"},
        // bounds clamp to the text, so an empty needle is found at the end
        {"s:abc", VL_QSTR_find, {"s:", "i:4"}, "3"},
        {"s:abc", VL_QSTR_find, {"s:a", "i:2", "i:1"}, "-1"},
        {"s:abc", VL_QSTR_find, {"s:"}, "0"},
        {"s:abc", VL_QSTR_rfind, {"s:"}, "3"},
        {"s:abc", VL_QSTR_index, {"s:x"}, "ValueError: substring not found"},
        {"s:abc", VL_QSTR_rindex, {"s:b"}, "1"},
        {"s:abc", VL_QSTR_find, {"b:a"}, "TypeError: can't convert 'bytes' object to str implicitly"},
        {"b:abc", VL_QSTR_find, {"s:a"}, "TypeError: can't convert 'str' object to bytes implicitly"},
        {"s:abc", VL_QSTR_find, {"i:1"}, "TypeError: can't convert 'int' object to str implicitly"},
        // count
        {"s:a\xC3\xA9", VL_QSTR_count, {"s:"}, "3"},
        {"b:a\xC3\xA9", VL_QSTR_count, {"b:"}, "4"},
        {"s:aaaa", VL_QSTR_count, {"s:aa"}, "2"},
        {"s:abab", VL_QSTR_count, {"s:ab", "i:1"}, "1"},
        {"s:abc", VL_QSTR_count, {"s:", "i:5"}, "1"},
        // prefixes
        {"s:abc", VL_QSTR_startswith, {"s:ab"}, "True"},
        {"s:abc", VL_QSTR_startswith, {"s:b", "i:1"}, "True"},
        {"s:abc", VL_QSTR_startswith, {"t:x|ab"}, "True"},
        {"s:abc", VL_QSTR_endswith, {"s:bc"}, "True"},
        {"s:abc", VL_QSTR_endswith, {"s:b", "i:0", "i:2"}, "True"},
        {"s:abc", VL_QSTR_endswith, {"s:abcd"}, "False"},
        {"s:abc", VL_QSTR_endswith, {"s:", "i:5"}, "True"},
        {"s:abc", VL_QSTR_startswith, {"i:1"}, "TypeError: can't convert 'int' object to str implicitly"},
        // split
        {"s:a,b,", VL_QSTR_split, {"s:,"}, "['a', 'b', '']"},
        {"s:  a  b ", VL_QSTR_split, {}, "['a', 'b']"},
        {"s:a b c", VL_QSTR_split, {"n", "i:1"}, "['a', 'b c']"},
        {"s: a b  ", VL_QSTR_split, {"n", "i:1"}, "['a', 'b  ']"},
        {"s:", VL_QSTR_split, {"s:,"}, "['']"},
        {"s: \t ", VL_QSTR_split, {}, "[]"},
        {"s:a,,b", VL_QSTR_split, {"s:,", "i:0"}, "['a,,b']"},
        {"b:a b", VL_QSTR_split, {}, "[b'a', b'b']"},
        {"s:ab", VL_QSTR_split, {"s:"}, "ValueError: empty separator"},
        {"s:ab", VL_QSTR_split, {"b:a"}, "TypeError: can't convert 'bytes' object to str implicitly"},
        // rsplit
        {"s:a,b,c", VL_QSTR_rsplit, {"s:,", "i:1"}, "['a,b', 'c']"},
        {"s:a,b,c", VL_QSTR_rsplit, {"s:,", "i:0"}, "['a,b,c']"},
        {"s:a,b,c", VL_QSTR_rsplit, {"s:,"}, "['a', 'b', 'c']"},
        {"s:a,b,c", VL_QSTR_rsplit, {"s:,", "i:1000000000"}, "['a', 'b', 'c']"},
        {"s:aaa", VL_QSTR_rsplit, {"s:aa", "i:5"}, "['a', '']"},
        {"s:,a,", VL_QSTR_rsplit, {"s:,", "i:5"}, "['', 'a', '']"},
        {"s:a b", VL_QSTR_rsplit, {"n", "i:1"}, "NotImplementedError: rsplit(None,n)"},
        {"s:a b", VL_QSTR_rsplit, {"s:", "i:1"}, "ValueError: empty separator"},
        // splitlines
        {"s:a\nb\r\nc\rd\n", VL_QSTR_splitlines, {}, "['a', 'b', 'c', 'd']"},
        {"s:a\nb\r\n\n", VL_QSTR_splitlines, {"i:1"}, "['a\\n', 'b\\r\\n', '\\n']"},
        {"s:", VL_QSTR_splitlines, {}, "[]"},
        {"s:x", VL_QSTR_splitlines, {}, "['x']"},
        // strip
        {"s: \t x \n", VL_QSTR_strip, {}, "'x'"},
        {"s:xxabxx", VL_QSTR_strip, {"s:x"}, "'ab'"},
        {"s:xxabxx", VL_QSTR_lstrip, {"s:x"}, "'abxx'"},
        {"s:xxabxx", VL_QSTR_rstrip, {"s:x"}, "'xxab'"},
        {"s:\xC3\xA9" "a\xC3\xA8", VL_QSTR_strip, {"s:\xC3\xA8"}, "'\xC3\xA9" "a'"},
        {"s:\xC3\xA9" "a\xC3\xA9", VL_QSTR_strip, {"s:\xC3\xA8"}, "'\xC3\xA9" "a\xC3\xA9'"},
        {"s:   ", VL_QSTR_strip, {}, "''"},
        {"b: ab ", VL_QSTR_strip, {}, "b'ab'"},
        {"s:ab", VL_QSTR_strip, {"n"}, "TypeError: can't convert 'NoneType' object to str implicitly"},
        // replace
        {"s:ab", VL_QSTR_replace, {"s:", "s:-"}, "'-a-b-'"},
        {"s:ab", VL_QSTR_replace, {"s:", "s:-", "i:2"}, "'-a-b'"},
        {"s:\xC3\xA9", VL_QSTR_replace, {"s:", "s:-"}, "'-\xC3\xA9-'"},
        {"b:\xC3\xA9", VL_QSTR_replace, {"b:", "b:-"}, "b'-\\xc3-\\xa9-'"},
        {"s:aaaa", VL_QSTR_replace, {"s:aa", "s:b"}, "'bb'"},
        {"s:abcabc", VL_QSTR_replace, {"s:b", "s:XYZ", "i:1"}, "'aXYZcabc'"},
        {"s:abcabc", VL_QSTR_replace, {"s:bc", "s:", "i:-1"}, "'aa'"},
        {"s:abc", VL_QSTR_replace, {"s:abcd", "s:x"}, "'abc'"},
        {"s:abc", VL_QSTR_replace, {"s:a", "b:x"}, "TypeError: can't convert 'bytes' object to str implicitly"},
        // partition
        {"s:a=b=c", VL_QSTR_partition, {"s:="}, "('a', '=', 'b=c')"},
        {"s:a=b=c", VL_QSTR_rpartition, {"s:="}, "('a=b', '=', 'c')"},
        {"s:abc", VL_QSTR_partition, {"s:="}, "('abc', '', '')"},
        {"s:abc", VL_QSTR_rpartition, {"s:="}, "('', '', 'abc')"},
        {"b:a=b", VL_QSTR_partition, {"b:="}, "(b'a', b'=', b'b')"},
        {"s:abc", VL_QSTR_partition, {"s:"}, "ValueError: empty separator"},
        // padding, case, classes
        {"s:x", VL_QSTR_center, {"i:4"}, "' x  '"},
        {"s:x", VL_QSTR_center, {"i:3"}, "' x '"},
        {"s:xyz", VL_QSTR_center, {"i:2"}, "'xyz'"},
        {"s:aB\xC3\xA9", VL_QSTR_upper, {}, "'AB\xC3\xA9'"},
        {"b:aB", VL_QSTR_lower, {}, "b'ab'"},
        {"s:", VL_QSTR_isspace, {}, "False"},
        {"s: \t", VL_QSTR_isspace, {}, "True"},
        {"s:abC", VL_QSTR_isalpha, {}, "True"},
        {"s:a1", VL_QSTR_isalpha, {}, "False"},
        {"s:\xC3\xA9", VL_QSTR_isalpha, {}, "False"},
        {"s:09", VL_QSTR_isdigit, {}, "True"},
        {"s:A1!", VL_QSTR_isupper, {}, "True"},
        {"s:aB", VL_QSTR_isupper, {}, "False"},
        {"s:123", VL_QSTR_islower, {}, "False"},
        {"s:a1", VL_QSTR_islower, {}, "True"},
        // hex
        {"b:", VL_QSTR_hex, {}, "''"},
        {"b:\x01\xff", VL_QSTR_hex, {}, "'01ff'"},
        {"b:\x01\xff", VL_QSTR_hex, {"s::"}, "'01:ff'"},
        {"b:\x01", VL_QSTR_hex, {"s::"}, "'01'"},
        // join
        {"s:, ", VL_QSTR_join, {"t:a|b|c"}, "'a, b, c'"},
        {"s:-", VL_QSTR_join, {"s:abc"}, "'a-b-c'"},
        {"b:-", VL_QSTR_join, {"t:a"}, "TypeError: join expects a list of str/bytes objects consistent with self object"},
    };
    // Some results follow from the direction of the scan. rsplit of aaa by aa matches the last two
    // letters first and leaves ['a', '']. Centering x in a width of 4 has three blanks to share
    // out: 3 / 2 = 1 goes left and the other two go right.
    for (auto &c : cases) {
        EXPECT_EQ(outcome(c.recv, c.method, c.args), c.want) << c.recv << "." << qstr_str(c.method);
    }
}

TEST_F(StrTest, MethodsReturnTheReceiverWhenNothingChanges) {
    // The text must not be an interned name. Interned texts share one handle, so a rebuilt result
    // would compare equal and the checks would prove nothing.
    vl_obj_t s = S("abc not interned");
    EXPECT_EQ(call(s, VL_QSTR_strip), s);
    EXPECT_EQ(call(s, VL_QSTR_replace, {S("x"), S("y")}), s);
    // The a is present, but a count of 0 permits no replacement.
    EXPECT_EQ(call(s, VL_QSTR_replace, {S("a"), S("y"), I(0)}), s);
    // The text is already wider than 3, so there is nothing to pad.
    EXPECT_EQ(call(s, VL_QSTR_center, {I(3)}), s);
    vl_obj_t p = call(s, VL_QSTR_partition, {S("#")});
    size_t n;
    vl_obj_t *items;
    // Without a match the first item is the receiver itself and not a copy of it.
    vl_obj_tuple_get(p, &n, &items);
    EXPECT_EQ(items[0], s);
    EXPECT_EQ(items[1], VL_OBJ_EMPTY_STR);
    // Stripping everything yields the shared empty object of the receiver's own type.
    EXPECT_EQ(call(S("  "), VL_QSTR_strip), VL_OBJ_EMPTY_STR);
    EXPECT_EQ(call(B("  "), VL_QSTR_strip), vl_const_empty_bytes());
}

TEST_F(StrTest, FromhexIsAClassMethod) {
    vl_obj_t bytes = VL_OBJ_FROM_PTR(&vl_type_bytes);
    // Called on the type itself, with no instance to act as self. Blanks between pairs of digits
    // are skipped.
    EXPECT_EQ(repr(call(bytes, VL_QSTR_fromhex, {S("01 ff")})), "b'\\x01\\xff'");
    EXPECT_EQ(repr(call(bytes, VL_QSTR_fromhex, {S(" aB\t")})), "b'\\xab'");
    // An instance works as the receiver too, and its own contents play no part in the result. The
    // digits may come as bytes.
    EXPECT_EQ(repr(call(B("x"), VL_QSTR_fromhex, {B("00")})), "b'\\x00'");
    EXPECT_EQ(raised_text([&] { call(bytes, VL_QSTR_fromhex, {S("1")}); }), "ValueError: non-hex digit");
    // A blank may not split a pair: after the 1 a second digit is required, so "1 2" fails like
    // the single digit above.
    EXPECT_EQ(raised_text([&] { call(bytes, VL_QSTR_fromhex, {S("1 2")}); }), "ValueError: non-hex digit");
    EXPECT_EQ(raised_text([&] { call(bytes, VL_QSTR_fromhex, {S("zz")}); }), "ValueError: non-hex digit");
}

TEST_F(StrTest, MethodsReachedThroughTheType) {
    vl_obj_t str = VL_OBJ_FROM_PTR(&vl_type_str);
    // Fetched from the type, a method takes its self as the first explicit argument. Here "-"
    // joins an empty list, which gives the empty text.
    EXPECT_EQ(repr(call(str, VL_QSTR_join, {S("-"), vl_obj_new_list(0, nullptr)})), "''");
    // Since self is supplied by the caller, its type has to be checked; bytes are refused by a str
    // method.
    EXPECT_EQ(raised_text([&] { call(str, VL_QSTR_upper, {B("a")}); }),
              "TypeError: self must be of type str, not bytes");
    // Although str and bytes share many methods, decode belongs to bytes alone and encode to str
    // alone.
    EXPECT_EQ(raised_text([&] { call(S("a"), VL_QSTR_decode); }),
              "AttributeError: 'str' object has no attribute 'decode'");
    EXPECT_EQ(raised_text([&] { call(B("a"), VL_QSTR_encode); }),
              "AttributeError: 'bytes' object has no attribute 'encode'");
}

TEST_F(StrTest, KeywordNameInterning) {
    EXPECT_EQ(vl_obj_str_get_qstr(S("sep")), VL_QSTR_sep);
    vl_obj_t t = S("fresh name 789");
    // This text was not interned before, so asking for its qstr adds it, and the handle reads back
    // as the same text.
    qstr q = vl_obj_str_get_qstr(t);
    EXPECT_EQ(std::string(qstr_str(q)), "fresh name 789");
    // This function accepts bytes and interns their contents, whereas vl_obj_str_get_qstr refuses
    // them.
    EXPECT_EQ(vl_obj_str_intern_checked(B("sep")), VL_OBJ_NEW_QSTR(VL_QSTR_sep));
    EXPECT_EQ(raised_text([&] { vl_obj_str_get_qstr(B("sep")); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(raised_text([&] { vl_obj_str_get_str(I(1)); }),
              "TypeError: can't convert 'int' object to str implicitly");
    vl_buffer_info_t info;
    // A str gives its UTF-8 bytes as a readable buffer of unsigned bytes.
    EXPECT_TRUE(vl_get_buffer(S("ab"), &info, VL_BUFFER_READ));
    EXPECT_EQ(info.len, 2u);
    EXPECT_EQ(info.typecode, 'B');
    // Bytes are immutable, so a request for a writable buffer is turned down with false and no
    // exception.
    EXPECT_FALSE(vl_get_buffer(B("ab"), &info, VL_BUFFER_WRITE));
}
