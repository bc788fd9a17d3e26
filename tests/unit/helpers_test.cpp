// Helpers of native modules: enumerations, protocols, the generic
// __exit__, buffer bounds, property-built objects, the deinit error.
#include <string>

#include "py/map.h"
#include "py/nativehelpers.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "tests/unit/vm_fixture.h"

namespace {

using vmtest::exc_text;
using vmtest::repr;

// An enumeration "key" of the module "index" with two members; a plain
// constant in its table must not be taken for a member.
extern const vl_obj_type_t colour_type;
// The members point at colour_type and the type's locals table points back at them, which is why
// the type is declared before any of the three is defined.
TW_ENUM_MEMBER(colour_red, colour_type, 1, VL_QSTR_start);
TW_ENUM_MEMBER(colour_blue, colour_type, 2, VL_QSTR_stop);
// Shares the value 2 with colour_blue, so a lookup by value has two candidates and the table order
// has to decide.
TW_ENUM_MEMBER(colour_alias, colour_type, 2, VL_QSTR_step);
// The plain constant is also 2 and comes first, so a search for 2 that did not tell members from
// constants would stop there and not at colour_blue.
constinit const vl_rom_map_elem_t colour_table[] = {
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_INT(2)},
    {VL_ROM_QSTR(VL_QSTR_start), VL_ROM_PTR(&colour_red)},
    {VL_ROM_QSTR(VL_QSTR_stop), VL_ROM_PTR(&colour_blue)},
    {VL_ROM_QSTR(VL_QSTR_step), VL_ROM_PTR(&colour_alias)},
};
VL_DEFINE_CONST_DICT(colour_locals, colour_table);
// Only the module name is handed over. The type name and the member name in "index.key.start" have
// to come from self and its type.
void colour_print(const vl_print_t *print, vl_obj_t self, vl_print_kind_t kind) {
    tw_enum_obj_print_helper(VL_QSTR_index, print, self, kind);
}
VL_DEFINE_CONST_OBJ_TYPE(colour_type, VL_QSTR_key, 0, print, colour_print, locals_dict, &colour_locals);

class HelpersTest : public vmtest::VmTest {};

// Covers both directions of the mapping, value to member and member to value, and the refusal of
// an object that is not a member.
TEST_F(HelpersTest, EnumMembersPrintFindAndValidate) {
    vl_obj_t red = VL_OBJ_FROM_PTR(&colour_red);
    EXPECT_EQ(repr(red), "index.key.start");
    EXPECT_EQ(repr(red, PRINT_STR), "index.key.start");
    EXPECT_EQ(tw_enum_find(&colour_type, 2), VL_OBJ_FROM_PTR(&colour_blue));   // first in table order
    // A value without a member yields None; the search does not raise.
    EXPECT_EQ(tw_enum_find(&colour_type, 7), vl_const_none);
    EXPECT_EQ(tw_enum_value(&colour_type, red, VL_QSTR_value), 1);
    // The integer 1 equals the value of colour_red but is still refused: the check is on the
    // object's type, not on its value. The last argument supplies the name that opens the message.
    vl_obj_t exc = vmtest::catch_raise(
        [](void *) { tw_enum_value(&colour_type, VL_OBJ_NEW_SMALL_INT(1), VL_QSTR_value); }, nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: value must be of type key, not int");
}

// The lookup knows nothing of this struct, so the name it compares has to sit at the start, ahead
// of the protocol's own data.
struct fake_proto_t {
    uint16_t name;
    int data;
};
constinit const fake_proto_t fake_proto = {VL_QSTR_read, 5};
VL_DEFINE_CONST_OBJ_TYPE(proto_type, VL_QSTR_value, 0, protocol, &fake_proto);

// A match returns the address of the protocol struct itself. Both a wrong name and a type without
// that protocol give null, and only the throwing form turns this into a TypeError.
TEST_F(HelpersTest, ProtocolIsFoundOnlyByItsName) {
    static vl_obj_base_t obj = {&proto_type};
    vl_obj_t o = VL_OBJ_FROM_PTR(&obj);
    EXPECT_EQ(vl_proto_get(VL_QSTR_read, o), &fake_proto);
    EXPECT_EQ(vl_proto_get(VL_QSTR_write, o), nullptr);
    EXPECT_EQ(vl_proto_get(VL_QSTR_read, VL_OBJ_NEW_SMALL_INT(1)), nullptr);
    vl_obj_t exc = vmtest::catch_raise([](void *) { vl_proto_get_or_throw(VL_QSTR_write, vl_const_none); }, nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: 'NoneType' object does not support 'write'");
}

// Negative bounds count from the end and are then clamped to 0. With length 10, start 2 and end -1
// become end 9 and count 7; start -3 with a huge end becomes start 7 and count 3. A start past the
// end, such as 12, is kept and gets count 0, and so does an end before the start.
TEST_F(HelpersTest, BufferBoundsBecomeStartAndCount) {
    struct {
        int32_t start, end;
        size_t len;
        int32_t want_start;
        size_t want_len;
    } cases[] = {
        {-3, 2147483647, 10, 7, 3},
        {8, 4, 10, 8, 0},
        {-20, 2147483647, 10, 0, 10},
        {2, -1, 10, 2, 7},
        {0, -20, 10, 0, 0},
        {12, 2147483647, 10, 12, 0},
        {-2147483647 - 1, -2147483647 - 1, 10, 0, 0},
        {0, 0, 0, 0, 0},
    };
    for (auto &c : cases) {
        // Start and length are rewritten in place, so copies are passed and the case keeps its
        // original bounds for the failure message.
        int32_t start = c.start;
        size_t len = c.len;
        normalize_buffer_bounds(&start, c.end, &len);
        EXPECT_EQ(start, c.want_start) << c.start << ".." << c.end;
        EXPECT_EQ(len, c.want_len) << c.start << ".." << c.end;
    }
}

// An object whose state is two properties, start and stop; stop refuses
// negative values.
struct ranged_t {
    // The base comes first so that a pointer to the struct can serve as an object handle.
    vl_obj_base_t base;
    vl_int_t start, stop;
    int deinits;
};
vl_obj_t get_start(vl_obj_t self) { return VL_OBJ_NEW_SMALL_INT(VL_OBJ_TO_PTR<ranged_t>(self)->start); }
vl_obj_t set_start(vl_obj_t self, vl_obj_t v) {
    VL_OBJ_TO_PTR<ranged_t>(self)->start = vl_obj_get_int(v);
    return vl_const_none;
}
vl_obj_t get_stop(vl_obj_t self) { return VL_OBJ_NEW_SMALL_INT(VL_OBJ_TO_PTR<ranged_t>(self)->stop); }
vl_obj_t set_stop(vl_obj_t self, vl_obj_t v) {
    // The validator raises before the assignment takes place, so a refused value leaves the old
    // stop in the object.
    VL_OBJ_TO_PTR<ranged_t>(self)->stop = vl_arg_validate_int_min(vl_obj_get_int(v), 0, VL_QSTR_stop);
    return vl_const_none;
}
vl_obj_t ranged_deinit(vl_obj_t self) {
    VL_OBJ_TO_PTR<ranged_t>(self)->deinits++;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(get_start_obj, get_start);
VL_DEFINE_CONST_FUN_OBJ_2(set_start_obj, set_start);
VL_DEFINE_CONST_FUN_OBJ_1(get_stop_obj, get_stop);
VL_DEFINE_CONST_FUN_OBJ_2(set_stop_obj, set_stop);
VL_DEFINE_CONST_FUN_OBJ_1(ranged_deinit_obj, ranged_deinit);

vl_obj_property_t start_prop, stop_prop;
// Writable, because SetUp fills it at run time. The constant dictionary below only fixes its
// address and its size of four, which must match the loop in SetUp.
vl_rom_map_elem_t ranged_table[4];
constinit const vl_obj_dict_t ranged_locals = {{&vl_type_dict}, vl_map_rom(ranged_table, 4)};
VL_DEFINE_CONST_OBJ_TYPE(ranged_type, VL_QSTR_range, TYPE_FLAG_HAS_ACCESSORS, locals_dict, &ranged_locals);

enum { ARG_start, ARG_stop };
// Each entry's name is also the name of the property to set or print, and its position selects the
// matching element of the value array. A null default marks an argument that was not given.
constinit const vl_arg_t ranged_args[] = {
    {VL_QSTR_start, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
    {VL_QSTR_stop, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
};

class PropertiesTest : public vmtest::VmTest {
protected:
    // The base SetUp has to run first, since the object at the end is allocated on the heap it
    // starts.
    void SetUp() override {
        vmtest::VmTest::SetUp();
        // The three slots are getter, setter and deleter; None in the last one means there is no
        // deleter.
        start_prop = {{&vl_type_property}, {VL_OBJ_FROM_PTR(&get_start_obj), VL_OBJ_FROM_PTR(&set_start_obj),
                                            vl_const_none}};
        stop_prop = {{&vl_type_property}, {VL_OBJ_FROM_PTR(&get_stop_obj), VL_OBJ_FROM_PTR(&set_stop_obj),
                                           vl_const_none}};
        const vl_obj_t entries[4][2] = {
            {VL_OBJ_NEW_QSTR(VL_QSTR_start), VL_OBJ_FROM_PTR(&start_prop)},
            {VL_OBJ_NEW_QSTR(VL_QSTR_stop), VL_OBJ_FROM_PTR(&stop_prop)},
            {VL_OBJ_NEW_QSTR(VL_QSTR_deinit), VL_OBJ_FROM_PTR(&ranged_deinit_obj)},
            {VL_OBJ_NEW_QSTR(VL_QSTR___exit__), VL_OBJ_FROM_PTR(&default___exit___obj)},
        };
        for (int i = 0; i < 4; i++) {
            ranged_table[i].key.u = entries[i][0];
            ranged_table[i].value.u = entries[i][1];
        }
        // A new object for each test, so that the deinits counter starts again and the exit test
        // can expect exactly 1.
        obj = VL_OBJ_FROM_PTR(vl_obj_malloc<ranged_t>(&ranged_type));
    }
    // Static so that lambdas without captures, which is what catch_raise is given, can still reach
    // the object.
    static inline vl_obj_t obj;
};

TEST_F(PropertiesTest, ConstructStoresPresentValuesThroughSetters) {
    // Written straight into the field, past the setter, so the 9 can only survive if the helper
    // skips the null entry.
    VL_OBJ_TO_PTR<ranged_t>(obj)->stop = 9;
    vl_arg_val_t vals[2] = {{.u_obj = VL_OBJ_NEW_SMALL_INT(3)}, {.u_obj = OBJ_NULL_HANDLE}};
    properties_construct_helper(obj, ranged_args, vals, 2);
    EXPECT_EQ(VL_OBJ_TO_PTR<ranged_t>(obj)->start, 3);
    EXPECT_EQ(VL_OBJ_TO_PTR<ranged_t>(obj)->stop, 9);   // absent: left alone

    vmtest::capture_t c;
    properties_print_helper(&c.print, obj, ranged_args, 2);
    EXPECT_EQ(c.str(), "range(start=3, stop=9)");

    vl_obj_t exc = vmtest::catch_raise(
        [](void *) {
            // The first entry is absent, so the error can only come from set_stop being called
            // with -1.
            vl_arg_val_t bad[2] = {{.u_obj = OBJ_NULL_HANDLE}, {.u_obj = VL_OBJ_NEW_SMALL_INT(-1)}};
            properties_construct_helper(obj, ranged_args, bad, 2);
        },
        nullptr);
    EXPECT_EQ(exc_text(exc), "ValueError: stop must be >= 0");
}

TEST_F(PropertiesTest, DefaultExitCallsDeinitAndSuppressesNothing) {
    // vl_load_method fills two slots, the function and self, and a call expects them in front of
    // the arguments.
    vl_obj_t dest[2];
    vl_load_method(obj, VL_QSTR___exit__, dest);
    vl_obj_t args[5] = {dest[0], dest[1], VL_OBJ_FROM_PTR(&vl_type_ValueError), vl_const_none, vl_const_none};
    // The count of 3 covers the exception type, value and traceback but not self. None is a false
    // result, which lets an exception leave the with block.
    EXPECT_EQ(vl_call_method_n_kw(3, 0, args), vl_const_none);
    EXPECT_EQ(VL_OBJ_TO_PTR<ranged_t>(obj)->deinits, 1);
}

TEST_F(HelpersTest, DeinitedErrorText) {
    vl_obj_t exc = vmtest::catch_raise([](void *) { raise_deinited_error(); }, nullptr);
    EXPECT_EQ(exc_text(exc),
              "ValueError: Object has been deinitialized and can no longer be used. Create a new object.");
}

}  // namespace
