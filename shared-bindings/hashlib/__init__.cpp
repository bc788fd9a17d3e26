// The hashlib module: SHA-1 and SHA-256 digests.
#include <cstring>

#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-module/hashlib/Hash.h"

namespace {

// Gives scripts incremental hashing on top of the common_hal_hashlib functions. The module's new()
// picks the PSA algorithm by name, sets up a hash object and feeds it any initial data through the
// same function that serves update(). Digest bytes pass through a stack buffer of this size, which
// fits the larger of the two supported digests: SHA-256 gives 32 bytes, SHA-1 gives 20.
constexpr size_t MAX_DIGEST = 32;

// The type check matters because a script can fetch a method from the class and pass it some other
// object as self; the unchecked cast alone would then read foreign memory.
hashlib_hash_obj_t *get_hash(vl_obj_t self_in) {
    return VL_OBJ_TO_PTR<hashlib_hash_obj_t>(vl_arg_validate_type(self_in, &hashlib_hash_type, VL_QSTR_self));
}

vl_obj_t hash_update(vl_obj_t self_in, vl_obj_t data) {
    hashlib_hash_obj_t *self = get_hash(self_in);
    vl_buffer_info_t info;
    vl_get_buffer(data, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    common_hal_hashlib_hash_update(self, static_cast<const uint8_t *>(info.buf), info.len);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(hashlib_hash_update_obj, hash_update);

vl_obj_t hash_digest(vl_obj_t self_in) {
    hashlib_hash_obj_t *self = get_hash(self_in);
    uint8_t out[MAX_DIGEST];
    size_t n = common_hal_hashlib_hash_get_digest_size(self);
    // The hal is told the full capacity of 32, while the bytes object takes just the first n: a
    // SHA-1 digest fills 20 bytes and the other 12 are never returned.
    common_hal_hashlib_hash_digest(self, out, sizeof(out));
    return vl_obj_new_bytes(out, n);
}
VL_DEFINE_CONST_FUN_OBJ_1(hashlib_hash_digest_obj, hash_digest);

void hash_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (attr == VL_QSTR_digest_size && dest[0] == OBJ_NULL_HANDLE) {
        dest[0] = VL_OBJ_NEW_SMALL_INT(
            vl_int_t(common_hal_hashlib_hash_get_digest_size(VL_OBJ_TO_PTR<hashlib_hash_obj_t>(self_in))));
        return;
    }
    // Names not answered here, and stores, end with the sentinel, which sends a load on to the
    // locals dict where update and digest are found.
    dest[1] = OBJ_SENTINEL_HANDLE;
}

constinit const vl_rom_map_elem_t hash_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_update), VL_ROM_PTR(&hashlib_hash_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_digest), VL_ROM_PTR(&hashlib_hash_digest_obj)},
};
VL_DEFINE_CONST_DICT(hash_locals_dict, hash_locals_table);

vl_obj_t hashlib_new(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_name, ARG_data };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_name, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_data, VL_ARG_OBJ, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    size_t len;
    const char *name = vl_obj_str_get_data(vals[ARG_name].u_obj, &len);
    psa_algorithm_t alg;
    // Length is compared first, so memcmp never reads past a shorter name and "sha256x" does not
    // match. Case counts too: "SHA256" is rejected.
    if (len == 4 && memcmp(name, "sha1", 4) == 0) {
        alg = PSA_ALG_SHA_1;
    } else if (len == 6 && memcmp(name, "sha256", 6) == 0) {
        alg = PSA_ALG_SHA_256;
    } else {
        vl_raise_ValueError(VL_ERROR_TEXT("Unsupported hash algorithm"));
    }
    hashlib_hash_obj_t *self = vl_obj_malloc<hashlib_hash_obj_t>(&hashlib_hash_type);
    if (!common_hal_hashlib_new(self, alg)) {
        vl_raise_ValueError(VL_ERROR_TEXT("Unsupported hash algorithm"));
    }
    vl_obj_t obj = VL_OBJ_FROM_PTR(self);
    // None means no initial data. An empty buffer is not None and still goes through hash_update.
    if (vals[ARG_data].u_obj != vl_const_none) {
        hash_update(obj, vals[ARG_data].u_obj);
    }
    return obj;
}
VL_DEFINE_CONST_FUN_OBJ_KW(hashlib_new_obj, 0, hashlib_new);

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(hashlib_hash_type, VL_QSTR_Hash, 0, attr, hash_attr, locals_dict, &hash_locals_dict);

constinit const vl_rom_map_elem_t hashlib_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_hashlib)},
    {VL_ROM_QSTR(VL_QSTR_new), VL_ROM_PTR(&hashlib_new_obj)},
};
VL_DEFINE_CONST_DICT(hashlib_module_globals, hashlib_module_globals_table);
VL_DEFINE_CONST_MODULE(hashlib_module, hashlib_module_globals);
VL_REGISTER_MODULE(VL_QSTR_hashlib, hashlib_module);
