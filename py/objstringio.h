// In-memory files: io.StringIO (text) and io.BytesIO (bytes) over one
// growable buffer, with copy-on-write borrowing of an initial str or bytes.
#pragma once

#include "py/obj.h"

struct vl_obj_stringio_t {
    vl_obj_base_t base;
    vstr_t *vstr;       // null once closed
    vl_uint_t pos;      // may lie beyond the end: a write there zero-fills the gap
    vl_obj_t ref_obj;   // the object whose bytes vstr borrows (read-only), or null
};

extern const vl_obj_type_t vl_type_stringio;
extern const vl_obj_type_t vl_type_bytesio;
