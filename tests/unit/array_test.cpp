// array.array, bytearray and memoryview: construction, growth, indexing and
// slicing, comparisons and operators, printing, views that outlive a resize
// of their source, wrapped memory and casts.
#include "fmt_test_util.h"
#include "py/binary.h"
#include "py/objarray.h"

using namespace fmttest;

// Adds nothing to VmTest. The tests build objects with the helpers below and check them from
// outside (repr, raw bytes, raised text) or straight in the vl_obj_array_t record, through its
// len, free and items.
class ArrayTest : public VmTest {};

namespace {

// The list is passed even when xs is empty, so arr("b") still constructs from an iterable; the
// form with a type code alone has its own case in the first test.
vl_obj_t arr(const char *code, std::initializer_list<vl_int_t> xs = {}) {
    return construct(&vl_type_array, {S(code), list_of(xs)});
}
// Takes pointer and length, so zero bytes survive as long as the std::string itself was built with
// a length.
vl_obj_t barr(const std::string &s) {
    return vl_obj_new_bytearray(s.size(), s.data());
}
vl_obj_t view(vl_obj_t o) {
    return construct(&vl_type_memoryview, {o});
}
// Does no type check, so pass only arrays, byte arrays or memoryviews. The tests read `free` in
// two ways: as the number of spare slots in an array, and as the start offset, counted in
// elements, in a memoryview.
vl_obj_array_t *rec(vl_obj_t o) {
    return VL_OBJ_TO_PTR<vl_obj_array_t>(o);
}
// The third argument of vl_obj_subscr picks the operation: the sentinel loads, OBJ_NULL_HANDLE
// deletes, and an object stores that object.
vl_obj_t at(vl_obj_t o, vl_obj_t i) {
    return vl_obj_subscr(o, i, OBJ_SENTINEL_HANDLE);
}
vl_obj_t sl(vl_int_t a, vl_int_t b) {
    return slice_of(I(a), I(b));
}
// Copies the storage, so the string stays valid when the object is resized later. It gives raw
// bytes, not elements: an 'h' array yields two bytes per item.
std::string bytes_of(vl_obj_t o) {
    vl_buffer_info_t info;
    vl_get_buffer(o, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    return std::string(static_cast<const char *>(info.buf), info.len);
}

}  // namespace

TEST_F(ArrayTest, ConstructionAndPrinting) {
    // Byte strings given to an array are taken as storage, low byte first: 01 00 ff ff under 'h'
    // becomes 1 and -1. An empty array prints its code without a list.
    struct {
        vl_obj_t o;
        const char *text;
    } cases[] = {
        {arr("h", {1, -2}), "array('h', [1, -2])"},
        {arr("b"), "array('b')"},
        {construct(&vl_type_array, {S("I")}), "array('I')"},
        {construct(&vl_type_array, {S("B"), vl_obj_new_range(0, 3, 1)}), "array('B', [0, 1, 2])"},
        {construct(&vl_type_array, {S("h"), barr(std::string("\x01\x00\xff\xff", 4))}), "array('h', [1, -1])"},
        {construct(&vl_type_array, {S("q"), list_of({-5})}), "array('q', [-5])"},
        {construct(&vl_type_bytearray), "bytearray(b'')"},
        {construct(&vl_type_bytearray, {I(2)}), "bytearray(b'\\x00\\x00')"},
        {construct(&vl_type_bytearray, {list_of({97, 255})}), "bytearray(b'a\\xff')"},
        {construct(&vl_type_bytearray, {arr("h", {1})}), "bytearray(b'\\x01\\x00')"},   // any readable buffer, raw
        {barr("it's"), "bytearray(b\"it's\")"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(c.o), c.text);
    }
    EXPECT_EQ(repr(view(barr("x"))), "<memoryview>");
    // Each construction sits in a lambda so that it raises inside raised_text. The values 256 and
    // -129 lie one step outside what a single byte can hold, and "abc" is one byte too long for a
    // single 'h' item.
    struct {
        std::function<void()> f;
        const char *error;
    } errors[] = {
        {[] { construct(&vl_type_array, {S("x")}); }, "ValueError: bad typecode"},
        {[] { construct(&vl_type_array, {S("s")}); }, "ValueError: bad typecode"},
        {[] { construct(&vl_type_array, {S("\x01")}); }, "ValueError: bad typecode"},
        {[] { construct(&vl_type_array, {S("h"), barr("abc")}); },
         "ValueError: bytes length not a multiple of item size"},
        {[] { construct(&vl_type_bytearray, {I(3), I(4)}); }, "TypeError: wrong number of arguments"},
        {[] { construct(&vl_type_bytearray, {S("a")}); }, "TypeError: string argument without an encoding"},
        {[] { construct(&vl_type_bytearray, {I(-1)}); }, "ValueError: "},
        {[] { construct(&vl_type_bytearray, {list_of({256})}); }, "OverflowError: value must fit in 1 byte(s)"},
        {[] { construct(&vl_type_array, {S("b"), list_of({-129})}); }, "OverflowError: value must fit in 1 byte(s)"},
        {[] { construct(&vl_type_memoryview, {I(1)}); }, "TypeError: object with buffer protocol required"},
    };
    for (auto &e : errors) {
        EXPECT_EQ(raised_text(e.f), e.error);
    }
}

TEST_F(ArrayTest, AppendGrowsByEightAndExtendExactly) {
    vl_obj_t a = arr("i");
    for (vl_int_t i = 0; i < 9; i++) {
        call(a, VL_QSTR_append, {I(i)});
        // The first append finds no spare slot, adds eight and uses one, leaving 7. At i = 7 the
        // last one is used up, and i = 8 grows again, which leaves 7 once more.
        EXPECT_EQ(rec(a)->free, size_t(i < 8 ? 7 - i : 7)) << i;
    }
    // Nine used and seven spare slots make 16, so index 15 below is the last one allocated.
    EXPECT_EQ(rec(a)->len, 9u);
    // slots beyond the elements are zero
    EXPECT_EQ(static_cast<int32_t *>(rec(a)->items)[15], 0);
    vl_obj_t b = barr("ab");
    // Ten bytes are added to two with no slack left over. That also forces the next extend, whose
    // source is the array itself, to grow the very storage it reads from.
    call(b, VL_QSTR_extend, {barr("cdefghijkl")});
    EXPECT_EQ(rec(b)->free, 0u);
    call(b, VL_QSTR_extend, {b});   // itself: read again after the growth
    EXPECT_EQ(bytes_of(b), "abcdefghijklabcdefghijkl");
    call(b, VL_QSTR_extend, {list_of({1})});
    EXPECT_EQ(bytes_of(b).back(), '\x01');
    // Under 'h' the bytes 02 00 make the element 2, and the odd 03 is dropped. The constructor
    // differs here: it raises on a length that is not a multiple of the item size.
    vl_obj_t h = arr("h", {1});
    call(h, VL_QSTR_extend, {barr(std::string("\x02\x00\x03", 3))});   // whole elements only
    EXPECT_EQ(repr(h), "array('h', [1, 2])");
}

TEST_F(ArrayTest, IndexingAndSlicing) {
    vl_obj_t a = arr("h", {10, 20, 30});
    // Handles are compared directly, here and below; this relies on equal small ints having equal
    // handles.
    EXPECT_EQ(at(a, I(-1)), I(30));
    vl_obj_subscr(a, I(0), I(-5));
    EXPECT_EQ(repr(at(a, sl(0, 2))), "array('h', [-5, 20])");
    EXPECT_EQ(raised_text([&] { at(a, I(3)); }), "IndexError: index out of range");
    // 40000 is above the 'h' maximum of 32767. The failed store must leave item 0 at -5, which the
    // stepped load below confirms: it takes index 2, then index 0.
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(a, I(0), I(40000)); }), "OverflowError: value must fit in 2 byte(s)");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(a, I(0), OBJ_NULL_HANDLE); }),
              "TypeError: 'array' object doesn't support item deletion");
    // a stepped load copies; a stepped store is not supported
    EXPECT_EQ(repr(at(a, slice_of(N, N, I(-2)))), "array('h', [30, -5])");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(a, slice_of(N, N, I(2)), a); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");

    // slice stores change the length of arrays and byte arrays
    struct {
        const char *start;
        // Bounds as written, before the subscript adjusts them: 3:10 on four bytes ends at 4, and
        // -1 means index 3, so "abcd"[-1:4] = "" removes the d. Equal bounds, as in 1:1, replace
        // nothing and only insert.
        vl_int_t a, b;
        std::string value;
        const char *result;
    } stores[] = {
        {"abcd", 1, 3, "XYZ", "aXYZd"}, {"abcd", 0, 4, "", ""}, {"abcd", 1, 1, "--", "a--bcd"},
        {"abcd", 3, 10, "Q", "abcQ"},  {"abcd", -1, 4, "", "abc"},
    };
    for (auto &c : stores) {
        vl_obj_t b = barr(c.start);
        vl_obj_subscr(b, sl(c.a, c.b), B(c.value));
        EXPECT_EQ(bytes_of(b), c.result) << c.start << "[" << c.a << ":" << c.b << "] = " << c.value;
    }
    vl_obj_t b = barr("abc");
    // Byte 1 of "abc" gives way to the whole old content: a + abc + c.
    vl_obj_subscr(b, sl(1, 2), b);   // a source inside the target is copied first
    EXPECT_EQ(bytes_of(b), "aabcc");
    vl_obj_t v = view(b);
    // Now the source reaches the target's storage through a view. Bytes 2 to 4 of "aabcc" are
    // "bcc"; they replace the first a, giving bcc + abcc. Reading them after the tail had moved
    // would give other bytes.
    vl_obj_subscr(b, sl(0, 1), vl_obj_subscr(v, sl(2, 5), OBJ_SENTINEL_HANDLE));
    EXPECT_EQ(bytes_of(b), "bccabcc");
    vl_obj_t h = arr("h", {1, 2, 3});
    // 'h' and 'H' are accepted as compatible. Two elements are replaced by one, so the 3 moves
    // down to index 1.
    vl_obj_subscr(h, sl(0, 2), arr("H", {7}));
    EXPECT_EQ(repr(h), "array('h', [7, 3])");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(h, sl(0, 1), arr("b", {1})); }),
              "ValueError: lhs and rhs should be compatible");
    // Refused even though two bytes would fill exactly one 'h' element: a plain bytes object is no
    // substitute for an array of matching items here.
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(h, sl(0, 1), B("ab")); }),
              "NotImplementedError: array/bytes required on right side");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(h, sl(0, 1), list_of({1})); }),
              "NotImplementedError: array/bytes required on right side");
}

TEST_F(ArrayTest, ComparisonsAndOperators) {
    // The first differing byte decides, so "ab" sorts before "b" although it is longer.
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_LESS, barr("ab"), barr("b"))));
    EXPECT_TRUE(vl_obj_equal(barr("ab"), barr("ab")));
    EXPECT_TRUE(vl_obj_equal(arr("B", {97}), barr("a")));    // unsigned and byte-array codes match
    EXPECT_TRUE(vl_obj_equal(arr("h", {1}), arr("H", {1})));
    EXPECT_FALSE(vl_obj_equal(barr("a"), list_of({97})));   // no buffer: not equal
    EXPECT_EQ(raised_text([&] { vl_obj_equal(arr("f", {1}), arr("f", {1})); }),
              "NotImplementedError: comparison of these element types is not supported");
    EXPECT_EQ(raised_text([&] { vl_obj_equal(arr("h", {1}), arr("i", {1})); }),
              "NotImplementedError: comparison of these element types is not supported");
    // Ordering is narrower than equality: the signed 'h' arrays that could be tested for equality
    // above refuse LESS, while the unsigned 'H' arrays below can be ordered.
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_LESS, arr("h", {1}), arr("h", {2})); }),
              "NotImplementedError: comparison of these element types is not supported");
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_MORE_EQUAL, arr("H", {2}), arr("H", {1}))));

    // The result takes the type code of the left operand. The right side counts in whole elements
    // of that code, so the trailing 09 is left out.
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_ADD, arr("h", {1}), barr(std::string("\x02\x00\x09", 3)))), "array('h', [1, 2])");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, barr("ab"), I(2))), "bytearray(b'abab')");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, I(2), arr("b", {5}))), "array('b', [5, 5])");
    // A negative count acts like zero and yields an empty array.
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, barr("ab"), I(-1))), "bytearray(b'')");
    vl_obj_t a = arr("h", {1, 2});
    // Getting the same handle back shows that the in-place operators change the object rather than
    // build a new one.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_INPLACE_ADD, a, arr("h", {3})), a);
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_INPLACE_MULTIPLY, a, I(2)), a);
    EXPECT_EQ(repr(a), "array('h', [1, 2, 3, 1, 2, 3])");
    vl_binary_op(VL_BINARY_OP_INPLACE_MULTIPLY, a, I(0));
    EXPECT_EQ(repr(a), "array('h')");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_ADD, view(barr("a")), barr("b")); }),
              "TypeError: unsupported types for __add__: 'memoryview', 'bytearray'");

    // The operand order is item first, container second. A run of bytes must occur contiguously,
    // and the empty string is found even in an empty array.
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, barr("bc"), barr("abcd"))));
    EXPECT_FALSE(is_true(vl_binary_op(VL_BINARY_OP_IN, barr("ca"), barr("abcd"))));
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, barr(""), barr(""))));
    // The stored byte is the same, but the container's code is the signed 'b', so it does not
    // match. Equality above accepted 'B' against a byte array.
    EXPECT_FALSE(is_true(vl_binary_op(VL_BINARY_OP_IN, barr("a"), arr("b", {97}))));
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_IN, I(97), barr("a")); }),
              "NotImplementedError: 'in' of arrays takes a byte string");
    EXPECT_FALSE(vl_obj_is_true(barr("")));
    EXPECT_EQ(vl_obj_len(arr("q", {1, 2})), I(2));
    EXPECT_EQ(raised_text([&] { vl_obj_hash(barr("a")); }), "TypeError: unsupported type for __hash__: 'bytearray'");
}

TEST_F(ArrayTest, MemoryViews) {
    vl_obj_t b = barr("abcdefgh");
    vl_obj_t v = view(b);
    EXPECT_EQ(vl_obj_len(v), I(8));
    vl_obj_t v3 = vl_obj_subscr(v, sl(3, 8), OBJ_SENTINEL_HANDLE);
    // Bounds are relative to v3, which starts at byte 3 of b. The new start is 3 + 2 = 5 and the
    // length 2, so the view covers f and g.
    vl_obj_t v5 = vl_obj_subscr(v3, sl(2, 4), OBJ_SENTINEL_HANDLE);
    EXPECT_EQ(rec(v5)->free, 5u);   // offsets add up on the shared storage
    EXPECT_EQ(bytes_of(v5), "fg");
    vl_obj_subscr(v5, I(0), I('F'));
    EXPECT_EQ(bytes_of(b), "abcdeFgh");
    vl_obj_subscr(v3, sl(0, 2), B("DE"));
    EXPECT_EQ(bytes_of(b), "abcDEFgh");
    // A view cannot change the length of its source, so a slice store through it needs exactly as
    // many elements as it replaces. Byte arrays accept any length.
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(v3, sl(0, 2), B("xyz")); }),
              "ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(rec(view(v5))->free, 5u);   // a view of a view shares its start
    std::string seen;
    vl_obj_t it = vl_getiter(v5, nullptr);
    for (vl_obj_t x; (x = vl_iternext(it)) != OBJ_NULL_HANDLE;) {
        seen += char(VL_OBJ_SMALL_INT_VALUE(x));
    }
    EXPECT_EQ(seen, "Fg");
    // Two digits per byte: 'F' is 46 and 'g' is 67.
    EXPECT_EQ(str_of(call(v5, VL_QSTR_hex)), "4667");
    EXPECT_EQ(str_of(call(v, VL_QSTR_hex, {S(":")})).substr(0, 8), "61:62:63");

    // views of arrays take their element code and write through
    vl_obj_t a = arr("h", {1, 2, 3});
    vl_obj_t av = view(a);
    EXPECT_EQ(vl_obj_len(av), I(3));
    // The index counts 'h' elements, so both bytes of the second item are written.
    vl_obj_subscr(av, I(1), I(-9));
    EXPECT_EQ(repr(a), "array('h', [1, -9, 3])");

    // casts
    vl_obj_t six = construct(&vl_type_bytearray, {I(6)});
    // Six bytes make three 2-byte items, but they cannot be split into 4-byte ones.
    EXPECT_EQ(vl_obj_len(call(view(six), VL_QSTR_cast, {S("h")})), I(3));
    EXPECT_EQ(raised_text([&] { call(view(six), VL_QSTR_cast, {S("i")}); }),
              "TypeError: memoryview: length is not a multiple of itemsize");
    vl_obj_t eight = construct(&vl_type_bytearray, {I(8)});
    // Starts at byte 2, which becomes element 1 after the cast to 2-byte items. Storing 0x0102
    // there puts 02 01 into bytes 2 and 3.
    vl_obj_t at2 = vl_obj_subscr(view(eight), sl(2, 8), OBJ_SENTINEL_HANDLE);
    vl_obj_t h = call(at2, VL_QSTR_cast, {S("h")});
    EXPECT_EQ(rec(h)->free, 1u);   // the start rescaled to the new element size
    vl_obj_subscr(h, I(0), I(0x0102));
    EXPECT_EQ(hex_of(rec(eight)->items, 8), "0000020100000000");
    // a start that falls inside an element of the new size is refused
    vl_obj_t at1 = vl_obj_subscr(view(eight), sl(1, 7), OBJ_SENTINEL_HANDLE);
    // The length of six would divide evenly, so the start at byte 1 is the sole ground for the
    // error.
    EXPECT_EQ(raised_text([&] { call(at1, VL_QSTR_cast, {S("h")}); }),
              "TypeError: memoryview: offset is not a multiple of itemsize");
    EXPECT_EQ(raised_text([&] { call(view(eight), VL_QSTR_cast, {S("x")}); }), "ValueError: bad typecode");

    // offsets beyond the 24-bit field
    static byte big_area[4];
    // Claims far more memory than big_area has. That works because the test only slices; no
    // element of this view may be read or written.
    vl_obj_t huge = vl_obj_new_memoryview('B', 0x1000002, big_area);
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(huge, sl(0x1000001, 0x1000002), OBJ_SENTINEL_HANDLE); }),
              "OverflowError: memoryview offset too large");
    // 0xFFFFFF is the largest start that fits in 24 bits and must still be accepted.
    EXPECT_EQ(rec(vl_obj_subscr(huge, sl(0xFFFFFF, 0x1000000), OBJ_SENTINEL_HANDLE))->free, 0xFFFFFFu);
}

TEST_F(ArrayTest, ReadOnlyViews) {
    vl_obj_t v = view(B("ab"));
    EXPECT_EQ(at(v, I(1)), I('b'));
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(v, I(0), I(1)); }),
              "TypeError: 'memoryview' object doesn't support item assignment");
    vl_buffer_info_t info;
    // Without the raise flag a refused request comes back as false instead of an exception.
    EXPECT_FALSE(vl_get_buffer(v, &info, VL_BUFFER_WRITE));
    vl_obj_t c = call(v, VL_QSTR_cast, {S("B")});
    EXPECT_FALSE(vl_get_buffer(c, &info, VL_BUFFER_WRITE));   // a cast stays read-only
}

TEST_F(ArrayTest, AViewFollowsItsSourceThroughAResize) {
    vl_obj_t b = barr("abcdef");
    vl_obj_t v = vl_obj_subscr(view(b), sl(2, 6), OBJ_SENTINEL_HANDLE);
    void *before = rec(b)->items;
    // enough growth that the storage moves; the old block is freed
    for (int i = 0; i < 64; i++) {
        call(b, VL_QSTR_append, {I('z')});
    }
    // Collecting now gives a view that still held the old block a chance to show it, since that
    // memory may be reused.
    gc_collect();
    // Unless the storage really moved, the checks below would prove nothing.
    EXPECT_NE(rec(b)->items, before);
    vl_obj_subscr(b, I(2), I('C'));
    EXPECT_EQ(bytes_of(v), "Cdef");
    vl_obj_subscr(v, I(3), I('F'));
    EXPECT_EQ(bytes_of(b).substr(0, 6), "abCdeF");
    // shrinking the source shortens what the view can reach
    vl_obj_subscr(b, sl(4, 1000), B(""));
    // The source is down to four bytes and the view starts at 2, so 4 - 2 = 2 of its four elements
    // remain.
    EXPECT_EQ(vl_obj_len(v), I(2));
    EXPECT_EQ(bytes_of(v), "Cd");
    EXPECT_EQ(raised_text([&] { at(v, I(2)); }), "IndexError: index out of range");
    vl_obj_subscr(b, sl(0, 1000), B(""));
    // The start now lies past the end of the source; the length stops at 0 and does not go
    // negative.
    EXPECT_EQ(vl_obj_len(v), I(0));
    EXPECT_EQ(bytes_of(v), "");
    vl_binary_op(VL_BINARY_OP_INPLACE_ADD, b, B("0123456"));
    // The view kept its own start and length while it was cut short, so it covers bytes 2 to 5
    // again once the source has regrown.
    EXPECT_EQ(bytes_of(v), "2345");
}

TEST_F(ArrayTest, WrappedMemoryIsNeverReallocatedThroughTheHeap) {
    // Just the first four bytes get wrapped. The 0x55 fill behind them reveals a write that runs
    // past the wrapped length.
    static byte area[8] = {'w', 'x', 'y', 'z', 0x55, 0x55, 0x55, 0x55};
    vl_obj_t b = vl_obj_new_bytearray_by_ref(4, area);
    vl_obj_subscr(b, I(0), I('W'));
    EXPECT_EQ(area[0], 'W');   // writes go to the wrapped memory
    // A fifth byte does not fit in the wrapped memory, so the content moves to new storage. From
    // here on b and area are separate.
    call(b, VL_QSTR_append, {I('!')});
    EXPECT_NE(rec(b)->items, static_cast<void *>(area));
    EXPECT_EQ(bytes_of(b), "Wxyz!");
    EXPECT_EQ(area[4], 0x55);   // nothing written past the wrapped length
    // Wraps the same memory again, which still holds the 'W' stored through b. Slice insertion and
    // in-place repetition are two more ways of growing, and each must leave area alone.
    vl_obj_t c = vl_obj_new_bytearray_by_ref(4, area);
    vl_obj_subscr(c, sl(0, 0), B("--"));
    EXPECT_EQ(bytes_of(c), "--Wxyz");
    vl_obj_t d = vl_obj_new_bytearray_by_ref(4, area);
    vl_binary_op(VL_BINARY_OP_INPLACE_MULTIPLY, d, I(2));
    EXPECT_EQ(bytes_of(d), "WxyzWxyz");
    EXPECT_EQ(area[4], 0x55);
    vl_obj_t e = vl_obj_new_bytearray_by_ref(4, area);
    vl_obj_subscr(e, sl(1, 4), B(""));   // shrinking stays in place
    EXPECT_EQ(rec(e)->items, static_cast<void *>(area));
    EXPECT_EQ(bytes_of(e), "W");
}
