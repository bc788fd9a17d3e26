// list: growth and shrinking of the item array, methods, subscription with
// indices and slices, operators, iteration while the list changes, and the
// sort on inputs that defeat naive pivots.
#include <algorithm>
#include <vector>

#include "py/objfun.h"
#include "seq_test_util.h"

using namespace seqtest;

// Drives the list type through direct calls and bound methods, checking contents by their printed
// form together with the size of the item array underneath. L reaches into the object so that
// tests can read len, alloc and the slots, and tail_is_null is applied after operations that grow,
// shorten or shift the items. Expected errors are compared as text. The sort tests pass key
// functions that count, fail or change the list; these work through file-wide variables, so a test
// has to set the variable it relies on before it starts the sort.
class ListTest : public VmTest {};

// Gives the list struct itself and not a copy, so a write through items changes the list the VM
// sees. The handle must already be a list.
static vl_obj_list_t *L(vl_obj_t o) { return VL_OBJ_TO_PTR<vl_obj_list_t>(o); }

// Slots past len must be null so that the collector never keeps removed
// items alive.
static bool tail_is_null(vl_obj_t o) {
    // A list whose len equals its alloc has no tail: the loop runs zero times and the answer is
    // true.
    for (size_t i = L(o)->len; i < L(o)->alloc; i++) {
        if (L(o)->items[i] != OBJ_NULL_HANDLE) {
            return false;
        }
    }
    return true;
}

// Five appends overrun the first 4 slots and double them to 8. After three pops two items are
// left, and by then the array must have been halved back to 4.
TEST_F(ListTest, GrowsByDoublingAndShrinksByHalving) {
    vl_obj_t l = vl_obj_new_list(0, nullptr);
    EXPECT_EQ(L(l)->alloc, 4u);
    for (int i = 0; i < 5; i++) {
        vl_obj_list_append(l, I(i));
    }
    EXPECT_EQ(L(l)->alloc, 8u);
    // Slots 5 to 7 came from the growth and were not written by an append, so growing has to null
    // them itself.
    EXPECT_TRUE(tail_is_null(l));
    for (int i = 0; i < 3; i++) {
        call(l, VL_QSTR_pop);
    }
    EXPECT_EQ(L(l)->alloc, 4u);
    EXPECT_EQ(repr(l), "[0, 1]");
    EXPECT_TRUE(tail_is_null(l));

    // never below 4 slots
    call(l, VL_QSTR_pop);
    // This second pop empties the list, and alloc must still be 4 with no items at all.
    call(l, VL_QSTR_pop);
    EXPECT_EQ(L(l)->alloc, 4u);
    // A length given at creation is taken exactly: 7 is neither rounded up to 8 nor cut to 4.
    EXPECT_EQ(L(vl_obj_new_list(7, nullptr))->alloc, 7u);

    // clear goes back to 4 zeroed slots
    vl_obj_t big = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Nine items need more than 4 slots, so clear has to replace the array and not just set len to
    // 0.
    call(big, VL_QSTR_clear);
    EXPECT_EQ(L(big)->len, 0u);
    EXPECT_EQ(L(big)->alloc, 4u);
    EXPECT_TRUE(tail_is_null(big));
}

TEST_F(ListTest, ExtendSizesForTheOtherListAndCopiesItselfOnce) {
    vl_obj_t l = list_of({1, 2, 3});
    call(l, VL_QSTR_extend, {list_of({4, 5})});
    EXPECT_EQ(L(l)->alloc, 9u);   // 3 + 2 + 4
    EXPECT_TRUE(tail_is_null(l));
    // The source is the list being extended, so its length of 5 has to be fixed before copying;
    // following the list as it grows would not end. The result is ten items.
    call(l, VL_QSTR_extend, {l});
    EXPECT_EQ(repr(l), "[1, 2, 3, 4, 5, 1, 2, 3, 4, 5]");
    call(l, VL_QSTR_extend, {tuple_of({6})});
    // The range stops before 9, so it adds 7 and 8. Like the tuple above it is no list, which
    // shows that extend takes other iterables too.
    call(l, VL_QSTR_extend, {vl_obj_new_range(7, 9, 1)});
    EXPECT_EQ(repr(l), "[1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 7, 8]");
    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_extend, {I(3)}); }), "TypeError: 'int' object isn't iterable");
}

TEST_F(ListTest, PopErrors) {
    vl_obj_t l = list_of({});
    // The method and the direct call word the empty case differently, and both texts are pinned
    // here.
    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_pop); }), "IndexError: index out of range");
    EXPECT_EQ(raised_text([&] { vl_obj_list_pop(l, 0); }), "IndexError: pop from empty list");
    vl_obj_t m = list_of({1, 2, 3});
    // Valid positions in three items run from -3 to 2, so 3 is the first one refused. Then -3
    // takes the 1 at the front, and 0 takes the 2 that has moved there, leaving the 3.
    EXPECT_EQ(raised_text([&] { call(m, VL_QSTR_pop, {I(3)}); }), "IndexError: index out of range");
    EXPECT_EQ(call(m, VL_QSTR_pop, {I(-3)}), I(1));
    EXPECT_EQ(call(m, VL_QSTR_pop, {I(0)}), I(2));
    EXPECT_EQ(repr(m), "[3]");
}

TEST_F(ListTest, InsertClampsThePosition) {
    struct {
        vl_int_t at;
        const char *result;
    } cases[] = {
        {-100, "[9, 1, 2]"}, {100, "[1, 2, 9]"}, {-1, "[1, 9, 2]"}, {0, "[9, 1, 2]"}, {1, "[1, 9, 2]"},
        {2, "[1, 2, 9]"}, {-2, "[9, 1, 2]"}, {VL_SMALL_INT_MIN, "[9, 1, 2]"},
    };
    // Negative positions count from the end before they are clamped. With two items -1 becomes 1
    // and lands between them, while -100 becomes -98 and is clamped to 0; 100 is clamped to the
    // length. The smallest small int checks that the same arithmetic holds at the limit of the
    // range.
    for (auto &c : cases) {
        vl_obj_t l = list_of({1, 2});
        call(l, VL_QSTR_insert, {I(c.at), I(9)});
        EXPECT_EQ(repr(l), c.result) << c.at;
    }
    // insertion that grows the array keeps the tail null
    vl_obj_t l = list_of({1, 2, 3, 4});
    call(l, VL_QSTR_insert, {I(0), I(0)});
    EXPECT_EQ(repr(l), "[0, 1, 2, 3, 4]");
    EXPECT_TRUE(tail_is_null(l));
}

TEST_F(ListTest, SearchAndSimpleMethods) {
    vl_obj_t l = list_of({5, 1, 5, 2, 5});
    struct {
        std::initializer_list<vl_obj_t> args;
        const char *result;
    } index_cases[] = {
        {{I(5)}, "0"}, {{I(5), I(1)}, "2"}, {{I(5), I(3)}, "4"}, {{I(5), I(-2)}, "4"}, {{I(2), I(-100), I(100)}, "3"},
        {{I(5), I(1), I(2)}, "ValueError: object not in sequence"},
        {{I(7)}, "ValueError: object not in sequence"},
        {{I(5), I(5)}, "ValueError: object not in sequence"},
    };
    // Start and stop are resolved like slice bounds. In five items a start of -2 means 3, so the
    // search finds the 5 at index 4. Stop is excluded, so the range from 1 to 2 covers just the
    // item 1, and a start of 5 searches nothing.
    for (auto &c : index_cases) {
        std::string got;
        vl_obj_t exc = raised([&] { got = repr(call(l, VL_QSTR_index, c.args)); });
        // When the call raises, got stays empty and the exception text is compared instead, so one
        // table can hold both results and errors.
        EXPECT_EQ(exc == OBJ_NULL_HANDLE ? got : exc_text(exc), c.result);
    }
    EXPECT_EQ(call(l, VL_QSTR_count, {I(5)}), I(3));
    EXPECT_EQ(call(l, VL_QSTR_count, {I(9)}), I(0));

    // Three items equal 5, and just the first of them goes.
    call(l, VL_QSTR_remove, {I(5)});
    EXPECT_EQ(repr(l), "[1, 5, 2, 5]");
    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_remove, {I(9)}); }), "ValueError: object not in sequence");

    call(l, VL_QSTR_reverse);
    EXPECT_EQ(repr(l), "[5, 2, 5, 1]");
    vl_obj_t c = call(l, VL_QSTR_copy);
    // The append goes to the copy; the original must print as before, which shows that the two do
    // not share an item array.
    call(c, VL_QSTR_append, {I(0)});
    EXPECT_EQ(repr(l), "[5, 2, 5, 1]");
    EXPECT_EQ(repr(c), "[5, 2, 5, 1, 0]");
    // The list itself counts as an argument, hence 2 expected and 1 given for a call without any.
    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_append); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
}

TEST_F(ListTest, IndexLoadStoreDelete) {
    vl_obj_t l = list_of({10, 20, 30});
    // The third argument picks the operation: the sentinel handle loads, the null handle deletes,
    // and any other value is stored.
    EXPECT_EQ(vl_obj_subscr(l, I(-1), OBJ_SENTINEL_HANDLE), I(30));
    vl_obj_subscr(l, I(-3), I(11));
    vl_obj_subscr(l, I(1), OBJ_NULL_HANDLE);
    EXPECT_EQ(repr(l), "[11, 30]");
    EXPECT_TRUE(tail_is_null(l));
    const char *oob = "IndexError: index out of range";
    // Two items are left after the delete, so valid indices are -2 to 1. Load, store and delete
    // are each tried outside that range, because each of them has to check the index.
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, I(2), OBJ_SENTINEL_HANDLE); }), oob);
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, I(-3), I(0)); }), oob);
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, I(5), OBJ_NULL_HANDLE); }), oob);
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, vl_const_none, OBJ_SENTINEL_HANDLE); }),
              "TypeError: list indices must be integers, not NoneType");
}

TEST_F(ListTest, SliceLoad) {
    struct {
        vl_obj_t start, stop, step;
        const char *result;
    } cases[] = {
        {N, N, I(-1), "[4, 3, 2, 1, 0]"},
        {I(3), I(1), N, "[]"},
        {I(1), I(4), N, "[1, 2, 3]"},
        {I(1), N, I(2), "[1, 3]"},
        {N, N, I(-2), "[4, 2, 0]"},
        {I(3), I(1), I(-1), "[3, 2]"},
        {I(1), I(3), I(-1), "[]"},
        {I(-2), N, N, "[3, 4]"},
        {I(-100), I(100), N, "[0, 1, 2, 3, 4]"},
        {N, N, I(VL_SMALL_INT_MAX), "[0]"},
        {N, N, I(VL_SMALL_INT_MIN), "[4]"},
    };
    vl_obj_t l = list_of({0, 1, 2, 3, 4});
    // A negative step walks down from start and leaves out stop, so 3 to 1 by -1 gives 3 and 2.
    // Bounds beyond either end are clamped. With the two extreme steps just one item is selected,
    // the first or the last, and working out the following index must not wrap round to a valid
    // one.
    for (auto &c : cases) {
        EXPECT_EQ(repr(vl_obj_subscr(l, slice_of(c.start, c.stop, c.step), OBJ_SENTINEL_HANDLE)), c.result)
            << repr(slice_of(c.start, c.stop, c.step));
    }
    // a copy, not a view
    vl_obj_t s = vl_obj_subscr(l, slice_of(N, N), OBJ_SENTINEL_HANDLE);
    EXPECT_NE(s, l);
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, slice_of(N, N, I(0)), OBJ_SENTINEL_HANDLE); }),
              "ValueError: slice step cannot be zero");
}

TEST_F(ListTest, SliceStoreAndDelete) {
    struct {
        vl_obj_t start, stop;
        std::initializer_list<vl_int_t> value;
        const char *result;
        size_t alloc;
    } cases[] = {
        {I(1), I(2), {7, 8, 9}, "[0, 7, 8, 9, 2, 3, 4]", 7},   // grows by two, to exactly len + d
        {I(1), I(4), {}, "[0, 4]", 5},                         // shrinks in place
        {I(1), I(3), {7, 8}, "[0, 7, 8, 3, 4]", 5},
        {I(5), N, {5, 6}, "[0, 1, 2, 3, 4, 5, 6]", 7},         // append at the end
        {N, I(0), {9}, "[9, 0, 1, 2, 3, 4]", 6},
        {I(3), I(1), {9}, "[0, 1, 2, 9, 3, 4]", 6},            // empty slice: insertion at start
    };
    for (auto &c : cases) {
        // Building from a raw item array gives an alloc of exactly 5, which lets the table state
        // the resulting alloc as an exact number.
        vl_obj_t l = vl_obj_new_list(5, L(list_of({0, 1, 2, 3, 4}))->items);   // alloc 5
        // The length changes by the number of new items less the number replaced. Three for one
        // gives d = 2 and 5 + 2 = 7 slots; nothing for three leaves two items in the same 5 slots.
        vl_obj_subscr(l, slice_of(c.start, c.stop), list_of(c.value));
        EXPECT_EQ(repr(l), c.result);
        EXPECT_EQ(L(l)->alloc, c.alloc) << c.result;
        // In the shrinking case this covers slots 2 to 4, which held items before the store.
        EXPECT_TRUE(tail_is_null(l)) << c.result;
    }

    vl_obj_t l = list_of({0, 1, 2});
    // Value and target are the same list, so its items must be taken before the tail is moved;
    // otherwise the copy would read slots already shifted. The result is 0, then 0 1 2, then the
    // old tail 1 2.
    vl_obj_subscr(l, slice_of(I(1), I(1)), l);   // inserts what it held before
    EXPECT_EQ(repr(l), "[0, 0, 1, 2, 1, 2]");
    vl_obj_subscr(l, slice_of(I(0), I(2)), tuple_of({5}));
    EXPECT_EQ(repr(l), "[5, 1, 2, 1, 2]");
    // In five items -1 means index 4, so indices 1 to 3 are removed and the two ends stay.
    vl_obj_subscr(l, slice_of(I(1), I(-1)), OBJ_NULL_HANDLE);
    EXPECT_EQ(repr(l), "[5, 2]");
    EXPECT_TRUE(tail_is_null(l));

    // stepped stores take exactly as many items as are selected
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, slice_of(N, N, I(2)), list_of({1, 2})); }),
              "ValueError: attempt to assign sequence of size 2 to extended slice of size 1");
    // Step -1 selects index 1 and then index 0, so 7 goes to the back and 8 to the front.
    vl_obj_subscr(l, slice_of(N, N, I(-1)), list_of({7, 8}));
    EXPECT_EQ(repr(l), "[8, 7]");
    // Walking back by two from index 1 selects that index alone, so the 7 goes and the 8 stays.
    vl_obj_subscr(l, slice_of(N, N, I(-2)), OBJ_NULL_HANDLE);
    EXPECT_EQ(repr(l), "[8]");
    EXPECT_TRUE(tail_is_null(l));
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(l, slice_of(N, N), I(3)); }),
              "TypeError: object 'int' isn't a tuple or list");
    // The refused store must not have removed anything, so the value has to be checked before the
    // selected items are dropped.
    EXPECT_EQ(repr(l), "[8]");
}

TEST_F(ListTest, Comparisons) {
    struct {
        vl_binary_op_t op;
        std::initializer_list<vl_int_t> a, b;
        bool result;
    } cases[] = {
        {VL_BINARY_OP_LESS, {1, 2}, {1, 2, 3}, true},
        {VL_BINARY_OP_MORE, {1, 3}, {1, 2, 3}, true},
        {VL_BINARY_OP_MORE, {1, 2}, {1, 2}, false},
        {VL_BINARY_OP_MORE_EQUAL, {1, 2}, {1, 2}, true},
        {VL_BINARY_OP_LESS_EQUAL, {1, 2}, {1, 2}, true},
        {VL_BINARY_OP_LESS, {1, 2}, {1, 2}, false},
        {VL_BINARY_OP_LESS, {}, {}, false},
        {VL_BINARY_OP_LESS_EQUAL, {1, 2, 3}, {1, 2}, false},
        {VL_BINARY_OP_MORE_EQUAL, {1, 2, 3}, {1, 2}, true},
        {VL_BINARY_OP_LESS, {2}, {1, 9}, false},
        {VL_BINARY_OP_EQUAL, {1, 2}, {1, 2}, true},
        {VL_BINARY_OP_EQUAL, {1, 2}, {1, 3}, false},
        {VL_BINARY_OP_EQUAL, {1}, {1, 2}, false},
        {VL_BINARY_OP_NOT_EQUAL, {1}, {1, 2}, true},
        {VL_BINARY_OP_NOT_EQUAL, {1, 2}, {1, 2}, false},
    };
    // The first unequal pair decides: {1, 3} is more than {1, 2, 3} because 3 > 2 at index 1,
    // whatever the lengths. When one list is a prefix of the other, the shorter one is less. Equal
    // lists satisfy the two inclusive operators and neither strict one.
    for (auto &c : cases) {
        EXPECT_EQ(is_true(vl_binary_op(c.op, list_of(c.a), list_of(c.b))), c.result)
            << c.op << " " << repr(list_of(c.a)) << " " << repr(list_of(c.b));
    }
    // Equality between a list and a tuple is simply false, while ordering them is an error.
    EXPECT_FALSE(vl_obj_equal(list_of({1, 2}), tuple_of({1, 2})));
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_LESS, list_of({1}), tuple_of({1})); }),
              "TypeError: unsupported types for __lt__: 'list', 'tuple'");
    // items compared by the generic operator, so mixed kinds raise
    EXPECT_EQ(raised_text([&] {
                  // The None is written straight into the slot of a list created with one item,
                  // since list_of is given integers here.
                  vl_obj_t a = vl_obj_new_list(1, nullptr), b = list_of({1});
                  L(a)->items[0] = vl_const_none;
                  vl_binary_op(VL_BINARY_OP_LESS, a, b);
              }),
              "TypeError: unsupported types for __gt__: 'int', 'NoneType'");   // < is asked as > of the swapped pair
}

TEST_F(ListTest, SelfContainingListsCompareWithoutOverflowingTheStack) {
    vl_obj_t a = list_of({});
    vl_obj_list_append(a, a);
    vl_obj_t b = list_of({});
    vl_obj_list_append(b, b);
    EXPECT_TRUE(vl_obj_equal(a, a));   // identity, without walking
    // Item 0 of each list is the list itself, so comparing the items leads back to the same pair
    // without end. The descent must stop at the recursion limit and surface as an exception that
    // can be caught.
    EXPECT_EQ(raised_text([&] { vl_obj_equal(a, b); }), "RuntimeError: maximum recursion depth exceeded");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_LESS, a, b); }),
              "RuntimeError: maximum recursion depth exceeded");
}

TEST_F(ListTest, ArithmeticOperators) {
    vl_obj_t a = list_of({1, 2});
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_ADD, a, list_of({3}))), "[1, 2, 3]");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_ADD, a, tuple_of({3})); }),
              "TypeError: unsupported types for __add__: 'list', 'tuple'");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, a, I(3))), "[1, 2, 1, 2, 1, 2]");
    // A negative count acts as zero. The lines after it check that the count may come first and
    // that True counts as 1.
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, a, I(-2))), "[]");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, I(2), a)), "[1, 2, 1, 2]");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, a, vl_const_true)), "[1, 2]");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, list_of({}), I(VL_SMALL_INT_MAX))), "[]");   // at once

    // += extends in place with any iterable; *= binds a new list
    vl_obj_t b = a;
    // The result must be the very same handle, and b, which names the same list, must see the
    // added item.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_INPLACE_ADD, a, tuple_of({3})), a);
    EXPECT_EQ(repr(b), "[1, 2, 3]");
    vl_obj_t one = list_of({1});
    vl_obj_t alias = one;
    vl_obj_t doubled = vl_binary_op(VL_BINARY_OP_INPLACE_MULTIPLY, one, I(2));
    EXPECT_NE(doubled, alias);
    EXPECT_EQ(repr(alias), "[1]");
    EXPECT_EQ(repr(doubled), "[1, 1]");

    // a length beyond a 32-bit count overflows; one whose byte size would
    // wrap around the address space is refused before allocating
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_MULTIPLY, list_of({1, 2, 3, 4}), I(VL_SMALL_INT_MAX)); }),
              "OverflowError: small int overflow");
    // 3 * 536870912 is 1610612736 items, which still fits a signed 32-bit count, so the overflow
    // check above lets it pass. At four bytes a slot it would need 6442450944 bytes, more than
    // 2^32.
    vl_obj_t exc = raised([&] { vl_binary_op(VL_BINARY_OP_MULTIPLY, list_of({1, 2, 3}), I(536870912)); });
    EXPECT_TRUE(exc_is(exc, &vl_type_MemoryError));
}

TEST_F(ListTest, UnaryOperatorsAndPrinting) {
    EXPECT_FALSE(vl_obj_is_true(list_of({})));
    EXPECT_TRUE(vl_obj_is_true(list_of({0})));
    EXPECT_EQ(vl_obj_len(list_of({1, 2, 3})), I(3));
    EXPECT_EQ(raised_text([&] { vl_obj_hash(list_of({})); }), "TypeError: unsupported type for __hash__: 'list'");

    vl_obj_t nested = list_of({1});
    vl_obj_list_append(nested, list_of({}));
    vl_obj_list_append(nested, tuple_of({2}));
    vl_obj_list_append(nested, VL_OBJ_NEW_QSTR(VL_QSTR_key));
    EXPECT_EQ(repr(nested), "[1, [], (2,), 'key']");
    EXPECT_EQ(repr(nested, PRINT_STR), "[1, [], (2,), 'key']");   // items always in repr form
    call(nested, VL_QSTR_pop);
    // JSON has no tuple, so (2,) is printed as [2], without the trailing comma.
    EXPECT_EQ(repr(nested, PRINT_JSON), "[1, [], [2]]");
}

TEST_F(ListTest, Constructor) {
    EXPECT_EQ(repr(construct(&vl_type_list)), "[]");
    vl_obj_t src = list_of({1, 2, 3, 4, 5});
    vl_obj_t copy = construct(&vl_type_list, {src});
    EXPECT_NE(copy, src);
    EXPECT_EQ(repr(copy), "[1, 2, 3, 4, 5]");
    // Starting from 4 slots and doubling, five appends end at 8; an exact-size copy would show 5.
    EXPECT_EQ(L(copy)->alloc, 8u);   // built by appending
    EXPECT_EQ(repr(construct(&vl_type_list, {tuple_of({1, 2})})), "[1, 2]");
    EXPECT_EQ(repr(construct(&vl_type_list, {vl_obj_new_range(3, 0, -1)})), "[3, 2, 1]");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_list, {I(1), I(2)}); }),
              "TypeError: function expected at most 1 arguments, got 2");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_list, {}, {{VL_QSTR_key, I(1)}}); }),
              "TypeError: function doesn't take keyword arguments");
}

TEST_F(ListTest, IterationSeesItemsAppendedMeanwhile) {
    vl_obj_t l = list_of({1, 2, 3});
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(l, &buf);
    // The iterator lives inside buf, so buf has to outlast every use of it.
    EXPECT_EQ(it, VL_OBJ_FROM_PTR(&buf));   // built in the caller's storage
    std::vector<vl_int_t> seen;
    vl_obj_t x;
    // The iterator checks the current length at each step. The values 1 and 2 append 11 and 12,
    // which are then visited in turn. At 12 the pop leaves four items while the position is
    // already past them, so the walk ends after five values.
    while ((x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        vl_int_t v = VL_OBJ_SMALL_INT_VALUE(x);
        seen.push_back(v);
        if (v < 3) {
            vl_obj_list_append(l, I(v + 10));
        }
        if (v == 12) {
            // removing items ahead shortens the walk
            call(l, VL_QSTR_pop);
        }
    }
    EXPECT_EQ(seen, (std::vector<vl_int_t>{1, 2, 3, 11, 12}));
    // exhausted stays exhausted; a heap iterator without a buffer
    EXPECT_EQ(vl_iternext(it), OBJ_NULL_HANDLE);
    // This iterator has a position of its own, so it starts at the first item although the other
    // one has run out.
    vl_obj_t heap_it = vl_obj_list_getiter(l, nullptr);
    EXPECT_EQ(vl_iternext(heap_it), I(1));
}

// ---------------------------------------------------------------------------
// Sort

static size_t key_calls;
// Negating the value makes an ascending sort by key a descending sort by value, so a sort that
// ignored the key would be noticed.
static vl_obj_t key_neg(vl_obj_t x) {
    key_calls++;
    return vl_obj_new_int(-VL_OBJ_SMALL_INT_VALUE(x));
}
static VL_DEFINE_CONST_FUN_OBJ_1(key_neg_obj, key_neg);

static size_t key_id_calls;
static vl_obj_t key_id(vl_obj_t x) {
    key_id_calls++;
    return x;
}
static VL_DEFINE_CONST_FUN_OBJ_1(key_id_obj, key_id);

// Keys that count the comparisons made between them.
static size_t compare_calls;
// Shared by the counting and the failing key types, which differ just in their binary_op handler.
struct counted_t {
    vl_obj_base_t base;
    vl_int_t v;
};
// Answers and counts less-than alone and declines other operators with a null handle, so the sort
// has to order its keys by less-than.
static vl_obj_t counted_binary(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    if (op != VL_BINARY_OP_LESS) {
        return OBJ_NULL_HANDLE;
    }
    compare_calls++;
    return vl_obj_new_bool(VL_OBJ_TO_PTR<counted_t>(a)->v < VL_OBJ_TO_PTR<counted_t>(b)->v);
}
VL_DEFINE_CONST_OBJ_TYPE(counted_type, VL_QSTR_object, 0, binary_op, counted_binary);
// Wraps the integer in an object of counted_type, because comparing plain integers would not pass
// through counted_binary and would go uncounted.
static vl_obj_t key_counted(vl_obj_t x) {
    counted_t *c = vl_obj_malloc<counted_t>(&counted_type);
    c->v = VL_OBJ_SMALL_INT_VALUE(x);
    return VL_OBJ_FROM_PTR(c);
}
static VL_DEFINE_CONST_FUN_OBJ_1(key_counted_obj, key_counted);

// A key whose comparisons raise at the n-th one.
static size_t raise_at;
static vl_obj_t failing_binary(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    if (op != VL_BINARY_OP_LESS) {
        return OBJ_NULL_HANDLE;
    }
    // Counts down and raises when it reaches zero, so a start value of 1 fails the first
    // comparison and 40 the fortieth. It has to be set to at least 1 before a sort, since an
    // unsigned zero would wrap to a huge count.
    if (--raise_at == 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("object not in sequence"));
    }
    return vl_obj_new_bool(VL_OBJ_TO_PTR<counted_t>(a)->v < VL_OBJ_TO_PTR<counted_t>(b)->v);
}
VL_DEFINE_CONST_OBJ_TYPE(failing_type, VL_QSTR_object, 0, binary_op, failing_binary);
static vl_obj_t key_failing(vl_obj_t x) {
    counted_t *c = vl_obj_malloc<counted_t>(&failing_type);
    c->v = VL_OBJ_SMALL_INT_VALUE(x);
    return VL_OBJ_FROM_PTR(c);
}
static VL_DEFINE_CONST_FUN_OBJ_1(key_failing_obj, key_failing);

// A key function receives just the item, so the list it is to change is passed through this
// variable.
static vl_obj_t victim;
static vl_obj_t key_mutates(vl_obj_t x) {
    vl_obj_list_append(victim, x);   // may reallocate the array under the sort
    return x;
}
static VL_DEFINE_CONST_FUN_OBJ_1(key_mutates_obj, key_mutates);

static vl_obj_t key_raises(vl_obj_t x) {
    // Comparing handles directly works because a small int is encoded in the handle itself.
    if (x == VL_OBJ_NEW_SMALL_INT(3)) {
        vl_raise_ValueError(VL_ERROR_TEXT("object not in sequence"));
    }
    return x;
}
static VL_DEFINE_CONST_FUN_OBJ_1(key_raises_obj, key_raises);

// Creates the list at its full length and fills the slots directly, so no append takes part in
// preparing the input.
static vl_obj_t from_vector(const std::vector<vl_int_t> &v) {
    vl_obj_t l = vl_obj_new_list(v.size(), nullptr);
    for (size_t i = 0; i < v.size(); i++) {
        L(l)->items[i] = vl_obj_new_int(v[i]);
    }
    return l;
}

// Works for lists of small ints only, as each handle is decoded without a check.
static std::vector<vl_int_t> to_vector(vl_obj_t l) {
    std::vector<vl_int_t> v;
    for (size_t i = 0; i < L(l)->len; i++) {
        v.push_back(VL_OBJ_SMALL_INT_VALUE(L(l)->items[i]));
    }
    return v;
}

TEST_F(ListTest, SortWithKeyAndReverse) {
    vl_obj_t l = list_of({3, 1, 2});
    EXPECT_EQ(call(l, VL_QSTR_sort), vl_const_none);
    EXPECT_EQ(repr(l), "[1, 2, 3]");
    call(l, VL_QSTR_sort, {}, {{VL_QSTR_reverse, vl_const_true}});
    EXPECT_EQ(repr(l), "[3, 2, 1]");
    // The counter is shared by the whole file, so it is cleared right before the sort it measures.
    key_calls = 0;
    vl_obj_t k = list_of({1, 3, 2, 5, 4});
    call(k, VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_neg_obj)}});
    EXPECT_EQ(repr(k), "[5, 4, 3, 2, 1]");
    // one key call per item
    EXPECT_EQ(key_calls, 5u);
    // Negated keys in reverse order cancel out, giving ascending values.
    call(k, VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_neg_obj)}, {VL_QSTR_reverse, vl_const_true}});
    EXPECT_EQ(repr(k), "[1, 2, 3, 4, 5]");
    call(k, VL_QSTR_sort, {}, {{VL_QSTR_key, N}, {VL_QSTR_reverse, vl_const_false}});
    EXPECT_EQ(repr(k), "[1, 2, 3, 4, 5]");

    // fewer than two items: the key is never called
    key_calls = 0;
    call(list_of({7}), VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_neg_obj)}});
    EXPECT_EQ(key_calls, 0u);

    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_sort, {I(1)}); }), "TypeError: extra positional arguments given");
    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_sort, {}, {{VL_QSTR_value, I(1)}}); }),
              "TypeError: unexpected keyword argument 'value'");
}

TEST_F(ListTest, SortStaysFastOnAdversarialInputs) {
    const vl_int_t n = 1500;
    std::vector<std::pair<const char *, std::vector<vl_int_t>>> inputs;
    std::vector<vl_int_t> v(n);
    for (vl_int_t i = 0; i < n; i++) v[i] = i;
    inputs.push_back({"sorted", v});
    // v still holds 0 to n-1 from the sorted case, so turning it round gives the strictly
    // descending input.
    std::reverse(v.begin(), v.end());
    inputs.push_back({"reversed", v});
    inputs.push_back({"all equal", std::vector<vl_int_t>(n, 7)});
    // Rises from 0 to 749 and then falls from 750 to 1, so most values occur twice, far apart.
    for (vl_int_t i = 0; i < n; i++) v[i] = i < n / 2 ? i : n - i;
    inputs.push_back({"organ pipe", v});
    for (vl_int_t i = 0; i < n; i++) v[i] = i % 2;
    inputs.push_back({"two values", v});
    // the median-of-three killer: each partition around the median of
    // head, middle and tail removes only two items
    {
        // With n = 1500 the first half begins 1, 751, 3, 753 and the second half is 2, 4, up to
        // 1500, which together are the numbers 1 to 1500 once each. Head, middle and tail are 1, 2
        // and 1500; their median is 2, with a single smaller item.
        std::vector<vl_int_t> k(n);
        vl_int_t half = n / 2;
        for (vl_int_t i = 0; i < half; i++) {
            k[i] = (i % 2 == 0) ? i + 1 : half + i;
            k[half + i] = 2 * (i + 1);
        }
        inputs.push_back({"median-of-3 killer", k});
    }
    uint32_t seed = 12345;
    for (vl_int_t i = 0; i < n; i++) {
        // Unsigned arithmetic wraps by definition, and the seed is fixed, so each run sorts the
        // same numbers. Taking them modulo 50 leaves at most 50 different values among 1500 items.
        seed = seed * 1103515245 + 12345;
        v[i] = vl_int_t((seed >> 16) % 50);
    }
    inputs.push_back({"random with repeats", v});
    // n log2 n is about 16000; a quadratic sort needs over a million
    const size_t budget = 2 * size_t(n) * 11;

    // The budget comes to 2 * 1500 * 11 = 33000 comparisons, about twice n log2 n. That leaves
    // room for the overhead of a sound sort while a quadratic one stays far above it.
    for (auto &[name, input] : inputs) {
        for (bool reverse : {false, true}) {
            // Sorting works in place, so each direction gets a fresh list built from the untouched
            // input.
            vl_obj_t l = from_vector(input);
            compare_calls = 0;
            call(l, VL_QSTR_sort, {},
                 {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_counted_obj)}, {VL_QSTR_reverse, vl_obj_new_bool(reverse)}});
            std::vector<vl_int_t> want = input;
            std::sort(want.begin(), want.end());
            if (reverse) {
                std::reverse(want.begin(), want.end());
            }
            EXPECT_EQ(to_vector(l), want) << name << " reverse=" << reverse;
            EXPECT_LT(compare_calls, budget) << name << " reverse=" << reverse;
            std::string nm = name;
            // Sorted, reversed and all-equal inputs form a single run in either direction and must
            // finish within 2 * 1500 = 3000 comparisons. The other inputs are held to the wider
            // budget alone.
            if (nm == "all equal" || (nm == "sorted" && !reverse) || (nm == "reversed" && reverse) ||
                (nm == "reversed" && !reverse) || (nm == "sorted" && reverse)) {
                EXPECT_LE(compare_calls, 2 * size_t(n)) << name << " reverse=" << reverse;   // linear
            }
            // Gives each round a newly started VM. Handles made before this point must not be used
            // afterwards; the inputs are plain integers outside the VM and carry over.
            vmtest::vm_stop();
            vmtest::vm_start();
        }
    }
}

TEST_F(ListTest, SortStopsWhenTheKeyChangesTheList) {
    victim = list_of({5, 4, 3, 2, 1});   // 4 slots would be full after one append
    vl_obj_t exc = raised([] { call(victim, VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_mutates_obj)}}); });
    // If nothing was raised the text is empty and the comparison fails, so exc_text is not called
    // on a null handle.
    EXPECT_EQ(exc == OBJ_NULL_HANDLE ? "" : exc_text(exc), "ValueError: list modified during sort");
    // the list is still a valid list holding its items plus what was appended
    EXPECT_GE(L(victim)->len, 5u);
    EXPECT_TRUE(tail_is_null(victim));
}

TEST_F(ListTest, SortKeepsEqualItemsInOrderBothWays) {
    // items 0..n-1 keyed by i % 7: within one key, original order
    const vl_int_t n = 300;
    vl_obj_t l = vl_obj_new_list(n, nullptr);
    for (vl_int_t i = 0; i < n; i++) {
        // 37 and 300 share no factor, so this places each of 0 to 299 exactly once, in scattered
        // order.
        L(l)->items[i] = I((i * 37) % n);
    }
    static constexpr auto mod7 = [](vl_obj_t x) { return I(VL_OBJ_SMALL_INT_VALUE(x) % 7); };
    // The unary plus turns the lambda into a plain function pointer, which works because it
    // captures nothing.
    static VL_DEFINE_CONST_FUN_OBJ_1(mod7_obj, +mod7);
    for (bool reverse : {false, true}) {
        // Builds the list to sort from the items of l, so both directions start from the same
        // order and l still supplies the expected input order.
        vl_obj_t c = vl_obj_new_list(n, L(l)->items);
        call(c, VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&mod7_obj)}, {VL_QSTR_reverse, vl_obj_new_bool(reverse)}});
        std::vector<vl_int_t> got = to_vector(c);
        std::vector<vl_int_t> want = to_vector(l);
        // For reverse the comparison is flipped and not the finished result, since turning the
        // result round would also swap equal items. Items 0 and 7 share key 0 and 0 stands first
        // in the input, so 0 comes before 7 both ways.
        std::stable_sort(want.begin(), want.end(), [reverse](vl_int_t a, vl_int_t b) {
            return reverse ? a % 7 > b % 7 : a % 7 < b % 7;
        });
        EXPECT_EQ(got, want) << reverse;
    }
}

TEST_F(ListTest, SortComparisonErrorsInAMergeLeaveAPermutation) {
    // raise at many points, in insertion runs and in merges from either end
    const vl_int_t n = 200;
    // Each value must lie below the number of comparisons a full sort makes; a later one would
    // raise nothing and fail the expectation.
    for (size_t at : {1u, 40u, 150u, 400u, 700u, 900u, 1100u}) {
        vl_obj_t l = vl_obj_new_list(n, nullptr);
        for (vl_int_t i = 0; i < n; i++) {
            // 73 and 200 share no factor, so the items are 0 to 199 once each. After the failed
            // sort, putting them in order must give i at index i; a lost or doubled item would
            // break that.
            L(l)->items[i] = I((i * 73 + 11) % n);
        }
        raise_at = at;
        EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_failing_obj)}}); }),
                  "ValueError: object not in sequence")
            << at;
        std::vector<vl_int_t> v = to_vector(l);
        std::sort(v.begin(), v.end());
        for (vl_int_t i = 0; i < n; i++) {
            // Stops at the first mismatch, as one lost item would shift the values behind it and
            // report them all.
            ASSERT_EQ(v[i], i) << "raised at comparison " << at;
        }
    }
}

// The key fails on the item 3, in the middle of the input, so some keys may exist when the sort is
// given up. The items themselves must all still be in the list.
TEST_F(ListTest, SortPropagatesKeyErrorsLeavingAPermutation) {
    vl_obj_t l = list_of({5, 3, 4, 1, 2});
    EXPECT_EQ(raised_text([&] { call(l, VL_QSTR_sort, {}, {{VL_QSTR_key, VL_OBJ_FROM_PTR(&key_raises_obj)}}); }),
              "ValueError: object not in sequence");
    std::vector<vl_int_t> v = to_vector(l);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(v, (std::vector<vl_int_t>{1, 2, 3, 4, 5}));
}
