// The str and bytes types: string objects and interned handles, their
// constructors, printing (repr, JSON), operators, subscription and
// iteration. The text methods are in py/objstr_methods.cpp.
//
// Invariants: a str value holds valid UTF-8 and its bytes are followed by a
// 0 byte; string values never change after they are made, so bytes can be
// shared between a str and a bytes object, and operations that change
// nothing may return their operand.
#include "py/objstr.h"

#include "py/format.h"
#include "py/gc.h"
#include "py/nativepart.h"
#include "py/objarray.h"
#include "py/objint.h"
#include "py/objslice.h"
#include "py/objtype_user.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

constinit const vl_obj_str_t vl_const_empty_bytes_obj = {{&vl_type_bytes}, 0, 0, reinterpret_cast<const byte *>("")};

static bool is_bytearray(const vl_obj_type_t *type) {
    return type == &vl_type_bytearray;
}

// ---------------------------------------------------------------------------
// Access

VL_NORETURN void vl_str_bad_implicit_conversion(vl_obj_t self_in) {
    // The message names the other string type as the target: a str is reported as not convertible
    // to bytes, and an object of another type, such as a list, as not convertible to str. Does not
    // return.
    qstr name = vl_obj_get_type_qstr(self_in);
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert '%q' object to %q implicitly"), name,
                      qstr(name == VL_QSTR_str ? VL_QSTR_bytes : VL_QSTR_str));
}

// The checked way to reach the text of a str, bytes or derived instance. The pointer refers to the
// object's own storage, so it must not be written through. Objects of other types raise TypeError.
const char *vl_obj_str_get_data(vl_obj_t self_in, size_t *len) {
    if (!vl_obj_is_str_or_bytes(self_in)) {
        // an instance of a class derived from str or bytes gives its text
        vl_obj_t native = vl_obj_native_part(self_in);
        if (native == self_in || !vl_obj_is_str_or_bytes(native)) {
            vl_str_bad_implicit_conversion(self_in);
        }
        self_in = native;
    }
    return vl_obj_str_get_data_no_check(self_in, len);
}

// Drops the length, so it suits text that is read up to the terminating 0 byte. A text with a 0
// byte inside would appear cut short to such a reader.
const char *vl_obj_str_get_str(vl_obj_t self_in) {
    size_t len;
    return vl_obj_str_get_data(self_in, &len);
}

// The full string hash of the bytes (the qstr hash) and, in *word, their
// hash word: its low 31 bits and the all-ASCII flag. One pass serves both
// the interned-string look-up and the object made when there is none.
static inline size_t str_hash_full(const byte *data, size_t len, size_t *word) {
    // Each step multiplies by 33 and mixes in one byte. The one-byte text 'a' (97) gives 5381 * 33
    // = 177573, and 177573 ^ 97 = 177604. The multiplication is meant to wrap, which is well
    // defined for uint32_t.
    uint32_t h = 5381;
    byte any_high = 0;
    for (size_t i = 0; i < len; i++) {
        h = (h * 33) ^ data[i];
        // ORing all bytes together keeps bit 7 if it was set in a single one of them, so one test
        // after the loop tells whether the text is all ASCII.
        any_high |= data[i];
    }
    // Zero is reserved as the mark for a hash that has not been computed, so a text that really
    // hashes to 0 is given 1.
    if (h == 0) {
        h = 1;
    }
    *word = (h & VL_STR_HASH_BITS) | (any_high < 0x80 ? VL_STR_ALL_ASCII : 0);
    return h;
}

size_t vl_str_hash_word(const byte *data, size_t len) {
    size_t word;
    str_hash_full(data, len, &word);
    return word;
}

// Whether the bytes are all below 0x80, a word at a time where aligned.
static bool bytes_are_ascii(const byte *p, size_t len) {
    const byte *end = p + len;
    // Steps byte by byte up to a 4-byte boundary, leaving early on a high byte. The word loop
    // after it has no early exit and gathers bits in acc.
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        if (*p++ & 0x80) {
            return false;
        }
    }
    uint32_t acc = 0;
    for (; p + 4 <= end; p += 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        acc |= w;
    }
    // The last 0 to 3 bytes go into the low byte of acc. The mask below tests bit 7 of all four
    // byte positions, so it covers them along with the whole words.
    for (; p < end; p++) {
        acc |= *p;
    }
    return (acc & 0x80808080u) == 0;
}

size_t vl_obj_str_hash_word(vl_obj_t o) {
    // An interned string already stores its hash, but not the ASCII flag, so that flag is found by
    // scanning the bytes at each call.
    if (vl_obj_is_qstr(o)) {
        size_t len;
        const byte *data = qstr_data(VL_OBJ_QSTR_VALUE(o), &len);
        return (qstr_hash(VL_OBJ_QSTR_VALUE(o)) & VL_STR_HASH_BITS) | (bytes_are_ascii(data, len) ? VL_STR_ALL_ASCII : 0);
    }
    vl_obj_str_t *s = VL_OBJ_TO_PTR<vl_obj_str_t>(o);
    if (s->hash != 0) {
        return s->hash;
    }
    // Objects in read-only memory (the empty bytes, constant texts) keep
    // hash 0 and are hashed at every use; heap objects made with their
    // bytes filled in later remember it.
    size_t w = vl_str_hash_word(s->data, s->len);
    if (gc_ptr_on_heap(s)) {
        s->hash = w;
    }
    return w;
}

// The hash without the ASCII flag. An interned string and a str object with the same bytes give
// the same value, which lets either one find the other in a hash table.
size_t vl_obj_str_get_hash(vl_obj_t o) {
    if (vl_obj_is_qstr(o)) {
        return qstr_hash(VL_OBJ_QSTR_VALUE(o)) & VL_STR_HASH_BITS;
    }
    return vl_obj_str_hash_word(o) & VL_STR_HASH_BITS;
}

// Compares bytes only, not types, so the caller must already know that the two operands are
// comparable. Both must be string handles or string objects, since a handle that is not interned
// is read as a vl_obj_str_t.
bool vl_obj_str_equal(vl_obj_t a, vl_obj_t b) {
    if (vl_obj_is_qstr(a) && vl_obj_is_qstr(b)) {
        // A text is interned once, so two interned strings are equal exactly when their handles
        // are.
        return a == b;
    }
    // an object's word is 0 until computed; an interned hash never is
    size_t ha = vl_obj_is_qstr(a) ? qstr_hash(VL_OBJ_QSTR_VALUE(a)) : VL_OBJ_TO_PTR<vl_obj_str_t>(a)->hash;
    size_t hb = vl_obj_is_qstr(b) ? qstr_hash(VL_OBJ_QSTR_VALUE(b)) : VL_OBJ_TO_PTR<vl_obj_str_t>(b)->hash;
    // A mismatch of known hashes proves the texts differ without reading them. The mask is needed
    // because an interned hash is a full 32-bit value while an object's word holds the ASCII flag
    // outside the hash bits. Matching hashes prove nothing, so the bytes are still compared.
    if (ha != 0 && hb != 0 && ((ha ^ hb) & VL_STR_HASH_BITS) != 0) {
        return false;
    }
    size_t la, lb;
    const char *da = vl_obj_str_get_data_no_check(a, &la);
    const char *db = vl_obj_str_get_data_no_check(b, &lb);
    return la == lb && memcmp(da, db, la) == 0;
}

bool vl_obj_bytes_len(vl_obj_t o, size_t *len) {
    if (vl_obj_is_type(o, &vl_type_bytes)) {
        *len = VL_OBJ_TO_PTR<vl_obj_str_t>(o)->len;
        return true;
    }
    return false;
}

// Gives the interned form of a str, adding it to the table if it is not there. Unlike
// vl_obj_str_get_data it refuses bytes, because only str objects and instances derived from str
// pass the tests.
qstr vl_obj_str_get_qstr(vl_obj_t self_in) {
    if (vl_obj_is_qstr(self_in)) {
        return VL_OBJ_QSTR_VALUE(self_in);
    }
    if (!vl_obj_is_type(self_in, &vl_type_str)) {
        vl_obj_t native = vl_obj_native_part(self_in);
        if (vl_obj_is_qstr(native)) {
            return VL_OBJ_QSTR_VALUE(native);
        }
        if (vl_obj_is_type(native, &vl_type_str)) {
            // The native part replaces self_in only when it is a str object. Otherwise self_in
            // keeps the original object, so the error at the end names the type the caller passed.
            self_in = native;
        }
    }
    if (vl_obj_is_type(self_in, &vl_type_str)) {
        const vl_obj_str_t *s = VL_OBJ_TO_PTR<const vl_obj_str_t>(self_in);
        return qstr_from_strn(reinterpret_cast<const char *>(s->data), s->len);
    }
    vl_str_bad_implicit_conversion(self_in);
}

// Accepts whatever vl_obj_str_get_data accepts, bytes included, and returns a str handle. The text
// is not checked as UTF-8 here.
vl_obj_t vl_obj_str_intern_checked(vl_obj_t self_in) {
    size_t len;
    const char *data = vl_obj_str_get_data(self_in, &len);
    return VL_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

int vl_obj_str_get_buffer(vl_obj_t self_in, vl_buffer_info_t *bufinfo, unsigned flags) {
    // String values never change, so a request for anything but plain reading is refused with a
    // nonzero result. The const_cast below only fits the field's type and grants no right to
    // write.
    if (flags != VL_BUFFER_READ) {
        return 1;
    }
    size_t len;
    const char *data = vl_obj_str_get_data_no_check(self_in, &len);
    bufinfo->buf = const_cast<char *>(data);
    bufinfo->len = len;
    bufinfo->typecode = 'B';
    return 0;
}

void vl_str_check_arg_type(const vl_obj_type_t *self_type, vl_obj_t arg) {
    const vl_obj_type_t *arg_type = vl_obj_get_type(arg);
    // a byte array counts as bytes unless both sides are byte arrays
    if (is_bytearray(arg_type) && self_type != arg_type) {
        arg_type = &vl_type_bytes;
    }
    if (is_bytearray(self_type)) {
        self_type = &vl_type_bytes;
    }
    if (arg_type != self_type) {
        vl_str_bad_implicit_conversion(arg);
    }
}

// ---------------------------------------------------------------------------
// Construction

// Texts longer than this get their hash word when first asked for (a
// look-up, an index, a comparison), not when they are made: long texts
// built by joining, formatting or reading are often only searched or
// printed, and hashing them would be a pass over every byte.
constexpr size_t STR_EAGER_HASH_MAX = 64;

// Returns 0, the mark for not computed, for texts over the limit. vl_obj_str_hash_word then fills
// it in on first use.
static inline size_t creation_hash_word(const byte *data, size_t len) {
    return len <= STR_EAGER_HASH_MAX ? vl_str_hash_word(data, len) : 0;
}

// Wraps bytes without copying them. The caller must pass storage that outlives the object, is
// followed by a 0 byte and will not change, together with either the matching hash word or 0.
static vl_obj_str_t *new_str_object(const vl_obj_type_t *type, const byte *data, size_t len, size_t hash) {
    vl_obj_str_t *o = vl_obj_malloc<vl_obj_str_t>(type);
    o->len = len;
    o->data = data;
    o->hash = hash;
    return o;
}

static vl_obj_t new_str_copy_hashed(const vl_obj_type_t *type, const byte *data, size_t len, size_t hash) {
    // One more byte is allocated for the terminator, and len + 1 would wrap to 0 for this length,
    // giving a block far too small for the copy.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    byte *p = m_new_without_collect<byte>(len + 1);
    // A null data pointer leaves the bytes as allocated for the caller to fill. The hash passed
    // must then be 0, because the final contents are not known yet.
    if (data != nullptr) {
        memcpy(p, data, len);
    }
    p[len] = 0;
    return VL_OBJ_FROM_PTR(new_str_object(type, p, len, hash));
}

vl_obj_t vl_obj_new_str_copy(const vl_obj_type_t *type, const byte *data, size_t len) {
    return new_str_copy_hashed(type, data, len, data != nullptr ? creation_hash_word(data, len) : 0);
}

// Text known to be valid: the interned handle when there is one, else a
// copy. Texts short enough to be interned are hashed once for both.
static vl_obj_t new_str_trusted(const byte *data, size_t len) {
    // Longer texts skip the search of the interned strings and are copied directly, with their
    // hash left for later by vl_obj_new_str_copy.
    if (len > 255) {
        return vl_obj_new_str_copy(&vl_type_str, data, len);
    }
    // The empty text and single ASCII characters have interned handles that can be found without
    // hashing. The length is tested first so that data[0] is not read for an empty text.
    if (len <= 1 && (len == 0 || data[0] < 0x80)) {
        return VL_OBJ_NEW_QSTR(len == 0 ? qstr(VL_QSTR_) : qstr_ascii_char(data[0]));
    }
    size_t word;
    size_t hash = str_hash_full(data, len, &word);
    // The search takes the full hash, while a new object stores the masked word. str_hash_full
    // supplied both in one pass over the bytes.
    qstr q = qstr_find_strn_hashed(reinterpret_cast<const char *>(data), len, hash);
    if (q != QSTRNULL) {
        return VL_OBJ_NEW_QSTR(q);
    }
    return new_str_copy_hashed(&vl_type_str, data, len, word);
}

vl_obj_t vl_obj_new_str(const char *data, size_t len) {
    const byte *bytes = reinterpret_cast<const byte *>(data);
    // all-ASCII text is valid UTF-8 without the full check
    if (!bytes_are_ascii(bytes, len) && !utf8_check(bytes, len)) {
        vl_raise_type(&vl_type_UnicodeError);
    }
    return new_str_trusted(bytes, len);
}

// Interns the text even if it was not interned before, and does no UTF-8 check, so the caller must
// pass valid text. Subscription and iteration use it for single characters, which tend to recur.
vl_obj_t vl_obj_new_str_via_qstr(const char *data, size_t len) {
    return VL_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

vl_obj_t vl_obj_new_str_from_cstr(const char *s) {
    return vl_obj_new_str(s, strlen(s));
}

vl_obj_t vl_obj_new_bytes(const byte *data, size_t len) {
    return vl_obj_new_str_copy(&vl_type_bytes, data, len);
}

vl_obj_t vl_obj_new_bytes_of_zeros(size_t len) {
    // the heap hands out zeroed memory, so only the hash is left to set
    vl_obj_t o = vl_obj_new_str_copy(&vl_type_bytes, nullptr, len);
    vl_obj_str_t *s = VL_OBJ_TO_PTR<vl_obj_str_t>(o);
    // Computed here whatever the length, since vl_obj_new_str_copy stored 0 for a null source.
    s->hash = vl_str_hash_word(s->data, len);
    return o;
}

// Builds a result of the same type as some operand. For str the bytes are checked and may raise
// UnicodeError; the _no_check variant below skips that and is for bytes already known to be valid,
// such as pieces cut at character boundaries.
vl_obj_t vl_obj_new_str_of_type(const vl_obj_type_t *type, const byte *data, size_t len) {
    if (type == &vl_type_str) {
        return vl_obj_new_str(reinterpret_cast<const char *>(data), len);
    }
    if (is_bytearray(type)) {
        return vl_obj_new_bytearray(len, data);
    }
    return vl_obj_new_bytes(data, len);
}

vl_obj_t vl_obj_new_str_of_type_no_check(const vl_obj_type_t *type, const byte *data, size_t len) {
    if (type == &vl_type_str) {
        return new_str_trusted(data, len);
    }
    return vl_obj_new_str_of_type(type, data, len);
}

// Turns a finished buffer into an object and takes over the vstr: on return its storage has been
// freed or handed to the new object, and the caller must not use the old contents. UTF-8 is not
// checked here, so text from outside has to come through vl_obj_new_str_from_vstr.
vl_obj_t vl_obj_new_str_type_from_vstr(const vl_obj_type_t *type, vstr_t *vstr) {
    size_t word = 0;
    // Short texts are hashed once, and that pass serves both the interned search and the new
    // object. For longer ones word stays 0 and the hash is computed when first needed.
    if (vstr->len <= STR_EAGER_HASH_MAX) {
        size_t hash = str_hash_full(reinterpret_cast<const byte *>(vstr->buf), vstr->len, &word);
        if (type == &vl_type_str) {
            qstr q = qstr_find_strn_hashed(vstr->buf, vstr->len, hash);
            if (q != QSTRNULL) {
                // An interned string with this text exists, so the buffer is not needed. Only str
                // may take this path: a bytes result has to be a bytes object, not a str handle.
                vstr_clear(vstr);
                vstr->alloc = 0;
                return VL_OBJ_NEW_QSTR(q);
            }
        }
    } else if (type == &vl_type_str) {
        qstr q = qstr_find_strn(vstr->buf, vstr->len);
        if (q != QSTRNULL) {
            vstr_clear(vstr);
            vstr->alloc = 0;
            return VL_OBJ_NEW_QSTR(q);
        }
    }
    if (is_bytearray(type)) {
        // A byte array is mutable and gets its own copy of the data, after which the vstr can be
        // released.
        vl_obj_t o = vl_obj_new_bytearray(vstr->len, vstr->buf);
        vstr_clear(vstr);
        vstr->alloc = 0;
        return o;
    }
    byte *data;
    size_t len = vstr->len;
    if (vstr->fixed_buf) {
        // storage that is not the heap's cannot be handed over
        data = m_new_without_collect<byte>(len + 1);
        memcpy(data, vstr->buf, len);
    } else if (vstr->alloc != len + 1) {
        // Resizes the block to the text plus its terminator, which gives back spare room or adds
        // the one missing byte. The block may move, so only the returned pointer is used
        // afterwards.
        data = reinterpret_cast<byte *>(m_renew(vstr->buf, len + 1));
    } else {
        data = reinterpret_cast<byte *>(vstr->buf);
    }
    data[len] = 0;
    // The object now owns the block. Clearing the vstr's pointer keeps later use of the vstr from
    // freeing or changing the bytes of a live string.
    vstr->buf = nullptr;
    vstr->alloc = 0;
    return VL_OBJ_FROM_PTR(new_str_object(type, data, len, word));
}

vl_obj_t vl_obj_new_str_from_vstr(vstr_t *vstr) {
    const byte *bytes = reinterpret_cast<const byte *>(vstr->buf);
    if (!bytes_are_ascii(bytes, vstr->len) && !utf8_check(bytes, vstr->len)) {
        // Raising leaves this function for good, so the buffer is released first.
        vstr_clear(vstr);
        vl_raise_type(&vl_type_UnicodeError);
    }
    return vl_obj_new_str_type_from_vstr(&vl_type_str, vstr);
}

// For text the caller has built from valid UTF-8. It skips the check that vl_obj_new_str_from_vstr
// makes, and invalid bytes passed here would break the rule that a str holds valid UTF-8.
vl_obj_t vl_obj_new_str_from_utf8_vstr(vstr_t *vstr) {
    return vl_obj_new_str_type_from_vstr(&vl_type_str, vstr);
}

vl_obj_t vl_obj_new_bytes_from_vstr(vstr_t *vstr) {
    return vl_obj_new_str_type_from_vstr(&vl_type_bytes, vstr);
}

// ---------------------------------------------------------------------------
// Constructors callable from Python

vl_obj_t vl_obj_str_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0) {
        vl_arg_error_unimpl_kw();
    }
    vl_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return VL_OBJ_EMPTY_STR;
    }
    vl_obj_t x = args[0];
    if (n_args == 1) {
        if (type == &vl_type_str) {
            // A str is returned as it is, which is sound because strings never change. Other
            // objects are printed in their str form.
            return vl_obj_is_str(x) ? x : vl_obj_str_from_print(x, PRINT_STR);
        }
        vstr_t vstr;
        vl_print_t print;
        vstr_init_print(&vstr, 16, &print);
        vl_obj_print_helper(&print, x, PRINT_STR);
        return vl_obj_new_str_type_from_vstr(type, &vstr);
    }
    // str(b, encoding[, errors]): the text is always UTF-8
    if (vl_obj_is_type(x, &vl_type_bytes)) {
        const vl_obj_str_t *b = VL_OBJ_TO_PTR<const vl_obj_str_t>(x);
        // The check must come before the bytes are shared below, because sharing turns the same
        // storage into a str, which has to hold valid UTF-8.
        if (!utf8_check(b->data, b->len)) {
            vl_raise_type(&vl_type_UnicodeError);
        }
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(b->data), b->len);
        if (q != QSTRNULL) {
            return VL_OBJ_NEW_QSTR(q);
        }
        // Decoding copies nothing: the new object points at the bytes object's data. The hash word
        // is reused if it is known, since it depends only on the bytes and not on the type.
        size_t hash = b->hash != 0 ? b->hash : vl_str_hash_word(b->data, b->len);
        return VL_OBJ_FROM_PTR(new_str_object(type, b->data, b->len, hash));
    }
    // Other buffers, such as a byte array, may change later, so vl_obj_new_str checks the contents
    // and makes a string with its own storage or finds an interned one.
    vl_buffer_info_t bufinfo;
    vl_get_buffer(x, &bufinfo, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    return vl_obj_new_str(static_cast<const char *>(bufinfo.buf), bufinfo.len);
}

// Tries the sources in a fixed order: bytes, text with an encoding, an integer count, a __bytes__
// method, a readable buffer, and last a general iterable of integers. The earlier tests must stay
// first, as a str, for example, can also be read as a buffer and iterated.
vl_obj_t vl_obj_bytes_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0) {
        vl_arg_error_unimpl_kw();
    }
    if (n_args == 0) {
        return vl_const_empty_bytes();
    }
    vl_obj_t x = args[0];
    if (vl_obj_is_type(x, &vl_type_bytes)) {
        return x;
    }
    vl_obj_t text = vl_obj_native_part(x);   // also the text of a derived str
    if (vl_obj_is_str(text)) {
        x = text;
        // Text needs an explicit encoding argument, so bytes('a') raises TypeError while
        // bytes('a', 'utf-8') is accepted.
        if (n_args < 2 || n_args > 3) {
            vl_raise_TypeError(VL_ERROR_TEXT("string argument without an encoding"));
        }
        // share the text's bytes and hash; the encoding is always UTF-8
        size_t len;
        const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(x, &len));
        return VL_OBJ_FROM_PTR(new_str_object(&vl_type_bytes, data, len, vl_obj_str_hash_word(x)));
    }
    if (n_args > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("wrong number of arguments"));
    }
    // An integer is a length, not a value: bytes(3) is three zero bytes. To get the single byte 3
    // one passes a sequence, as in bytes([3]).
    if (vl_obj_is_small_int(x) || vl_obj_is_type(x, &vl_type_int)) {
        return vl_obj_new_bytes_of_zeros(vl_obj_int_get_byte_count(x));
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(x, VL_QSTR___bytes__, dest);
    if (dest[0] != OBJ_NULL_HANDLE) {
        return vl_call_method_n_kw(0, 0, dest);
    }
    vl_buffer_info_t bufinfo;
    if (vl_get_buffer(x, &bufinfo, VL_BUFFER_READ)) {
        return vl_obj_new_bytes(static_cast<const byte *>(bufinfo.buf), bufinfo.len);
    }
    // The length, when the object has one, only sets the starting capacity. The loop below runs
    // until the iterator ends, so the number of bytes comes from the items themselves.
    size_t alloc = 16;
    vl_obj_t len_in = vl_obj_len_maybe(x);
    if (len_in != OBJ_NULL_HANDLE && vl_obj_is_small_int(len_in)) {
        alloc = size_t(VL_OBJ_SMALL_INT_VALUE(len_in));
    }
    vstr_t vstr;
    vstr_init(&vstr, alloc);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(x, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
        vl_int_t v = vl_obj_get_int(item);
        // Checked before the cast to byte, which would keep only the low 8 bits and quietly turn
        // 256 into 0.
        if (v < 0 || v > 255) {
            vl_raise_ValueError(VL_ERROR_TEXT("bytes value out of range"));
        }
        vstr_add_byte(&vstr, byte(v));
    }
    return vl_obj_new_bytes_from_vstr(&vstr);
}

// ---------------------------------------------------------------------------
// Printing

void vl_str_print_quoted(const vl_print_t *print, const byte *data, size_t len, bool is_bytes) {
    // a double quote anywhere selects the single quote, else a single quote
    // selects the double quote
    bool has_single = false;
    bool has_double = false;
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\'') {
            has_single = true;
        } else if (data[i] == '"') {
            has_double = true;
        }
    }
    // The aim is to avoid escapes where possible: it's prints as "it's". With both kinds of quote
    // in the text, the single quote is chosen and the single quotes inside are escaped.
    char quote = has_single && !has_double ? '"' : '\'';
    print->print_strn(print->data, &quote, 1);
    const byte *top = data + len;
    const byte *s = data;
    while (s < top) {
        unichar c;
        const byte *next;
        if (is_bytes) {
            c = *s;
            next = s + 1;
        } else {
            c = utf8_get_char(s);
            next = utf8_next_char(s);
            // Keeps s from passing the end if the last sequence claims more bytes than are left,
            // so the size written below stays within data.
            if (next > top) {
                next = top;
            }
        }
        // Only the chosen quote is escaped, so the other kind appears bare. The backslash is
        // escaped too, to keep it distinct from the escapes written below.
        if (c == unichar(quote) || c == '\\') {
            vl_printf(print, "\\%c", int(c));
        } else if (c >= 0x20 && c < 0x7F) {
            char ch = char(c);
            print->print_strn(print->data, &ch, 1);
        } else if (c == '\n') {
            vl_print_str(print, "\\n");
        } else if (c == '\r') {
            vl_print_str(print, "\\r");
        } else if (c == '\t') {
            vl_print_str(print, "\\t");
        } else if (is_bytes || c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) {
            // For bytes this takes every value not handled above, so 0xE9 prints as \xe9. For text
            // it covers control characters, the no-break space 0xA0 and the soft hyphen 0xAD,
            // which would be invisible or disturb the output.
            vl_printf(print, "\\x%02x", unsigned(c));
        } else if ((c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0xFFFF) {
            vl_printf(print, "\\u%04x", unsigned(c));
        } else if (c == 0x1FFFF) {
            vl_printf(print, "\\U%08x", unsigned(c));
        } else {
            // Reached only for text: the character's own UTF-8 bytes are written unchanged, so an
            // é stays readable in the repr.
            print->print_strn(print->data, reinterpret_cast<const char *>(s), size_t(next - s));
        }
        s = next;
    }
    print->print_strn(print->data, &quote, 1);
}

// Tells whether the text needs no escape in JSON. Bytes from 0x80 up pass, since JSON text may
// hold UTF-8 directly.
bool vl_str_json_plain(const byte *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        byte c = data[i];
        if (c == '"' || c == '\\' || c < 0x20) {
            return false;
        }
    }
    return true;
}

void vl_str_print_json(const vl_print_t *print, const byte *data, size_t len) {
    // 62 bytes plus the two quotes fill the 64-byte buffer exactly, so the limit and the buffer
    // size have to change together.
    if (len <= 62 && vl_str_json_plain(data, len)) {
        // the common short text goes out quoted in one write
        char buf[64];
        buf[0] = '"';
        memcpy(buf + 1, data, len);
        buf[len + 1] = '"';
        print->print_strn(print->data, buf, len + 2);
        return;
    }
    vl_print_str(print, "\"");
    const byte *run = data;   // bytes written unchanged are sent in runs
    for (const byte *s = data, *top = data + len; s < top; s++) {
        byte c = *s;
        if (c != '"' && c != '\\' && c >= 0x20) {
            continue;
        }
        // The pending run must go out before the escape, or the output would be out of order. It
        // may be empty, as between two adjacent quotes, and run then restarts just after the
        // escaped byte.
        print->print_strn(print->data, reinterpret_cast<const char *>(run), size_t(s - run));
        run = s + 1;
        if (c == '"' || c == '\\') {
            vl_printf(print, "\\%c", c);
        } else if (c == '\n') {
            vl_print_str(print, "\\n");
        } else if (c == '\r') {
            vl_print_str(print, "\\r");
        } else if (c == '\t') {
            vl_print_str(print, "\\t");
        } else {
            vl_printf(print, "\\u%04x", unsigned(c));
        }
    }
    // Sends whatever follows the last escape, or the whole text if there was none.
    print->print_strn(print->data, reinterpret_cast<const char *>(run), size_t(data + len - run));
    vl_print_str(print, "\"");
}

static void uni_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self_in, &len));
    // Only PRINT_STR writes bare text. A kind other than PRINT_STR or PRINT_JSON falls through to
    // the quoted repr form.
    if (kind == PRINT_STR) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else if (kind == PRINT_JSON) {
        vl_str_print_json(print, data, len);
    } else {
        vl_str_print_quoted(print, data, len, false);
    }
}

static void str_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self_in, &len));
    // Bytes are written bare only for PRINT_RAW. PRINT_STR falls through to the last branch, so
    // str(b'a') gives the repr form b'a' and not the letter alone.
    if (kind == PRINT_RAW) {
        print->print_strn(print->data, reinterpret_cast<const char *>(data), len);
    } else if (kind == PRINT_JSON) {
        vl_str_print_json(print, data, len);
    } else {
        vl_print_str(print, "b");
        vl_str_print_quoted(print, data, len, true);
    }
}

// ---------------------------------------------------------------------------
// Operators

// Characters in len bytes of UTF-8: the bytes that are not continuation
// bytes (10xxxxxx), counted a word at a time. len() of a text whose hash
// word is not computed yet counts this way rather than hashing the text.
static size_t utf8_count_chars(const byte *p, size_t len) {
    const byte *end = p + len;
    size_t conts = 0;
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
        // Handles the bytes before the first 4-byte boundary. As an example of the whole count,
        // the three bytes E2 82 AC hold two continuation bytes, so the result is 3 - 2 = 1
        // character.
        conts += utf8_is_cont(*p++);
    }
    for (; p + 4 <= end; p += 4) {
        uint32_t w;
        memcpy(&w, p, 4);
        // bit 7 of each byte: set for 10xxxxxx
        uint32_t c = w & ~(w << 1) & 0x80808080u;
        // The shift leaves a 1 in each byte that was a continuation byte, and the multiplication
        // sums the four into the top byte. Three of them give 0x00010101 * 0x01010101, whose top
        // byte is 3. The sum is at most 4, so it cannot overflow that byte.
        conts += ((c >> 7) * 0x01010101u) >> 24;
    }
    for (; p < end; p++) {
        conts += utf8_is_cont(*p);
    }
    return len - conts;
}

static vl_obj_t uni_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self_in, &len));
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            // With the ASCII flag set, characters and bytes are the same number and len is the
            // answer. A clear flag means either non-ASCII text or a hash not computed yet, and
            // both go on to the count below. The type test comes first because an interned handle
            // is not a pointer to an object.
            if (vl_obj_is_type(self_in, &vl_type_str) &&
                (VL_OBJ_TO_PTR<const vl_obj_str_t>(self_in)->hash & VL_STR_ALL_ASCII) != 0) {
                return VL_OBJ_NEW_SMALL_INT(vl_int_t(len));
            }
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(utf8_count_chars(data, len)));
        default:
            return OBJ_NULL_HANDLE;
    }
}

// Plain bytes objects get their length, truth and hash from the runtime's
// fast paths; this slot is what the native part of an instance of a class
// derived from bytes is asked through, and it answers the same.
static vl_obj_t bytes_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    size_t len;
    vl_obj_str_get_data_no_check(self_in, &len);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_int_from_uint(vl_uint_t(len));
        case VL_UNARY_OP_HASH:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(vl_obj_str_get_hash(self_in)));
        default:
            return OBJ_NULL_HANDLE;
    }
}

// The empty value of a string type.
static vl_obj_t empty_of_type(const vl_obj_type_t *type) {
    if (type == &vl_type_str) {
        return VL_OBJ_EMPTY_STR;
    }
    if (is_bytearray(type)) {
        return vl_obj_new_bytearray(0, nullptr);
    }
    return vl_const_empty_bytes();
}

// Whether n bytes at a equal those at b; needles are short, so a loop
// beats a call.
static inline bool bytes_match(const byte *a, const byte *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Finds the first match for a direction above 0 and the last one otherwise, returning a pointer
// into haystack or null. It works on plain bytes, which is also right for valid UTF-8, where a
// whole character cannot match in the middle of another.
const byte *find_subbytes(const byte *haystack, size_t hlen, const byte *needle, size_t nlen, int direction) {
    // Also guards the unsigned subtraction hlen - nlen further down, which would wrap to a huge
    // offset.
    if (hlen < nlen) {
        return nullptr;
    }
    if (nlen == 0) {
        // An empty needle matches at the point where the search begins: the start going forwards,
        // or one past the last byte going backwards.
        return direction > 0 ? haystack : haystack + hlen;
    }
    const byte first = needle[0];
    // The last position where the whole needle still fits. For b'abcab' and b'ab' it is offset 3,
    // so a backward search finds 3 and a forward one finds 0.
    const byte *last = haystack + (hlen - nlen);
    if (direction > 0) {
        // Candidates are tested in the loop; a long run without one is
        // skipped by memchr, which is fast on sparse text and a waste of a
        // call where the first byte is common.
        const byte *p = haystack;
        size_t misses = 0;
        while (p <= last) {
            if (*p != first) {
                p++;
                // After 16 misses in a row memchr takes over. p has already been advanced, so p <=
                // last is tested again before the remaining size is computed. If memchr finds the
                // byte, the next pass of the loop tests it as a normal candidate.
                if (++misses == 16 && p <= last) {
                    p = static_cast<const byte *>(memchr(p, first, size_t(last - p) + 1));
                    if (p == nullptr) {
                        return nullptr;
                    }
                    misses = 0;
                }
                continue;
            }
            if (bytes_match(p + 1, needle + 1, nlen - 1)) {
                return p;
            }
            misses = 0;
            p++;
        }
        return nullptr;
    }
    // The end test sits after the comparison so that haystack itself is tried and p is not moved
    // below the start of the array. The loop runs at least once, as last is not below haystack
    // here.
    for (const byte *p = last;; p--) {
        if (*p == first && bytes_match(p + 1, needle + 1, nlen - 1)) {
            return p;
        }
        if (p == haystack) {
            return nullptr;
        }
    }
}

// The containment test for operands already known to be strings: it reads both without checking
// their types and raises no errors.
bool vl_str_text_contains(vl_obj_t text, vl_obj_t needle) {
    size_t hlen, nlen;
    const byte *h = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(text, &hlen));
    const byte *n = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(needle, &nlen));
    if (nlen == 1 && hlen <= 32) {
        // a character in a short set of characters (c in ' \t\n')
        for (size_t i = 0; i < hlen; i++) {
            if (h[i] == n[0]) {
                return true;
            }
        }
        return false;
    }
    return find_subbytes(h, hlen, n, nlen, 1) != nullptr;
}

// One operator slot for str and bytes. Formatting and repetition come first because their right
// operand need not be a string; the operators after them need two byte ranges. A null handle means
// the operator is not answered here.
vl_obj_t vl_obj_str_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    // Reversed multiplication is kept back because n * text gives the same result as text * n, and
    // the multiply branch below handles both.
    if (vl_binary_op_is_reflected(op) && op != VL_BINARY_OP_REVERSE_MULTIPLY) {
        return vl_native_reflected_op(op, lhs_in, rhs_in);
    }
    rhs_in = vl_native_rhs(op, rhs_in);
    const vl_obj_type_t *lhs_type = vl_obj_get_type(lhs_in);
    size_t lhs_len;
    const byte *lhs_data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(lhs_in, &lhs_len));

    if (op == VL_BINARY_OP_MODULO || op == VL_BINARY_OP_INPLACE_MODULO) {
        // a derived tuple or dict supplies the values like the plain one
        vl_obj_t values = vl_obj_native_part(rhs_in);
        if (vl_obj_is_type(values, &vl_type_tuple) || vl_obj_is_type(values, &vl_type_dict)) {
            rhs_in = values;
        }
        return vl_str_modulo_format(lhs_in, rhs_in);
    }

    if (op == VL_BINARY_OP_MULTIPLY || op == VL_BINARY_OP_INPLACE_MULTIPLY ||
        op == VL_BINARY_OP_REVERSE_MULTIPLY) {
        vl_int_t n;
        if (!vl_obj_get_int_maybe(rhs_in, &n)) {
            return OBJ_NULL_HANDLE;
        }
        // Zero and negative counts give the empty value of the left operand's type, and this also
        // makes the conversion of n to size_t below well defined.
        if (n <= 0) {
            return empty_of_type(lhs_type);
        }
        size_t len = vl_seq_multiply_len(lhs_len, size_t(n));
        vstr_t vstr;
        vstr_init_len(&vstr, len);
        vl_seq_multiply(lhs_data, 1, lhs_len, size_t(n), vstr.buf);
        // Repeating whole valid text gives valid text, so no UTF-8 check is needed. The same holds
        // for joining two texts in the ADD case.
        return vl_obj_new_str_type_from_vstr(lhs_type, &vstr);
    }

    // the remaining operators take string operands (bytes also any buffer)
    const vl_obj_type_t *rhs_type = vl_obj_get_type(rhs_in);
    const byte *rhs_data;
    size_t rhs_len;
    // Equal types need no conversion. For a str on the left, `5 in 'abc'` raises TypeError, while
    // the other operators with a foreign operand return the null handle.
    if (rhs_type == lhs_type) {
        rhs_data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(rhs_in, &rhs_len));
    } else if (op == VL_BINARY_OP_CONTAINS && lhs_type == &vl_type_str) {
        vl_str_bad_implicit_conversion(rhs_in);
    } else if (lhs_type == &vl_type_bytes && (op == VL_BINARY_OP_ADD || op == VL_BINARY_OP_INPLACE_ADD ||
                                              op == VL_BINARY_OP_CONTAINS)) {
        if (op == VL_BINARY_OP_CONTAINS && vl_obj_is_str(rhs_in)) {
            vl_str_bad_implicit_conversion(rhs_in);
        }
        vl_buffer_info_t bufinfo;
        if (!vl_get_buffer(rhs_in, &bufinfo, VL_BUFFER_READ)) {
            // an int operand of `in` is answered by iterating the bytes
            return OBJ_NULL_HANDLE;
        }
        rhs_data = static_cast<const byte *>(bufinfo.buf);
        rhs_len = bufinfo.len;
    } else {
        return OBJ_NULL_HANDLE;
    }

    switch (op) {
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD: {
            // Returning the other operand saves a copy but is right only for equal types. An empty
            // bytes plus a byte array must still give bytes, because the result takes the left
            // operand's type.
            if (lhs_len == 0 && rhs_type == lhs_type) {
                return rhs_in;
            }
            if (rhs_len == 0) {
                return lhs_in;
            }
            // With both lengths at most half of SIZE_MAX, their sum cannot wrap to a small size
            // that the two copies below would overrun.
            if (lhs_len > SIZE_MAX / 2 || rhs_len > SIZE_MAX / 2) {
                m_malloc_fail(SIZE_MAX);
            }
            vstr_t vstr;
            vstr_init_len(&vstr, lhs_len + rhs_len);
            memcpy(vstr.buf, lhs_data, lhs_len);
            memcpy(vstr.buf + lhs_len, rhs_data, rhs_len);
            return vl_obj_new_str_type_from_vstr(lhs_type, &vstr);
        }
        case VL_BINARY_OP_CONTAINS:
            return vl_obj_new_bool(find_subbytes(lhs_data, lhs_len, rhs_data, rhs_len, 1) != nullptr);
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(vl_seq_cmp_bytes(op, lhs_data, lhs_len, rhs_data, rhs_len));
        default:
            return OBJ_NULL_HANDLE;
    }
}

// ---------------------------------------------------------------------------
// Subscription

bool vl_obj_str_is_ascii(vl_obj_t o) {
    if (vl_obj_is_qstr(o)) {
        size_t len;
        const byte *data = qstr_data(VL_OBJ_QSTR_VALUE(o), &len);
        return bytes_are_ascii(data, len);
    }
    // For an object whose hash word is still 0 this computes it. On the heap the word is then
    // kept, so repeated indexing of one text scans it only once.
    return (vl_obj_str_hash_word(o) & VL_STR_ALL_ASCII) != 0;
}

// Turns an index or slice bound into a pointer into the text. For str the index counts characters,
// for bytes it counts bytes. With is_slice a position outside is clamped to an end of the text;
// without it IndexError is raised. is_ascii must be true only if every byte is below 0x80.
const byte *vl_str_index_to_ptr(const vl_obj_type_t *type, const byte *self_data, size_t self_len, vl_obj_t index,
                                bool is_slice, bool is_ascii) {
    if (type != &vl_type_str) {
        return self_data + vl_get_index(type, self_len, index, is_slice);
    }
    vl_int_t i;
    // By the end of this chain either i is set or the function has been left. A boxed int that
    // fits a word gets its value from the vl_obj_int_fits_word call inside the condition, and
    // other types from vl_obj_get_int_maybe.
    if (vl_obj_is_small_int(index)) {
        i = VL_OBJ_SMALL_INT_VALUE(index);
    } else if (vl_obj_is_type(index, &vl_type_int) && !vl_obj_int_fits_word(index, &i)) {
        // an integer beyond the machine word lies outside any text
        if (!is_slice) {
            vl_raise_IndexError(VL_ERROR_TEXT("string index out of range"));
        }
        bool negative = vl_binary_op(VL_BINARY_OP_LESS, index, VL_OBJ_NEW_SMALL_INT(0)) == vl_const_true;
        return negative ? self_data : self_data + self_len;
    } else if (!vl_obj_is_type(index, &vl_type_int) && !vl_obj_get_int_maybe(index, &i)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("string indices must be integers, not %s"),
                          vl_obj_get_type_str(index));
    }
    const byte *top = self_data + self_len;
    // One byte per character lets the position be computed instead of walked. For length 5, index
    // -2 gives 3. The sum is formed in 64 bits so that a very negative index cannot wrap.
    if (is_ascii) {
        int64_t at = i < 0 ? int64_t(i) + int64_t(self_len) : int64_t(i);
        if (at >= 0 && at < int64_t(self_len)) {
            return self_data + at;
        }
        if (!is_slice) {
            vl_raise_IndexError(VL_ERROR_TEXT("string index out of range"));
        }
        return at < 0 ? self_data : top;
    }
    const byte *s;
    // Walks forward from the start, so the cost grows with the index. The end is tested before i,
    // which makes an index equal to the number of characters an error for a single item but the
    // end pointer for a slice.
    if (i >= 0) {
        s = self_data;
        for (;;) {
            if (s >= top) {
                if (is_slice) {
                    return top;
                }
                vl_raise_IndexError(VL_ERROR_TEXT("string index out of range"));
            }
            if (i == 0) {
                return s;
            }
            s = utf8_next_char(s);
            i--;
        }
    }
    // walk back over -i characters, counting lead bytes
    s = top;
    // The count is widened before it is negated, as the most negative word has no positive
    // counterpart. In 'aé', bytes 61 C3 A9, index -1 steps over the continuation byte A9, counts
    // C3 and returns offset 1.
    for (int64_t left = -int64_t(i); left > 0;) {
        if (s == self_data) {
            if (is_slice) {
                return self_data;
            }
            vl_raise_IndexError(VL_ERROR_TEXT("string index out of range"));
        }
        s--;
        if (!utf8_is_cont(*s)) {
            left--;
        }
    }
    return s;
}

// The string behind the receiver of subscription: a derived class's
// instance reaches the slot itself, its native part holds the text.
static vl_obj_t text_self(vl_obj_t self_in) {
    // Plain strings are returned at once. Otherwise the str part is tried before the bytes part,
    // and an object with neither raises TypeError.
    if (vl_obj_is_qstr(self_in) || vl_obj_is_type(self_in, &vl_type_str) || vl_obj_is_type(self_in, &vl_type_bytes)) {
        return self_in;
    }
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_str);
    if (native == OBJ_NULL_HANDLE) {
        native = vl_obj_cast_to_native_base(self_in, &vl_type_bytes);
    }
    if (native == OBJ_NULL_HANDLE) {
        vl_raise_type(&vl_type_TypeError);
    }
    return native;
}

// A slice with a step other than 1: the characters (the bytes, for bytes)
// at start, start + step, ... in that order. Text is walked forward once,
// noting where the selected characters begin.
static vl_obj_t stepped_text_slice(const vl_obj_type_t *type, const byte *data, size_t len, vl_obj_t index) {
    bool text = type == &vl_type_str;
    // The slice is resolved against the number of characters for text, not bytes, as its bounds
    // and step count characters.
    size_t n_chars = text ? utf8_charlen(data, len) : len;
    vl_bound_slice_t slice;
    vl_seq_get_fast_slice_indexes(n_chars, index, &slice);
    size_t count = vl_seq_slice_count(&slice);
    vstr_t out;
    vstr_init(&out, count + 1);
    if (!text) {
        for (size_t k = 0; k < count; k++) {
            vstr_add_byte(&out, data[slice.start + int64_t(k) * slice.step]);
        }
        return vl_obj_new_bytes_from_vstr(&out);
    }
    // the selected characters in ascending order, then emitted in the
    // slice's order
    int64_t stride = slice.step > 0 ? slice.step : -slice.step;
    // The lowest selected index, where the forward walk begins. For 'abcdef'[4:0:-2] stop is
    // adjusted to 1 and count is 2, so first is 4 + 1 * -2 = 2. The walk notes offsets 2 and 4,
    // and the output loop reverses them to give 'ec'.
    int64_t first = slice.step > 0 ? slice.start : slice.start + int64_t(count - 1) * slice.step;
    uint32_t *at = m_new_without_collect<uint32_t>(count + 1);
    const byte *s = data;
    size_t k = 0;
    // Stops as soon as the last selected character has been noted, so the rest of the text is not
    // walked and s stays within it.
    for (int64_t i = 0, target = first; k < count; i++) {
        if (i == target) {
            at[k++] = uint32_t(s - data);
            target += stride;
        }
        s = utf8_next_char(s);
    }
    for (size_t j = 0; j < count; j++) {
        const byte *c = data + at[slice.step > 0 ? j : count - 1 - j];
        // A character's size is the distance to the next one, so multi-byte characters are copied
        // whole and the result is valid UTF-8.
        vstr_add_strn(&out, reinterpret_cast<const char *>(c), size_t(utf8_next_char(c) - c));
    }
    m_free(at);
    return vl_obj_new_str_from_vstr(&out);
}

static vl_obj_t str_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    // The sentinel marks a load. Stores and deletions are turned down with a null handle because
    // strings cannot be changed.
    if (value != OBJ_SENTINEL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    self_in = text_self(self_in);
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self_in, &len));
    bool ascii = type == &vl_type_str && vl_obj_str_is_ascii(self_in);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_obj_t start, stop, step;
        vl_obj_slice_get(index, &start, &stop, &step);
        // An omitted step and a step of 1 take the direct path below, which turns the bounds into
        // pointers without first counting the characters of the whole text.
        if (step != vl_const_none && step != VL_OBJ_NEW_SMALL_INT(1)) {
            return stepped_text_slice(type, data, len, index);
        }
        const byte *pstart = start == vl_const_none ? data : vl_str_index_to_ptr(type, data, len, start, true, ascii);
        const byte *pstop =
            stop == vl_const_none ? data + len : vl_str_index_to_ptr(type, data, len, stop, true, ascii);
        // Covers bounds that cross as well as those that meet: 'abc'[2:1] has its stop pointer
        // before its start pointer, and the subtraction below would wrap.
        if (pstop <= pstart) {
            return VL_OBJ_EMPTY_STR;
        }
        // A slice of the whole text returns the operand itself, so x[:] copies nothing.
        if (pstart == data && pstop == data + len && type == &vl_type_str) {
            return self_in;
        }
        // Both pointers lie on character boundaries, so the piece is valid UTF-8 and needs no
        // check.
        return new_str_trusted(pstart, size_t(pstop - pstart));
    }
    const byte *s = vl_str_index_to_ptr(type, data, len, index, false, ascii);
    if (*s < 0x80) {
        return VL_OBJ_NEW_QSTR(qstr_ascii_char(*s));
    }
    size_t n = 1;
    // Counts the leading 1 bits of the first byte, which give the length of a UTF-8 sequence. For
    // 0xE2, binary 11100010, the shifted values C4 and 88 still have bit 7 set and 10 does not, so
    // n is 3.
    for (byte b = byte(*s << 1); b & 0x80; b = byte(b << 1)) {
        n++;
    }
    return vl_obj_new_str_via_qstr(reinterpret_cast<const char *>(s), n);
}

static vl_obj_t bytes_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (value != OBJ_SENTINEL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    self_in = text_self(self_in);
    const vl_obj_type_t *type = vl_obj_get_type(self_in);
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self_in, &len));
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_bound_slice_t slice;
        // The call also fills slice, with start not above stop when it returns true, so the size
        // below cannot be negative. For another step the helper resolves the slice again on its
        // own.
        if (!vl_seq_get_fast_slice_indexes(len, index, &slice)) {
            return stepped_text_slice(type, data, len, index);
        }
        return vl_obj_new_bytes(data + slice.start, size_t(slice.stop - slice.start));
    }
    size_t i = vl_get_index(type, len, index, false);
    // A single item of bytes is an integer, while a slice of bytes is bytes: b'abc'[0] is 97 and
    // b'abc'[0:1] is b'a'.
    return VL_OBJ_NEW_SMALL_INT(data[i]);
}

// ---------------------------------------------------------------------------
// Iteration

namespace {
// The state of an iterator over str or bytes; iternext decides which. cur is a byte offset for
// both, and for text it rests on the first byte of a character between calls. The str handle is
// kept and its data looked up again at each step.
struct str_it_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_t str;
    size_t cur;
};
static_assert(sizeof(str_it_t) <= sizeof(vl_obj_iter_buf_t), "string iterators fit the caller's buffer");
}  // namespace

static vl_obj_t str_it_iternext(vl_obj_t self_in) {
    str_it_t *self = VL_OBJ_TO_PTR<str_it_t>(self_in);
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self->str, &len));
    // At the end cur is left as it is, so further calls go on returning the null handle.
    if (self->cur >= len) {
        return OBJ_NULL_HANDLE;
    }
    const byte *s = data + self->cur;
    if (*s < 0x80) {
        self->cur++;
        return VL_OBJ_NEW_QSTR(qstr_ascii_char(*s));
    }
    const byte *next = utf8_next_char(s);
    // Moves past the whole sequence, so the next call starts on a character boundary again. An é
    // takes two bytes and advances cur by 2.
    self->cur = size_t(next - data);
    return vl_obj_new_str_via_qstr(reinterpret_cast<const char *>(s), size_t(next - s));
}

static vl_obj_t bytes_it_iternext(vl_obj_t self_in) {
    str_it_t *self = VL_OBJ_TO_PTR<str_it_t>(self_in);
    size_t len;
    const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(self->str, &len));
    if (self->cur >= len) {
        return OBJ_NULL_HANDLE;
    }
    return VL_OBJ_NEW_SMALL_INT(data[self->cur++]);
}

// Builds the iterator in the caller's buffer if one is given, else on the heap. An iterator in a
// buffer is valid only as long as that buffer, so it must not be kept beyond it. The type is set
// by hand because the buffer path does not go through vl_obj_malloc.
static vl_obj_t new_iterator(vl_obj_t str, vl_obj_iter_buf_t *iter_buf, vl_fun_1_t iternext) {
    str_it_t *it = iter_buf != nullptr ? reinterpret_cast<str_it_t *>(iter_buf)
                                       : vl_obj_malloc<str_it_t>(&vl_type_polymorph_iter);
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = iternext;
    it->str = str;
    it->cur = 0;
    return VL_OBJ_FROM_PTR(it);
}

vl_obj_t vl_obj_new_str_iterator(vl_obj_t str, vl_obj_iter_buf_t *iter_buf) {
    return new_iterator(str, iter_buf, str_it_iternext);
}

vl_obj_t vl_obj_new_bytes_iterator(vl_obj_t str, vl_obj_iter_buf_t *iter_buf) {
    return new_iterator(str, iter_buf, bytes_it_iternext);
}

// ---------------------------------------------------------------------------
// Type records

// Subscription reads a slice's bounds and keeps nothing of it, so the
// interpreter may pass slices built on its stack.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_str, VL_QSTR_str, TYPE_FLAG_JSON | TYPE_FLAG_STACK_SLICE_OK,
    make_new, vl_obj_str_make_new,
    print, uni_print,
    unary_op, uni_unary_op,
    binary_op, vl_obj_str_binary_op,
    subscr, str_subscr,
    getiter, vl_obj_new_str_iterator,
    buffer, vl_obj_str_get_buffer,
    locals_dict, &vl_obj_str_locals_dict);

// Operators and the buffer slot are shared with str, as both types have the same layout. Printing,
// subscription and iteration have their own functions because a bytes item is an integer and not a
// one-character string.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytes, VL_QSTR_bytes, TYPE_FLAG_STACK_SLICE_OK,
    make_new, vl_obj_bytes_make_new,
    print, str_print,
    unary_op, bytes_unary_op,
    binary_op, vl_obj_str_binary_op,
    subscr, bytes_subscr,
    getiter, vl_obj_new_bytes_iterator,
    buffer, vl_obj_str_get_buffer,
    locals_dict, &vl_obj_bytes_locals_dict);
