// array.array, bytearray and memoryview over one record and one set of
// slots. Element conversion is the binary value codes' (py/binary.h).
//
// Arrays and byte arrays own their storage (allocated without pointer
// scanning) unless it was wrapped by reference; `free` counts the unused
// slots after the last element. A memory view shows another object's
// storage from its first visible element `free` on; when that object can
// resize, the view reads the storage pointer and length from it at every
// access (vl_obj_memoryview_t::source), so a resize never leaves a view
// pointing at freed memory.
#include "py/objarray.h"
#include "py/objint.h"

#include "py/binary.h"
#include "py/map.h"
#include "py/nativepart.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtype_user.h"
#include "py/runtime.h"

namespace {

// An exact type test. It matters before reading `free`, which holds a start offset in elements on
// a view but a count of spare slots on an array or byte array.
bool is_memview(const vl_obj_array_t *o) {
    return o->base.type == &vl_type_memoryview;
}

bool is_array_like(vl_obj_t o);

// The record behind a receiver that reaches a method or the subscription
// slot: the receiver itself, or the native part of an instance of a class
// derived from array, bytearray or memoryview.
vl_obj_t array_value(vl_obj_t self_in) {
    // The exact types are tested first, so plain receivers skip the loop. For a derived instance
    // the bases are tried in turn and the native part found is returned; a receiver with neither
    // raises TypeError, so callers may cast the result without a further check.
    if (VL_LIKELY(is_array_like(self_in))) {
        return self_in;
    }
    const vl_obj_type_t *const bases[] = {&vl_type_array, &vl_type_bytearray, &vl_type_memoryview};
    for (const vl_obj_type_t *base : bases) {
        vl_obj_t native = vl_obj_cast_to_native_base(self_in, base);
        if (native != OBJ_NULL_HANDLE) {
            return native;
        }
    }
    vl_raise_type(&vl_type_TypeError);
}

vl_obj_array_t *array_self(vl_obj_t self_in) {
    return VL_OBJ_TO_PTR<vl_obj_array_t>(array_value(self_in));
}

char code_of(const vl_obj_array_t *o) {
    // The low seven bits are the element code and the top bit is left for flags, so code passed to
    // the binary helpers has to go through this mask.
    return char(o->typecode & 0x7F);
}

size_t itemsize_of(const vl_obj_array_t *o) {
    // '@' selects native sizes, so the byte width of codes such as 'l' follows the platform.
    return vl_binary_get_size('@', code_of(o), nullptr);
}

bool is_by_ref(const vl_obj_array_t *o) {
    // A view is excluded whatever its flag bits hold, because on views the code tests the RW flag
    // instead.
    return !is_memview(o) && (o->typecode & VL_ARRAY_TYPECODE_FLAG_BY_REF) != 0;
}

// memcpy/memmove that accept an empty range with null pointers.
void copy_bytes(void *dest, const void *src, size_t n) {
    // memmove is used because callers pass overlapping ranges: array_slice_store shifts the tail
    // of an array within its own storage.
    if (n != 0) {
        memmove(dest, src, n);
    }
}

// The current first visible element and visible element count.
void array_view(const vl_obj_array_t *o, byte **items, size_t *len) {
    // For an array or byte array the record itself is current. The pointer returned here is a
    // snapshot and goes stale once the storage is resized, so callers that grow an array have to
    // fetch it again.
    if (!is_memview(o)) {
        *items = static_cast<byte *>(o->items);
        *len = o->len;
        return;
    }
    size_t sz = itemsize_of(o);
    const vl_obj_memoryview_t *m = reinterpret_cast<const vl_obj_memoryview_t *>(o);
    // `free` counts elements of the view's own code, so it is scaled by the view's item size and
    // not the source's, which can differ after a cast.
    size_t start = size_t(o->free) * sz;
    if (m->source == OBJ_NULL_HANDLE) {
        *items = static_cast<byte *>(o->items) + start;
        *len = o->len;
        return;
    }
    // a resizable source: only what it holds now is visible
    const vl_obj_array_t *src = VL_OBJ_TO_PTR<vl_obj_array_t>(m->source);
    // Worked in bytes because the two item sizes may differ. A view of 'H' elements with free 2
    // and len 4 starts at byte 4. Over a source of 6 elements avail is 12 and 4 elements show; if
    // the source shrinks to 3, avail is 6 and 1 shows. Testing start >= avail first keeps the
    // unsigned subtraction from wrapping.
    size_t avail = src->len * itemsize_of(src);
    *items = static_cast<byte *>(src->items) + start;
    *len = start >= avail ? 0 : vl_min(size_t(o->len), (avail - start) / sz);
}

const vl_obj_type_t *type_for_code(char typecode) {
    // The element code alone decides the type of a new object, so a byte array's slices, sums and
    // products are byte arrays again.
    return typecode == BYTEARRAY_TYPECODE ? &vl_type_bytearray : &vl_type_array;
}

size_t checked_bytes(size_t n, size_t sz) {
    return m_size(n, sz);
}

// Allocates exactly n elements with no spare slots. The contents are not set here, so each caller
// has to fill or clear them before the object is read.
vl_obj_array_t *array_new(char typecode, size_t n) {
    size_t sz = vl_binary_get_size('@', typecode, nullptr);
    size_t bytes = checked_bytes(n, sz);
    vl_obj_array_t *o = vl_obj_malloc<vl_obj_array_t>(type_for_code(typecode));
    o->typecode = byte(typecode);
    o->free = 0;
    o->len = n;
    o->items = m_malloc_without_collect(bytes);
    return o;
}

// Storage for exactly new_alloc elements (never fewer than len). Wrapped
// memory is left alone: the contents move to a new heap block.
void set_storage(vl_obj_array_t *o, size_t new_alloc) {
    // The size is checked before the record is touched. `free` is not updated here: the caller
    // sets it to match the new block, and `len` must still be the old length, since it says how
    // much wrapped memory to copy.
    size_t bytes = checked_bytes(new_alloc, itemsize_of(o));
    if (is_by_ref(o)) {
        void *p = m_malloc_without_collect(bytes);
        copy_bytes(p, o->items, o->len * itemsize_of(o));
        o->items = p;
        // From here on the block is heap storage, so clearing the flag lets later resizes take the
        // m_realloc path.
        o->typecode &= ~VL_ARRAY_TYPECODE_FLAG_BY_REF;
    } else {
        o->items = m_realloc(o->items, bytes);
    }
}

size_t checked_add(size_t a, size_t b) {
    return m_size(1, a, b);
}

// Storage for len + extra elements if the heap has it; false (and the
// array unchanged) if not.
bool try_storage(vl_obj_array_t *o, size_t len, size_t extra) {
    if (is_by_ref(o) || len > SIZE_MAX - extra) {
        return false;
    }
    size_t sz = itemsize_of(o);
    if (len + extra > SIZE_MAX / sz) {
        return false;
    }
    void *p = m_realloc_maybe(o->items, (len + extra) * sz, true);
    if (p == nullptr) {
        return false;
    }
    o->items = p;
    return true;
}

// Makes room for `extra` more elements; afterwards free >= extra.
void reserve(vl_obj_array_t *o, size_t extra) {
    // Existing spare slots are enough, so the storage does not move and pointers into it stay
    // valid.
    if (extra <= o->free) {
        return;
    }
    // `free` has a limited width, so a larger request could not be recorded; the second test keeps
    // len + extra from wrapping.
    if (extra > VL_ARRAY_FREE_MAX || o->len > SIZE_MAX - extra) {
        m_malloc_fail(SIZE_MAX);
    }
    // Spare slots already present are absorbed, not added to: with len 10, free 3 and extra 5 the
    // block becomes 15 elements and free becomes 5.
    set_storage(o, o->len + extra);
    o->free = extra;
}

// Records n unused slots after a shrink; a count beyond the field's width
// gives the storage back instead.
void set_free(vl_obj_array_t *o, size_t n) {
    if (n > VL_ARRAY_FREE_MAX) {
        if (is_by_ref(o)) {
            n = 0;   // wrapped memory is not ours to give back
        } else {
            // Needs `len` to hold the shrunken length already, since the block is cut to exactly
            // that many elements. The storage may move, so pointers taken before the call must not
            // be used after it.
            o->items = m_realloc(o->items, o->len * itemsize_of(o));
            n = 0;
        }
    }
    o->free = n;
}

void array_append_value(vl_obj_array_t *o, vl_obj_t value) {
    size_t sz = itemsize_of(o);
    if (o->free == 0) {
        // Doubling (at least 8 slots) keeps n appends linear; when the heap
        // cannot supply that, the growth is halved until it fits, down to 8
        // slots, so that appends close to the end of memory do not each
        // fail and collect.
        size_t grow = vl_min(vl_max<size_t>(8, o->len), VL_ARRAY_FREE_MAX);
        while (grow > 8 && !try_storage(o, o->len, grow)) {
            grow /= 2;
        }
        if (grow <= 8) {
            grow = 8;
            set_storage(o, checked_add(o->len, grow));
        }
        memset(static_cast<byte *>(o->items) + o->len * sz, 0, grow * sz);
        o->free = grow;
    }
    vl_binary_set_val_array(code_of(o), o->items, o->len, value);
    o->len++;
    o->free--;
}

bool is_array_like(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_array) || vl_obj_is_type(o, &vl_type_bytearray) ||
           vl_obj_is_type(o, &vl_type_memoryview);
}

// Builds from raw bytes when the source allows it and otherwise converts item by item. For a
// bytearray target any readable buffer is copied as bytes; for other codes only bytes and
// bytearray are, so array('h', array('b', [1, 2])) goes through the iterator and keeps its values.
vl_obj_t array_construct(char typecode, vl_obj_t init) {
    vl_buffer_info_t info;
    bool raw = typecode == BYTEARRAY_TYPECODE || vl_obj_is_type(init, &vl_type_bytes) ||
               vl_obj_is_type(init, &vl_type_bytearray);
    if (raw && vl_get_buffer(init, &info, VL_BUFFER_READ)) {
        size_t sz = vl_binary_get_size('@', typecode, nullptr);
        // The bytes have to form whole elements: three bytes for code 'h', two bytes wide, raise
        // ValueError.
        if (info.len % sz != 0) {
            vl_raise_ValueError(VL_ERROR_TEXT("bytes length not a multiple of item size"));
        }
        vl_obj_array_t *o = array_new(typecode, info.len / sz);
        copy_bytes(o->items, info.buf, info.len);
        return VL_OBJ_FROM_PTR(o);
    }
    // The reported length is used only to size the first allocation. Without one n is 0, and the
    // first item already takes the append path below.
    vl_obj_t len_in = vl_obj_len_maybe(init);
    size_t n = len_in == OBJ_NULL_HANDLE ? 0 : size_t(vl_obj_get_int(len_in));
    vl_obj_array_t *o = array_new(typecode, n);
    vl_obj_t iterable = vl_getiter(init, nullptr);
    size_t i = 0;
    vl_obj_t item;
    while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
        if (i < n) {
            vl_binary_set_val_array(typecode, o->items, i++, item);
        } else {
            // With n 2 and four items, the first two fill the block. The third finds i == n, fixes
            // len at 2 and moves i to 3, so the fourth goes straight to the append. Without that
            // step len would be reset to n each time and appended items would be overwritten.
            if (i == n) {
                o->len = i;   // the length was a guess: append the rest
                i++;
            }
            array_append_value(o, item);
        }
    }
    // The iterator gave fewer items than announced: with n 5 and three items len becomes 3 and the
    // two unfilled slots are recorded as free.
    if (i < n) {
        o->len = i;
        set_free(o, n - i);
    }
    return VL_OBJ_FROM_PTR(o);
}

char typecode_arg(vl_obj_t typecode_in) {
    size_t l;
    const char *tc = vl_obj_str_get_data(typecode_in, &l);
    // An empty string yields 'x', which the next test rejects, so tc[0] is not used when there is
    // no character.
    char c = l > 0 ? tc[0] : 'x';
    // The explicit test for '\0' is needed because strchr also matches the terminator of its
    // string and would accept it.
    if (c == '\0' || c == 'x' || c == 's' || c == BYTEARRAY_TYPECODE || strchr("bBhHiIlLqQefd", c) == nullptr) {
        vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
    }
    return c;
}

vl_obj_t array_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 2, false);
    // Tested before the typecode is read, so a first argument that is not a string raises
    // ValueError.
    if (!vl_obj_is_str(args[0])) {
        vl_raise_ValueError(VL_ERROR_TEXT("bad typecode"));
    }
    char c = typecode_arg(args[0]);
    if (n_args == 1) {
        return VL_OBJ_FROM_PTR(array_new(c, 0));
    }
    return array_construct(c, args[1]);
}

vl_obj_t bytearray_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return VL_OBJ_FROM_PTR(array_new(BYTEARRAY_TYPECODE, 0));
    }
    if (vl_obj_is_small_int(args[0]) || vl_obj_is_type(args[0], &vl_type_int)) {
        if (n_args > 1) {
            vl_raise_TypeError(VL_ERROR_TEXT("wrong number of arguments"));
        }
        size_t n = vl_obj_int_get_byte_count(args[0]);
        vl_obj_array_t *o = array_new(BYTEARRAY_TYPECODE, n);
        if (n > 0) {   // an empty array has no items block
            memset(o->items, 0, n);
        }
        return VL_OBJ_FROM_PTR(o);
    }
    if (vl_obj_is_str(args[0]) && n_args == 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("string argument without an encoding"));
    }
    return array_construct(BYTEARRAY_TYPECODE, args[0]);
}

// Common constructor for views. `offset` is in elements of `typecode` and goes into `free`. With a
// source the items pointer is dropped, so no pointer is kept that a resize could invalidate;
// array_view then reads it from the source.
vl_obj_memoryview_t *memview_new(byte typecode, size_t offset, size_t len, void *items, vl_obj_t source) {
    vl_obj_memoryview_t *m = vl_obj_malloc<vl_obj_memoryview_t>(&vl_type_memoryview);
    m->a.typecode = typecode;
    m->a.free = offset;
    m->a.len = len;
    m->a.items = source == OBJ_NULL_HANDLE ? items : nullptr;
    m->source = source;
    return m;
}

vl_obj_t memoryview_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 1, false);
    // A derived array or byte array is viewed through its native part, so
    // that the view follows that part's storage when it resizes.
    vl_obj_t obj = vl_obj_native_part(args[0]);
    if (vl_obj_is_type(obj, &vl_type_memoryview)) {
        // shares the first view's storage and start
        vl_obj_memoryview_t *v = VL_OBJ_TO_PTR<vl_obj_memoryview_t>(obj);
        // The flags in the typecode are copied along, so a view of a read-only view is read-only
        // too. The new view refers to the same source and does not chain through the first view.
        return VL_OBJ_FROM_PTR(memview_new(byte(v->a.typecode), v->a.free, v->a.len, v->a.items, v->source));
    }
    vl_buffer_info_t info;
    vl_get_buffer(obj, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    // Drops any flag bit the buffer reports, so that the RW flag is set below only if the object
    // grants write access.
    char code = char(info.typecode & 0x7F);
    size_t sz = vl_binary_get_size('@', code, nullptr);
    byte typecode = byte(code);
    vl_buffer_info_t winfo;
    // Asked for without the raise flag: refusal is an expected answer here and leaves the view
    // read-only.
    if (vl_get_buffer(obj, &winfo, VL_BUFFER_WRITE)) {
        typecode |= VL_ARRAY_TYPECODE_FLAG_RW;
    }
    // Arrays and byte arrays are the types whose storage can move, so the view refers to the
    // object. For other objects it keeps the buffer pointer and length obtained now.
    bool resizable = vl_obj_is_type(obj, &vl_type_array) || vl_obj_is_type(obj, &vl_type_bytearray);
    return VL_OBJ_FROM_PTR(memview_new(typecode, 0, info.len / sz, info.buf, resizable ? obj : OBJ_NULL_HANDLE));
}

// ---------------------------------------------------------------------------
// Printing, unary operators, iteration, buffer

void array_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    // Reads items and len straight from the record, without array_view, so it must not be given a
    // view.
    vl_obj_array_t *o = VL_OBJ_TO_PTR<vl_obj_array_t>(o_in);
    if (code_of(o) == BYTEARRAY_TYPECODE) {
        // the bytes printed as a bytes value, through a record on the stack
        vl_obj_str_t tmp = {{&vl_type_bytes}, 0, o->len, static_cast<const byte *>(o->items)};
        vl_print_str(print, "bytearray(");
        vl_obj_print_helper(print, VL_OBJ_FROM_PTR(&tmp), PRINT_REPR);
        vl_print_str(print, ")");
        return;
    }
    // An empty array prints without brackets, as array('h'); with elements the form is array('h',
    // [1, 2]).
    vl_printf(print, "array('%c'", code_of(o));
    if (o->len > 0) {
        vl_print_str(print, ", [");
        for (size_t i = 0; i < o->len; i++) {
            if (i > 0) {
                vl_print_str(print, ", ");
            }
            vl_obj_print_helper(print, vl_binary_get_val_array(code_of(o), o->items, i), PRINT_REPR);
        }
        vl_print_str(print, "]");
    }
    vl_print_str(print, ")");
}

vl_obj_t array_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    vl_obj_array_t *o = VL_OBJ_TO_PTR<vl_obj_array_t>(o_in);
    byte *items;
    size_t len;
    // Going through array_view makes len() and truth of a view follow its source: a view whose
    // start lies past the end of a shrunken source has length 0 and is false.
    array_view(o, &items, &len);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len != 0);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_int_from_uint(vl_uint_t(len));
        default:
            return OBJ_NULL_HANDLE;
    }
}

// Iterator state. The step function sits in the record because vl_type_polymorph_iter is a shared
// type. No pointer or length is cached, just the object and the next index.
struct array_it_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_t array;
    size_t cur;
};
static_assert(sizeof(array_it_t) <= sizeof(vl_obj_iter_buf_t), "built in the caller's buffer");

vl_obj_t array_it_iternext(vl_obj_t self_in) {
    array_it_t *it = VL_OBJ_TO_PTR<array_it_t>(self_in);
    vl_obj_array_t *o = VL_OBJ_TO_PTR<vl_obj_array_t>(it->array);
    byte *items;
    size_t len;
    // Pointer and length are read again at each step, so resizing during a loop is allowed for:
    // elements appended meanwhile are visited, and a shrink ends the loop early. A loop that
    // appends one element per step therefore does not reach an end by itself.
    array_view(o, &items, &len);
    if (it->cur >= len) {
        return OBJ_NULL_HANDLE;
    }
    return vl_binary_get_val_array(code_of(o), items, it->cur++);
}

vl_obj_t array_getiter(vl_obj_t o_in, vl_obj_iter_buf_t *iter_buf) {
    // With a caller's buffer nothing is allocated, and the iterator lives only as long as that
    // buffer. The buffer is raw memory, so the type is set explicitly below in both cases.
    array_it_t *it = iter_buf != nullptr ? reinterpret_cast<array_it_t *>(iter_buf)
                                         : vl_obj_malloc<array_it_t>(&vl_type_polymorph_iter);
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = array_it_iternext;
    it->array = o_in;
    it->cur = 0;
    return VL_OBJ_FROM_PTR(it);
}

// Returns 0 with `info` filled, or 1 with `info` untouched when write access is asked of a
// read-only view. The length is in bytes, not elements. The pointer holds until the next resize,
// so a caller that grows an array must ask again.
int array_get_buffer(vl_obj_t o_in, vl_buffer_info_t *info, unsigned flags) {
    vl_obj_array_t *o = VL_OBJ_TO_PTR<vl_obj_array_t>(o_in);
    if (is_memview(o) && (flags & VL_BUFFER_WRITE) && (o->typecode & VL_ARRAY_TYPECODE_FLAG_RW) == 0) {
        return 1;
    }
    byte *items;
    size_t len;
    array_view(o, &items, &len);
    info->buf = items;
    info->len = len * itemsize_of(o);
    info->typecode = code_of(o);
    return 0;
}

// ---------------------------------------------------------------------------
// Binary operators

// Codes as compared: byte arrays and unsigned codes match their signed
// counterparts.
char comparable_code(int c) {
    if (c == BYTEARRAY_TYPECODE) {
        return 'b';
    }
    // For example 'H' becomes 'h', so arrays of the two codes pass the code test for equality.
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
}

bool unsigned_code(int c) {
    return c == BYTEARRAY_TYPECODE || (c >= 'A' && c <= 'Z');
}

vl_obj_t array_extend_from(vl_obj_array_t *o, vl_obj_t arg);

// Returning OBJ_NULL_HANDLE means the operation is not supported for these operands. The left side
// is cast without a check, so it must already be an array, byte array or view record; views are
// turned away from the operators that build or resize.
vl_obj_t array_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_array_t *lhs = VL_OBJ_TO_PTR<vl_obj_array_t>(lhs_in);
    switch (op) {
        case VL_BINARY_OP_ADD: {
            if (is_memview(lhs)) {
                return OBJ_NULL_HANDLE;
            }
            vl_buffer_info_t rinfo;
            if (!vl_get_buffer(rhs_in, &rinfo, VL_BUFFER_READ)) {
                return OBJ_NULL_HANDLE;
            }
            size_t sz = itemsize_of(lhs);
            // Counted in whole elements of the left side's width. The right side's bytes are
            // copied as they stand, without converting element values.
            size_t rn = rinfo.len / sz;
            vl_obj_array_t *res = array_new(code_of(lhs), lhs->len + rn);
            copy_bytes(res->items, lhs->items, lhs->len * sz);
            copy_bytes(static_cast<byte *>(res->items) + lhs->len * sz, rinfo.buf, rn * sz);
            return VL_OBJ_FROM_PTR(res);
        }
        case VL_BINARY_OP_INPLACE_ADD:
            if (is_memview(lhs)) {
                return OBJ_NULL_HANDLE;
            }
            array_extend_from(lhs, rhs_in);
            // The same object is returned, so other references to it see the extension.
            return lhs_in;
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_REVERSE_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY: {
            vl_int_t n;
            if (is_memview(lhs) || !vl_obj_get_int_maybe(rhs_in, &n)) {
                return OBJ_NULL_HANDLE;
            }
            // A negative count acts as 0 and gives an empty result; this has to come before the
            // conversion to size_t.
            if (n < 0) {
                n = 0;
            }
            size_t sz = itemsize_of(lhs);
            size_t len = lhs->len;
            size_t new_len = vl_seq_multiply_len(len, size_t(n));
            if (op != VL_BINARY_OP_INPLACE_MULTIPLY) {
                vl_obj_array_t *res = array_new(code_of(lhs), new_len);
                if (new_len != 0) {
                    vl_seq_multiply(lhs->items, sz, len, size_t(n), res->items);
                }
                return VL_OBJ_FROM_PTR(res);
            }
            // The storage is kept where the count fits: the old elements join the spare slots, and
            // set_free decides whether the block is given back.
            if (new_len == 0) {
                lhs->len = 0;
                set_free(lhs, len + lhs->free);
                return lhs_in;
            }
            if (new_len > len) {
                // Has to run before len changes, because for wrapped memory it copies len
                // elements. For [1, 2] times 3 the block becomes 6 elements and the pair is copied
                // to positions 2 and 4. The block is sized exactly, so free is 0 afterwards. A
                // count of 1 skips this whole step.
                set_storage(lhs, new_len);
                byte *items = static_cast<byte *>(lhs->items);
                for (size_t i = 1; i < size_t(n); i++) {
                    memcpy(items + i * len * sz, items, len * sz);
                }
                lhs->len = new_len;
                lhs->free = 0;
            }
            return lhs_in;
        }
        case VL_BINARY_OP_CONTAINS: {
            // Numbers are refused with an error before the buffer test, which would otherwise
            // answer false for them.
            if (vl_obj_is_small_int(rhs_in) || vl_obj_is_type(rhs_in, &vl_type_int) || vl_obj_is_float(rhs_in)) {
                vl_raise_NotImplementedError(VL_ERROR_TEXT("'in' of arrays takes a byte string"));
            }
            vl_buffer_info_t rinfo;
            // The search works on bytes, so a left side with any other element code answers false.
            if (code_of(lhs) != BYTEARRAY_TYPECODE || !vl_get_buffer(rhs_in, &rinfo, VL_BUFFER_READ)) {
                return vl_const_false;
            }
            byte *items;
            size_t len;
            array_view(lhs, &items, &len);
            const byte *needle = static_cast<const byte *>(rinfo.buf);
            // Writing the bound as a sum avoids an unsigned underflow when the needle is longer
            // than the data: the loop then does not run. An empty needle matches at i 0, but needs
            // no memcmp on a possibly null pointer.
            for (size_t i = 0; i + rinfo.len <= len; i++) {
                if (rinfo.len == 0 || memcmp(items + i, needle, rinfo.len) == 0) {
                    return vl_const_true;
                }
            }
            return vl_const_false;
        }
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_MORE_EQUAL: {
            vl_buffer_info_t linfo, rinfo;
            if (!vl_get_buffer(rhs_in, &rinfo, VL_BUFFER_READ)) {
                return OBJ_NULL_HANDLE;
            }
            // Called directly and without checking the result, since a read request is not
            // refused.
            array_get_buffer(lhs_in, &linfo, VL_BUFFER_READ);
            char lc = comparable_code(linfo.typecode);
            char rc = comparable_code(rinfo.typecode);
            // Floating codes are refused because equal values need not have equal bytes: 0.0 and
            // -0.0 are equal but differ in the sign bit. Ordering also needs both sides unsigned,
            // as byte order would place -1, stored as 0xFF, above 1. So 'b' against 'B' may be
            // tested for equality but not for less.
            if (lc != rc || lc == 'f' || lc == 'd' || lc == 'e' ||
                (op != VL_BINARY_OP_EQUAL && !(unsigned_code(linfo.typecode) && unsigned_code(rinfo.typecode)))) {
                vl_raise_NotImplementedError(VL_ERROR_TEXT("comparison of these element types is not supported"));
            }
            return vl_obj_new_bool(vl_seq_cmp_bytes(op, static_cast<const byte *>(linfo.buf), linfo.len,
                                                    static_cast<const byte *>(rinfo.buf), rinfo.len));
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

// ---------------------------------------------------------------------------
// append and extend

vl_obj_t array_extend_from(vl_obj_array_t *o, vl_obj_t arg) {
    vl_buffer_info_t info;
    if (vl_get_buffer(arg, &info, VL_BUFFER_READ)) {
        size_t sz = itemsize_of(o);
        size_t n = info.len / sz;
        // Grows only when the spare slots do not suffice; otherwise the storage stays put and the
        // pointer in `info` is still good.
        if (n > o->free) {
            reserve(o, n);
            // the argument may be this array or a view of it: read its
            // buffer again now that the storage may have moved
            vl_get_buffer(arg, &info, VL_BUFFER_READ);
            n = vl_min(n, info.len / sz);
        }
        // Must precede the change of len, which marks the end of the old contents. In a.extend(a)
        // the source is the old elements and the target the slots after them, so the ranges do not
        // overlap.
        copy_bytes(static_cast<byte *>(o->items) + o->len * sz, info.buf, n * sz);
        o->len += n;
        o->free -= n;
        return vl_const_none;
    }
    // Without a buffer the argument is iterated and each item converted. Items appended before an
    // error stay in the array.
    vl_obj_t iterable = vl_getiter(arg, nullptr);
    vl_obj_t item;
    while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
        array_append_value(o, item);
    }
    return vl_const_none;
}

// ---------------------------------------------------------------------------
// Subscription

VL_NORETURN void raise_incompatible() {
    vl_raise_ValueError(VL_ERROR_TEXT("lhs and rhs should be compatible"));
}

// Replaces the elements from slice.start to slice.stop. An array or byte array grows or shrinks to
// fit the source; a view requires equal lengths.
vl_obj_t array_slice_store(vl_obj_array_t *o, const vl_bound_slice_t &slice, vl_obj_t value) {
    size_t sz = itemsize_of(o);
    const byte *src;
    size_t src_len;
    // An instance of a derived class is replaced by its native part, so it is accepted like the
    // plain type.
    value = vl_obj_native_part(value);
    if (is_array_like(value)) {
        vl_obj_array_t *v = VL_OBJ_TO_PTR<vl_obj_array_t>(value);
        // Only the widths are compared, not the codes: an 'h' source fits an 'H' target and its
        // bytes are copied unchanged.
        if (itemsize_of(v) != sz) {
            raise_incompatible();
        }
        byte *vitems;
        array_view(v, &vitems, &src_len);
        src = vitems;
    } else if (sz == 1 && vl_obj_is_type(value, &vl_type_bytes)) {
        src = reinterpret_cast<const byte *>(vl_obj_str_get_data(value, &src_len));
    } else {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("array/bytes required on right side"));
    }

    byte *items;
    size_t len;
    array_view(o, &items, &len);
    size_t start = size_t(slice.start);
    size_t stop = size_t(slice.stop);
    if (is_memview(o)) {
        if ((o->typecode & VL_ARRAY_TYPECODE_FLAG_RW) == 0) {
            return OBJ_NULL_HANDLE;
        }
        // A view cannot change length, since the storage belongs to another object. The copy goes
        // through copy_bytes, so source and target may overlap.
        if (src_len != stop - start) {
            raise_incompatible();
        }
        copy_bytes(items + start * sz, src, src_len * sz);
        return vl_const_none;
    }

    // A source inside our own storage (the array itself or a view of it)
    // is copied first: growing may move the storage and the tail move
    // overwrites it.
    size_t src_bytes = src_len * sz;
    const byte *own_end = items + (o->len + o->free) * sz;
    // An overlap test of two byte ranges, with the spare slots counted as own storage. An empty
    // source is left out, as there is nothing to save.
    if (src_bytes != 0 && src < own_end && src + src_bytes > items) {
        byte *tmp = static_cast<byte *>(m_malloc_without_collect(src_bytes));
        memcpy(tmp, src, src_bytes);
        src = tmp;
    }
    size_t old_n = stop - start;
    // With len 5, a[1:2] given three elements has grow 2: the tail of three moves from 2 to 4, the
    // source fills 1 to 3, and len becomes 7. The tail has to move before the source is written,
    // or its first elements would be lost.
    if (src_len > old_n) {
        size_t grow = src_len - old_n;
        reserve(o, grow);
        // reserve may have moved the block, so the pointer from array_view is out of date.
        items = static_cast<byte *>(o->items);
        copy_bytes(items + (stop + grow) * sz, items + stop * sz, (len - stop) * sz);
        copy_bytes(items + start * sz, src, src_bytes);
        o->len += grow;
        o->free -= grow;
    } else {
        // With len 5, a[1:4] given one element has shrink 2: the source goes to 1, the tail
        // element moves from 4 to 2, len becomes 3 and the slots at 3 and 4 are cleared. Here the
        // source is written first, as it fits inside the replaced range.
        size_t shrink = old_n - src_len;
        copy_bytes(items + start * sz, src, src_bytes);
        copy_bytes(items + (start + src_len) * sz, items + stop * sz, (len - stop) * sz);
        o->len -= shrink;
        if (shrink != 0) {
            memset(items + o->len * sz, 0, shrink * sz);
        }
        // Last, because it may reallocate the block according to the new len; `items` must not be
        // used after it.
        set_free(o, o->free + shrink);
    }
    return vl_const_none;
}

vl_obj_t array_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_array_t *o = array_self(self_in);
    if (value == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;   // deletion is not supported
    }
    byte *items;
    size_t len;
    array_view(o, &items, &len);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_bound_slice_t slice;
        if (!vl_seq_get_fast_slice_indexes(len, index, &slice)) {
            if (value != OBJ_SENTINEL_HANDLE || is_memview(o)) {
                // a view is one contiguous window; stepped stores are not kept
                vl_raise_NotImplementedError(VL_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
            }
            // a stepped load copies the selected elements
            size_t n = vl_seq_slice_count(&slice);
            size_t sz = itemsize_of(o);
            vl_obj_array_t *res = array_new(code_of(o), n);
            byte *dst = static_cast<byte *>(res->items);
            for (size_t k = 0; k < n; k++) {
                copy_bytes(dst + k * sz, items + size_t(slice.start + int64_t(k) * slice.step) * sz, sz);
            }
            return VL_OBJ_FROM_PTR(res);
        }
        if (value != OBJ_SENTINEL_HANDLE) {
            return array_slice_store(o, slice, value);
        }
        size_t n = size_t(slice.stop - slice.start);
        if (is_memview(o)) {
            vl_obj_memoryview_t *m = reinterpret_cast<vl_obj_memoryview_t *>(o);
            size_t offset = size_t(o->free) + size_t(slice.start);
            if (offset > VL_ARRAY_FREE_MAX) {
                vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("memoryview offset too large"));
            }
            return VL_OBJ_FROM_PTR(memview_new(byte(o->typecode), offset, n, o->items, m->source));
        }
        size_t sz = itemsize_of(o);
        vl_obj_array_t *res = array_new(code_of(o), n);
        copy_bytes(res->items, items + size_t(slice.start) * sz, n * sz);
        return VL_OBJ_FROM_PTR(res);
    }
    size_t i = vl_get_index(o->base.type, len, index, false);
    if (value == OBJ_SENTINEL_HANDLE) {
        return vl_binary_get_val_array(code_of(o), items, i);
    }
    if (is_memview(o) && (o->typecode & VL_ARRAY_TYPECODE_FLAG_RW) == 0) {
        return OBJ_NULL_HANDLE;   // a read-only view
    }
    vl_binary_set_val_array(code_of(o), items, i, value);
    return vl_const_none;
}

// ---------------------------------------------------------------------------
// memoryview methods

vl_obj_t memoryview_cast(vl_obj_t self_in, vl_obj_t typecode_in) {
    vl_obj_array_t *self = array_self(self_in);
    // array_self also accepts arrays and byte arrays, so the view has to be confirmed before the
    // record is read as a memoryview.
    if (!is_memview(self)) {
        vl_raise_type(&vl_type_TypeError);
    }
    vl_obj_memoryview_t *m = reinterpret_cast<vl_obj_memoryview_t *>(self);
    char code = typecode_arg(typecode_in);
    size_t old_sz = itemsize_of(&m->a);
    size_t new_sz = vl_binary_get_size('@', code, nullptr);
    byte *items;
    size_t len;
    array_view(&m->a, &items, &len);
    // The currently visible bytes are what gets divided again. Eight 'B' elements at offset 4 cast
    // to 'H' become four elements at offset 2; at offset 3 the cast raises, since `free` can hold
    // only whole elements.
    size_t total = len * old_sz;
    if (total % new_sz != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // the start must fall on a whole element of the new size
    size_t offset_bytes = size_t(m->a.free) * old_sz;
    if (offset_bytes % new_sz != 0) {
        vl_raise_TypeError(VL_ERROR_TEXT("memoryview: offset is not a multiple of itemsize"));
    }
    // The element code is replaced but the write permission is carried over, so a cast cannot make
    // a read-only view writable.
    byte typecode = byte(code) | byte(m->a.typecode & VL_ARRAY_TYPECODE_FLAG_RW);
    return VL_OBJ_FROM_PTR(memview_new(typecode, offset_bytes / new_sz, total / new_sz, m->a.items, m->source));
}
VL_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

vl_obj_t memoryview_hex(size_t n_args, const vl_obj_t *args) {
    vl_buffer_info_t info;
    array_get_buffer(array_value(args[0]), &info, VL_BUFFER_READ);
    char sep = '\0';
    if (n_args > 1) {
        size_t l;
        const char *s = vl_obj_str_get_data(args[1], &l);
        // Only the first byte of the separator string is used; an empty string means no separator.
        sep = l > 0 ? s[0] : '\0';
    }
    vstr_t vstr;
    // Room for two digits and one separator per byte, which is the most the loop adds.
    vstr_init(&vstr, info.len * 3 + 1);
    const byte *p = static_cast<const byte *>(info.buf);
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < info.len; i++) {
        if (i > 0 && sep != '\0') {
            // Added before each byte but the first, so the bytes 1 and 171 with ':' give 01:ab,
            // with none at the end.
            vstr_add_byte(&vstr, byte(sep));
        }
        vstr_add_byte(&vstr, byte(digits[p[i] >> 4]));
        vstr_add_byte(&vstr, byte(digits[p[i] & 15]));
    }
    return vl_obj_new_str_from_vstr(&vstr);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

constinit const vl_rom_map_elem_t memoryview_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_cast), VL_ROM_PTR(&memoryview_cast_obj)},
    {VL_ROM_QSTR(VL_QSTR_hex), VL_ROM_PTR(&memoryview_hex_obj)},
};
VL_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_table);

}  // namespace

// ---------------------------------------------------------------------------
// Interface

vl_obj_t vl_obj_array_append(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_array_t *o = array_self(self_in);
    // Appending to a view would take its start offset in `free` for spare room, so it is refused
    // here, before array_append_value.
    if (is_memview(o)) {
        vl_raise_type(&vl_type_TypeError);
    }
    array_append_value(o, arg);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(array_append_obj, vl_obj_array_append);

vl_obj_t vl_obj_array_extend(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_array_t *o = array_self(self_in);
    // The same barrier as for append: array_extend_from assumes that `free` counts spare slots.
    if (is_memview(o)) {
        vl_raise_type(&vl_type_TypeError);
    }
    return array_extend_from(o, arg);
}
VL_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, vl_obj_array_extend);

// Copies n bytes into new storage, or clears it when `items` is null, so the result does not
// depend on the caller's memory afterwards.
vl_obj_t vl_obj_new_bytearray(size_t n, const void *items) {
    vl_obj_array_t *o = array_new(BYTEARRAY_TYPECODE, n);
    if (items != nullptr) {
        copy_bytes(o->items, items, n);
    } else if (n != 0) {
        memset(o->items, 0, n);
    }
    return VL_OBJ_FROM_PTR(o);
}

// Wraps the caller's memory without copying. Writes in place reach that memory, which must stay
// valid while it is in use; growth past the spare slots, 0 at the start, makes set_storage move
// the contents to the heap, and the link ends.
vl_obj_t vl_obj_new_bytearray_by_ref(size_t n, void *items) {
    vl_obj_array_t *o = vl_obj_malloc<vl_obj_array_t>(&vl_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE | VL_ARRAY_TYPECODE_FLAG_BY_REF;
    o->free = 0;
    o->len = n;
    o->items = items;
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_new_memoryview(byte typecode, size_t n, void *items) {
    // The RW flag is always added, so the view is writable. It has no source object: `items` is
    // used as given and has to outlast the view, and n counts elements of `typecode`, not bytes.
    return VL_OBJ_FROM_PTR(memview_new(typecode | VL_ARRAY_TYPECODE_FLAG_RW, 0, n, items, OBJ_NULL_HANDLE));
}

// The three types share their slot functions, which branch on is_memview or the element code. A
// change to one of those functions therefore has to hold for each type that lists it.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_array, VL_QSTR_array, 0,
    make_new, array_make_new,
    print, array_print,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    getiter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, &vl_obj_array_locals_dict);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bytearray, VL_QSTR_bytearray, TYPE_FLAG_EQ_ANY_TYPE | TYPE_FLAG_STACK_SLICE_OK,
    make_new, bytearray_make_new,
    print, array_print,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    subscr, array_subscr,
    getiter, array_getiter,
    buffer, array_get_buffer,
    locals_dict, &vl_obj_bytearray_locals_dict);

// No print slot is listed: array_print reads items from the record, and that pointer is null in a
// view that has a source.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_memoryview, VL_QSTR_memoryview, TYPE_FLAG_EQ_ANY_TYPE | TYPE_FLAG_STACK_SLICE_OK,
    make_new, memoryview_make_new,
    getiter, array_getiter,
    unary_op, array_unary_op,
    binary_op, array_binary_op,
    locals_dict, &memoryview_locals_dict,
    subscr, array_subscr,
    buffer, array_get_buffer);

// The array module: the type only.
#include "py/objmodule.h"

constinit const vl_rom_map_elem_t array_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_array)},
    {VL_ROM_QSTR(VL_QSTR_array), VL_ROM_PTR(&vl_type_array)},
};
VL_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);
VL_DEFINE_CONST_MODULE(array_module, array_module_globals);
VL_REGISTER_EXTENSIBLE_MODULE(VL_QSTR_array, array_module);
