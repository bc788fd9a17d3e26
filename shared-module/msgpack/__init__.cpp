// MessagePack encoding and decoding. All lengths are big-endian; floats are
// written in single precision.
//
// Lengths and counts read from the input are never trusted ahead of the
// data: payloads grow as their bytes arrive (a stream that ends early
// raises after what it held has been read), and arrays and maps are filled
// item by item rather than allocated for their declared count.
#include "shared-module/msgpack/__init__.h"

#include <cstring>

#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/stream.h"

namespace {

struct msgpack_stream_t {
    vl_obj_t stream;
    vl_uint_t (*read)(vl_obj_t obj, void *buf, vl_uint_t size, int *errcode);
    vl_uint_t (*write)(vl_obj_t obj, const void *buf, vl_uint_t size, int *errcode);
    int errcode;
};

// Payloads are read this many bytes at a time.
constexpr size_t READ_PIECE = 256;
// Dictionaries start no larger than this, whatever count the input claims.
constexpr size_t MAP_PRESIZE_MAX = 32;

// ---------------------------------------------------------------------------
// Writing

void write_bytes(msgpack_stream_t *s, const void *buf, size_t len) {
    const byte *p = static_cast<const byte *>(buf);
    while (len > 0) {
        vl_uint_t n = s->write(s->stream, p, len, &s->errcode);
        if (n == VL_STREAM_ERROR) {
            vl_raise_OSError(s->errcode);
        }
        if (n == 0) {
            vl_raise_type(&vl_type_EOFError);
        }
        p += n;
        len -= n;
    }
}

void write1(msgpack_stream_t *s, byte b) {
    write_bytes(s, &b, 1);
}

// The code byte and a big-endian value of n bytes.
void write_code_value(msgpack_stream_t *s, byte code, uint32_t value, size_t n) {
    byte buf[5];
    buf[0] = code;
    for (size_t i = 0; i < n; i++) {
        buf[1 + i] = byte(value >> (8 * (n - 1 - i)));
    }
    write_bytes(s, buf, 1 + n);
}

void write_size(msgpack_stream_t *s, byte base, size_t len) {
    if (len < 256) {
        write_code_value(s, base, uint32_t(len), 1);
    } else if (len <= 0xFFFF) {
        write_code_value(s, byte(base + 1), uint32_t(len), 2);
    } else {
        write_code_value(s, byte(base + 2), uint32_t(len), 4);
    }
}

void write_count(msgpack_stream_t *s, byte fix, byte code16, size_t n) {
    if (n <= 15) {
        write1(s, byte(fix | n));
    } else if (n <= 0xFFFF) {
        write_code_value(s, code16, uint32_t(n), 2);
    } else {
        write_code_value(s, byte(code16 + 1), uint32_t(n), 4);
    }
}

void pack_str(msgpack_stream_t *s, vl_obj_t str) {
    size_t len;
    const char *data = vl_obj_str_get_data(str, &len);
    if (len <= 31) {
        write1(s, byte(0xA0 | len));
    } else {
        write_size(s, 0xD9, len);
    }
    write_bytes(s, data, len);
}

void pack_int(msgpack_stream_t *s, vl_int_t v) {
    if (v >= -31 && v <= 127) {
        write1(s, byte(v));
    } else if (v >= -128 && v <= 127) {
        write_code_value(s, 0xD0, uint32_t(v), 1);
    } else if (v >= -32768 && v <= 32767) {
        write_code_value(s, 0xD1, uint32_t(v), 2);
    } else {
        write_code_value(s, 0xD2, uint32_t(v), 4);
    }
}

void pack_ext(msgpack_stream_t *s, const mod_msgpack_extype_obj_t *ext) {
    vl_buffer_info_t info;
    vl_get_buffer(ext->data, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    byte code = byte(ext->code);
    switch (info.len) {
        case 1: write1(s, 0xD4); break;
        case 2: write1(s, 0xD5); break;
        case 4: write1(s, 0xD6); break;
        case 8: write1(s, 0xD7); break;
        case 16: write1(s, 0xD8); break;
        default: write_size(s, 0xC7, info.len); break;
    }
    write1(s, code);
    write_bytes(s, info.buf, info.len);
}

void pack(msgpack_stream_t *s, vl_obj_t obj, vl_obj_t default_handler) {
    vl_cstack_check();
    if (vl_obj_is_small_int(obj)) {
        pack_int(s, VL_OBJ_SMALL_INT_VALUE(obj));
        return;
    }
    if (vl_obj_is_qstr(obj)) {
        pack_str(s, obj);
        return;
    }
    if (vl_obj_is_float(obj)) {
        float f = vl_obj_get_float(obj);
        uint32_t bits;
        memcpy(&bits, &f, sizeof(bits));
        write_code_value(s, 0xCA, bits, 4);
        return;
    }
    if (obj == vl_const_none) {
        write1(s, 0xC0);
        return;
    }
    if (obj == vl_const_false || obj == vl_const_true) {
        write1(s, obj == vl_const_true ? 0xC3 : 0xC2);
        return;
    }
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    vl_int_t small;
    if (type == &vl_type_int && vl_obj_int_fits_word(obj, &small) && VL_SMALL_INT_FITS(small)) {
        pack_int(s, small);   // a long integer object holding a small value
        return;
    }
    if (type == &vl_type_str) {
        pack_str(s, obj);
        return;
    }
    if (type == &mod_msgpack_exttype_type) {
        pack_ext(s, VL_OBJ_TO_PTR<mod_msgpack_extype_obj_t>(obj));
        return;
    }
    if (type == &vl_type_tuple || type == &vl_type_list) {
        size_t len;
        vl_obj_t *items;
        vl_obj_get_array(obj, &len, &items);
        write_count(s, 0x90, 0xDC, len);
        // a default handler may change a list: read it afresh at each item
        for (size_t i = 0;; i++) {
            vl_obj_get_array(obj, &len, &items);
            if (i >= len) {
                break;
            }
            pack(s, items[i], default_handler);
        }
        return;
    }
    if (type == &vl_type_dict) {
        vl_obj_dict_t *d = VL_OBJ_TO_PTR<vl_obj_dict_t>(obj);
        write_count(s, 0x80, 0xDE, d->map.used);
        for (size_t i = 0; i < d->map.alloc; i++) {
            vl_map_elem_t *e = &d->map.table[i];
            if (e->key == OBJ_NULL_HANDLE || e->key == OBJ_SENTINEL_HANDLE) {
                continue;
            }
            vl_obj_t key = e->key;
            vl_obj_t value = e->value;
            pack(s, key, default_handler);
            pack(s, value, default_handler);
        }
        return;
    }
    vl_buffer_info_t info;
    if (vl_get_buffer(obj, &info, VL_BUFFER_READ)) {
        write_size(s, 0xC4, info.len);
        write_bytes(s, info.buf, info.len);
        return;
    }
    if (default_handler == vl_const_none) {
        vl_raise_ValueError(VL_ERROR_TEXT("no default packer"));
    }
    pack(s, vl_call_function_1(default_handler, obj), vl_const_none);
}

// ---------------------------------------------------------------------------
// Reading

// Exactly n bytes, or the error of a stream that cannot give them.
void read_bytes(msgpack_stream_t *s, void *buf, size_t n) {
    if (n == 0) {
        return;
    }
    vl_uint_t got = vl_stream_rw(s->stream, buf, n, &s->errcode, VL_STREAM_RW_READ);
    if (s->errcode != 0) {
        vl_raise_OSError(s->errcode);
    }
    if (got == 0) {
        vl_raise_type(&vl_type_EOFError);
    }
    if (got < n) {
        vl_raise_ValueError(VL_ERROR_TEXT("short read"));
    }
}

byte read1(msgpack_stream_t *s) {
    byte b;
    read_bytes(s, &b, 1);
    return b;
}

uint32_t read_be(msgpack_stream_t *s, size_t n) {
    byte buf[4];
    read_bytes(s, buf, n);
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v = v << 8 | buf[i];
    }
    return v;
}

uint64_t read_be64(msgpack_stream_t *s) {
    uint64_t hi = read_be(s, 4);
    return hi << 32 | read_be(s, 4);
}

// A payload of the declared length, which grows with the bytes read so
// that a bogus length costs no more memory than the stream really holds.
void read_payload(msgpack_stream_t *s, vstr_t *vstr, size_t len) {
    vstr_init(vstr, len < READ_PIECE ? len + 1 : READ_PIECE);
    while (len > 0) {
        size_t piece = len < READ_PIECE ? len : READ_PIECE;
        if (vstr->len + piece > vstr->alloc) {
            // double the room, but never past what the payload still needs
            size_t more = vstr->alloc < len ? vstr->alloc : len;
            vstr_ensure_extra(vstr, more > piece ? more : piece);
        }
        char *dst = vstr_add_len(vstr, piece);
        read_bytes(s, dst, piece);
        len -= piece;
    }
}

vl_obj_t read_str(msgpack_stream_t *s, size_t len) {
    if (len <= 32) {
        char buf[32];
        read_bytes(s, buf, len);
        return vl_obj_new_str(buf, len);
    }
    vstr_t vstr;
    read_payload(s, &vstr, len);
    vl_obj_t str = vl_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return str;
}

vl_obj_t read_bin(msgpack_stream_t *s, size_t len) {
    if (len == 0) {
        return vl_obj_new_bytes(nullptr, 0);
    }
    vstr_t vstr;
    read_payload(s, &vstr, len);
    return vl_obj_new_bytes_from_vstr(&vstr);
}

vl_obj_t read_ext(msgpack_stream_t *s, size_t len, vl_obj_t ext_hook) {
    int8_t code = int8_t(read1(s));
    vl_obj_t data = read_bin(s, len);
    if (ext_hook != vl_const_none) {
        vl_obj_t args[2] = {VL_OBJ_NEW_SMALL_INT(code), data};
        return vl_call_function_n_kw(ext_hook, 2, 0, args);
    }
    return mod_msgpack_new_exttype(code, data);
}

vl_obj_t unpack(msgpack_stream_t *s, vl_obj_t ext_hook, bool use_list);

vl_obj_t read_array(msgpack_stream_t *s, size_t n, vl_obj_t ext_hook, bool use_list) {
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    for (size_t i = 0; i < n; i++) {
        vl_obj_list_append(list, unpack(s, ext_hook, use_list));
    }
    if (use_list) {
        return list;
    }
    size_t len;
    vl_obj_t *items;
    vl_obj_list_get(list, &len, &items);
    return vl_obj_new_tuple(len, items);
}

vl_obj_t read_map(msgpack_stream_t *s, size_t n, vl_obj_t ext_hook, bool use_list) {
    vl_obj_t dict = vl_obj_new_dict(n < MAP_PRESIZE_MAX ? n : MAP_PRESIZE_MAX);
    for (size_t i = 0; i < n; i++) {
        vl_obj_t key = unpack(s, ext_hook, use_list);
        vl_obj_t value = unpack(s, ext_hook, use_list);
        vl_obj_dict_store(dict, key, value);
    }
    return dict;
}

vl_obj_t unpack(msgpack_stream_t *s, vl_obj_t ext_hook, bool use_list) {
    vl_cstack_check();
    byte b = read1(s);
    if (b <= 0x7F || b >= 0xE0) {
        return VL_OBJ_NEW_SMALL_INT(int8_t(b));
    }
    if ((b & 0xE0) == 0xA0) {
        return read_str(s, b & 0x1F);
    }
    if ((b & 0xF0) == 0x90) {
        return read_array(s, b & 0x0F, ext_hook, use_list);
    }
    if ((b & 0xF0) == 0x80) {
        return read_map(s, b & 0x0F, ext_hook, use_list);
    }
    switch (b) {
        case 0xC0: return vl_const_none;
        case 0xC2: return vl_const_false;
        case 0xC3: return vl_const_true;
        case 0xC4: return read_bin(s, read_be(s, 1));
        case 0xC5: return read_bin(s, read_be(s, 2));
        case 0xC6: return read_bin(s, read_be(s, 4));
        case 0xC7: return read_ext(s, read_be(s, 1), ext_hook);
        case 0xC8: return read_ext(s, read_be(s, 2), ext_hook);
        case 0xC9: return read_ext(s, read_be(s, 4), ext_hook);
        case 0xCA: {
            uint32_t bits = read_be(s, 4);
            float f;
            memcpy(&f, &bits, sizeof(f));
            return vl_obj_new_float(f);
        }
        case 0xCB: {
            uint64_t bits = read_be64(s);
            double d;
            memcpy(&d, &bits, sizeof(d));
            return vl_obj_new_float(vl_float_t(d));
        }
        case 0xCC: return VL_OBJ_NEW_SMALL_INT(read_be(s, 1));
        case 0xCD: return VL_OBJ_NEW_SMALL_INT(read_be(s, 2));
        case 0xCE: return vl_obj_new_int_from_uint(read_be(s, 4));
        case 0xCF: return vl_obj_new_int_from_ull(read_be64(s));
        case 0xD0: return VL_OBJ_NEW_SMALL_INT(int8_t(read_be(s, 1)));
        case 0xD1: return VL_OBJ_NEW_SMALL_INT(int16_t(read_be(s, 2)));
        case 0xD2: return vl_obj_new_int(int32_t(read_be(s, 4)));
        case 0xD3: return vl_obj_new_int_from_ll(int64_t(read_be64(s)));
        case 0xD4: return read_ext(s, 1, ext_hook);
        case 0xD5: return read_ext(s, 2, ext_hook);
        case 0xD6: return read_ext(s, 4, ext_hook);
        case 0xD7: return read_ext(s, 8, ext_hook);
        case 0xD8: return read_ext(s, 16, ext_hook);
        case 0xD9: return read_str(s, read_be(s, 1));
        case 0xDA: return read_str(s, read_be(s, 2));
        case 0xDB: return read_str(s, read_be(s, 4));
        case 0xDC: return read_array(s, read_be(s, 2), ext_hook, use_list);
        case 0xDD: return read_array(s, read_be(s, 4), ext_hook, use_list);
        case 0xDE: return read_map(s, read_be(s, 2), ext_hook, use_list);
        case 0xDF: return read_map(s, read_be(s, 4), ext_hook, use_list);
        default:   // 0xC1
            vl_raise_ValueError(VL_ERROR_TEXT("Invalid format"));
    }
}

}  // namespace

void common_hal_msgpack_pack(vl_obj_t obj, vl_obj_t stream, vl_obj_t default_handler) {
    msgpack_stream_t s = {stream, nullptr, vl_get_stream_raise(stream, VL_STREAM_OP_WRITE)->write, 0};
    pack(&s, obj, default_handler);
}

vl_obj_t common_hal_msgpack_unpack(vl_obj_t stream, vl_obj_t ext_hook, bool use_list) {
    msgpack_stream_t s = {stream, vl_get_stream_raise(stream, VL_STREAM_OP_READ)->read, nullptr, 0};
    return unpack(&s, ext_hook, use_list);
}
