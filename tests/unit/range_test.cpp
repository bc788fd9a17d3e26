// range: construction, length, indexing and slicing, printing, attributes,
// and iteration up to the ends of the machine word without wrapping.
#include <vector>

#include "seq_test_util.h"

using namespace seqtest;

// Checks range objects through the general object operations: calling the type, printing, length,
// truth, subscripts, attributes and iteration. R builds a range straight from machine words, while
// the construction test calls the type, so that its argument checks run too. items_of drains an
// iterator into 64-bit values, which lets items near the ends of the word be compared exactly.
// Most tests walk a table of inputs and expected results, and raised_text turns an expected
// exception into comparable text.
class RangeTest : public VmTest {};

static vl_obj_t R(vl_int_t start, vl_int_t stop, vl_int_t step = 1) { return vl_obj_new_range(start, stop, step); }

// Every item the iterator yields, as 64-bit values (items can be big ints).
static std::vector<long long> items_of(vl_obj_t r, size_t limit = 100) {
    // The iterator lives in buf on this stack frame, so it must not leave the function; only plain
    // numbers do.
    std::vector<long long> out;
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(r, &buf);
    vl_obj_t x;
    // The size test comes first, so after limit items nothing more is asked for, and a range that
    // failed to end would give a mismatch instead of a hang.
    while (out.size() < limit && (x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        out.push_back(vl_obj_get_int(x));
    }
    return out;
}

TEST_F(RangeTest, ConstructionAndPrinting) {
    struct {
        std::initializer_list<vl_obj_t> args;
        const char *text;
    } cases[] = {
        {{I(5)}, "range(0, 5)"},
        {{I(1), I(5)}, "range(1, 5)"},
        {{I(1), I(5), I(2)}, "range(1, 5, 2)"},
        {{I(5), I(1), I(-1)}, "range(5, 1, -1)"},
        {{vl_const_true}, "range(0, 1)"},
        {{I(0)}, "range(0, 0)"},
        {{I(1), I(5), I(0)}, "ValueError: range step cannot be zero"},
        {{}, "TypeError: function missing 1 required positional arguments"},
        {{I(1), I(2), I(3), I(4)}, "TypeError: function expected at most 3 arguments, got 4"},
        {{N}, "TypeError: can't convert NoneType to int"},
    };
    for (auto &c : cases) {
        std::string got;
        // got is filled only when construct returns. The null handle means nothing was raised, and
        // it decides whether the printed range or the exception text is compared.
        vl_obj_t exc = raised([&] { got = repr(construct(&vl_type_range, c.args)); });
        EXPECT_EQ(exc == OBJ_NULL_HANDLE ? got : exc_text(exc), c.text);
    }
    // The keyword is refused even though step=1 would be a valid value.
    EXPECT_EQ(raised_text([&] { construct(&vl_type_range, {I(1)}, {{VL_QSTR_step, I(1)}}); }),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(RangeTest, LengthAndTruth) {
    // 0, 3, 6, 9 gives length 4 for (0, 10, 3). In the rows at the edges the distance itself
    // overflows a signed word: INT32_MIN to INT32_MAX by 1 << 30 still has the four items -2^31,
    // -2^30, 0 and 2^30, and INT32_MAX down by INT32_MIN has two, 2147483647 and -1.
    struct {
        vl_int_t start, stop, step;
        vl_int_t len;
    } cases[] = {
        {0, 10, 3, 4}, {10, 0, -3, 4}, {0, 0, 1, 0}, {5, 0, 1, 0}, {0, 5, -1, 0}, {0, 10, 1, 10},
        {-5, 5, 5, 2}, {3, -3, -2, 3}, {0, 1, INT32_MAX, 1}, {INT32_MIN, INT32_MIN + 3, 1, 3},
        {INT32_MIN, INT32_MAX, 1 << 30, 4}, {INT32_MAX, INT32_MIN, INT32_MIN, 2},
    };
    for (auto &c : cases) {
        vl_obj_t r = R(c.start, c.stop, c.step);
        EXPECT_EQ(vl_obj_len(r), I(c.len)) << repr(r);
        EXPECT_EQ(vl_obj_is_true(r), c.len > 0) << repr(r);
    }
    // a range longer than any small int is still true, but has no length
    vl_obj_t huge = R(INT32_MIN, INT32_MAX);
    // The length here is 4294967295. Truth needs only to know that it isn't zero, so it must not
    // go through the length that raises below.
    EXPECT_TRUE(vl_obj_is_true(huge));
    EXPECT_EQ(raised_text([&] { vl_obj_len(huge); }), "OverflowError: small int overflow");
    EXPECT_EQ(raised_text([&] { vl_obj_hash(R(0, 1)); }), "TypeError: unsupported type for __hash__: 'range'");
}

TEST_F(RangeTest, IndexingAndSlicing) {
    // The items are 0, 2, 4, 6, 8, so index 3 gives 6 and index 5 is the first one out of range.
    vl_obj_t r = R(0, 10, 2);
    // The sentinel as the last argument asks for a read; a real value there asks for a store,
    // which ranges refuse.
    EXPECT_EQ(vl_obj_subscr(R(0, 5), I(-1), OBJ_SENTINEL_HANDLE), I(4));
    EXPECT_EQ(vl_obj_subscr(r, I(3), OBJ_SENTINEL_HANDLE), I(6));
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(r, I(5), OBJ_SENTINEL_HANDLE); }), "IndexError: index out of range");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(r, I(0), I(1)); }),
              "TypeError: 'range' object doesn't support item assignment");
    // an item beyond the small ints of a range longer than a small int
    EXPECT_EQ(vl_obj_get_int(vl_obj_subscr(R(INT32_MIN, INT32_MAX), I(-1), OBJ_SENTINEL_HANDLE)), INT32_MAX - 1);

    // Slice bounds are indexes that turn into values: r[1:3] starts at 0 + 1 * 2 = 2 and stops at
    // 0 + 3 * 2 = 6. Reversing r starts at its last item, 8, and stops one step past the first, at
    // -2. The steps multiply, and a step of 1 isn't printed.
    struct {
        vl_obj_t range, start, stop, step;
        const char *text;
    } cases[] = {
        {r, I(1), I(3), N, "range(2, 6, 2)"},
        {r, N, N, I(-1), "range(8, -2, -2)"},
        {R(0, 10), N, N, I(3), "range(0, 10, 3)"},
        {R(10, 0, -1), I(2), I(-2), N, "range(8, 2, -1)"},
        {R(0, 5), I(-100), I(100), N, "range(0, 5)"},
        {R(0, 5), I(4), I(1), N, "range(4, 1)"},
        // bounds that leave the word: the stop is clamped and the items stay
        {R(0, INT32_MAX, 1 << 30), N, N, N, "range(0, 2147483647, 1073741824)"},
        {R(INT32_MIN, INT32_MAX), N, N, I(VL_SMALL_INT_MAX), "range(-2147483648, 2147483647, 1073741823)"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(vl_obj_subscr(c.range, slice_of(c.start, c.stop, c.step), OBJ_SENTINEL_HANDLE)), c.text)
            << repr(c.range) << repr(slice_of(c.start, c.stop, c.step));
    }
    // The third item would be 2^31, which is past the clamped stop, so exactly two remain.
    EXPECT_EQ(items_of(vl_obj_subscr(R(0, INT32_MAX, 1 << 30), slice_of(N, N), OBJ_SENTINEL_HANDLE)),
              (std::vector<long long>{0, 1 << 30}));
    // a step that no machine word holds, selecting one item
    vl_obj_t one = vl_obj_subscr(R(0, INT32_MAX, 1 << 20), slice_of(I(1), I(2), I(1 << 12)), OBJ_SENTINEL_HANDLE);
    // The combined step would be 2^20 * 2^12 = 2^32, but the slice holds index 1 alone, so the
    // step is never needed to reach another item.
    EXPECT_EQ(items_of(one), (std::vector<long long>{1 << 20}));
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(r, slice_of(N, N, I(0)), OBJ_SENTINEL_HANDLE); }),
              "ValueError: slice step cannot be zero");
}

TEST_F(RangeTest, IterationEndsAtTheEdgesOfTheWord) {
    // In the row from INT32_MAX - 7 by 5, the item after INT32_MAX - 2 would be INT32_MAX + 3. An
    // iterator that added first and compared afterwards would wrap to a negative number and carry
    // on.
    struct {
        vl_int_t start, stop, step;
        std::vector<long long> items;
    } cases[] = {
        {0, 5, 2, {0, 2, 4}},
        {5, 0, -2, {5, 3, 1}},
        {0, 0, 1, {}},
        {0, -3, 1, {}},
        // the step after the last item would pass the end of the word
        {INT32_MAX - 7, INT32_MAX, 5, {INT32_MAX - 7, INT32_MAX - 2}},
        {INT32_MIN + 7, INT32_MIN, -5, {INT32_MIN + 7, INT32_MIN + 2}},
        {0, INT32_MAX, INT32_MAX, {0}},
        {INT32_MAX - 1, INT32_MAX, INT32_MAX, {INT32_MAX - 1}},
        {-1, INT32_MIN, INT32_MIN, {-1}},
    };
    for (auto &c : cases) {
        EXPECT_EQ(items_of(R(c.start, c.stop, c.step)), c.items) << repr(R(c.start, c.stop, c.step));
    }
    // iteration builds in the caller's storage and yields ints as they fit
    vl_obj_iter_buf_t buf;
    // With a buffer given, the iterator's handle is the buffer's own address, so the buffer must
    // stay alive as long as the iterator is used.
    EXPECT_EQ(vl_getiter(R(0, 1), &buf), VL_OBJ_FROM_PTR(&buf));
    vl_obj_t heap_it = vl_getiter(R(7, 8), nullptr);
    // Without a buffer the iterator has its own storage. Once finished it stays finished: asking
    // again gives the null handle again.
    EXPECT_EQ(vl_iternext(heap_it), I(7));
    EXPECT_EQ(vl_iternext(heap_it), OBJ_NULL_HANDLE);
    EXPECT_EQ(vl_iternext(heap_it), OBJ_NULL_HANDLE);
}

TEST_F(RangeTest, AttributesAreReadOnly) {
    vl_obj_t r = R(1, 9, 4);
    EXPECT_EQ(vl_load_attr(r, VL_QSTR_start), I(1));
    EXPECT_EQ(vl_load_attr(r, VL_QSTR_stop), I(9));
    EXPECT_EQ(vl_load_attr(r, VL_QSTR_step), I(4));
    EXPECT_EQ(raised_text([&] { vl_load_attr(r, VL_QSTR_index); }),
              "AttributeError: 'range' object has no attribute 'index'");
    EXPECT_EQ(raised_text([&] { vl_store_attr(r, VL_QSTR_start, I(0)); }),
              "AttributeError: can't set attribute 'start'");
    // The refused store must leave the old value in place.
    EXPECT_EQ(vl_load_attr(r, VL_QSTR_start), I(1));
    // no binary operator: equality is identity, membership walks the items
    EXPECT_FALSE(vl_obj_equal(r, R(1, 9, 4)));
    EXPECT_TRUE(vl_obj_equal(r, r));
    // range(1, 9, 4) holds 1 and 5, so 6 lies between the bounds and is still not a member.
    EXPECT_TRUE(is_true(vl_binary_op(VL_BINARY_OP_IN, I(5), r)));
    EXPECT_FALSE(is_true(vl_binary_op(VL_BINARY_OP_IN, I(6), r)));
}
