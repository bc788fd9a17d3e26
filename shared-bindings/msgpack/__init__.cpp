// The msgpack module: pack and unpack over streams, and ExtType for
// extension values.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/msgpack/__init__.h"

namespace {

// Callbacks must be plain functions, built-in functions or bound methods.
void validate_function(vl_obj_t fn, vl_rom_error_text_t msg) {
    // None means that no callback was given. Both pack and unpack default to it, so it has to pass
    // before the type test below, which would reject it.
    if (fn == vl_const_none) {
        return;
    }
    // The test goes by the name of the type, not its address. Other callables, such as a class or
    // an object with a __call__ method, are turned down with the caller's message.
    qstr name = vl_obj_get_type_qstr(fn);
    if (name != VL_QSTR_function && name != VL_QSTR_bound_method) {
        vl_raise_ValueError(msg);
    }
}

// ---------------------------------------------------------------------------
// ExtType

vl_obj_t exttype_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // The enum values index both allowed_args and vals, so the enum and the table must keep the
    // same order.
    enum { ARG_code, ARG_data };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_code, VL_ARG_REQUIRED | VL_ARG_INT, {.u_int = 0}},
        {VL_QSTR_data, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_map_t kw_args;
    vl_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    vl_arg_parse_all(n_args, args, &kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // MessagePack leaves 0 to 127 to applications and reserves negative codes for itself. The
    // check sees the full vl_int_t, so the cast to int32_t on the next line cannot lose bits.
    vl_int_t code = vl_arg_validate_int_range(vals[ARG_code].u_int, 0, 127, VL_QSTR_code);
    return mod_msgpack_new_exttype(int32_t(code), vals[ARG_data].u_obj);
}

// One handler serves load, store and delete, told apart by dest. A load arrives with a null
// dest[0], which receives the result. A store arrives with the sentinel in dest[0] and the new
// value in dest[1]; a delete has the sentinel and a null dest[1].
void exttype_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    mod_msgpack_extype_obj_t *self = VL_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(self_in);
    if (attr != VL_QSTR_code && attr != VL_QSTR_data) {
        // For a name other than code and data, the sentinel in dest[1] tells the runtime to go on
        // with its own lookup.
        dest[1] = OBJ_SENTINEL_HANDLE;
        return;
    }
    if (dest[0] == OBJ_NULL_HANDLE) {
        dest[0] = attr == VL_QSTR_code ? VL_OBJ_NEW_SMALL_INT(self->code) : self->data;
        return;
    }
    if (dest[0] != OBJ_SENTINEL_HANDLE || dest[1] == OBJ_NULL_HANDLE) {
        return;   // deleting is not supported
    }
    if (attr == VL_QSTR_code) {
        // A value that is not an integer raises here and one out of range raises just below, both
        // before the assignment, so a failed store leaves the old code in place.
        vl_int_t code = vl_obj_get_int(dest[1]);
        if (code < 0 || code > 127) {
            vl_raise_msg(&vl_type_AttributeError, VL_ERROR_TEXT("code outside range 0~127"));
        }
        self->code = int32_t(code);
    } else {
        self->data = dest[1];
    }
    // A null dest[0] reports the store as done. The delete path returns with the sentinel still
    // there, which the runtime takes as a failure.
    dest[0] = OBJ_NULL_HANDLE;
}

void exttype_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    mod_msgpack_extype_obj_t *self = VL_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(self_in);
    vl_printf(print, "ExtType(code=%d, data=", int(self->code));
    // The repr form keeps the quotes and prefix of the data: code 5 with data b'ab' prints as
    // ExtType(code=5, data=b'ab').
    vl_obj_print_helper(print, self->data, PRINT_REPR);
    vl_print_str(print, ")");
}

vl_obj_t exttype_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // A null handle tells the runtime that this type does not handle the operation. That covers
    // every operator but equality, and equality with anything that is not an ExtType.
    if (op != VL_BINARY_OP_EQUAL || !vl_obj_is_type(rhs, &mod_msgpack_exttype_type)) {
        return OBJ_NULL_HANDLE;
    }
    mod_msgpack_extype_obj_t *a = VL_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(lhs);
    mod_msgpack_extype_obj_t *b = VL_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(rhs);
    return vl_obj_new_bool(a->code == b->code && vl_obj_equal(a->data, b->data));
}

// ---------------------------------------------------------------------------
// pack, unpack

vl_obj_t msgpack_pack(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_obj, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_stream, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_default, VL_ARG_OBJ | VL_ARG_KW_ONLY, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // Checked before the packing starts, so a bad default raises before this call has written to
    // the stream.
    validate_function(vals[ARG_default].u_obj, VL_ERROR_TEXT("default is not a function"));
    common_hal_msgpack_pack(vals[ARG_obj].u_obj, vals[ARG_stream].u_obj, vals[ARG_default].u_obj);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 0, msgpack_pack);

vl_obj_t msgpack_unpack(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_stream, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_ext_hook, VL_ARG_OBJ | VL_ARG_KW_ONLY, {.u_obj = vl_const_none}},
        {VL_QSTR_use_list, VL_ARG_BOOL | VL_ARG_KW_ONLY, {.u_bool = true}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    // As in pack, a bad ext_hook raises before the stream is touched.
    validate_function(vals[ARG_ext_hook].u_obj, VL_ERROR_TEXT("ext_hook is not a function"));
    return common_hal_msgpack_unpack(vals[ARG_stream].u_obj, vals[ARG_ext_hook].u_obj, vals[ARG_use_list].u_bool);
}
VL_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 0, msgpack_unpack);

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, VL_QSTR_ExtType, 0,
    make_new, exttype_make_new, print, exttype_print, binary_op, exttype_binary_op, attr, exttype_attr);

// Stores the code as given: the range check sits in exttype_make_new and exttype_attr, so a direct
// caller must bring a code from 0 to 127 itself. The data object is referenced, not copied, so
// later changes to a mutable one show through.
vl_obj_t mod_msgpack_new_exttype(int32_t code, vl_obj_t data) {
    mod_msgpack_extype_obj_t *o = vl_obj_malloc<mod_msgpack_extype_obj_t>(&mod_msgpack_exttype_type);
    o->code = code;
    o->data = data;
    return VL_OBJ_FROM_PTR(o);
}

constinit const vl_rom_map_elem_t msgpack_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_msgpack)},
    {VL_ROM_QSTR(VL_QSTR_ExtType), VL_ROM_PTR(&mod_msgpack_exttype_type)},
    {VL_ROM_QSTR(VL_QSTR_pack), VL_ROM_PTR(&msgpack_pack_obj)},
    {VL_ROM_QSTR(VL_QSTR_unpack), VL_ROM_PTR(&msgpack_unpack_obj)},
};
VL_DEFINE_CONST_DICT(msgpack_module_globals, msgpack_module_globals_table);
VL_DEFINE_CONST_MODULE(msgpack_module, msgpack_module_globals);
VL_REGISTER_MODULE(VL_QSTR_msgpack, msgpack_module);
