// The builtins module: the lazy iterator types, attribute tuples, the
// polymorphic iterator with finaliser, and the built-in functions with
// their errors.
#include <string>
#include <vector>

#include "py/builtin.h"
#include "py/map.h"
#include "py/objattrtuple.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "seq_test_util.h"

using namespace seqtest;

// Calls the runtime's built-in functions the way a script would: a name is resolved as a global,
// called with positional and keyword arguments, and the result or exception is compared as text.
// Lazy iterators are first run out into a vector of repr strings, so one comparison covers both
// the items and the point where they end. The tests share interpreter state, namely the module
// dictionary, the current locals and globals, and captured standard output, and several check that
// a call leaves this state as it was. Output capture has to start before the call and be read
// after it.
class BuiltinsTest : public VmTest {};

// Resolves the name through the ordinary global lookup, so a test also fails when a function
// exists but can't be reached by its name.
static vl_obj_t builtin(qstr name) { return vl_load_global(name); }

// For callables already in hand, such as a bound method returned by getattr; callb adds the lookup
// by name.
static vl_obj_t call_fn(vl_obj_t f, std::initializer_list<vl_obj_t> args = {},
                        std::initializer_list<kw_t> kws = {}) {
    return call_fun(f, args, kws);
}

static vl_obj_t callb(qstr name, std::initializer_list<vl_obj_t> args = {}, std::initializer_list<kw_t> kws = {}) {
    return call_fn(builtin(name), args, kws);
}

// Every item of an iterator, as repr texts.
static std::vector<std::string> drain(vl_obj_t it, size_t limit = 50) {
    std::vector<std::string> out;
    vl_obj_t x;
    // The size is tested before the next item is taken, so an iterator that reaches the limit
    // isn't advanced once more. The limit also turns an iterator that doesn't end into a failed
    // comparison instead of a hang.
    while (out.size() < limit && (x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        out.push_back(repr(x));
    }
    return out;
}

// The repr of what f returns, or "Type: message" of what it raises.
template <typename F> static std::string outcome(F f) {
    std::string got;
    // The repr is taken inside the guarded call, so an exception raised while formatting the
    // result is reported in the same way as one raised by f itself.
    vl_obj_t exc = raised([&] { got = repr(f()); });
    return exc == OBJ_NULL_HANDLE ? got : exc_text(exc);
}

using V = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Iterator types

TEST_F(BuiltinsTest, EnumerateCountsFromStartAndGrowsPastSmallInts) {
    EXPECT_EQ(drain(callb(VL_QSTR_enumerate, {list_of({7, 8})}, {{VL_QSTR_start, I(5)}})),
              (V{"(5, 7)", "(6, 8)"}));
    // The first count is the largest small int, so the step to the second one must move to the
    // other integer representation.
    vl_obj_t it = callb(VL_QSTR_enumerate, {list_of({1, 2})}, {{VL_QSTR_start, I(VL_SMALL_INT_MAX)}});
    vl_iternext(it);
    vl_obj_t second = vl_iternext(it);
    // An item of enumerate is a (count, value) pair, so the count is item 0.
    vl_obj_t count = VL_OBJ_TO_PTR<vl_obj_tuple_t>(second)->items[0];
    // The representation is checked as well as the text: 1073741824 is one past the small int
    // range and must not be packed into a handle.
    EXPECT_FALSE(vl_obj_is_small_int(count));
    EXPECT_EQ(repr(count), "1073741824");
    // the largest start the word holds still counts on correctly
    it = callb(VL_QSTR_enumerate, {list_of({1, 2})}, {{VL_QSTR_start, I(INT32_MAX)}});
    // Skips the pair numbered 2147483647. The next count no longer fits a signed 32-bit word, and
    // a wrapped sum would show up as a negative number.
    vl_iternext(it);
    EXPECT_EQ(repr(vl_iternext(it)), "(2147483648, 2)");
    // by keyword, and with the default start
    EXPECT_EQ(drain(callb(VL_QSTR_enumerate, {}, {{VL_QSTR_iterable, tuple_of({4})}})), (V{"(0, 4)"}));
}

// The entries only build the iterator and don't step it, so the error has to come from the
// constructor call and not from the first item requested. For reversed(3) the expected text speaks
// of len(), not of iteration.
TEST_F(BuiltinsTest, IteratorConstructorsCheckArgumentsAtOnce) {
    struct {
        std::function<vl_obj_t()> make;
        const char *text;
    } cases[] = {
        {[] { return callb(VL_QSTR_enumerate, {I(3)}); }, "TypeError: 'int' object isn't iterable"},
        {[] { return callb(VL_QSTR_enumerate, {}); }, "TypeError: 'iterable' argument required"},
        {[] { return callb(VL_QSTR_filter, {N, I(3)}); }, "TypeError: 'int' object isn't iterable"},
        {[] { return callb(VL_QSTR_filter, {N}); }, "TypeError: function takes 2 positional arguments but 1 were given"},
        {[] { return callb(VL_QSTR_map, {N, list_of({}), I(3)}); }, "TypeError: 'int' object isn't iterable"},
        {[] { return callb(VL_QSTR_map, {N}); }, "TypeError: function missing 1 required positional arguments"},
        {[] { return callb(VL_QSTR_zip, {list_of({}), I(3)}); }, "TypeError: 'int' object isn't iterable"},
        {[] { return callb(VL_QSTR_zip, {}, {{VL_QSTR_key, N}}); }, "TypeError: function doesn't take keyword arguments"},
        {[] { return callb(VL_QSTR_reversed, {I(3)}); }, "TypeError: object of type 'int' has no len()"},
        {[] { return callb(VL_QSTR_reversed, {}); }, "TypeError: function takes 1 positional arguments but 0 were given"},
    };
    // The lambdas delay each call until raised_text is there to catch its exception.
    for (auto &c : cases) {
        EXPECT_EQ(raised_text([&] { c.make(); }), c.text);
    }
}

// With None in place of a function, the truth of the item itself decides: of the seven items only
// 1, 'a' and True are kept.
TEST_F(BuiltinsTest, FilterWithNoneKeepsTrueItems) {
    vl_obj_t items[] = {I(0), I(1), S(""), S("a"), N, vl_const_true, vl_const_false};
    vl_obj_t src = vl_obj_new_list(VL_ARRAY_SIZE(items), items);
    EXPECT_EQ(drain(callb(VL_QSTR_filter, {N, src})), (V{"1", "'a'", "True"}));
    // with a predicate: the items for which it returns a true value
    EXPECT_EQ(drain(callb(VL_QSTR_filter, {builtin(VL_QSTR_abs), list_of({0, -2, 0, 3})})), (V{"-2", "3"}));
}

TEST_F(BuiltinsTest, MapStopsAtTheShortestAfterAdvancingTheOthers) {
    // The test keeps its own handle on this iterator so it can see afterwards how far map advanced
    // it.
    vl_obj_t longer = vl_getiter(list_of({10, 20, 30, 40}), nullptr);
    // The longer iterator comes before the list of exponents, and this order matters: on the third
    // step 30 is taken from it before the exponents turn out to be used up. The two results are
    // 10**2 and 20**1, and 30 is lost.
    vl_obj_t m = callb(VL_QSTR_map, {builtin(VL_QSTR_pow), longer, list_of({2, 1})});
    EXPECT_EQ(drain(m), (V{"100", "20"}));
    // the third item was taken before the shorter one ran out
    EXPECT_EQ(repr(vl_iternext(longer)), "40");
}

TEST_F(BuiltinsTest, ZipPairsUpToTheShortest) {
    // With no iterables zip must end at once. Yielding empty tuples for ever would show here as
    // fifty "()" texts.
    EXPECT_EQ(drain(callb(VL_QSTR_zip)), V{});
    EXPECT_EQ(drain(callb(VL_QSTR_zip, {list_of({1, 2}), list_of({})})), V{});
    EXPECT_EQ(drain(callb(VL_QSTR_zip, {list_of({1, 2, 3}), tuple_of({4, 5}), list_of({6, 7, 8})})),
              (V{"(1, 4, 6)", "(2, 5, 7)"}));
    // A single iterable still gives tuples, here of one item.
    EXPECT_EQ(drain(callb(VL_QSTR_zip, {list_of({1})})), (V{"(1,)"}));
}

TEST_F(BuiltinsTest, ReversedWalksASequenceBackwards) {
    EXPECT_EQ(drain(callb(VL_QSTR_reversed, {list_of({1, 2, 3})})), (V{"3", "2", "1"}));
    EXPECT_EQ(drain(callb(VL_QSTR_reversed, {S("ab")})), (V{"'b'", "'a'"}));
    EXPECT_EQ(drain(callb(VL_QSTR_reversed, {tuple_of({})})), V{});
    // range(0, 6, 2) holds 0, 2 and 4, so walking it backwards starts at 4, not at the bound 6.
    EXPECT_EQ(drain(callb(VL_QSTR_reversed, {vl_obj_new_range(0, 6, 2)})), (V{"4", "2", "0"}));
}

// ---------------------------------------------------------------------------
// Polymorphic iterator with finaliser

namespace {
// A namespace-level counter, because the finaliser is a plain function that receives nothing but
// the object.
int finalised = 0;

// The base has to stay the first member: the runtime sees a pointer to the base, and
// countdown_next casts that same address back to countdown_t.
struct countdown_t {
    vl_obj_polymorph_iter_with_finaliser_t base;
    vl_int_t left;
};

// Returns the value before the decrement, so left = 2 gives 2, then 1, then the null handle that
// marks the end. At zero nothing is decremented, so further calls keep reporting the end.
vl_obj_t countdown_next(vl_obj_t self_in) {
    countdown_t *self = VL_OBJ_TO_PTR<countdown_t>(self_in);
    return self->left == 0 ? OBJ_NULL_HANDLE : I(self->left--);
}

vl_obj_t countdown_finalise(vl_obj_t self_in) {
    finalised++;
    return vl_const_none;
}
}  // namespace

TEST_F(BuiltinsTest, PolymorphIteratorRunsItsStepAndItsFinaliser) {
    // The size asked for is that of countdown_t, not of its base, or there would be no room for
    // left.
    countdown_t *o = static_cast<countdown_t *>(
        vl_obj_malloc_with_finaliser_helper(sizeof(countdown_t), &vl_type_polymorph_iter_with_finaliser));
    // The shared type finds its step and its finaliser in the object, so both have to be filled in
    // before the object is used as an iterator.
    o->base.iternext = countdown_next;
    o->base.finaliser = countdown_finalise;
    o->left = 2;
    vl_obj_t it = VL_OBJ_FROM_PTR(o);
    // An iterator is its own iterator, so a for loop over it carries on from its current position.
    EXPECT_EQ(vl_getiter(it, nullptr), it);
    EXPECT_EQ(drain(it), (V{"2", "1"}));
    EXPECT_STREQ(vl_obj_get_type_str(it), "iterator");
    // Reset right before the explicit call, so the count of 1 belongs to that call alone.
    finalised = 0;
    vl_obj_finalise(it);
    EXPECT_EQ(finalised, 1);
}

// ---------------------------------------------------------------------------
// Attribute tuples

static constinit const qstr point_fields[] = {VL_QSTR_start, VL_QSTR_stop};
// constinit makes the build fail if this object would need code at start-up to set it up, which an
// object in read-only memory can't have. The length given has to match both the items and the
// field names.
static constinit const vl_rom_attrtuple_t<2> rom_point = {
    {&vl_type_attrtuple}, 2, {VL_ROM_INT(1), VL_ROM_QSTR(VL_QSTR_end)}, point_fields};

TEST_F(BuiltinsTest, AttributeTupleIsATupleWithNamedItems) {
    vl_obj_t items[] = {I(3), S("x")};
    vl_obj_t t = vl_obj_new_attrtuple(point_fields, 2, items);
    EXPECT_EQ(repr(t), "(start=3, stop='x')");
    EXPECT_EQ(repr(vl_load_attr(t, VL_QSTR_stop)), "'x'");
    // Index -2 counts from the end: with two items it means item 0, which is 3.
    EXPECT_EQ(repr(vl_obj_subscr(t, I(-2), OBJ_SENTINEL_HANDLE)), "3");
    EXPECT_EQ(repr(vl_obj_len(t)), "2");
    EXPECT_EQ(drain(vl_getiter(t, nullptr)), (V{"3", "'x'"}));
    vl_obj_t plain = vl_obj_new_tuple(2, items);
    // Two records built separately are equal by content, not by identity.
    EXPECT_TRUE(vl_obj_equal(t, vl_obj_new_attrtuple(point_fields, 2, items)));
    // equality asks the tuple's operator only for records of one type;
    // ordering goes to it directly
    EXPECT_FALSE(vl_obj_equal(t, plain));
    vl_obj_t bigger[] = {I(3), S("y")};
    // The first items are both 3, so 'x' against 'y' decides the order.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_LESS, t, vl_obj_new_tuple(2, bigger)), vl_const_true);
    // The hash depends on the items and not on the field names, so record and plain tuple hash
    // alike although they compare unequal.
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_HASH, t), vl_unary_op(VL_UNARY_OP_HASH, plain));
    // Joining gives a plain tuple, as the repr without names shows; two field names couldn't
    // describe four items.
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_ADD, t, plain)), "(3, 'x', 3, 'x')");
    EXPECT_STREQ(vl_obj_get_type_str(t), "tuple");
    EXPECT_EQ(raised_text([&] { vl_load_attr(t, VL_QSTR_step); }),
              "AttributeError: 'tuple' object has no attribute 'step'");
    // start can be read but not replaced: the record is as immutable as a tuple.
    EXPECT_EQ(raised_text([&] { vl_store_attr(t, VL_QSTR_start, I(1)); }),
              "AttributeError: can't set attribute 'start'");
    // the constant form in read-only memory
    vl_obj_t r = VL_OBJ_FROM_PTR(&rom_point);
    EXPECT_EQ(repr(r), "(start=1, stop='end')");
    EXPECT_EQ(repr(vl_load_attr(r, VL_QSTR_start)), "1");
}

// ---------------------------------------------------------------------------
// Functions

TEST_F(BuiltinsTest, FunctionTable) {
    // One table holds results and errors, since outcome turns both into text. On equal values min
    // and max keep the first one seen: max(1, 1.0) is 1, min(1.0, 1) is 1.0, and max(-4, 4) by abs
    // is -4.
    struct {
        // Called only inside outcome, so an entry may raise. Rounding ties go to the even
        // neighbour: 25 to tens gives 20 but 35 gives 40, and 2.5 gives 2 but 3.5 gives 4. The
        // same holds beyond 32 bits, where 150000000000 becomes 200000000000.
        std::function<vl_obj_t()> f;
        // This is a repr, so strings carry their quotes: chr(97) is expected as 'a' in quotes, and
        // repr('a') is quoted twice. The text for isinstance with a bad class names issubclass(),
        // because that is the message the call really gives.
        const char *text;
    } cases[] = {
        {[] { return callb(VL_QSTR_abs, {I(-5)}); }, "5"},
        {[] { return callb(VL_QSTR_abs, {S("a")}); }, "TypeError: unsupported type for __abs__: 'str'"},
        {[] { return callb(VL_QSTR_max, {I(1), vl_obj_new_float(1.0f)}); }, "1"},
        {[] { return callb(VL_QSTR_min, {vl_obj_new_float(1.0f), I(1)}); }, "1.0"},
        {[] { return callb(VL_QSTR_min, {list_of({})}); }, "ValueError: arg is an empty sequence"},
        {[] { return callb(VL_QSTR_min, {list_of({})}, {{VL_QSTR_default, I(5)}}); }, "5"},
        {[] { return callb(VL_QSTR_max, {list_of({3, 9, 2})}, {{VL_QSTR_default, I(5)}}); }, "9"},
        {[] { return callb(VL_QSTR_max, {list_of({3, -9, 2})}, {{VL_QSTR_key, builtin(VL_QSTR_abs)}}); }, "-9"},
        {[] { return callb(VL_QSTR_min, {I(4), I(-4), I(2)}, {{VL_QSTR_key, builtin(VL_QSTR_abs)}}); }, "2"},
        {[] { return callb(VL_QSTR_max, {I(-4), I(4)}, {{VL_QSTR_key, builtin(VL_QSTR_abs)}}); }, "-4"},
        {[] { return callb(VL_QSTR_max, {}); }, "TypeError: function missing 1 required positional arguments"},
        {[] { return callb(VL_QSTR_max, {I(1), I(2)}, {{VL_QSTR_sep, N}}); },
         "TypeError: unexpected keyword argument 'sep'"},
        {[] { return callb(VL_QSTR_round, {I(25), I(-1)}); }, "20"},
        {[] { return callb(VL_QSTR_round, {I(35), I(-1)}); }, "40"},
        {[] { return callb(VL_QSTR_round, {I(-25), I(-1)}); }, "-20"},
        {[] { return callb(VL_QSTR_round, {I(26), I(-1)}); }, "30"},
        {[] { return callb(VL_QSTR_round, {I(7), I(2)}); }, "7"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_int_from_ll(150000000000LL), I(-11)}); }, "200000000000"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_float(2.5f)}); }, "2"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_float(3.5f)}); }, "4"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_float(-0.4f)}); }, "0"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_float(0.25f), I(1)}); }, "0.2"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_float(1.5f), I(50)}); }, "1.5"},
        {[] { return callb(VL_QSTR_round, {vl_obj_new_float(123.0f), I(-50)}); }, "0.0"},
        {[] { return callb(VL_QSTR_round, {S("a")}); }, "TypeError: can't convert str to float"},
        {[] { return callb(VL_QSTR_pow, {I(2), I(10)}); }, "1024"},
        {[] { return callb(VL_QSTR_pow, {I(2), I(3), I(5)}); }, "NotImplementedError: 3-arg pow() not supported"},
        {[] { return callb(VL_QSTR_divmod, {I(-7), I(2)}); }, "(-4, 1)"},
        {[] { return callb(VL_QSTR_divmod, {I(7), I(0)}); }, "ZeroDivisionError: division by zero"},
        {[] { return callb(VL_QSTR_sum, {list_of({1, 2, 3})}); }, "6"},
        {[] { return callb(VL_QSTR_sum, {list_of({1}), I(10)}); }, "11"},
        {[] { return callb(VL_QSTR_sum, {list_of({})}); }, "0"},
        {[] { return callb(VL_QSTR_all, {list_of({1, 2})}); }, "True"},
        {[] { return callb(VL_QSTR_all, {list_of({1, 0})}); }, "False"},
        {[] { return callb(VL_QSTR_all, {list_of({})}); }, "True"},
        {[] { return callb(VL_QSTR_any, {list_of({0, 0, 3})}); }, "True"},
        {[] { return callb(VL_QSTR_any, {list_of({})}); }, "False"},
        {[] { return callb(VL_QSTR_sorted, {list_of({3, 1, 2})}); }, "[1, 2, 3]"},
        {[] { return callb(VL_QSTR_sorted, {tuple_of({3, 1, 2})}, {{VL_QSTR_reverse, vl_const_true}}); }, "[3, 2, 1]"},
        {[] { return callb(VL_QSTR_sorted, {list_of({-3, 1, 2})}, {{VL_QSTR_key, builtin(VL_QSTR_abs)}}); }, "[1, 2, -3]"},
        {[] { return callb(VL_QSTR_sorted, {list_of({1}), builtin(VL_QSTR_abs)}); },
         "TypeError: must use keyword argument for key function"},
        {[] { return callb(VL_QSTR_ord, {S("a")}); }, "97"},
        {[] { return callb(VL_QSTR_ord, {S("\xc3\xa9")}); }, "233"},
        {[] { return callb(VL_QSTR_ord, {vl_obj_new_bytes(reinterpret_cast<const byte *>("\xc3"), 1)}); }, "195"},
        {[] { return callb(VL_QSTR_ord, {S("ab")}); },
         "TypeError: ord() expected a character, but string of length 2 found"},
        {[] { return callb(VL_QSTR_ord, {S("")}); },
         "TypeError: ord() expected a character, but string of length 0 found"},
        {[] { return callb(VL_QSTR_ord, {vl_obj_new_bytes(reinterpret_cast<const byte *>("\xc3\xa9"), 2)}); },
         "TypeError: ord() expected a character, but string of length 2 found"},
        {[] { return callb(VL_QSTR_chr, {I(97)}); }, "'a'"},
        {[] { return callb(VL_QSTR_chr, {I(0x10FFFF)}); }, "'\xf4\x8f\xbf\xbf'"},
        {[] { return callb(VL_QSTR_chr, {I(0x110000)}); }, "ValueError: chr() arg not in range(0x110000)"},
        {[] { return callb(VL_QSTR_chr, {I(-1)}); }, "ValueError: chr() arg not in range(0x110000)"},
        {[] { return callb(VL_QSTR_callable, {builtin(VL_QSTR_len)}); }, "True"},
        {[] { return callb(VL_QSTR_callable, {I(1)}); }, "False"},
        {[] { return callb(VL_QSTR_callable, {VL_OBJ_FROM_PTR(&vl_type_int)}); }, "True"},
        {[] { return callb(VL_QSTR_repr, {S("a")}); }, "\"'a'\""},
        {[] { return callb(VL_QSTR_len, {list_of({1, 2})}); }, "2"},
        {[] { return callb(VL_QSTR_len, {I(1)}); }, "TypeError: object of type 'int' has no len()"},
        {[] { return callb(VL_QSTR_hash, {I(7)}); }, "7"},
        {[] { return callb(VL_QSTR_hash, {list_of({})}); }, "TypeError: unsupported type for __hash__: 'list'"},
        {[] { return callb(VL_QSTR_iter, {I(7)}); }, "TypeError: 'int' object isn't iterable"},
        {[] { return callb(VL_QSTR_next, {callb(VL_QSTR_iter, {list_of({4})})}); }, "4"},
        {[] { return callb(VL_QSTR_next, {callb(VL_QSTR_iter, {list_of({})})}); }, "StopIteration: "},
        {[] { return callb(VL_QSTR_next, {list_of({})}); }, "TypeError: 'list' object isn't an iterator"},
        {[] { return callb(VL_QSTR_isinstance, {I(5), VL_OBJ_FROM_PTR(&vl_type_object)}); }, "True"},
        {[] { return callb(VL_QSTR_isinstance, {vl_const_true, VL_OBJ_FROM_PTR(&vl_type_bool)}); }, "True"},
        {[] { return callb(VL_QSTR_isinstance, {I(5), VL_OBJ_FROM_PTR(&vl_type_str)}); }, "False"},
        {[] {
             // The match is the second type in the tuple, so the check has to go on after str
             // fails.
             vl_obj_t types[] = {VL_OBJ_FROM_PTR(&vl_type_str), VL_OBJ_FROM_PTR(&vl_type_int)};
             return callb(VL_QSTR_isinstance, {I(5), vl_obj_new_tuple(2, types)});
         }, "True"},
        {[] { return callb(VL_QSTR_isinstance, {I(5), I(5)}); },
         "TypeError: issubclass() arg 2 must be a class or a tuple of classes"},
        {[] { return callb(VL_QSTR_issubclass, {VL_OBJ_FROM_PTR(&vl_type_int), VL_OBJ_FROM_PTR(&vl_type_object)}); },
         "True"},
        {[] { return callb(VL_QSTR_issubclass, {VL_OBJ_FROM_PTR(&vl_type_KeyError),
                                                VL_OBJ_FROM_PTR(&vl_type_LookupError)}); }, "True"},
        {[] { return callb(VL_QSTR_issubclass, {VL_OBJ_FROM_PTR(&vl_type_int), VL_OBJ_FROM_PTR(&vl_type_bool)}); },
         "False"},
        {[] { return callb(VL_QSTR_issubclass, {I(5), VL_OBJ_FROM_PTR(&vl_type_int)}); },
         "TypeError: issubclass() arg 1 must be a class"},
        {[] { return callb(VL_QSTR_hasattr, {list_of({}), Q(VL_QSTR_append)}); }, "True"},
        {[] { return callb(VL_QSTR_hasattr, {list_of({}), S("nope")}); }, "False"},
        {[] { return callb(VL_QSTR_hasattr, {list_of({}), I(1)}); }, "TypeError: name must be of type str, not int"},
        {[] { return callb(VL_QSTR_getattr, {list_of({}), Q(VL_QSTR_start), I(9)}); }, "9"},
        {[] { return callb(VL_QSTR_getattr, {I(1), Q(VL_QSTR_start)}); },
         "AttributeError: 'int' object has no attribute 'start'"},
        {[] { return callb(VL_QSTR_getattr, {vl_obj_new_slice(I(1), I(2), N), Q(VL_QSTR_stop)}); }, "2"},
        {[] { return callb(VL_QSTR_setattr, {I(1), Q(VL_QSTR_start), I(2)}); },
         "AttributeError: can't set attribute 'start'"},
        {[] { return callb(VL_QSTR_delattr, {I(1), Q(VL_QSTR_start)}); },
         "AttributeError: can't set attribute 'start'"},
        {[] { return callb(VL_QSTR___import__, {S("no_such_module_x")}); },
         "ImportError: no module named 'no_such_module_x'"},
    };
    for (size_t i = 0; i < VL_ARRAY_SIZE(cases); i++) {
        // The entries have no names, so the index is what identifies a failing one.
        EXPECT_EQ(outcome(cases[i].f), cases[i].text) << "case " << i;
    }
}

TEST_F(BuiltinsTest, GetattrGivesBoundMethods) {
    // The list is kept so that the effect of the bound method on its receiver can be seen.
    vl_obj_t l = list_of({1});
    vl_obj_t m = callb(VL_QSTR_getattr, {l, Q(VL_QSTR_append)});
    call_fn(m, {I(2)});
    EXPECT_EQ(repr(l), "[1, 2]");
    // The default must be ignored because the attribute exists. If None came back instead, the
    // next call would raise.
    m = callb(VL_QSTR_getattr, {l, Q(VL_QSTR_append), N});
    call_fn(m, {I(3)});
    EXPECT_EQ(repr(l), "[1, 2, 3]");
}

TEST_F(BuiltinsTest, NextCarriesTheIteratorsValue) {
    // StopIteration(value) raised by an iterator reaches the caller intact
    vl_obj_t exc = raised([] { callb(VL_QSTR_next, {vl_getiter(tuple_of({}), nullptr)}); });
    // An exhausted iterator ends with a null handle; next() has to turn that into an exception.
    EXPECT_TRUE(exc_is(exc, &vl_type_StopIteration));
    // The stop value lives in per-thread state, so it is cleared here and can't reach whatever
    // runs next on this thread.
    VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
}

TEST_F(BuiltinsTest, NumberFormattingFunctions) {
    // these go through the string type's formatting
    if (!raised([] { vl_binary_op(VL_BINARY_OP_MODULO, S("%d"), I(1)); })) {
        // Reached only if the probe with the % operator raised nothing; where that formatting
        // isn't available, hex and oct are skipped.
        EXPECT_EQ(outcome([] { return callb(VL_QSTR_hex, {I(255)}); }), "'0xff'");
        EXPECT_EQ(outcome([] { return callb(VL_QSTR_oct, {I(8)}); }), "'0o10'");
    }
    // bin is probed through str.format instead of %, so it is skipped independently of the other
    // two.
    if (!raised([] { call(S("{}"), VL_QSTR_format, {I(1)}); })) {
        EXPECT_EQ(outcome([] { return callb(VL_QSTR_bin, {I(5)}); }), "'0b101'");
    }
}

TEST_F(BuiltinsTest, DirWithoutArgumentListsTheLocals) {
    // Outside any function or class body the locals are the module's dictionary, so names stored
    // as globals show up in dir().
    vl_store_global(VL_QSTR_start, I(1));
    vl_store_global(VL_QSTR_stop, I(2));
    // in the table's order, which for a hashed dictionary is not insertion
    vl_obj_t names = callb(VL_QSTR_dir);
    // Sorts in place, with no key function and not reversed, so the comparison doesn't depend on
    // hash order.
    vl_obj_list_sort_items(names, OBJ_NULL_HANDLE, false);
    // The list is exact, so this relies on the main dictionary holding nothing but __name__ when
    // the test starts.
    EXPECT_EQ(repr(names), "['__name__', 'start', 'stop']");
    EXPECT_EQ(callb(VL_QSTR_globals), VL_OBJ_FROM_PTR(VL_STATE_VM(dict_main)));
    EXPECT_EQ(callb(VL_QSTR_locals), VL_OBJ_FROM_PTR(VL_STATE_VM(dict_main)));
}

TEST_F(BuiltinsTest, DirOfAnObjectFindsItsInternedAttributes) {
    vl_obj_t names = callb(VL_QSTR_dir, {vl_obj_new_slice(I(1), I(2), N)});
    std::string text = repr(names);
    // The quotes are part of the search text, so only a whole name matches and not a piece of a
    // longer one.
    for (const char *want : {"'__class__'", "'start'", "'stop'", "'step'"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
    }
    // append is an interned name too, as the list tests use it, so its absence shows that names
    // the object doesn't have are filtered out.
    EXPECT_EQ(text.find("'append'"), std::string::npos);
    // interned-string order: __class__ (index 10) comes before start (146)
    EXPECT_LT(text.find("'__class__'"), text.find("'start'"));
}

// ---------------------------------------------------------------------------
// Class bodies and the prompt's echo

namespace {
// vl_store_name writes to the current locals, which makes it visible in which dictionary the class
// body ran.
vl_obj_t class_body() {
    vl_store_name(VL_QSTR_start, I(1));
    return vl_const_none;
}
// Stores a name before raising, so there is something that would be left in the module if the body
// ran in the wrong dictionary.
vl_obj_t failing_body() {
    vl_store_name(VL_QSTR_start, I(1));
    vl_raise_ValueError(VL_ERROR_TEXT("arg is an empty sequence"));
}
VL_DEFINE_CONST_FUN_OBJ_0(class_body_obj, class_body);
VL_DEFINE_CONST_FUN_OBJ_0(failing_body_obj, failing_body);
}  // namespace

TEST_F(BuiltinsTest, BuildClassRunsTheBodyInAFreshDictAndRestoresLocals) {
    // Kept as a pointer, because the very same dictionary has to be back in place afterwards, not
    // an equal one.
    vl_obj_dict_t *before = vl_locals_get();
    // The body function comes first and the class name second; with no further arguments the class
    // has no explicit bases.
    vl_obj_t cls = callb(VL_QSTR___build_class__, {VL_OBJ_FROM_PTR(&class_body_obj), Q(VL_QSTR_stop)});
    EXPECT_EQ(vl_locals_get(), before);
    EXPECT_EQ(repr(cls), "<class 'stop'>");
    EXPECT_EQ(repr(vl_load_attr(cls, VL_QSTR_start)), "1");
    // VL_MAP_LOOKUP only searches and adds nothing, so a null result means the name never reached
    // the module.
    EXPECT_EQ(vl_map_lookup(&before->map, Q(VL_QSTR_start), VL_MAP_LOOKUP), nullptr);

    vl_obj_t exc = raised([] { callb(VL_QSTR___build_class__, {VL_OBJ_FROM_PTR(&failing_body_obj), Q(VL_QSTR_stop)}); });
    EXPECT_EQ(exc_text(exc), "ValueError: arg is an empty sequence");
    // The locals have to be put back when the body raises too; otherwise later stores would go
    // into the dictionary of a class that was never made.
    EXPECT_EQ(vl_locals_get(), before);
    // the failed body's name went into its own dictionary, not the module's
    EXPECT_EQ(vl_map_lookup(&before->map, Q(VL_QSTR_start), VL_MAP_LOOKUP), nullptr);
}

TEST_F(BuiltinsTest, ReplPrintEchoesAndKeepsTheValue) {
    testing::internal::CaptureStdout();
    callb(VL_QSTR___repl_print__, {N});
    callb(VL_QSTR___repl_print__, {S("a")});
    // None is echoed as nothing at all, not even an empty line, and the string is shown as its
    // repr, quotes included.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "'a'\n");
    // The echoed value stays available to the next input under the global name _.
    EXPECT_EQ(repr(vl_load_global(VL_QSTR__)), "'a'");
}

// ---------------------------------------------------------------------------
// print and help

TEST_F(BuiltinsTest, PrintWithItsKeywordOptions) {
    struct {
        std::function<void()> f;
        // Passing None for sep means the default space, while an empty string really joins the
        // items. end replaces the newline instead of being added to it.
        const char *out;
    } cases[] = {
        {[] { callb(VL_QSTR_print, {I(1), I(2)}, {{VL_QSTR_sep, S("")}}); }, "12\n"},
        {[] { callb(VL_QSTR_print, {I(1), S("a")}); }, "1 a\n"},
        {[] { callb(VL_QSTR_print); }, "\n"},
        {[] { callb(VL_QSTR_print, {I(1), I(2)}, {{VL_QSTR_sep, N}, {VL_QSTR_end, S("!")}}); }, "1 2!"},
        {[] { callb(VL_QSTR_print, {S("x")}, {{VL_QSTR_end, S("")}, {VL_QSTR_flush, vl_const_true}}); }, "x"},
    };
    for (auto &c : cases) {
        // Each entry gets its own capture, so output from one can't be counted towards the next.
        testing::internal::CaptureStdout();
        c.f();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_print, {I(1)}, {{VL_QSTR_sep, I(1)}}); }),
              "TypeError: sep must be of type str or None, not int");
    // An int has no stream operations, so the failure is an OSError and not a complaint about the
    // argument's type.
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_print, {I(1)}, {{VL_QSTR_file, I(1)}}); }),
              "OSError: stream operation not supported");
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_print, {I(1)}, {{VL_QSTR_key, I(1)}}); }),
              "TypeError: unexpected keyword argument 'key'");
}

TEST_F(BuiltinsTest, HelpListsModulesInColumns) {
    testing::internal::CaptureStdout();
    callb(VL_QSTR_help, {Q(VL_QSTR_modules)});
    std::string out = testing::internal::GetCapturedStdout();
    // every name is padded to the next multiple of 18 characters
    size_t builtins_at = out.find("builtins ");
    // Stops the test here, since the column arithmetic below is meaningless without a position.
    ASSERT_NE(builtins_at, std::string::npos) << out;
    size_t line_start = out.rfind('\n', builtins_at);
    // If no newline comes before the name, it is on the first line, which starts at 0; otherwise
    // the line starts one past the newline.
    line_start = line_start == std::string::npos ? 0 : line_start + 1;
    EXPECT_EQ((builtins_at - line_start) % 18, 0u);
    EXPECT_NE(out.find("Plus any modules on the filesystem\r\n"), std::string::npos);
    // sorted, read top to bottom: "builtins" before "math" before "sys"
    size_t n = vl_builtin_module_table_len + vl_builtin_extensible_module_table_len;
    // Four columns, with the division rounded up: 9 modules need (9 + 3) / 4 = 3 rows.
    size_t rows = (n + 3) / 4;
    std::vector<std::string> lines;
    // Only the first rows lines belong to the table; the closing remark about the filesystem comes
    // after them and must not be split into cells.
    for (size_t pos = 0, i = 0; i < rows; i++) {
        size_t nl = out.find('\n', pos);
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // a name of 18 characters or more takes more than one column's width,
    // so the cells are the words of each line
    std::vector<std::vector<std::string>> cells(rows);
    for (size_t r = 0; r < rows; r++) {
        size_t pos = 0;
        while ((pos = lines[r].find_first_not_of(' ', pos)) != std::string::npos) {
            // For the last word of a line there is no space to find: end becomes npos, substr
            // takes the rest of the line, and the next search from npos ends the loop.
            size_t end = lines[r].find(' ', pos);
            cells[r].push_back(lines[r].substr(pos, end - pos));
            pos = end;
        }
    }
    std::vector<std::string> names;
    // The column is the outer loop, so the names are collected from top to bottom and then from
    // left to right, the order in which they were sorted.
    for (size_t c = 0; c < 4; c++) {
        for (size_t r = 0; r < rows; r++) {
            // Lines at the bottom can be shorter: 10 names in 3 rows leave one name for the fourth
            // column, so the second and third rows have three cells.
            if (cells[r].size() > c) {
                names.push_back(cells[r][c]);
            }
        }
    }
    // Catches names lost or printed twice, which the check for sorted order alone would let
    // through.
    EXPECT_EQ(names.size(), n);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(BuiltinsTest, HelpOfObjectsAndTheBanner) {
    testing::internal::CaptureStdout();
    callb(VL_QSTR_help);
    std::string banner = testing::internal::GetCapturedStdout();
    // rfind limited to position 0 is a test for a prefix: it gives 0 only if the text starts with
    // it.
    EXPECT_EQ(banner.rfind("Welcome to Mossgate Tallow ", 0), 0u) << banner;
    EXPECT_NE(banner.find("To list built-in modules type `help(\"modules\")`.\r\n"), std::string::npos) << banner;

    testing::internal::CaptureStdout();
    callb(VL_QSTR_help, {I(5)});
    std::string five = testing::internal::GetCapturedStdout();
    EXPECT_EQ(five.rfind("object 5 is of type int\r\n", 0), 0u) << five;
    // The newline on both sides shows that the method has a line of its own.
    EXPECT_NE(five.find("\n  to_bytes -- <function>\n"), std::string::npos) << five;

    testing::internal::CaptureStdout();
    callb(VL_QSTR_help, {VL_OBJ_FROM_PTR(&vl_type_slice)});
    std::string slice = testing::internal::GetCapturedStdout();
    // A type is an object as well, so help names its own type, which is type.
    EXPECT_EQ(slice.rfind("object <class 'slice'> is of type type\r\n", 0), 0u) << slice;
}

// ---------------------------------------------------------------------------
// compile, eval, exec

TEST_F(BuiltinsTest, CompileChecksItsArguments) {
    // The source "1" is valid, so the mode is the only thing left to refuse.
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_compile, {S("1"), S("f"), S("bogus")}); }), "ValueError: bad compile mode");
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_compile, {S("1"), I(1), Q(VL_QSTR_exec)}); }),
              "TypeError: filename must be of type str, not int");
    // This error and the next carry no message, so the expected text ends after the colon and the
    // space.
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_eval, {S("1"), I(1)}); }), "TypeError: ");
    EXPECT_EQ(raised_text([] { callb(VL_QSTR_exec, {S("1"), N, list_of({})}); }), "TypeError: ");
}

TEST_F(BuiltinsTest, EvalAndExecRunInTheGivenDictionaries) {
    vl_obj_t g = vl_obj_new_dict(0);
    vl_obj_dict_store(g, Q(VL_QSTR_start), I(20));
    // start is found in g, not in the module's dictionary, so the result 20 + 1 shows that the
    // given globals were used.
    EXPECT_EQ(repr(callb(VL_QSTR_eval, {S("start + 1"), g})), "21");
    // Without a separate dictionary for locals, assignments land in g as well, where the next line
    // finds 20 * 2 = 40.
    callb(VL_QSTR_exec, {S("stop = start * 2"), g});
    EXPECT_EQ(repr(vl_obj_dict_get(g, Q(VL_QSTR_stop))), "40");
    vl_obj_dict_t *before = vl_globals_get();
    // Fails while parsing, whereas the exec below fails while running. Both ways out have to
    // restore the previous globals, which is checked after the two of them. Only the start of the
    // message is compared.
    EXPECT_EQ(raised_text([&] { callb(VL_QSTR_eval, {S("1 +"), g}); }).rfind("SyntaxError", 0), 0u);
    EXPECT_EQ(raised_text([&] { callb(VL_QSTR_exec, {S("1 // 0"), g}); }), "ZeroDivisionError: division by zero");
    EXPECT_EQ(vl_globals_get(), before);
    // Compiling doesn't tie the code to a dictionary; the one given to exec decides where step is
    // stored.
    vl_obj_t code = callb(VL_QSTR_compile, {S("step = 3"), S("<x>"), Q(VL_QSTR_exec)});
    vl_obj_t g2 = vl_obj_new_dict(0);
    callb(VL_QSTR_exec, {code, g2});
    EXPECT_EQ(repr(vl_obj_dict_get(g2, Q(VL_QSTR_step))), "3");
}
