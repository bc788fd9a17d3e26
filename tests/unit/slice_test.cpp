// slice objects and the shared sequence helpers: resolution against a
// length, the fast-slice adjustment, byte comparison and repetition.
#include "seq_test_util.h"

using namespace seqtest;

class SliceTest : public VmTest {};

// The result column holds either the printed tuple or the error text. With length 5, a stop of 10
// is cut to 5 and -2 counts from the end to 3. For a negative step the missing bounds become the
// last index and -1, where -1 means one before the first item and not the last item.
TEST_F(SliceTest, Indices) {
    struct {
        vl_obj_t start, stop, step;
        vl_int_t length;
        const char *result;
    } cases[] = {
        {I(1), I(10), I(2), 5, "(1, 5, 2)"},
        {N, N, I(-1), 3, "(2, -1, -1)"},
        {N, N, N, 0, "(0, 0, 1)"},
        {N, N, I(-1), 0, "(-1, -1, -1)"},
        {I(-100), I(100), N, 5, "(0, 5, 1)"},
        {I(100), I(-100), I(-1), 5, "(4, -1, -1)"},
        {I(-2), I(-1), N, 5, "(3, 4, 1)"},
        {I(-1), I(-2), I(-1), 5, "(4, 3, -1)"},
        {vl_const_true, vl_const_false, N, 5, "(1, 0, 1)"},
        {N, N, I(0), 5, "ValueError: slice step cannot be zero"},
        {N, N, VL_OBJ_NEW_QSTR(VL_QSTR_key), 5, "TypeError: can't convert str to int"},
        {VL_OBJ_NEW_QSTR(VL_QSTR_key), N, N, 5, "TypeError: can't convert str to int"},
        {N, N, N, -1, "ValueError: length should not be negative"},
    };
    for (auto &c : cases) {
        // got is declared outside the lambda because raised must not have objects with destructors
        // alive inside f when it raises.
        std::string got;
        // Building the slice checks nothing, so a zero step or a str bound is accepted here and
        // refused only when indices runs.
        vl_obj_t s = slice_of(c.start, c.stop, c.step);
        vl_obj_t exc = raised([&] { got = repr(call(s, VL_QSTR_indices, {I(c.length)})); });
        EXPECT_EQ(exc == OBJ_NULL_HANDLE ? got : exc_text(exc), c.result) << repr(s) << " " << c.length;
    }
}

// Values of 2^40 do not fit a 32-bit word. The bounds are still cut to the sequence, and the step
// is clamped to the lowest 32-bit value, -2147483648, instead of raising an overflow.
TEST_F(SliceTest, BoundsBeyondTheWordClamp) {
    vl_obj_t huge = vl_obj_new_int_from_ll(1LL << 40);
    vl_obj_t neg_huge = vl_obj_new_int_from_ll(-(1LL << 40));
    EXPECT_EQ(repr(call(slice_of(neg_huge, huge), VL_QSTR_indices, {I(5)})), "(0, 5, 1)");
    EXPECT_EQ(repr(call(slice_of(huge, neg_huge, neg_huge), VL_QSTR_indices, {I(5)})), "(4, -1, -2147483648)");
    // The sentinel in the value position makes this subscript a read, and the oversized stop
    // simply means up to the end of the list.
    EXPECT_EQ(repr(vl_obj_subscr(list_of({1, 2, 3}), slice_of(I(1), huge), OBJ_SENTINEL_HANDLE)), "[2, 3]");
}

TEST_F(SliceTest, ObjectBehaviour) {
    struct {
        std::initializer_list<vl_obj_t> args;
        const char *text;
    } cases[] = {
        {{I(3)}, "slice(None, 3, None)"},
        {{I(1), I(3)}, "slice(1, 3, None)"},
        {{I(1), N, I(-1)}, "slice(1, None, -1)"},
        {{VL_OBJ_NEW_QSTR(VL_QSTR_key), list_of({}), I(0)}, "slice('key', [], 0)"},
        {{}, "TypeError: function missing 1 required positional arguments"},
        {{I(1), I(2), I(3), I(4)}, "TypeError: function expected at most 3 arguments, got 4"},
    };
    // A single argument is the stop, so slice(3) prints start as None. The parts are kept as
    // given, even a str, a list or a zero step.
    for (auto &c : cases) {
        std::string got;
        vl_obj_t exc = raised([&] { got = repr(construct(&vl_type_slice, c.args)); });
        EXPECT_EQ(exc == OBJ_NULL_HANDLE ? got : exc_text(exc), c.text);
    }

    vl_obj_t s = slice_of(I(1), N, I(2));
    EXPECT_EQ(vl_load_attr(s, VL_QSTR_start), I(1));
    EXPECT_EQ(vl_load_attr(s, VL_QSTR_stop), N);
    EXPECT_EQ(vl_load_attr(s, VL_QSTR_step), I(2));
    // The three parts can be read but not replaced, and the message names the attribute that was
    // refused.
    EXPECT_EQ(raised_text([&] { vl_store_attr(s, VL_QSTR_stop, I(0)); }), "AttributeError: can't set attribute 'stop'");
    EXPECT_EQ(raised_text([&] { vl_load_attr(s, VL_QSTR_count); }),
              "AttributeError: 'slice' object has no attribute 'count'");
    // A slice is true even when all its parts are None.
    EXPECT_TRUE(vl_obj_is_true(slice_of(N, N)));
    EXPECT_EQ(raised_text([&] { vl_obj_hash(s); }), "TypeError: unsupported type for __hash__: 'slice'");

    // the constructor refuses any type but slice itself
    vl_obj_t args[] = {I(1)};
    const vl_obj_type_t *slice_type = &vl_type_slice;
    EXPECT_EQ(raised_text([&] { VL_OBJ_TYPE_GET_SLOT(slice_type, make_new)(&vl_type_list, 1, 0, args); }),
              "NotImplementedError: Cannot subclass slice");
}

TEST_F(SliceTest, FastSliceAdjustment) {
    struct {
        vl_obj_t start, stop, step;
        size_t len;
        vl_int_t want_start, want_stop;
        bool fast;
        size_t selected;
    } cases[] = {
        {I(1), I(3), N, 5, 1, 3, true, 2},
        {I(3), I(1), N, 5, 3, 3, true, 0},          // empty: stop raised to start
        {N, N, I(-1), 5, 4, 0, false, 5},           // stop moved past the last item
        {I(1), I(3), I(-1), 5, 1, 2, false, 0},     // empty walking down
        {N, N, I(2), 5, 0, 5, false, 3},
        {N, N, I(-1), 0, -1, 0, false, 0},
    };
    // Only a step of one is fast. Walking down, stop is the lowest index still taken, so start 4
    // with stop 0 selects five items, while start 1 with stop 2 selects none. A step of 2 over
    // five items takes 0, 2 and 4.
    for (auto &c : cases) {
        vl_bound_slice_t b;
        bool fast = vl_seq_get_fast_slice_indexes(c.len, slice_of(c.start, c.stop, c.step), &b);
        EXPECT_EQ(fast, c.fast);
        EXPECT_EQ(b.start, c.want_start);
        EXPECT_EQ(b.stop, c.want_stop);
        vl_obj_t items[5] = {I(0), I(1), I(2), I(3), I(4)};
        // Extraction uses the same adjusted bounds, so the count shows that both functions agree
        // on what stop means in each direction.
        EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_list_t>(vl_seq_extract_slice(items, &b))->len, c.selected)
            << repr(slice_of(c.start, c.stop, c.step));
    }
}

TEST_F(SliceTest, ByteComparison) {
    struct {
        vl_binary_op_t op;
        const char *a, *b;
        bool result;
    } cases[] = {
        {VL_BINARY_OP_EQUAL, "ab", "ab", true},  {VL_BINARY_OP_EQUAL, "ab", "abc", false},
        {VL_BINARY_OP_EQUAL, "", "", true},      {VL_BINARY_OP_LESS, "ab", "abc", true},
        {VL_BINARY_OP_LESS, "abc", "ab", false}, {VL_BINARY_OP_LESS, "ab", "ab", false},
        {VL_BINARY_OP_LESS_EQUAL, "ab", "ab", true}, {VL_BINARY_OP_MORE, "b", "abc", true},
        {VL_BINARY_OP_MORE, "ab", "ab", false},  {VL_BINARY_OP_MORE_EQUAL, "", "", true},
        {VL_BINARY_OP_MORE_EQUAL, "a", "b", false}, {VL_BINARY_OP_LESS, "\x7f", "\x80", true},   // unsigned
    };
    // The first differing byte decides, so "b" is more than "abc", and with a common prefix the
    // shorter string is less. The last row would turn round with signed bytes, where 0x80 is
    // negative. strlen is enough because no row contains a zero byte.
    for (auto &c : cases) {
        EXPECT_EQ(vl_seq_cmp_bytes(c.op, reinterpret_cast<const byte *>(c.a), strlen(c.a),
                                   reinterpret_cast<const byte *>(c.b), strlen(c.b)),
                  c.result)
            << c.op << " '" << c.a << "' '" << c.b << "'";
    }
}

TEST_F(SliceTest, Repetition) {
    EXPECT_EQ(vl_seq_multiply_len(3, 4), 12u);
    // Zero items stay zero however large the count is, so this must not be reported as an
    // overflow.
    EXPECT_EQ(vl_seq_multiply_len(0, 1u << 31), 0u);
    // 2^16 times 2^15 is 2^31, one more than a signed 32-bit word can hold.
    EXPECT_EQ(raised_text([] { vl_seq_multiply_len(1u << 16, 1u << 15); }), "OverflowError: small int overflow");
    // Two items of one byte repeated three times fill six bytes. The seventh is for the
    // terminator, which the test adds itself so that the result can be compared as a string.
    char out[7];
    vl_seq_multiply("ab", 1, 2, 3, out);
    out[6] = 0;
    EXPECT_STREQ(out, "ababab");
}
