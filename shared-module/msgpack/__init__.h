// MessagePack over streams: a fixed choice of encodings when packing, every
// encoding but 0xC1 when unpacking.
#pragma once

#include "py/obj.h"

struct mod_msgpack_extype_obj_t {
    vl_obj_base_t base;
    int32_t code;
    vl_obj_t data;
};

extern const vl_obj_type_t mod_msgpack_exttype_type;

vl_obj_t mod_msgpack_new_exttype(int32_t code, vl_obj_t data);

// default and ext_hook are None or callables already checked by the caller.
void common_hal_msgpack_pack(vl_obj_t obj, vl_obj_t stream, vl_obj_t default_handler);
vl_obj_t common_hal_msgpack_unpack(vl_obj_t stream, vl_obj_t ext_hook, bool use_list);
