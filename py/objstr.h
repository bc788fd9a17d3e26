// str and bytes beyond py/obj.h: the string constructors the rest of the
// system calls, access to the bytes of string-like values, the quoted and
// JSON printers, the byte search shared by the text methods, and the method
// dictionaries that str, bytes, bytearray and array take from one table.
//
// A str value is either an interned handle or a vl_obj_str_t; every
// operation accepts both. Text is UTF-8: lengths and indices that Python
// code sees count code points, searches work on bytes.
#pragma once

#include "py/obj.h"
#include "py/unichar.h"

struct vl_map_t;
struct vl_obj_dict_t;

// The shared empty bytes object: length 0, hash 0 (computed on demand).
extern const vl_obj_str_t vl_const_empty_bytes_obj;
inline vl_obj_t vl_const_empty_bytes() { return VL_OBJ_FROM_PTR(&vl_const_empty_bytes_obj); }
// The empty interned string.
constexpr vl_obj_t VL_OBJ_EMPTY_STR = VL_OBJ_NEW_QSTR(VL_QSTR_);

// ---------------------------------------------------------------------------
// Construction

// Copies `len` bytes into a new object of `type`, with a terminating 0 and
// the hash. With data null only the length is set: the caller writes the
// bytes through the object's data pointer and the hash is computed on
// demand.
vl_obj_t vl_obj_new_str_copy(const vl_obj_type_t *type, const byte *data, size_t len);
// Interns the text (adding it when needed) and returns its handle.
vl_obj_t vl_obj_new_str_via_qstr(const char *data, size_t len);
vl_obj_t vl_obj_new_str_from_cstr(const char *s);
// Consumes vstr (its storage becomes the value's, or is freed when the text
// is already interned). No UTF-8 check.
vl_obj_t vl_obj_new_str_type_from_vstr(const vl_obj_type_t *type, vstr_t *vstr);
// As above for text known to be valid UTF-8.
vl_obj_t vl_obj_new_str_from_utf8_vstr(vstr_t *vstr);
vl_obj_t vl_obj_new_bytes_from_vstr(vstr_t *vstr);
vl_obj_t vl_obj_new_bytes_of_zeros(size_t len);
// str: vl_obj_new_str; bytearray: a new byte array copy; else bytes.
vl_obj_t vl_obj_new_str_of_type(const vl_obj_type_t *type, const byte *data, size_t len);
// The same without the UTF-8 check, for pieces cut from valid text at
// character boundaries.
vl_obj_t vl_obj_new_str_of_type_no_check(const vl_obj_type_t *type, const byte *data, size_t len);

// ---------------------------------------------------------------------------
// Access

// Bytes of any string-like value or byte array, unchecked: the byte array
// keeps its length and element pointer where a string object keeps len and
// data.
inline const char *vl_obj_str_get_data_no_check(vl_obj_t self_in, size_t *len) {
    if (vl_obj_is_qstr(self_in)) {
        return reinterpret_cast<const char *>(qstr_data(VL_OBJ_QSTR_VALUE(self_in), len));
    }
    const vl_obj_str_t *s = VL_OBJ_TO_PTR<const vl_obj_str_t>(self_in);
    *len = s->len;
    return reinterpret_cast<const char *>(s->data);
}
// 0-terminated bytes of a string-like value (implicit-conversion TypeError
// otherwise).
const char *vl_obj_str_get_str(vl_obj_t self_in);
// qstr of a text value, interning a str object; anything else raises.
qstr vl_obj_str_get_qstr(vl_obj_t self_in);
// Interned handle of any string-like value.
vl_obj_t vl_obj_str_intern_checked(vl_obj_t self_in);
int vl_obj_str_get_buffer(vl_obj_t self_in, vl_buffer_info_t *bufinfo, unsigned flags);

// TypeError "can't convert '<type>' object to <str|bytes> implicitly".
VL_NORETURN void vl_str_bad_implicit_conversion(vl_obj_t self_in);
// The argument check of the text methods: arg must have the receiver's
// kind, with bytearray counted as bytes on either side.
void vl_str_check_arg_type(const vl_obj_type_t *self_type, vl_obj_t arg);

// len(s) of a str object whose hash word marks it all ASCII: its byte
// length, found without a call. Null otherwise.
inline vl_obj_t vl_obj_str_ascii_len(vl_obj_t self) {
    if (!vl_obj_is_type(self, &vl_type_str)) {
        return OBJ_NULL_HANDLE;
    }
    const vl_obj_str_t *s = VL_OBJ_TO_PTR<const vl_obj_str_t>(self);
    return (s->hash & VL_STR_ALL_ASCII) != 0 ? VL_OBJ_NEW_SMALL_INT(vl_int_t(s->len)) : OBJ_NULL_HANDLE;
}

// `needle in text` for two text values (interned or exact str objects).
bool vl_str_text_contains(vl_obj_t text, vl_obj_t needle);

// First (direction 1) or last (direction -1) occurrence of needle, or null.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction);
// Position of index in a string of `type`: a byte offset for bytes and byte
// arrays, a walk over characters for str. Slice bounds clamp to the ends.
// With is_ascii (the text has only one-byte characters) a str index is a
// byte offset too.
const byte *vl_str_index_to_ptr(const vl_obj_type_t *type, const byte *self_data, size_t self_len,
                                vl_obj_t index, bool is_slice, bool is_ascii = false);
// Whether a str value holds only ASCII, so that character positions are
// byte positions: the flag in an object's hash word, a scan of the (short)
// bytes of an interned string.
bool vl_obj_str_is_ascii(vl_obj_t str);

// s[i] where s is a str object whose hash word marks it all ASCII and i a
// small int inside it: the character's interned handle, found without a
// call. Null in every other case, which the subscription slot handles.
inline vl_obj_t vl_obj_str_ascii_index(vl_obj_t self, vl_obj_t index) {
    if (!vl_obj_is_small_int(index) || !vl_obj_is_type(self, &vl_type_str)) {
        return OBJ_NULL_HANDLE;
    }
    const vl_obj_str_t *s = VL_OBJ_TO_PTR<const vl_obj_str_t>(self);
    if ((s->hash & VL_STR_ALL_ASCII) == 0) {
        return OBJ_NULL_HANDLE;
    }
    vl_int_t i = VL_OBJ_SMALL_INT_VALUE(index);
    size_t at = i < 0 ? size_t(i + vl_int_t(s->len)) : size_t(i);
    if (at >= s->len) {
        return OBJ_NULL_HANDLE;
    }
    return VL_OBJ_NEW_QSTR(qstr_ascii_char(s->data[at]));
}

// ---------------------------------------------------------------------------
// Printing

// The quoted form, without the leading b of bytes.
void vl_str_print_quoted(const vl_print_t *print, const byte *data, size_t len, bool is_bytes);
void vl_str_print_json(const vl_print_t *print, const byte *data, size_t len);
// Whether the bytes print in JSON unchanged (no quote, backslash or
// control byte).
bool vl_str_json_plain(const byte *data, size_t len);

// ---------------------------------------------------------------------------
// Type slots and methods used by other types and modules

vl_obj_t vl_obj_str_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_obj_bytes_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
vl_obj_t vl_obj_str_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in);
vl_obj_t vl_obj_new_str_iterator(vl_obj_t str, vl_obj_iter_buf_t *iter_buf);
vl_obj_t vl_obj_new_bytes_iterator(vl_obj_t str, vl_obj_iter_buf_t *iter_buf);
// split(self[, sep[, maxsplit]]) over str, bytes or a byte array.
vl_obj_t vl_obj_str_split(size_t n_args, const vl_obj_t *args);

extern const vl_obj_dict_t vl_obj_array_locals_dict;
extern const vl_obj_dict_t vl_obj_bytearray_locals_dict;
extern const vl_obj_dict_t vl_obj_bytes_locals_dict;
extern const vl_obj_dict_t vl_obj_str_locals_dict;
