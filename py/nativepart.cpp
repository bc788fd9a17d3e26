// The native part behind an operand, and reflected operators on native
// parts (see py/nativepart.h).
#include "py/nativepart.h"

#include "py/objtype_user.h"
#include "py/runtime_ops.h"

namespace {

// A single base and a tuple of bases both start with a vl_obj_base_t, so the result can be either;
// the caller tells them apart by its type.
const vl_obj_base_t *type_parent(const vl_obj_type_t *t) {
    return VL_OBJ_TYPE_HAS_SLOT(t, parent) ? static_cast<const vl_obj_base_t *>(VL_OBJ_TYPE_GET_SLOT(t, parent))
                                           : nullptr;
}

// Whether the hierarchy of a user class reaches a built-in type other than
// `object`: only then does an instance have a native-part word.
bool has_native_base(const vl_obj_type_t *type) {
    // A single parent is followed by looping; recursion is needed only for a tuple of bases.
    for (;;) {
        if (type == &vl_type_object) {
            return false;
        }
        // `object` has already been ruled out, so a type that is not a user class here is the
        // built-in base being looked for.
        if (!vl_obj_is_instance_type(type)) {
            return true;
        }
        const vl_obj_base_t *parent = type_parent(type);
        if (parent == nullptr) {
            return false;
        }
        if (parent->type == &vl_type_tuple) {
            const vl_obj_tuple_t *bases = reinterpret_cast<const vl_obj_tuple_t *>(parent);
            for (size_t i = 0; i < bases->len; i++) {
                if (has_native_base(VL_OBJ_TO_PTR<const vl_obj_type_t>(bases->items[i]))) {
                    return true;
                }
            }
            return false;
        }
        type = reinterpret_cast<const vl_obj_type_t *>(parent);
    }
}

}  // namespace

vl_obj_t vl_obj_native_part(vl_obj_t o) {
    // The null handle (0) and the sentinel (4) have both low bits clear and pass vl_obj_is_obj,
    // yet point to no type record.
    if (!vl_obj_is_obj(o) || o == OBJ_NULL_HANDLE || o == OBJ_SENTINEL_HANDLE) {
        return o;
    }
    const vl_obj_type_t *type = vl_obj_get_type(o);
    if (!vl_obj_is_instance_type(type) || !has_native_base(type)) {
        return o;
    }
    vl_obj_t sub = VL_OBJ_TO_PTR<vl_obj_instance_t>(o)->subobj[0];
    // While the wrapper still fills the word, no built-in value exists yet, so the instance stands
    // for itself.
    return sub == VL_OBJ_FROM_PTR(&vl_native_base_init_wrapper_obj) ? o : sub;
}

vl_obj_t vl_native_reflected_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    vl_obj_t other = vl_obj_native_part(rhs);
    const vl_obj_type_t *type = vl_obj_get_type(other);
    if (vl_obj_is_instance_type(type) || !VL_OBJ_TYPE_HAS_SLOT(type, binary_op)) {
        return OBJ_NULL_HANDLE;
    }
    // Both operator groups share one order, so a fixed distance turns REVERSE_SUBTRACT into
    // SUBTRACT. For 5 - x, lhs is x's native part and other is 5, hence the swapped arguments.
    vl_binary_op_t plain = vl_binary_op_t(op - VL_BINARY_OP_PLAIN_TO_REVERSE);
    return VL_OBJ_TYPE_GET_SLOT(type, binary_op)(plain, other, lhs);
}
