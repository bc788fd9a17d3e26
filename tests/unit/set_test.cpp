// set and frozenset: printing, the operators and their in-place forms, the
// methods with any iterable, hashing and the errors.
#include "py/objset.h"

#include "py/objdict.h"
#include "py/runtime_ops.h"
#include "tests/unit/vm_fixture.h"

namespace {

using namespace vmtest;

using vmtest::repr;



// Duplicates collapse and an unhashable item raises out of this helper, so {2, 1, 2} yields two
// elements and a list as an item yields a TypeError.
vl_obj_t set_of(std::initializer_list<vl_obj_t> items) {
    return vl_obj_new_set(items.size(), items.begin());
}

// Builds a plain set first and hands it to the frozenset type's make_new as one positional
// argument. Items are therefore hashed while the set is built, and an unhashable one raises before
// make_new runs.
vl_obj_t frozen_of(std::initializer_list<vl_obj_t> items) {
    vl_obj_t s = set_of(items);
    return VL_OBJ_TYPE_GET_SLOT(&vl_type_frozenset, make_new)(&vl_type_frozenset, 1, 0, &s);
}

vl_obj_t list_of(std::initializer_list<vl_obj_t> items) {
    return vl_obj_new_list(items.size(), items.begin());
}

// Finds the method in the type's own locals_dict and calls it with self as the first argument,
// bypassing normal attribute lookup. The name must be in that table, because the entry is
// dereferenced even after the expectation fails.
vl_obj_t call(vl_obj_t self, qstr name, std::initializer_list<vl_obj_t> pos = {}) {
    const vl_obj_type_t *t = vl_obj_get_type(self);
    const vl_map_elem_t *e = vl_map_find(&VL_OBJ_TYPE_GET_SLOT(t, locals_dict)->map, VL_OBJ_NEW_QSTR(name));
    EXPECT_NE(e, nullptr) << qstr_str(name);
    // Self takes the first of the eight slots, so pos may hold at most seven arguments.
    vl_obj_t args[8] = {self};
    size_t n = 1;
    for (vl_obj_t a : pos) {
        args[n++] = a;
    }
    return vl_call_function_n_kw(e->value, n, 0, args);
}

// Makes the same lookup as call but tolerates a missing name, so a test can show that a type lacks
// a method.
bool has_member(vl_obj_t self, qstr name) {
    const vl_obj_type_t *t = vl_obj_get_type(self);
    return vl_map_find(&VL_OBJ_TYPE_GET_SLOT(t, locals_dict)->map, VL_OBJ_NEW_QSTR(name)) != nullptr;
}

class SetTest : public vmtest::VmTest {};

TEST_F(SetTest, PrintingAndConstruction) {
    EXPECT_EQ(repr(set_of({})), "set()");
    EXPECT_EQ(repr(frozen_of({})), "frozenset()");
    EXPECT_EQ(repr(set_of({I(2), I(1), I(2)})), "{2, 1}");   // slot order in a 3-slot table
    EXPECT_EQ(repr(frozen_of({I(1)})), "frozenset({1})");
    EXPECT_EQ(repr(set_of({I(1)}), PRINT_STR), "{1}");

    vl_obj_t f = frozen_of({I(1), I(2)});
    vl_obj_t g = VL_OBJ_TYPE_GET_SLOT(&vl_type_frozenset, make_new)(&vl_type_frozenset, 1, 0, &f);
    EXPECT_NE(g, f);   // copied, never returned as it is
    EXPECT_TRUE(vl_obj_equal(g, f));
    vl_obj_t l = list_of({I(3), I(3), I(4)});
    // vl_obj_len answers with an object, hence the comparison with I(2). The items 3, 3, 4 leave
    // two elements.
    EXPECT_EQ(vl_obj_len(VL_OBJ_TYPE_GET_SLOT(&vl_type_set, make_new)(&vl_type_set, 1, 0, &l)), I(2));

    vl_obj_t two[2] = {l, l};
    // The constructor takes at most one iterable, so two valid lists are still a TypeError.
    vl_obj_t exc = raises([&] { VL_OBJ_TYPE_GET_SLOT(&vl_type_set, make_new)(&vl_type_set, 2, 0, two); });
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_TypeError));
    // The error names __hash__ because an item has to be hashed before it can be stored.
    exc = raises([&] { set_of({l}); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported type for __hash__: 'list'");
    exc = raises([] { vl_obj_print_helper(&vl_plat_print, set_of({}), PRINT_JSON); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: can't convert set to json");
}

TEST_F(SetTest, ComparisonOperators) {
    // The initializer_list members point at arrays that live as long as cases, since aggregate
    // initialisation extends their lifetime. The loop may therefore read them safely.
    struct {
        vl_binary_op_t op;
        std::initializer_list<vl_obj_t> a, b;
        bool result;
    } cases[] = {
        {VL_BINARY_OP_LESS, {I(1), I(2)}, {I(1), I(2), I(3)}, true},
        {VL_BINARY_OP_LESS, {I(1), I(2)}, {I(1), I(2)}, false},
        {VL_BINARY_OP_LESS, {I(1), I(4)}, {I(1), I(2), I(3)}, false},
        {VL_BINARY_OP_LESS_EQUAL, {I(1), I(2)}, {I(1), I(2)}, true},
        {VL_BINARY_OP_MORE, {I(1), I(2), I(3)}, {I(3)}, true},
        {VL_BINARY_OP_MORE, {I(3)}, {I(3)}, false},
        {VL_BINARY_OP_MORE_EQUAL, {I(3)}, {I(3), I(4)}, false},
        {VL_BINARY_OP_EQUAL, {I(1), I(2)}, {I(2), I(1)}, true},
        {VL_BINARY_OP_EQUAL, {I(1), I(2)}, {I(1), I(3)}, false},
        {VL_BINARY_OP_NOT_EQUAL, {I(1)}, {I(1), I(2)}, true},
    };
    // The ordering operators test for subsets and do not compare sizes. {1, 4} < {1, 2, 3} is
    // false because 4 is missing on the right, although the left side is shorter. {1, 2} against
    // itself is false for LESS and true for LESS_EQUAL.
    for (auto &c : cases) {
        vl_obj_t a = set_of(c.a), b = set_of(c.b);
        EXPECT_EQ(vl_binary_op(c.op, a, b), vl_obj_new_bool(c.result)) << repr(a) << " op " << c.op << " " << repr(b);
        // frozensets compare the same way, also against sets
        EXPECT_EQ(vl_binary_op(c.op, frozen_of(c.a), b), vl_obj_new_bool(c.result)) << c.op;
    }
    // Equality looks at the elements and ignores whether either side is frozen, but a list with
    // the same item is still unequal.
    EXPECT_TRUE(vl_obj_equal(set_of({I(1)}), frozen_of({I(1)})));
    EXPECT_FALSE(vl_obj_equal(frozen_of({I(1)}), list_of({I(1)})));
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, I(2), set_of({I(2)})), vl_const_true);
    // A list can't be hashed, as the TypeError in the first test shows, so a plain false means the
    // empty set answers without hashing the item.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, list_of({}), set_of({})), vl_const_false);   // empty table
}

TEST_F(SetTest, AlgebraOperatorsKeepTheLeftTypeExceptIntersection) {
    // The operands in the loop are {1, 2} and {2, 3}. One result column therefore serves the plain
    // and in-place forms, with either kind of set on the left.
    struct {
        vl_binary_op_t op;
        std::initializer_list<vl_obj_t> result;
        // Type of the result when the left operand is a frozenset. AND yields a plain set and the
        // other three operators keep the frozenset, while a plain set on the left gives a set for
        // all four.
        const vl_obj_type_t *frozen_result_type;
    } cases[] = {
        {VL_BINARY_OP_OR, {I(1), I(2), I(3)}, &vl_type_frozenset},
        {VL_BINARY_OP_XOR, {I(1), I(3)}, &vl_type_frozenset},
        {VL_BINARY_OP_AND, {I(2)}, &vl_type_set},
        {VL_BINARY_OP_SUBTRACT, {I(1)}, &vl_type_frozenset},
    };
    for (auto &c : cases) {
        vl_obj_t expect = set_of(c.result);
        vl_obj_t a = set_of({I(1), I(2)});
        vl_obj_t b = set_of({I(2), I(3)});
        vl_obj_t r = vl_binary_op(c.op, a, b);
        EXPECT_NE(r, a);
        EXPECT_EQ(vl_obj_get_type(r), &vl_type_set) << c.op;
        EXPECT_TRUE(vl_obj_equal(r, expect)) << c.op << ": " << repr(r);
        // The plain operator must leave a at {1, 2}, because the in-place form at the end of the
        // loop starts from the same object.
        EXPECT_TRUE(vl_obj_equal(a, set_of({I(1), I(2)})));

        // The in-place operators sit at a fixed distance below their plain counterparts in the
        // enum, so the subtraction maps OR to in-place OR. Reordering one group without the other
        // would break this.
        vl_binary_op_t in_place = vl_binary_op_t(c.op - VL_BINARY_OP_INPLACE_TO_PLAIN);
        vl_obj_t f = frozen_of({I(1), I(2)});
        vl_obj_t fr = vl_binary_op(in_place, f, b);
        EXPECT_NE(fr, f);   // in place on a frozenset makes a new object
        EXPECT_EQ(vl_obj_get_type(fr), c.frozen_result_type) << c.op;
        EXPECT_TRUE(vl_obj_equal(fr, expect)) << c.op << ": " << repr(fr);
        EXPECT_TRUE(vl_obj_equal(f, set_of({I(1), I(2)})));

        // On a set the in-place form changes a and returns the same object. It runs last because a
        // no longer holds {1, 2} afterwards.
        EXPECT_EQ(vl_binary_op(in_place, a, b), a) << "in place on a set";
        EXPECT_TRUE(vl_obj_equal(a, expect)) << c.op << ": " << repr(a);
    }
    // The operator form insists on a set or frozenset at the right, whereas the union method below
    // accepts the same list.
    vl_obj_t exc = raises([] { vl_binary_op(VL_BINARY_OP_OR, set_of({I(1), I(2)}), list_of({I(3)})); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported types for __or__: 'set', 'list'");
    EXPECT_TRUE(vl_obj_equal(call(set_of({I(1), I(2)}), VL_QSTR_union, {list_of({I(3)})}), set_of({I(1), I(2), I(3)})));
    EXPECT_EQ(vl_obj_get_type(vl_binary_op(VL_BINARY_OP_AND, frozen_of({I(1)}), frozen_of({I(1)}))), &vl_type_set);
    EXPECT_EQ(vl_obj_get_type(vl_binary_op(VL_BINARY_OP_OR, frozen_of({I(1)}), set_of({I(2)}))), &vl_type_frozenset);
}

TEST_F(SetTest, HashingFrozensetsOnly) {
    // The hash starts from the address of the frozenset type, so the expected value is computed at
    // run time and can't be written as a constant.
    vl_uint_t seed = vl_uint_t(reinterpret_cast<uintptr_t>(&vl_type_frozenset));
    EXPECT_EQ(vl_obj_hash(frozen_of({})), VL_OBJ_NEW_SMALL_INT(vl_int_t(seed)));
    EXPECT_EQ(vl_obj_hash(frozen_of({I(1), I(5)})), vl_obj_hash(frozen_of({I(5), I(1)})));
    // The element hashes are added to the seed. Small ints 1 and 5 contribute 1 + 5 = 6, and since
    // addition ignores order, {1, 5} and {5, 1} hash alike.
    EXPECT_EQ(vl_obj_hash(frozen_of({I(1), I(5)})), VL_OBJ_NEW_SMALL_INT(vl_int_t(seed + 6)));
    vl_obj_t exc = raises([] { vl_obj_hash(set_of({})); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported type for __hash__: 'set'");
    // a frozenset is a usable key
    vl_obj_t s = set_of({frozen_of({I(1)})});
    // The key looked up is a different object from the one stored, so the match rests on hash and
    // equality and not on identity.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, frozen_of({I(1)}), s), vl_const_true);
}

TEST_F(SetTest, ElementMethodsAndTheirErrors) {
    vl_obj_t s = set_of({});
    call(s, VL_QSTR_add, {I(1)});
    call(s, VL_QSTR_add, {I(1)});
    call(s, VL_QSTR_add, {I(2)});
    EXPECT_EQ(vl_obj_len(s), I(2));
    // Discarding the absent 9 does nothing, while remove on the same value further down raises a
    // KeyError that carries the item.
    call(s, VL_QSTR_discard, {I(9)});
    call(s, VL_QSTR_discard, {I(1)});
    EXPECT_EQ(repr(s), "{2}");
    vl_obj_t exc = raises([&] { call(s, VL_QSTR_remove, {I(9)}); });
    EXPECT_EQ(vmtest::exc_text(exc), "KeyError: 9");
    call(s, VL_QSTR_remove, {I(2)});
    // The set is empty by now, and update takes several iterables in one call, so 4, 3 and 5 make
    // three elements.
    call(s, VL_QSTR_update, {list_of({I(4), I(3)}), set_of({I(5)})});
    EXPECT_EQ(vl_obj_len(s), I(3));
    EXPECT_EQ(call(s, VL_QSTR___contains__, {I(5)}), vl_const_true);
    vl_obj_t c = call(s, VL_QSTR_copy);
    EXPECT_NE(c, s);
    EXPECT_TRUE(vl_obj_equal(c, s));

    vl_obj_t first = call(s, VL_QSTR_pop);
    // Which element pop takes is left open; what counts is that the returned one is gone from the
    // set.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, first, s), vl_const_false);
    call(s, VL_QSTR_clear);
    EXPECT_EQ(repr(s), "set()");
    exc = raises([&] { call(s, VL_QSTR_pop); });
    EXPECT_EQ(vmtest::exc_text(exc), "KeyError: pop from empty set");

    vl_obj_t f = frozen_of({I(1)});
    EXPECT_FALSE(has_member(f, VL_QSTR_add));
    EXPECT_FALSE(has_member(f, VL_QSTR_update));
    EXPECT_TRUE(has_member(f, VL_QSTR_union));
    EXPECT_EQ(vl_obj_get_type(call(f, VL_QSTR_copy)), &vl_type_frozenset);
}

TEST_F(SetTest, AlgebraMethodsTakeAnyIterable) {
    // Gives a fresh {1, 2} per call, so one check can't disturb the next.
    auto s12 = [] { return set_of({I(1), I(2)}); };
    EXPECT_EQ(repr(call(set_of({I(1), I(2), I(3)}), VL_QSTR_difference, {list_of({I(1)}), set_of({I(3)})})), "{2}");
    EXPECT_EQ(repr(call(s12(), VL_QSTR_intersection, {list_of({I(2), I(5)})})), "{2}");
    // The result prints as {2} and not frozenset({2}): the intersection method drops the frozen
    // type just as the AND operator does.
    EXPECT_EQ(repr(call(frozen_of({I(2)}), VL_QSTR_intersection, {list_of({I(2)})})), "{2}");
    EXPECT_TRUE(vl_obj_equal(call(s12(), VL_QSTR_symmetric_difference, {list_of({I(2), I(3)})}), set_of({I(1), I(3)})));
    // an item the iterable yields twice is still toggled once
    EXPECT_TRUE(vl_obj_equal(call(s12(), VL_QSTR_symmetric_difference, {list_of({I(3), I(3)})}),
                             set_of({I(1), I(2), I(3)})));
    EXPECT_EQ(call(s12(), VL_QSTR_isdisjoint, {list_of({I(3), I(4)})}), vl_const_true);
    EXPECT_EQ(call(s12(), VL_QSTR_isdisjoint, {list_of({I(3), I(2)})}), vl_const_false);
    EXPECT_EQ(call(s12(), VL_QSTR_issubset, {list_of({I(2), I(1), I(0)})}), vl_const_true);
    EXPECT_EQ(call(s12(), VL_QSTR_issubset, {list_of({I(2)})}), vl_const_false);
    EXPECT_EQ(call(s12(), VL_QSTR_issuperset, {list_of({I(2), I(2)})}), vl_const_true);

    vl_obj_t s = s12();
    call(s, VL_QSTR_intersection_update, {list_of({I(2), I(7)})});
    EXPECT_EQ(repr(s), "{2}");
    // The set is its own argument here. Intersecting with itself must keep the elements although
    // source and target are the same table.
    call(s, VL_QSTR_intersection_update, {s});
    EXPECT_EQ(repr(s), "{2}");
    // The shared 2 drops out and the new 4 comes in, so {2} becomes {4}.
    call(s, VL_QSTR_symmetric_difference_update, {list_of({I(2), I(4)})});
    EXPECT_EQ(repr(s), "{4}");
    call(s, VL_QSTR_difference_update, {list_of({I(9)})});
    EXPECT_EQ(repr(s), "{4}");
    call(s, VL_QSTR_difference_update, {s});
    EXPECT_EQ(repr(s), "set()");

    vl_obj_t t = s12();
    vl_obj_t same = call(t, VL_QSTR_intersection, {t});
    EXPECT_NE(same, t);
    EXPECT_TRUE(vl_obj_equal(same, t));
    EXPECT_EQ(repr(call(t, VL_QSTR_symmetric_difference, {t})), "set()");
    // Xor of a set with itself empties it in place, and the same object still comes back.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_INPLACE_XOR, t, t), t);
    EXPECT_EQ(repr(t), "set()");
    vl_obj_t exc = raises([&] { call(t, VL_QSTR_union, {I(1)}); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: 'int' object isn't iterable");
}

TEST_F(SetTest, IterationWalksSlotsAndToleratesRemoval) {
    vl_obj_t s = set_of({I(0), I(1), I(2), I(3)});
    // Holds the iterator's state, so it must outlive the loop that uses it.
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(s, &buf);
    vl_obj_t x;
    size_t n = 0;
    while ((x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        n++;
        // Removing the element just yielded must not shift the remaining ones, otherwise the walk
        // would skip some and count fewer than four.
        call(s, VL_QSTR_discard, {x});
    }
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(repr(s), "set()");
}

}  // namespace
