// The struct module: format strings (a byte-order prefix, then counted item
// codes) over the binary value codes of py/binary.h.
//
// Native alignment is measured from the first byte of the packed data, so a
// format occupies exactly calcsize() bytes wherever pack_into or
// unpack_from place it.
#include "py/binary.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// A format being walked: [p, end) after the prefix.
struct fmt_walk_t {
    const char *p;
    const char *end;
    char type;
};

void fmt_start(fmt_walk_t *w, vl_obj_t fmt_in) {
    size_t len;
    const char *fmt = vl_obj_str_get_data(fmt_in, &len);
    w->p = fmt;
    w->end = fmt + len;
    w->type = '@';
    if (w->p < w->end) {
        char c = *w->p;
        if (c == '!' || c == '<' || c == '>' || c == '@' || c == '=') {
            w->type = c;
            w->p++;
        }
    }
}

VL_NORETURN void raise_too_large() {
    vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("struct format too large"));
}

size_t checked_add(size_t a, size_t b) {
    if (a > SIZE_MAX - b) {
        raise_too_large();
    }
    return a + b;
}

// The next step: its count (default 1) and code. False at the end.
bool fmt_next(fmt_walk_t *w, size_t *count, char *code) {
    if (w->p >= w->end) {
        return false;
    }
    size_t n = 1;
    if (*w->p >= '0' && *w->p <= '9') {
        n = 0;
        while (w->p < w->end && *w->p >= '0' && *w->p <= '9') {
            size_t d = size_t(*w->p++ - '0');
            if (n > (SIZE_MAX - d) / 10) {
                raise_too_large();
            }
            n = n * 10 + d;
        }
    }
    if (w->p >= w->end || *w->p == BYTEARRAY_TYPECODE) {
        vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
    }
    *count = n;
    *code = *w->p++;
    return true;
}

// Total size of the format; *n_items gets the number of values it holds.
size_t calc_size_items(vl_obj_t fmt_in, size_t *n_items) {
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    size_t size = 0;
    size_t items = 0;
    size_t cnt;
    char code;
    while (fmt_next(&w, &cnt, &code)) {
        size_t align;
        size_t sz = vl_binary_get_size(w.type, code, &align);
        if (code == 's') {
            size = checked_add(size, cnt);
            items = checked_add(items, 1);
        } else if (code == 'x') {
            size = checked_add(size, cnt);
        } else if (cnt > 0) {
            // after the first item of a run the size stays aligned
            size = checked_add(size, align - 1) & ~(align - 1);
            if (cnt > SIZE_MAX / sz) {
                raise_too_large();
            }
            size = checked_add(size, cnt * sz);
            items = checked_add(items, cnt);
        }
    }
    *n_items = items;
    return size;
}

vl_obj_t struct_calcsize(vl_obj_t fmt_in) {
    size_t n_items;
    return vl_obj_new_int_from_uint(vl_uint_t(calc_size_items(fmt_in, &n_items)));
}
VL_DEFINE_CONST_FUN_OBJ_1(struct_calcsize_obj, struct_calcsize);

// Reads the values of the format from p (which has room for its size).
vl_obj_t unpack_at(vl_obj_t fmt_in, size_t n_items, byte *p) {
    vl_obj_t tuple = vl_obj_new_tuple(n_items, nullptr);
    vl_obj_t *items = VL_OBJ_TO_PTR<vl_obj_tuple_t>(tuple)->items;
    byte *p_base = p;
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    size_t cnt;
    char code;
    size_t i = 0;
    while (fmt_next(&w, &cnt, &code)) {
        if (code == 's') {
            items[i++] = vl_obj_new_bytes(p, cnt);
            p += cnt;
        } else if (code == 'x') {
            p += cnt;
        } else {
            while (cnt--) {
                items[i++] = vl_binary_get_val(w.type, code, p_base, &p);
            }
        }
    }
    return tuple;
}

vl_obj_t struct_unpack(vl_obj_t fmt_in, vl_obj_t buffer) {
    size_t n_items;
    size_t size = calc_size_items(fmt_in, &n_items);
    vl_buffer_info_t info;
    vl_get_buffer(buffer, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    if (info.len != size) {
        vl_raise_RuntimeError(VL_ERROR_TEXT("buffer size must match format"));
    }
    return unpack_at(fmt_in, n_items, static_cast<byte *>(info.buf));
}
VL_DEFINE_CONST_FUN_OBJ_2(struct_unpack_obj, struct_unpack);

// An offset into a buffer of len bytes (negative counts from the end) from
// which at least size bytes remain; raises msg otherwise.
size_t checked_offset(vl_int_t offset, size_t len, size_t size, vl_rom_error_text_t msg) {
    int64_t off = offset;
    if (off < 0) {
        off += int64_t(len);
    }
    if (off < 0 || off > int64_t(len) || int64_t(len) - off < int64_t(size)) {
        vl_raise_RuntimeError(msg);
    }
    return size_t(off);
}

vl_obj_t struct_unpack_from(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_format, ARG_buffer, ARG_offset };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_format, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_buffer, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_offset, VL_ARG_INT, {.u_int = 0}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    size_t n_items;
    size_t size = calc_size_items(vals[ARG_format].u_obj, &n_items);
    vl_buffer_info_t info;
    vl_get_buffer(vals[ARG_buffer].u_obj, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t off = checked_offset(vals[ARG_offset].u_int, info.len, size, VL_ERROR_TEXT("buffer too small"));
    return unpack_at(vals[ARG_format].u_obj, n_items, static_cast<byte *>(info.buf) + off);
}
VL_DEFINE_CONST_FUN_OBJ_KW(struct_unpack_from_obj, 0, struct_unpack_from);

// Packs n_values values into p (room for the format's size). A value that
// is missing leaves its bytes as they are; the count is checked at the end,
// after every value given has been written.
void pack_at(vl_obj_t fmt_in, byte *p, size_t n_values, const vl_obj_t *values) {
    byte *p_base = p;
    fmt_walk_t w;
    fmt_start(&w, fmt_in);
    size_t cnt;
    char code;
    size_t i = 0;
    while (fmt_next(&w, &cnt, &code)) {
        if (code == 's') {
            if (i < n_values) {
                vl_buffer_info_t info;
                vl_get_buffer(values[i], &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
                // a zero-length field may sit in an empty (null) buffer, and
                // an empty value may have no data pointer
                size_t n = vl_min(cnt, info.len);
                if (n != 0) {
                    memcpy(p, info.buf, n);
                }
                if (cnt > n) {
                    memset(p + n, 0, cnt - n);
                }
            }
            i++;
            p += cnt;
        } else if (code == 'x') {
            memset(p, 0, cnt);
            p += cnt;
        } else {
            while (cnt--) {
                if (i < n_values) {
                    vl_binary_set_val(w.type, code, values[i], p_base, &p);
                } else {
                    // keep the position moving as if the value had been there
                    size_t align;
                    size_t sz = vl_binary_get_size(w.type, code, &align);
                    size_t off = (size_t(p - p_base) + align - 1) & ~(align - 1);
                    p = p_base + off + sz;
                }
                i++;
            }
        }
    }
    if (i != n_values) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q length must be %d"), VL_QSTR_values, int(i));
    }
}

vl_obj_t struct_pack(size_t n_args, const vl_obj_t *args) {
    size_t n_items;
    size_t size = calc_size_items(args[0], &n_items);
    byte *buf = static_cast<byte *>(m_malloc_without_collect(size));   // zero-filled
    pack_at(args[0], buf, n_args - 1, args + 1);
    vl_obj_t result = vl_obj_new_bytes(buf, size);
    m_free(buf);
    return result;
}
VL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_obj, 1, struct_pack);

vl_obj_t struct_pack_into(size_t n_args, const vl_obj_t *args) {
    size_t n_items;
    size_t size = calc_size_items(args[0], &n_items);
    vl_buffer_info_t info;
    vl_get_buffer(args[1], &info, VL_BUFFER_WRITE | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    size_t off = checked_offset(vl_obj_get_int(args[2]), info.len, size, VL_ERROR_TEXT("Buffer too small"));
    pack_at(args[0], static_cast<byte *>(info.buf) + off, n_args - 3, args + 3);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR(struct_pack_into_obj, 3, struct_pack_into);

}  // namespace

constinit const vl_rom_map_elem_t struct_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_struct)},
    {VL_ROM_QSTR(VL_QSTR_calcsize), VL_ROM_PTR(&struct_calcsize_obj)},
    {VL_ROM_QSTR(VL_QSTR_pack), VL_ROM_PTR(&struct_pack_obj)},
    {VL_ROM_QSTR(VL_QSTR_pack_into), VL_ROM_PTR(&struct_pack_into_obj)},
    {VL_ROM_QSTR(VL_QSTR_unpack), VL_ROM_PTR(&struct_unpack_obj)},
    {VL_ROM_QSTR(VL_QSTR_unpack_from), VL_ROM_PTR(&struct_unpack_from_obj)},
};
VL_DEFINE_CONST_DICT(struct_module_globals, struct_module_globals_table);
VL_DEFINE_CONST_MODULE(struct_module, struct_module_globals);
VL_REGISTER_MODULE(VL_QSTR_struct, struct_module);
