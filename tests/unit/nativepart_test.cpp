// The native part behind instances of classes derived from built-in types,
// the operand a binary-op slot reads, and reflected operators reaching a
// native part from the right.
#include <initializer_list>

#include "py/nativepart.h"
#include "py/objdict.h"
#include "py/objtype_user.h"
#include "py/runtime.h"
#include "vm_fixture.h"

class NativePartTest : public vmtest::VmTest {};

namespace {

// A class with the given bases and an empty dictionary.
vl_obj_t new_class(std::initializer_list<vl_obj_t> bases) {
    vl_obj_t items[2];
    size_t n = 0;
    for (vl_obj_t b : bases) {
        items[n++] = b;
    }
    return vl_obj_new_type(VL_OBJ_NEW_QSTR(VL_QSTR_self), vl_obj_new_tuple(n, items), vl_obj_new_dict(0));
}

vl_obj_t type_handle(const vl_obj_type_t *t) { return VL_OBJ_FROM_PTR(t); }

}  // namespace

TEST_F(NativePartTest, InstancesGiveTheirConstructedNativePart) {
    vl_obj_t text = vl_obj_new_str("derived", 7);
    vl_obj_t s_class = new_class({type_handle(&vl_type_str)});
    vl_obj_t s = vl_call_function_1(s_class, text);
    vl_obj_t native = vl_obj_native_part(s);
    EXPECT_TRUE(vl_obj_is_str(native));
    EXPECT_TRUE(vl_obj_str_equal(native, text));

    // through a derived class and through a second base
    vl_obj_t deeper = vl_call_function_1(new_class({s_class}), text);
    EXPECT_TRUE(vl_obj_is_str(vl_obj_native_part(deeper)));
    vl_obj_t plain_class = new_class({});
    vl_obj_t mixed = vl_call_function_1(new_class({plain_class, type_handle(&vl_type_int)}), VL_OBJ_NEW_SMALL_INT(5));
    EXPECT_EQ(vl_obj_native_part(mixed), VL_OBJ_NEW_SMALL_INT(5));
}

TEST_F(NativePartTest, EverythingElseIsItsOwnValue) {
    // an instance without a native base has no native-part word to read
    vl_obj_t plain = vl_call_function_n_kw(new_class({}), 0, 0, nullptr);
    EXPECT_EQ(vl_obj_native_part(plain), plain);
    // before its native part is made an instance stands for itself
    const vl_obj_type_t *native_base;
    vl_obj_t early = vl_obj_new_instance(VL_OBJ_TO_PTR<const vl_obj_type_t>(new_class({type_handle(&vl_type_list)})),
                                         &native_base);
    EXPECT_EQ(native_base, &vl_type_list);
    EXPECT_EQ(vl_obj_native_part(early), early);
    for (vl_obj_t o : {OBJ_NULL_HANDLE, OBJ_SENTINEL_HANDLE, VL_OBJ_NEW_SMALL_INT(3), vl_const_none,
                       VL_OBJ_NEW_QSTR(VL_QSTR_self), vl_obj_new_list(0, nullptr)}) {
        EXPECT_EQ(vl_obj_native_part(o), o);
    }
}

TEST_F(NativePartTest, OnlyOperatorsTriedReflectedKeepTheInstance) {
    vl_obj_t i = vl_call_function_1(new_class({type_handle(&vl_type_int)}), VL_OBJ_NEW_SMALL_INT(10));
    for (vl_binary_op_t op : {VL_BINARY_OP_ADD, VL_BINARY_OP_INPLACE_ADD, VL_BINARY_OP_POWER}) {
        EXPECT_EQ(vl_native_rhs(op, i), i) << op;
    }
    for (vl_binary_op_t op : {VL_BINARY_OP_LESS, VL_BINARY_OP_EQUAL, VL_BINARY_OP_DIVMOD, VL_BINARY_OP_CONTAINS}) {
        EXPECT_EQ(vl_native_rhs(op, i), VL_OBJ_NEW_SMALL_INT(10)) << op;
    }
}

TEST_F(NativePartTest, ReflectedOperatorsComputeInTheWrittenOrder) {
    vl_obj_t three = VL_OBJ_NEW_SMALL_INT(3);
    vl_obj_t i = vl_call_function_1(new_class({type_handle(&vl_type_int)}), VL_OBJ_NEW_SMALL_INT(10));
    // 10 - 3, with 10 plain or the native part of a derived instance
    EXPECT_EQ(vl_native_reflected_op(VL_BINARY_OP_REVERSE_SUBTRACT, three, VL_OBJ_NEW_SMALL_INT(10)),
              VL_OBJ_NEW_SMALL_INT(7));
    EXPECT_EQ(vl_native_reflected_op(VL_BINARY_OP_REVERSE_SUBTRACT, three, i), VL_OBJ_NEW_SMALL_INT(7));
    // nothing to compute with: an instance without a native part, a type without operators
    vl_obj_t plain = vl_call_function_n_kw(new_class({}), 0, 0, nullptr);
    EXPECT_EQ(vl_native_reflected_op(VL_BINARY_OP_REVERSE_ADD, three, plain), OBJ_NULL_HANDLE);
    EXPECT_EQ(vl_native_reflected_op(VL_BINARY_OP_REVERSE_ADD, three, vl_const_none), OBJ_NULL_HANDLE);
    // a slot that declines gives null rather than trying again reflected
    EXPECT_EQ(vl_native_reflected_op(VL_BINARY_OP_REVERSE_ADD, three, vl_obj_new_str("x", 1)), OBJ_NULL_HANDLE);
}
