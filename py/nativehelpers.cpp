// Helpers shared by native modules; see py/nativehelpers.h.
#include "py/nativehelpers.h"

#include "py/map.h"
#include "py/runtime.h"

void tw_enum_obj_print_helper(qstr module_name, const vl_print_t *print, vl_obj_t member, vl_print_kind_t kind) {
    const tw_enum_obj_t *self = VL_OBJ_TO_PTR<const tw_enum_obj_t>(member);
    // The name is stored as int16_t, so it goes through uint16_t before widening to qstr: 40000 is
    // held as -25536 and comes back as 40000, where a direct conversion would sign-extend it.
    vl_printf(print, "%q.%q.%q", module_name, qstr(self->base.type->name), qstr(uint16_t(self->name)));
}

vl_obj_t tw_enum_find(const vl_obj_type_t *type, int value) {
    if (VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
        const vl_map_t *map = &VL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map;
        // Walks the whole allocation, not just the used count, because empty slots may lie between
        // entries. The key test runs first so that the value of an empty slot is never inspected.
        for (size_t i = 0; i < map->alloc; i++) {
            vl_obj_t member = map->table[i].value;
            if (!vl_map_slot_is_filled(map->table[i].key) || !vl_obj_is_type(member, type)) {
                continue;   // methods and other entries of the table
            }
            if (VL_OBJ_TO_PTR<const tw_enum_obj_t>(member)->value == value) {
                return member;
            }
        }
    }
    return vl_const_none;
}

int16_t tw_enum_value(const vl_obj_type_t *type, vl_obj_t obj, qstr arg_name) {
    vl_arg_validate_type(obj, type, arg_name);
    // The cast relies on the validation above having raised for any other type.
    return VL_OBJ_TO_PTR<const tw_enum_obj_t>(obj)->value;
}

const void *vl_proto_get(uint16_t protocol_name, vl_obj_t obj) {
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    if (!VL_OBJ_TYPE_HAS_SLOT(type, protocol)) {
        return nullptr;
    }
    // Only the leading 16-bit name is read here. The caller casts the returned pointer to the
    // record type that belongs to that name.
    const uint16_t *proto = static_cast<const uint16_t *>(VL_OBJ_TYPE_GET_SLOT(type, protocol));
    if (proto == nullptr || *proto != protocol_name) {
        return nullptr;
    }
    return proto;
}

const void *vl_proto_get_or_throw(uint16_t protocol_name, vl_obj_t obj) {
    const void *proto = vl_proto_get(protocol_name, obj);
    if (proto == nullptr) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%q' object does not support '%q'"),
                          vl_obj_get_type_qstr(obj), qstr(protocol_name));
    }
    return proto;
}

vl_obj_t default___exit__(size_t n_args, const vl_obj_t *args) {
    vl_obj_t dest[2];
    // Looked up by name at run time, so a deinit defined by a subclass is the one called. The
    // three exception arguments are ignored.
    vl_load_method(args[0], VL_QSTR_deinit, dest);
    vl_call_method_n_kw(0, 0, dest);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(default___exit___obj, 4, 4, default___exit__);

// With 10 items, start -3 and end 20 give end 10, start 7 and a count of 3.
void normalize_buffer_bounds(int32_t *start, int32_t end, size_t *length) {
    // 64-bit so that start + length and end + length cannot overflow
    int64_t len = int64_t(*length);
    int64_t e = end;
    // An end still negative after adding the length needs no clamp: start is at least 0 by the
    // final comparison, so the count becomes 0.
    if (e < 0) {
        e += len;
    } else if (e > len) {
        e = len;
    }
    // A start beyond the length is left as it is. End is at most the length, so the count is 0 and
    // callers must check it before using start.
    int64_t s = *start;
    if (s < 0) {
        s += len;
        if (s < 0) {
            s = 0;
        }
    }
    *start = int32_t(s);
    *length = e < s ? 0 : size_t(e - s);
}

void properties_construct_helper(vl_obj_t self, const vl_arg_t *args, const vl_arg_val_t *vals, size_t n_args) {
    for (size_t i = 0; i < n_args; i++) {
        if (vals[i].u_obj != OBJ_NULL_HANDLE) {
            // If a setter raises, the attributes stored before it keep their new values.
            vl_store_attr(self, qstr(args[i].qst), vals[i].u_obj);
        }
    }
}

void properties_print_helper(const vl_print_t *print, vl_obj_t self, const vl_arg_t *args, size_t n_args) {
    vl_printf(print, "%q(", vl_obj_get_type_qstr(self));
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", qstr(args[i].qst));
        // Values are read through attribute look-up, so property getters run during printing and
        // an exception from one leaves the output partly written.
        vl_obj_print_helper(print, vl_load_attr(self, qstr(args[i].qst)), PRINT_REPR);
    }
    vl_print_str(print, ")");
}

void raise_deinited_error() {
    vl_raise_ValueError(
        VL_ERROR_TEXT("Object has been deinitialized and can no longer be used. Create a new object."));
}
