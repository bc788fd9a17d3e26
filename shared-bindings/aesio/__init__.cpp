// The aesio module: AES in ECB, CBC and CTR modes over caller buffers.
#include <cstring>

#include "py/objmodule.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared-module/aesio/aes_obj.h"

namespace {

// Turns Python arguments into raw pointers and lengths for the common_hal_aesio functions, which
// do the cipher work. The constructor and rekey pass key and IV through the same validators. Both
// transform methods go through prepare, which checks lengths against the object's current mode and
// fills dest, and the cipher then works on dest alone. Assigning the mode attribute therefore also
// changes which lengths later calls accept.
aesio_aes_obj_t *get_aes(vl_obj_t self_in) {
    return VL_OBJ_TO_PTR<aesio_aes_obj_t>(vl_arg_validate_type(self_in, &aesio_aes_type, VL_QSTR_self));
}

// The result points into the caller's own buffer and len receives its size. An object without a
// readable buffer raises instead of giving null.
const uint8_t *validate_key(vl_obj_t key_in, size_t *len) {
    vl_buffer_info_t info;
    vl_get_buffer(key_in, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    if (info.len != 16 && info.len != 24 && info.len != 32) {
        vl_raise_ValueError(VL_ERROR_TEXT("Key must be 16, 24, or 32 bytes long"));
    }
    *len = info.len;
    return static_cast<const uint8_t *>(info.buf);
}

// The IV's 16 bytes, or null when iv_in offers no buffer.
const uint8_t *validate_iv(vl_obj_t iv_in) {
    vl_buffer_info_t info;
    // Without the raise flag, an argument that is no buffer, such as None, counts as no IV. One
    // that is a buffer must still pass the length check below.
    if (iv_in == OBJ_NULL_HANDLE || !vl_get_buffer(iv_in, &info, VL_BUFFER_READ)) {
        return nullptr;
    }
    vl_arg_validate_length(info.len, AES_BLOCKLEN, VL_QSTR_IV);
    return static_cast<const uint8_t *>(info.buf);
}

// Shared by the constructor and the mode setter, so both refuse the same values. The cast comes
// after the check, so no other number becomes an aesio_mode_t.
aesio_mode_t validate_mode(vl_int_t mode) {
    if (mode != AES_MODE_ECB && mode != AES_MODE_CBC && mode != AES_MODE_CTR) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("Requested AES mode is unsupported"));
    }
    return aesio_mode_t(mode);
}

vl_obj_t aes_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    enum { ARG_key, ARG_mode, ARG_IV, ARG_counter, ARG_segment_size };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_key, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_mode, VL_ARG_INT, {.u_int = AES_MODE_ECB}},
        {VL_QSTR_IV, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_counter, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_segment_size, VL_ARG_INT, {.u_int = 8}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_map_t kw_args;
    // The keyword pairs follow the positional values in args, so the map is laid over them from
    // args + n_args.
    vl_map_init_fixed_table(&kw_args, n_kw, args + n_args);
    vl_arg_parse_all(n_args, args, &kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    size_t key_len;
    const uint8_t *key = validate_key(vals[ARG_key].u_obj, &key_len);
    aesio_mode_t mode = validate_mode(vals[ARG_mode].u_int);
    const uint8_t *iv = validate_iv(vals[ARG_IV].u_obj);
    // Allocated after key, mode and IV have passed, so a bad one of these raises before there is
    // an object.
    aesio_aes_obj_t *self = vl_obj_malloc<aesio_aes_obj_t>(&aesio_aes_type);
    common_hal_aesio_aes_construct(self, key, key_len, iv, mode, vals[ARG_counter].u_obj);
    return VL_OBJ_FROM_PTR(self);
}

// Gives an existing object a new key. An omitted IV reaches the rekey call as null, and the mode
// is not among the arguments.
vl_obj_t aes_rekey(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_self, ARG_key, ARG_IV };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_self, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_key, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_IV, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    aesio_aes_obj_t *self = get_aes(vals[ARG_self].u_obj);
    size_t key_len;
    const uint8_t *key = validate_key(vals[ARG_key].u_obj, &key_len);
    const uint8_t *iv = validate_iv(vals[ARG_IV].u_obj);
    common_hal_aesio_aes_rekey(self, key, key_len, iv);
    return vl_const_none;
}
// The 1 is the least number of positional arguments, which is self; key and IV may come by
// keyword.
VL_DEFINE_CONST_FUN_OBJ_KW(aesio_aes_rekey_obj, 1, aes_rekey);

// The checks shared by encrypt_into and decrypt_into, made before dest is
// touched; then src is copied into dest, which is transformed in place.
uint8_t *prepare(aesio_aes_obj_t *self, vl_obj_t src_in, vl_obj_t dest_in, size_t *len) {
    vl_buffer_info_t src;
    vl_get_buffer(src_in, &src, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    vl_buffer_info_t dest;
    // Asking for write access makes a read-only dest raise here, before any byte is copied.
    vl_get_buffer(dest_in, &dest, VL_BUFFER_WRITE | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    if (src.len != dest.len) {
        vl_raise_ValueError(VL_ERROR_TEXT("Source and destination buffers must be the same length"));
    }
    // ECB takes exactly one block, so 32 bytes raise as well as 15, and an empty buffer does too.
    if (self->mode == AES_MODE_ECB && src.len != AES_BLOCKLEN) {
        vl_raise_ValueError(VL_ERROR_TEXT("ECB only operates on 16 bytes at a time"));
    }
    // A length of 48 passes, while 40 leaves 8 over and raises; 0 passes. CTR has no length rule
    // here beyond equal buffers.
    if (self->mode == AES_MODE_CBC && src.len % AES_BLOCKLEN != 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("CBC blocks must be multiples of 16 bytes"));
    }
    // in place (src is dest) needs no copy; overlapping views need memmove
    if (src.len > 0 && src.buf != dest.buf) {
        memmove(dest.buf, src.buf, src.len);
    }
    *len = src.len;
    return static_cast<uint8_t *>(dest.buf);
}

// When src and dest are separate buffers src keeps its plaintext, as the cipher is given only
// dest.
vl_obj_t aes_encrypt_into(vl_obj_t self_in, vl_obj_t src, vl_obj_t dest) {
    aesio_aes_obj_t *self = get_aes(self_in);
    size_t len;
    uint8_t *buf = prepare(self, src, dest, &len);
    common_hal_aesio_aes_encrypt(self, buf, len);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(aesio_aes_encrypt_into_obj, aes_encrypt_into);

// Uses the same prepare as encryption, so the length rules of each mode hold in both directions.
vl_obj_t aes_decrypt_into(vl_obj_t self_in, vl_obj_t src, vl_obj_t dest) {
    aesio_aes_obj_t *self = get_aes(self_in);
    size_t len;
    uint8_t *buf = prepare(self, src, dest, &len);
    common_hal_aesio_aes_decrypt(self, buf, len);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_3(aesio_aes_decrypt_into_obj, aes_decrypt_into);

// Serves loads and stores through dest: a null dest[0] asks for the value, while the sentinel
// there with a value in dest[1] asks for a store.
void aes_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (attr != VL_QSTR_mode) {
        // The sentinel in dest[1] sends the lookup on to the locals dict, where encrypt_into and
        // the other methods are found.
        dest[1] = OBJ_SENTINEL_HANDLE;
        return;
    }
    aesio_aes_obj_t *self = VL_OBJ_TO_PTR<aesio_aes_obj_t>(self_in);
    if (dest[0] == OBJ_NULL_HANDLE) {
        dest[0] = VL_OBJ_NEW_SMALL_INT(self->mode);
    } else if (dest[0] == OBJ_SENTINEL_HANDLE && dest[1] != OBJ_NULL_HANDLE) {
        // Validation runs first, so an unsupported number raises and leaves the old mode in force.
        common_hal_aesio_aes_set_mode(self, validate_mode(vl_obj_get_int(dest[1])));
        // Null reports the store as done. A delete has null in dest[1], matches neither branch and
        // leaves dest as it came, which marks it as not handled.
        dest[0] = OBJ_NULL_HANDLE;
    }
}

constinit const vl_rom_map_elem_t aes_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_encrypt_into), VL_ROM_PTR(&aesio_aes_encrypt_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_decrypt_into), VL_ROM_PTR(&aesio_aes_decrypt_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_rekey), VL_ROM_PTR(&aesio_aes_rekey_obj)},
};
VL_DEFINE_CONST_DICT(aes_locals_dict, aes_locals_table);

// Must keep the layout of the runtime's own tuple object, because base names vl_type_tuple and the
// runtime will read it as one.
struct key_size_tuple_t {
    vl_obj_base_t base;
    size_t len;
    vl_rom_obj_t items[3];
};

// The same three sizes that validate_key accepts; change both together.
constinit const key_size_tuple_t key_size_obj = {
    {&vl_type_tuple}, 3, {VL_ROM_INT(16), VL_ROM_INT(24), VL_ROM_INT(32)}};

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(aesio_aes_type, VL_QSTR_AES, 0, make_new, aes_make_new, attr, aes_attr,
                         locals_dict, &aes_locals_dict);

// The MODE_ entries are the values validate_mode lets through, so a new mode has to be added in
// both places.
constinit const vl_rom_map_elem_t aesio_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_aesio)},
    {VL_ROM_QSTR(VL_QSTR_AES), VL_ROM_PTR(&aesio_aes_type)},
    {VL_ROM_QSTR(VL_QSTR_MODE_ECB), VL_ROM_INT(AES_MODE_ECB)},
    {VL_ROM_QSTR(VL_QSTR_MODE_CBC), VL_ROM_INT(AES_MODE_CBC)},
    {VL_ROM_QSTR(VL_QSTR_MODE_CTR), VL_ROM_INT(AES_MODE_CTR)},
    {VL_ROM_QSTR(VL_QSTR_block_size), VL_ROM_INT(AES_BLOCKLEN)},
    {VL_ROM_QSTR(VL_QSTR_key_size), VL_ROM_PTR(&key_size_obj)},
};
VL_DEFINE_CONST_DICT(aesio_module_globals, aesio_module_globals_table);
VL_DEFINE_CONST_MODULE(aesio_module, aesio_module_globals);
VL_REGISTER_MODULE(VL_QSTR_aesio, aesio_module);
