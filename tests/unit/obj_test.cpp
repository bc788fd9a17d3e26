// The handle encoding and the generic operations over type slots.
#include <cmath>

#include "py/objstr.h"
#include "vm_fixture.h"

using namespace vmtest;

// Pins down the bit layout of handles and type records, then the generic operations that work on
// objects through their types: printing, truth, equality, hashing, indexing, conversion and
// iteration. The encoding tests need no fixture, while those that may create objects or raise run
// in ObjTest. Most tests walk a table of inputs and expected values. Failing operations are
// wrapped in small functions taking a void pointer, which catch_raise runs; it returns the
// exception, or the null handle if none was raised.
TEST(Handle, SmallIntEncoding) {
    EXPECT_EQ(VL_OBJ_NEW_SMALL_INT(0), 1u);
    // A small int is the value shifted left by one with the low bit set: 0 gives 1, and -1 gives
    // 0xFFFFFFFE | 1.
    EXPECT_EQ(VL_OBJ_NEW_SMALL_INT(-1), 0xFFFFFFFFu);
    // One of the 32 bits is the tag, so the range is -2^30 to 2^30 - 1. Both limits fit, and their
    // outer neighbours don't.
    EXPECT_TRUE(VL_SMALL_INT_FITS(1073741823));
    EXPECT_TRUE(VL_SMALL_INT_FITS(-1073741824));
    EXPECT_FALSE(VL_SMALL_INT_FITS(1073741824));
    EXPECT_FALSE(VL_SMALL_INT_FITS(-1073741825));
    // The lowest value shows that decoding brings the sign back.
    EXPECT_EQ(VL_OBJ_SMALL_INT_VALUE(VL_OBJ_NEW_SMALL_INT(-1073741824)), -1073741824);
}

// The handles in the table follow one rule: clear the two low bits, add 0x80800000 modulo 2^32,
// then set the low bits to binary 10. For 1.0 that is 0x3F800000 + 0x80800000 = 0xC0000000, and
// with the tag 0xC0000002. For +inf the sum wraps to 0, leaving just 2. NaNs are first folded to
// 0x7FC00000, so the sign and payload of 0xFFC00001 are lost.
TEST(Handle, FloatBoxing) {
    struct {
        uint32_t bits;
        vl_obj_t handle;
        uint32_t unboxed;
    } cases[] = {
        {0x3F800000, 0xC0000002, 0x3F800000},   // 1.0
        {0x00000000, 0x80800002, 0x00000000},   // 0.0
        {0x7F800000, 0x00000002, 0x7F800000},   // +inf
        {0xFF800000, 0x80000002, 0xFF800000},   // -inf
        {0x7FC00000, 0x00400002, 0x7FC00000},   // quiet NaN
        {0xFFC00001, 0x00400002, 0x7FC00000},   // any NaN folds to one handle
        {0x3F800003, 0xC0000002, 0x3F800000},   // the two low bits are refilled
    };
    for (auto &c : cases) {
        vl_obj_t h = vl_obj_new_float_bits(c.bits);
        EXPECT_EQ(h, c.handle) << std::hex << c.bits;
        EXPECT_EQ(vl_obj_float_bits(h), c.unboxed) << std::hex << c.bits;
        EXPECT_TRUE(vl_obj_is_float(h));
        EXPECT_EQ(vl_obj_get_type(h), &vl_type_float);
    }
}

TEST(Handle, ImmediateTypes) {
    // These raw handles end in binary 10 just as float handles do, so the two low bits alone can't
    // tell them apart. That is why vl_obj_is_float is also checked against an interned string and
    // None below.
    EXPECT_EQ(vl_obj_get_type(0x16), &vl_type_str);
    EXPECT_EQ(vl_obj_get_type(0x0E), &vl_type_NoneType);
    EXPECT_EQ(vl_obj_get_type(0x1E), &vl_type_bool);
    EXPECT_EQ(vl_obj_get_type(0x3E), &vl_type_bool);
    EXPECT_EQ(vl_obj_get_type(VL_OBJ_NEW_SMALL_INT(5)), &vl_type_int);
    EXPECT_TRUE(vl_obj_is_qstr(VL_OBJ_NEW_QSTR(VL_QSTR___add__)));
    EXPECT_FALSE(vl_obj_is_float(VL_OBJ_NEW_QSTR(VL_QSTR___add__)));
    EXPECT_FALSE(vl_obj_is_float(vl_const_none));
}

TEST(TypeRecord, SlotsAreCompact) {
    // int fills print, unary_op and binary_op here; the slot array holds
    // exactly the filled slots and each index byte says where
    const vl_obj_type_t *t = &vl_type_int;
    // Index 0 stands for an absent slot, so a filled one has a nonzero index.
    EXPECT_EQ(t->slot_index_call, 0);
    EXPECT_NE(t->slot_index_print, 0);
    EXPECT_TRUE(VL_OBJ_TYPE_HAS_SLOT(t, binary_op));
    EXPECT_FALSE(VL_OBJ_TYPE_HAS_SLOT(t, subscr));
    // The type of type is type itself, so this record points to itself.
    EXPECT_EQ(vl_type_type.base.type, &vl_type_type);
    EXPECT_EQ(vl_type_str.flags & TYPE_FLAG_JSON, TYPE_FLAG_JSON);
}

class ObjTest : public VmTest {};

TEST_F(ObjTest, PrintsImmediatesAndSingletons) {
    struct {
        vl_obj_t o;
        // The kind changes the text for the same object: an interned string is bare with PRINT_STR
        // and quoted with PRINT_REPR, and None turns into null with PRINT_JSON.
        vl_print_kind_t kind;
        const char *text;
    } cases[] = {
        {vl_const_none, PRINT_REPR, "None"},
        {vl_const_none, PRINT_JSON, "null"},
        {vl_const_true, PRINT_STR, "True"},
        {vl_const_false, PRINT_JSON, "false"},
        {vl_const_ellipsis(), PRINT_REPR, "Ellipsis"},
        {vl_const_notimplemented(), PRINT_STR, "NotImplemented"},
        {VL_OBJ_NEW_SMALL_INT(-42), PRINT_STR, "-42"},
        {VL_OBJ_NEW_QSTR(VL_QSTR_utf_dash_8), PRINT_STR, "utf-8"},
        {VL_OBJ_NEW_QSTR(VL_QSTR_utf_dash_8), PRINT_REPR, "'utf-8'"},
        {VL_OBJ_FROM_PTR(&vl_type_int), PRINT_REPR, "<class 'int'>"},
        {vl_const_empty_tuple(), PRINT_REPR, "()"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(repr(c.o, c.kind), c.text);
    }
}

static void print_json_tuple_of_type(void *) {
    // The type object sits inside a tuple, so the refusal has to come from printing an element;
    // the expected message names type, not tuple.
    vl_obj_t items[] = {VL_OBJ_FROM_PTR(&vl_type_int)};
    capture_t c;
    vl_obj_print_helper(&c.print, vl_obj_new_tuple(1, items), PRINT_JSON);
}

TEST_F(ObjTest, JsonPrintingRefusesTypesWithoutTheFlag) {
    vl_obj_t exc = catch_raise(print_json_tuple_of_type, nullptr);
    ASSERT_TRUE(exc_is(exc, &vl_type_TypeError));
    EXPECT_EQ(exc_text(exc), "TypeError: can't convert type to json");
}

TEST_F(ObjTest, Truth) {
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    // A bare object header whose type answers neither a truth nor a length query, so it falls
    // through to true.
    vl_obj_t object = VL_OBJ_FROM_PTR(vl_obj_malloc<vl_obj_base_t>(&vl_type_object));
    struct {
        vl_obj_t o;
        bool truth;
    } cases[] = {
        {vl_const_none, false}, {vl_const_false, false}, {vl_const_true, true},
        {VL_OBJ_NEW_SMALL_INT(0), false}, {VL_OBJ_NEW_SMALL_INT(-3), true},
        {vl_obj_new_float(0.0f), false}, {vl_obj_new_float(0.5f), true},
        {VL_OBJ_NEW_QSTR(VL_QSTR_), false}, {VL_OBJ_NEW_QSTR(VL_QSTR_abs), true},
        {list, false},              // length 0
        {object, true},             // neither bool nor len
    };
    for (auto &c : cases) {
        EXPECT_EQ(vl_obj_is_true(c.o), c.truth) << repr(c.o);
    }
    // The same list was false above; one element makes it true, so the answer follows the current
    // length.
    vl_obj_list_append(list, vl_const_none);
    EXPECT_TRUE(vl_obj_is_true(list));
}

TEST_F(ObjTest, Equality) {
    // The one NaN handle is compared with itself, so identical handles can't be taken as equal
    // when they are floats.
    vl_obj_t nan = vl_obj_new_float(NAN);
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    vl_obj_t heap_str = vl_obj_new_str("not interned", 12);
    vl_obj_t heap_str2 = vl_obj_new_str("not interned", 12);
    // Makes sure the two strings are separate objects; otherwise the row below would be settled by
    // identity and never compare the contents.
    EXPECT_NE(heap_str, heap_str2);
    struct {
        vl_obj_t a, b;
        bool equal;
    } cases[] = {
        {nan, nan, false},                                      // float is irreflexive
        {list, list, true},                                     // same handle, no call
        {VL_OBJ_NEW_SMALL_INT(1), vl_obj_new_float(1.0f), true},   // the float decides
        {vl_obj_new_float(1.0f), VL_OBJ_NEW_SMALL_INT(1), true},
        {VL_OBJ_NEW_QSTR(VL_QSTR_abs), VL_OBJ_NEW_SMALL_INT(5), false},
        {VL_OBJ_NEW_SMALL_INT(5), VL_OBJ_NEW_SMALL_INT(6), false},
        {heap_str, heap_str2, true},
        {vl_const_true, VL_OBJ_NEW_SMALL_INT(1), true},
        {vl_const_none, vl_const_false, false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(vl_obj_equal(c.a, c.b), c.equal) << repr(c.a) << " == " << repr(c.b);
        // Not-equal must be the exact opposite in each row, so NaN != NaN gives True.
        EXPECT_EQ(vl_obj_equal_not_equal(VL_BINARY_OP_NOT_EQUAL, c.a, c.b), vl_obj_new_bool(!c.equal));
    }
}

TEST_F(ObjTest, Hashing) {
    EXPECT_EQ(vl_obj_hash(VL_OBJ_NEW_SMALL_INT(7)), VL_OBJ_NEW_SMALL_INT(7));
    // a 32-bit string hash loses its top bit in the small int
    EXPECT_EQ(vl_obj_hash(VL_OBJ_NEW_QSTR(VL_QSTR___dir__)), VL_OBJ_NEW_SMALL_INT(vl_int_t(0xFDDB8F7Au | 0xC0000000u)));
    vl_obj_t s = vl_obj_new_str("hash me please", 14);
    EXPECT_EQ(vl_obj_hash(s), VL_OBJ_NEW_SMALL_INT(vl_int_t(qstr_compute_hash(
                                  reinterpret_cast<const byte *>("hash me please"), 14))));
    // the interned and the heap form of one text hash alike
    vl_obj_t dir_obj = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const byte *>("__dir__"), 7);
    EXPECT_FALSE(vl_obj_is_qstr(dir_obj));
    EXPECT_EQ(vl_obj_hash(dir_obj), vl_obj_hash(VL_OBJ_NEW_QSTR(VL_QSTR___dir__)));
    // an object with no unary_op hashes by address
    vl_obj_t object = VL_OBJ_FROM_PTR(vl_obj_malloc<vl_obj_base_t>(&vl_type_object));
    EXPECT_EQ(vl_obj_hash(object), (object << 1) | 1);
    // equal numbers hash alike, beyond the small-int range too
    EXPECT_EQ(vl_obj_hash(vl_obj_new_float(2.0f)), vl_obj_hash(VL_OBJ_NEW_SMALL_INT(2)));
    EXPECT_EQ(vl_obj_hash(vl_obj_new_float(1099511627776.0f)),
              vl_obj_hash(vl_obj_new_int_from_ll(1099511627776LL)));
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_hash(vl_obj_new_float(INFINITY))));
    EXPECT_TRUE(vl_obj_is_small_int(vl_obj_hash(vl_obj_new_float(NAN))));
}

static void hash_list(void *) {
    vl_obj_hash(vl_obj_new_list(0, nullptr));
}

TEST_F(ObjTest, UnhashableRaises) {
    vl_obj_t exc = catch_raise(hash_list, nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: unsupported type for __hash__: 'list'");
}

// result works both ways: the table fills in the expected index, and get_index overwrites it with
// the actual one.
struct index_case_t {
    size_t len;
    vl_int_t index;
    bool is_slice;
    size_t result;
};

static void get_index(void *ctx) {
    index_case_t *c = static_cast<index_case_t *>(ctx);
    c->result = vl_get_index(&vl_type_list, c->len, VL_OBJ_NEW_SMALL_INT(c->index), c->is_slice);
}

TEST_F(ObjTest, IndexNormalisation) {
    // A negative index counts from the end: -1 with length 3 gives 2. Slice bounds are clamped
    // instead of refused: 10 becomes 3, and -10 gives -7 and then 0.
    index_case_t ok[] = {
        {3, -1, false, 2}, {3, 0, false, 0}, {0, -1, true, 0}, {3, 10, true, 3}, {3, -10, true, 0},
        {5, -5, false, 0},
    };
    for (auto &c : ok) {
        // Saved first, because the call below replaces c.result.
        size_t want = c.result;
        EXPECT_EQ(catch_raise(get_index, &c), OBJ_NULL_HANDLE);
        EXPECT_EQ(c.result, want);
    }
    // Without slice clamping the valid range for length 3 is -3 to 2, so 3 and -4 fail, and an
    // empty sequence has no valid index at all.
    index_case_t bad[] = {{0, -1, false, 0}, {3, 3, false, 0}, {3, -4, false, 0}};
    for (auto &c : bad) {
        vl_obj_t exc = catch_raise(get_index, &c);
        EXPECT_EQ(exc_text(exc), "IndexError: index out of range");
    }
}

static void index_with_str(void *) {
    // No tuple object is needed: the type is passed only so that the message can name it.
    vl_get_index(&vl_type_tuple, 3, VL_OBJ_NEW_QSTR(VL_QSTR_abs), false);
}

TEST_F(ObjTest, IndexMustBeAnInteger) {
    EXPECT_EQ(exc_text(catch_raise(index_with_str, nullptr)), "TypeError: tuple indices must be integers, not str");
}

static void len_of_int(void *) {
    vl_obj_len(VL_OBJ_NEW_SMALL_INT(3));
}
static void subscr_int(void *ctx) {
    vl_obj_subscr(VL_OBJ_NEW_SMALL_INT(3), VL_OBJ_NEW_SMALL_INT(0), *static_cast<vl_obj_t *>(ctx));
}
static void int_of_none(void *) {
    vl_obj_get_int(vl_const_none);
}
static void float_of_str(void *) {
    vl_obj_get_float(VL_OBJ_NEW_QSTR(VL_QSTR_abs));
}
static void array_of_int(void *) {
    size_t len;
    vl_obj_t *items;
    vl_obj_get_array(VL_OBJ_NEW_SMALL_INT(1), &len, &items);
}
static void array_fixed_wrong(void *) {
    vl_obj_t *items;
    // The list has two items and three are asked for, so the type is accepted and the length check
    // raises.
    vl_obj_get_array_fixed_n(vl_obj_new_list(2, nullptr), 3, &items);
}
static void buffer_of_none(void *) {
    vl_buffer_info_t info;
    // The raise flag turns a missing buffer protocol into an exception.
    vl_get_buffer(vl_const_none, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
}

TEST_F(ObjTest, ErrorsOfGenericOperations) {
    // The third argument of vl_obj_subscr picks the operation: the sentinel loads, null deletes,
    // and another handle is the value to store. The tests pass each by address through ctx, so all
    // three must outlive the loop.
    vl_obj_t load = OBJ_SENTINEL_HANDLE, del = OBJ_NULL_HANDLE, store = vl_const_none;
    struct {
        void (*fn)(void *);
        void *ctx;
        const char *text;
    } cases[] = {
        {len_of_int, nullptr, "TypeError: object of type 'int' has no len()"},
        {subscr_int, &load, "TypeError: 'int' object isn't subscriptable"},
        {subscr_int, &del, "TypeError: 'int' object doesn't support item deletion"},
        {subscr_int, &store, "TypeError: 'int' object doesn't support item assignment"},
        {int_of_none, nullptr, "TypeError: can't convert NoneType to int"},
        {float_of_str, nullptr, "TypeError: can't convert str to float"},
        {array_of_int, nullptr, "TypeError: object 'int' isn't a tuple or list"},
        {array_fixed_wrong, nullptr, "ValueError: requested length 3 but object has length 2"},
        {buffer_of_none, nullptr, "TypeError: object with buffer protocol required"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(exc_text(catch_raise(c.fn, c.ctx)), c.text);
    }
}

TEST_F(ObjTest, Conversions) {
    vl_int_t i = 0;
    EXPECT_TRUE(vl_obj_get_int_maybe(vl_const_true, &i));
    EXPECT_EQ(i, 1);
    // The maybe forms report failure by returning false, and 1.5 is refused rather than cut to 1.
    EXPECT_FALSE(vl_obj_get_int_maybe(vl_obj_new_float(1.5f), &i));
    vl_float_t f = 0;
    EXPECT_TRUE(vl_obj_get_float_maybe(VL_OBJ_NEW_SMALL_INT(-3), &f));
    EXPECT_EQ(f, -3.0f);
    // Keeps only the low 32 bits: 0x100000005 is 2^32 + 5, which leaves 5.
    EXPECT_EQ(vl_obj_get_int_truncated(vl_obj_new_int_from_ll(0x100000005LL)), 5);
    // For an immediate the id is the handle's own bits as a small int.
    EXPECT_EQ(vl_obj_id(vl_const_none), VL_OBJ_NEW_SMALL_INT(0x0E));
}

TEST_F(ObjTest, GenericSubscriptIterationSeesLengthChanges) {
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    vl_obj_list_append(list, VL_OBJ_NEW_SMALL_INT(1));
    // Room for the iterator, supplied by the caller, so it has to stay in scope while the iterator
    // is in use.
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_obj_generic_subscript_getiter(list, &buf);
    const vl_obj_type_t *t = vl_obj_get_type(it);
    ASSERT_EQ(t, &vl_type_polymorph_iter);
    vl_fun_1_t next = VL_OBJ_TYPE_GET_ITER_SLOT(t, iternext);
    EXPECT_EQ(next(it), VL_OBJ_NEW_SMALL_INT(1));
    // Appended after the first step. The iterator has consumed index 0 and must find the new item
    // at index 1, so it can't rely on a length taken at the start.
    vl_obj_list_append(list, VL_OBJ_NEW_SMALL_INT(2));
    EXPECT_EQ(next(it), VL_OBJ_NEW_SMALL_INT(2));
    // The end is reported as a null handle, not as an exception.
    EXPECT_EQ(next(it), OBJ_NULL_HANDLE);
}
