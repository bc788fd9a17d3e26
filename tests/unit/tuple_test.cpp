// tuple: construction, the shared empty tuple, printing, hashing,
// comparisons, concatenation and repetition, subscription and methods.
#include "seq_test_util.h"

using namespace seqtest;

class TupleTest : public VmTest {};

TEST_F(TupleTest, ConstructionAndTheSharedEmptyTuple) {
    EXPECT_EQ(vl_obj_new_tuple(0, nullptr), vl_const_empty_tuple());
    EXPECT_EQ(construct(&vl_type_tuple), vl_const_empty_tuple());
    EXPECT_EQ(construct(&vl_type_tuple, {list_of({})}), vl_const_empty_tuple());
    vl_obj_t t = tuple_of({1, 2});
    EXPECT_EQ(construct(&vl_type_tuple, {t}), t);   // an exact tuple is returned itself
    // more items than the temporary array's first 4 slots
    EXPECT_EQ(repr(construct(&vl_type_tuple, {list_of({1, 2, 3, 4, 5, 6, 7, 8, 9})})), "(1, 2, 3, 4, 5, 6, 7, 8, 9)");
    EXPECT_EQ(repr(construct(&vl_type_tuple, {vl_obj_new_range(0, 3, 1)})), "(0, 1, 2)");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_tuple, {I(1)}); }), "TypeError: 'int' object isn't iterable");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_tuple, {t, t}); }),
              "TypeError: function expected at most 1 arguments, got 2");
    // freeing: the shared empty tuple is left alone
    vl_obj_tuple_del(vl_const_empty_tuple());
    vl_obj_tuple_del(tuple_of({1}));
}

TEST_F(TupleTest, Printing) {
    struct {
        vl_obj_t t;
        vl_print_kind_t kind;
        const char *text;
    } cases[] = {
        {tuple_of({}), PRINT_REPR, "()"},
        {tuple_of({1}), PRINT_REPR, "(1,)"},
        {tuple_of({1}), PRINT_STR, "(1,)"},
        {tuple_of({1, 2}), PRINT_REPR, "(1, 2)"},
        {tuple_of({1}), PRINT_JSON, "[1]"},
        {tuple_of({1, 2}), PRINT_JSON, "[1, 2]"},
        {tuple_of({}), PRINT_JSON, "[]"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(c.t, c.kind), c.text);
    }
    vl_obj_t inner[] = {VL_OBJ_NEW_QSTR(VL_QSTR_key), list_of({})};
    EXPECT_EQ(repr(vl_obj_new_tuple(2, inner), PRINT_STR), "('key', [])");
}

TEST_F(TupleTest, HashAndTruth) {
    EXPECT_EQ(vl_obj_hash(tuple_of({1, 2, 3})), vl_obj_hash(tuple_of({1, 2, 3})));
    EXPECT_EQ(vl_obj_hash(tuple_of({1, 2})), vl_obj_hash(tuple_of({2, 1})));   // an order-blind sum
    EXPECT_NE(vl_obj_hash(tuple_of({})), vl_obj_hash(I(0)));
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_hash(tuple_of({VL_SMALL_INT_MAX, VL_SMALL_INT_MAX}))));
    vl_obj_t with_list[] = {I(1), list_of({})};
    EXPECT_EQ(raised_text([&] { vl_obj_hash(vl_obj_new_tuple(2, with_list)); }),
              "TypeError: unsupported type for __hash__: 'list'");
    EXPECT_FALSE(vl_obj_is_true(tuple_of({})));
    EXPECT_TRUE(vl_obj_is_true(tuple_of({0})));
    EXPECT_EQ(vl_obj_len(tuple_of({1, 2})), I(2));
}

TEST_F(TupleTest, ComparisonsAndArithmetic) {
    struct {
        vl_binary_op_t op;
        std::initializer_list<vl_int_t> a, b;
        bool result;
    } cases[] = {
        {VL_BINARY_OP_LESS, {1, 2}, {1, 2, 3}, true},
        {VL_BINARY_OP_MORE, {1, 3}, {1, 2, 3}, true},
        {VL_BINARY_OP_EQUAL, {1, 2}, {1, 2}, true},
        {VL_BINARY_OP_EQUAL, {}, {}, true},
        {VL_BINARY_OP_LESS_EQUAL, {1, 2}, {1, 1}, false},
        {VL_BINARY_OP_MORE_EQUAL, {}, {}, true},
        {VL_BINARY_OP_NOT_EQUAL, {1}, {2}, true},
    };
    for (auto &c : cases) {
        EXPECT_EQ(is_true(vl_binary_op(c.op, tuple_of(c.a), tuple_of(c.b))), c.result)
            << c.op << " " << repr(tuple_of(c.a)) << " " << repr(tuple_of(c.b));
    }
    EXPECT_FALSE(vl_obj_equal(tuple_of({1}), list_of({1})));
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_MORE, tuple_of({1}), list_of({1})); }),
              "TypeError: unsupported types for __gt__: 'tuple', 'list'");

    vl_obj_t t = tuple_of({1, 2});
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_ADD, t, tuple_of({3}))), "(1, 2, 3)");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_INPLACE_ADD, t, tuple_of({}))), "(1, 2)");
    EXPECT_EQ(repr(t), "(1, 2)");   // += never changes the tuple
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_ADD, t, list_of({3})); }),
              "TypeError: unsupported types for __add__: 'tuple', 'list'");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, t, I(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_INPLACE_MULTIPLY, t, I(2))), "(1, 2, 1, 2)");
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_MULTIPLY, I(3), tuple_of({0}))), "(0, 0, 0)");
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_MULTIPLY, t, I(0)), vl_const_empty_tuple());
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_MULTIPLY, t, I(-5)), vl_const_empty_tuple());
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_MULTIPLY, t, VL_OBJ_NEW_QSTR(VL_QSTR_key)); }),
              "TypeError: unsupported types for __mul__: 'tuple', 'str'");
    EXPECT_EQ(raised_text([&] { vl_binary_op(VL_BINARY_OP_MULTIPLY, tuple_of({1, 2, 3}), I(VL_SMALL_INT_MAX)); }),
              "OverflowError: small int overflow");
}

TEST_F(TupleTest, Subscription) {
    vl_obj_t t = tuple_of({0, 1, 2, 3, 4});
    EXPECT_EQ(vl_obj_subscr(t, I(-1), OBJ_SENTINEL_HANDLE), I(4));
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(t, I(5), OBJ_SENTINEL_HANDLE); }), "IndexError: index out of range");
    EXPECT_EQ(repr(vl_obj_subscr(t, slice_of(I(1), I(3)), OBJ_SENTINEL_HANDLE)), "(1, 2)");
    EXPECT_EQ(repr(vl_obj_subscr(t, slice_of(I(-2), N, I(1)), OBJ_SENTINEL_HANDLE)), "(3, 4)");
    EXPECT_EQ(vl_obj_subscr(t, slice_of(I(3), I(1)), OBJ_SENTINEL_HANDLE), vl_const_empty_tuple());
    EXPECT_EQ(repr(vl_obj_subscr(t, slice_of(N, N, I(2)), OBJ_SENTINEL_HANDLE)), "(0, 2, 4)");
    EXPECT_EQ(repr(vl_obj_subscr(t, slice_of(N, N, I(-1)), OBJ_SENTINEL_HANDLE)), "(4, 3, 2, 1, 0)");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(t, I(0), I(9)); }),
              "TypeError: 'tuple' object doesn't support item assignment");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(t, I(0), OBJ_NULL_HANDLE); }),
              "TypeError: 'tuple' object doesn't support item deletion");
}

TEST_F(TupleTest, MethodsAndIteration) {
    vl_obj_t t = tuple_of({3, 1, 3, 2});
    EXPECT_EQ(call(t, VL_QSTR_count, {I(3)}), I(2));
    EXPECT_EQ(call(t, VL_QSTR_index, {I(3)}), I(0));
    EXPECT_EQ(call(t, VL_QSTR_index, {I(3), I(1)}), I(2));
    EXPECT_EQ(call(t, VL_QSTR_index, {I(2), I(-1), I(10)}), I(3));
    EXPECT_EQ(raised_text([&] { call(t, VL_QSTR_index, {I(3), I(1), I(2)}); }), "ValueError: object not in sequence");
    EXPECT_EQ(raised_text([&] { call(t, VL_QSTR_index); }),
              "TypeError: function missing 1 required positional arguments");

    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(t, &buf);
    EXPECT_EQ(it, VL_OBJ_FROM_PTR(&buf));
    std::string seen;
    vl_obj_t x;
    while ((x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        seen += repr(x);
    }
    EXPECT_EQ(seen, "3132");

    // tuple-compatible records are recognised by their getiter
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(t, &len, &items);
    EXPECT_EQ(len, 4u);
}
