// collections: the bounded deque and named tuples.
#include "fmt_test_util.h"
#include "py/objdeque.h"
#include "py/objnamedtuple.h"

using namespace fmttest;

// Runs the bounded deque and the named tuple types through the runtime's generic object calls and
// compares the results as values or text. Objects are built with construct, changed by method
// calls or subscript stores and read back by iterating or repr, while failing operations go
// through raised_text, which gives the exception as a string. The deque steps build on each other,
// so an expectation there depends on the calls before it.
class CollectionsTest : public VmTest {};

namespace {

// Iterating does not consume the deque. A space follows every item, the last one too, so 2 and 3
// give "2 3 ".
std::string items_of(vl_obj_t d) {
    std::string out;
    vl_obj_t it = vl_getiter(d, nullptr);
    for (vl_obj_t x; (x = vl_iternext(it)) != OBJ_NULL_HANDLE;) {
        out += repr(x) + " ";
    }
    return out;
}

}  // namespace

TEST_F(CollectionsTest, DequeIsBounded) {
    // With a limit of 2 and no third argument, a full deque drops its oldest item: 1 goes when 3
    // arrives.
    vl_obj_t d = construct(&vl_type_deque, {vl_const_empty_tuple(), I(2)});
    for (vl_int_t i = 1; i <= 3; i++) {
        call(d, VL_QSTR_append, {I(i)});
    }
    EXPECT_EQ(items_of(d), "2 3 ");
    call(d, VL_QSTR_appendleft, {I(9)});   // full: the newest is dropped
    EXPECT_EQ(items_of(d), "9 2 ");
    EXPECT_EQ(vl_obj_len(d), I(2));
    EXPECT_EQ(vl_obj_subscr(d, I(-1), OBJ_SENTINEL_HANDLE), I(2));
    // A value in place of the sentinel turns the subscript call into a store: item 0 changes from
    // 9 to 8.
    vl_obj_subscr(d, I(0), I(8));
    EXPECT_EQ(call(d, VL_QSTR_popleft), I(8));
    EXPECT_EQ(call(d, VL_QSTR_pop), I(2));
    EXPECT_FALSE(vl_obj_is_true(d));
    EXPECT_EQ(raised_text([&] { call(d, VL_QSTR_pop); }), "IndexError: empty");
    EXPECT_EQ(raised_text([&] { call(d, VL_QSTR_popleft); }), "IndexError: empty");
    EXPECT_EQ(raised_text([&] { vl_obj_subscr(d, I(0), OBJ_SENTINEL_HANDLE); }), "IndexError: index out of range");
    // popped slots are cleared for the collector
    vl_obj_deque_t *rec = VL_OBJ_TO_PTR<vl_obj_deque_t>(d);
    for (size_t i = 0; i < rec->alloc; i++) {
        EXPECT_EQ(rec->items[i], OBJ_NULL_HANDLE);
    }

    // A third argument of 1 makes a full deque raise instead of dropping an item.
    vl_obj_t strict = construct(&vl_type_deque, {list_of({1, 2}), I(2), I(1)});
    EXPECT_EQ(raised_text([&] { call(strict, VL_QSTR_append, {I(3)}); }), "IndexError: full");
    EXPECT_EQ(raised_text([&] { call(strict, VL_QSTR_appendleft, {I(0)}); }), "IndexError: full");
    EXPECT_EQ(items_of(strict), "1 2 ");
    call(strict, VL_QSTR_popleft);
    call(strict, VL_QSTR_extend, {list_of({7})});
    EXPECT_EQ(items_of(strict), "2 7 ");   // across the ring's end

    // A limit of 0 discards the initial items too.
    vl_obj_t none = construct(&vl_type_deque, {list_of({1, 2}), I(0)});
    EXPECT_EQ(vl_obj_len(none), I(0));
    EXPECT_EQ(raised_text([&] { construct(&vl_type_deque, {list_of({}), I(-1)}); }), "ValueError: ");
    EXPECT_EQ(raised_text([&] { construct(&vl_type_deque, {list_of({})}); }),
              "TypeError: function missing 1 required positional arguments");
}

TEST_F(CollectionsTest, NamedTuples) {
    // Extra blanks around and between the names produce no empty fields.
    vl_obj_t point = vl_obj_new_namedtuple(S("Point"), S(" x  step "));
    vl_obj_t p = construct(VL_OBJ_TO_PTR<vl_obj_type_t>(point), {I(1)}, {{VL_QSTR_step, I(2)}});
    EXPECT_EQ(repr(p), "Point(x=1, step=2)");
    EXPECT_EQ(vl_load_attr(p, VL_QSTR_step), I(2));
    EXPECT_EQ(vl_obj_subscr(p, I(0), OBJ_SENTINEL_HANDLE), I(1));
    EXPECT_EQ(vl_obj_len(p), I(2));
    EXPECT_EQ(call(p, VL_QSTR_count, {I(2)}), I(1));   // tuple methods
    EXPECT_TRUE(vl_obj_equal(p, tuple_of({1, 2})));
    std::string seen;
    vl_obj_t it = vl_getiter(p, nullptr);
    for (vl_obj_t x; (x = vl_iternext(it)) != OBJ_NULL_HANDLE;) {
        seen += repr(x);
    }
    EXPECT_EQ(seen, "12");
    EXPECT_EQ(raised_text([&] { vl_store_attr(p, VL_QSTR_x, I(5)); }), "AttributeError: can't set attribute");

    vl_obj_t fields[] = {S("x"), S("step")};
    vl_obj_t pt2 = vl_obj_new_namedtuple(S("P2"), vl_obj_new_list(2, fields));
    const vl_obj_type_t *t = VL_OBJ_TO_PTR<vl_obj_type_t>(pt2);
    // Keyword values land in field order, whatever order they are passed in.
    EXPECT_EQ(repr(construct(t, {}, {{VL_QSTR_step, I(4)}, {VL_QSTR_x, I(3)}})), "P2(x=3, step=4)");
    // One positional and one keyword value make two, so the last two rows pass the count check and
    // fail on the name.
    struct {
        std::function<void()> f;
        const char *error;
    } errors[] = {
        {[&] { construct(t, {I(1)}); }, "TypeError: function takes 2 positional arguments but 1 were given"},
        {[&] { construct(t, {I(1)}, {{VL_QSTR_x, I(2)}}); },
         "TypeError: function got multiple values for argument 'x'"},
        {[&] { construct(t, {I(1)}, {{VL_QSTR_start, I(2)}}); }, "TypeError: unexpected keyword argument 'start'"},
    };
    for (auto &e : errors) {
        EXPECT_EQ(raised_text(e.f), e.error);
    }
}
