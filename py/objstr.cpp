// str and bytes objects: a hash cached on first use (0 = not computed), a
// length and a pointer to the bytes.
#include "py/obj.h"
#include "py/runtime.h"

static void str_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    size_t len;
    const char *data = vl_obj_str_get_data(self_in, &len);
    bool is_bytes = vl_obj_is_type(self_in, &vl_type_bytes);
    if (kind == PRINT_STR && !is_bytes) {
        print->print_strn(print->data, data, len);
        return;
    }
    if (kind == PRINT_RAW && is_bytes) {
        print->print_strn(print->data, data, len);
        return;
    }
    char quote = memchr(data, '\'', len) && !memchr(data, '"', len) ? '"' : '\'';
    if (is_bytes) {
        vl_print_str(print, "b");
    }
    print->print_strn(print->data, &quote, 1);
    for (size_t i = 0; i < len; i++) {
        byte c = byte(data[i]);
        if (c == byte(quote) || c == '\\') {
            vl_printf(print, "\\%c", c);
        } else if (c == '\n') {
            vl_print_str(print, "\\n");
        } else if (c == '\r') {
            vl_print_str(print, "\\r");
        } else if (c == '\t') {
            vl_print_str(print, "\\t");
        } else if (c < 0x20 || c == 0x7F || (is_bytes && c >= 0x80)) {
            vl_printf(print, "\\x%02x", c);
        } else {
            print->print_strn(print->data, reinterpret_cast<const char *>(&c), 1);
        }
    }
    print->print_strn(print->data, &quote, 1);
}

const char *vl_obj_str_get_data(vl_obj_t self_in, size_t *len) {
    if (vl_obj_is_qstr(self_in)) {
        return reinterpret_cast<const char *>(qstr_data(VL_OBJ_QSTR_VALUE(self_in), len));
    }
    vl_obj_str_t *s = VL_OBJ_TO_PTR<vl_obj_str_t>(self_in);
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}

size_t vl_obj_str_get_hash(vl_obj_t o) {
    if (vl_obj_is_qstr(o)) {
        return qstr_hash(VL_OBJ_QSTR_VALUE(o));
    }
    vl_obj_str_t *s = VL_OBJ_TO_PTR<vl_obj_str_t>(o);
    if (s->hash == 0) {
        s->hash = qstr_compute_hash(s->data, s->len);
    }
    return s->hash;
}

bool vl_obj_str_equal(vl_obj_t a, vl_obj_t b) {
    size_t la, lb;
    const char *da = vl_obj_str_get_data(a, &la);
    const char *db = vl_obj_str_get_data(b, &lb);
    return la == lb && memcmp(da, db, la) == 0;
}

bool vl_obj_bytes_len(vl_obj_t o, size_t *len) {
    if (vl_obj_is_type(o, &vl_type_bytes)) {
        *len = VL_OBJ_TO_PTR<vl_obj_str_t>(o)->len;
        return true;
    }
    return false;
}

static vl_obj_t str_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    size_t len;
    const char *data = vl_obj_str_get_data(self_in, &len);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            if (vl_obj_is_type(self_in, &vl_type_bytes)) {
                return VL_OBJ_NEW_SMALL_INT(vl_int_t(len));
            }
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(utf8_charlen(reinterpret_cast<const byte *>(data), len)));
        case VL_UNARY_OP_HASH:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(vl_obj_str_get_hash(self_in)));
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t str_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (!vl_obj_is_str_or_bytes(rhs_in) || vl_obj_get_type(lhs_in) != vl_obj_get_type(rhs_in)) {
        return OBJ_NULL_HANDLE;
    }
    size_t la, lb;
    const char *da = vl_obj_str_get_data(lhs_in, &la);
    const char *db = vl_obj_str_get_data(rhs_in, &lb);
    int c = memcmp(da, db, la < lb ? la : lb);
    if (c == 0) {
        c = la < lb ? -1 : la > lb ? 1 : 0;
    }
    switch (op) {
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(c == 0);
        case VL_BINARY_OP_LESS:
            return vl_obj_new_bool(c < 0);
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(c > 0);
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(c <= 0);
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(c >= 0);
        default:
            return OBJ_NULL_HANDLE;
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_str, VL_QSTR_str, TYPE_FLAG_JSON,
    print, str_print, unary_op, str_unary_op, binary_op, str_binary_op);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytes, VL_QSTR_bytes, 0,
    print, str_print, unary_op, str_unary_op, binary_op, str_binary_op);

static vl_obj_t new_str_of_type(const vl_obj_type_t *type, const byte *data, size_t len) {
    vl_obj_str_t *o = vl_obj_malloc<vl_obj_str_t>(type);
    byte *p = m_new_without_collect<byte>(len + 1);
    memcpy(p, data, len);
    p[len] = 0;
    o->len = len;
    o->data = p;
    o->hash = 0;
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_new_str(const char *data, size_t len) {
    qstr q = qstr_find_strn(data, len);
    if (q != 0) {
        return VL_OBJ_NEW_QSTR(q);
    }
    return new_str_of_type(&vl_type_str, reinterpret_cast<const byte *>(data), len);
}

vl_obj_t vl_obj_new_bytes(const byte *data, size_t len) {
    return new_str_of_type(&vl_type_bytes, data, len);
}

vl_obj_t vl_obj_new_str_from_vstr(vstr_t *vstr) {
    vl_obj_t s = vl_obj_new_str(vstr->buf, vstr->len);
    vstr_clear(vstr);
    return s;
}
