// slice objects and the sequence helpers shared by list, tuple, range, str
// and bytes: resolution of a slice against a length, slice copying,
// lexicographic comparison, search, counting and repetition.
#include "py/objslice.h"

#include "py/runtime.h"
#include "py/objfun.h"
#include "py/argcheck.h"
#include "py/runtime_ops.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------
// slice

static void slice_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    // Each of the three handles is printed as its repr, and an omitted part is stored as None, so
    // the slice behind `x[2:]` prints as slice(2, None, None).
    vl_obj_slice_t *o = VL_OBJ_TO_PTR<vl_obj_slice_t>(o_in);
    vl_print_str(print, "slice(");
    vl_obj_print_helper(print, o->start, PRINT_REPR);
    vl_print_str(print, ", ");
    vl_obj_print_helper(print, o->stop, PRINT_REPR);
    vl_print_str(print, ", ");
    vl_obj_print_helper(print, o->step, PRINT_REPR);
    vl_print_str(print, ")");
}

// Answers no unary operator: a slice is unhashable and always true.
static vl_obj_t slice_unary_op(vl_unary_op_t op, vl_obj_t o_in) {
    return OBJ_NULL_HANDLE;
}

static vl_obj_t slice_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // The type record is compared by address, so a class derived from slice is refused here,
    // before the arguments are counted.
    if (type != &vl_type_slice) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("Cannot subclass slice"));
    }
    vl_arg_check_num(n_args, n_kw, 1, 3, false);
    // A single argument is the stop, not the start: slice(5) becomes (None, 5, None), while
    // slice(1, 5) becomes (1, 5, None).
    if (n_args == 1) {
        return vl_obj_new_slice(vl_const_none, args[0], vl_const_none);
    }
    return vl_obj_new_slice(args[0], args[1], n_args == 3 ? args[2] : vl_const_none);
}

// The Python method slice.indices(length). It resolves through vl_obj_slice_indices, so it raises
// the same errors for a zero step or a bound that is not an integer, and returns the three numbers
// as a tuple. For length 5, slice(None, None, -1) gives (4, -1, -1).
static vl_obj_t slice_indices(vl_obj_t self_in, vl_obj_t length_in) {
    vl_int_t length = vl_obj_get_int(length_in);
    if (length < 0) {
        // a negative length has no valid bounds; clamping into 0..length
        // would hand back start > stop for a positive step
        vl_raise_ValueError(VL_ERROR_TEXT("length should not be negative"));
    }
    vl_bound_slice_t bound;
    vl_obj_slice_indices(self_in, length, &bound);
    vl_obj_t items[3] = {vl_obj_new_int(bound.start), vl_obj_new_int(bound.stop), vl_obj_new_int(bound.step)};
    return vl_obj_new_tuple(3, items);
}
static VL_DEFINE_CONST_FUN_OBJ_2(slice_indices_obj, slice_indices);

// A load arrives with dest[0] null. Leaving dest untouched reports that the attribute was not
// handled, which is also what happens for a name outside the four below.
static void slice_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        // stores and deletions are not supported
        return;
    }
    vl_obj_slice_t *self = VL_OBJ_TO_PTR<vl_obj_slice_t>(self_in);
    if (attr == VL_QSTR_start) {
        dest[0] = self->start;
    } else if (attr == VL_QSTR_stop) {
        dest[0] = self->stop;
    } else if (attr == VL_QSTR_step) {
        dest[0] = self->step;
    } else if (attr == VL_QSTR_indices) {
        // A method is handed back as a pair, the function in dest[0] and its receiver in dest[1].
        // The data attributes above fill dest[0] alone.
        dest[0] = VL_OBJ_FROM_PTR(&slice_indices_obj);
        dest[1] = self_in;
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_slice, VL_QSTR_slice, 0,
    make_new, slice_make_new, print, slice_print, unary_op, slice_unary_op, attr, slice_attr);

// Stores the handles as given. Nothing is checked here: a zero step or a bound of the wrong type
// is reported only when the slice is resolved against a length.
vl_obj_t vl_obj_new_slice(vl_obj_t start, vl_obj_t stop, vl_obj_t step) {
    vl_obj_slice_t *o = vl_obj_malloc<vl_obj_slice_t>(&vl_type_slice);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return VL_OBJ_FROM_PTR(o);
}

void vl_obj_slice_get(vl_obj_t self_in, vl_obj_t *start, vl_obj_t *stop, vl_obj_t *step) {
    vl_obj_slice_t *self = VL_OBJ_TO_PTR<vl_obj_slice_t>(self_in);
    *start = self->start;
    *stop = self->stop;
    *step = self->step;
}

// A slice bound as a machine word. An int too large for a word is clamped to
// the word's range by its sign: every bound beyond a length clamps the same
// way, so `x[:10**20]` is the whole sequence rather than an error.
static int64_t slice_bound(vl_obj_t v) {
    // Small ints are by far the cheapest case and need no range test. Boxed ints come next, and
    // only one that does not fit a word reaches the clamp by sign.
    if (vl_obj_is_small_int(v)) {
        return VL_OBJ_SMALL_INT_VALUE(v);
    }
    vl_int_t i;
    if (vl_obj_is_type(v, &vl_type_int)) {
        if (vl_obj_int_fits_word(v, &i)) {
            return i;
        }
        return vl_obj_int_as_float(v) < 0 ? INT32_MIN : INT32_MAX;
    }
    return vl_obj_get_int(v);   // other types: converted, or the conversion error
}

static int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Resolves omitted parts, negative bounds and out-of-range bounds in 64 bits, so adding the length
// to a clamped bound cannot overflow. For length 5, slice(-2, None) gives start -2 + 5 = 3, stop
// 5, step 1.
void vl_obj_slice_indices_wide(vl_obj_t self_in, int64_t length, vl_bound_slice_wide_t *result) {
    vl_obj_slice_t *self = VL_OBJ_TO_PTR<vl_obj_slice_t>(self_in);
    int64_t step = 1;
    if (self->step != vl_const_none) {
        step = slice_bound(self->step);
        if (step == 0) {
            vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%q step cannot be zero"), qstr(VL_QSTR_slice));
        }
    }
    // The limits depend on the direction. Walking up, both bounds may equal length, one past the
    // last item. Walking down, they may be -1, one before the first item. For length 5 the range
    // is 0..5 upwards and -1..4 downwards.
    int64_t lo = step > 0 ? 0 : -1;
    int64_t hi = step > 0 ? length : length - 1;
    int64_t start, stop;
    if (self->start == vl_const_none) {
        start = step > 0 ? 0 : length - 1;
    } else {
        start = slice_bound(self->start);
        // A negative bound counts from the end, and this is done once, before the clamp. With
        // length 5, -2 becomes 3, while -9 becomes -4 and is then clamped to 0 going up or -1
        // going down.
        if (start < 0) {
            start += length;
        }
        start = clamp64(start, lo, hi);
    }
    if (self->stop == vl_const_none) {
        // The -1 for a downward walk must be set directly. Had it gone through the code below it
        // would be taken as a count from the end and become length - 1, which would lose the items
        // down to index 0.
        stop = step > 0 ? length : -1;
    } else {
        stop = slice_bound(self->stop);
        if (stop < 0) {
            stop += length;
        }
        stop = clamp64(stop, lo, hi);
    }
    result->start = start;
    result->stop = stop;
    result->step = step;
}

void vl_obj_slice_indices(vl_obj_t self_in, vl_int_t length, vl_bound_slice_t *result) {
    vl_bound_slice_wide_t wide;
    vl_obj_slice_indices_wide(self_in, length, &wide);
    // all three lie within -1..length or are a machine-word step
    result->start = vl_int_t(wide.start);
    result->stop = vl_int_t(wide.stop);
    result->step = vl_int_t(wide.step);
}

// ---------------------------------------------------------------------------
// Sequence helpers

bool vl_seq_get_fast_slice_indexes(size_t len, vl_obj_t slice, vl_bound_slice_t *indexes) {
    // The length is converted to the signed word type first, so it has to fit one.
    vl_obj_slice_indices(slice, vl_int_t(len), indexes);
    if (indexes->step < 0) {
        // stop now points past the last selected item, walking downwards
        indexes->stop += 1;
        // Nothing is selected, and stop is set just above start so that vl_seq_slice_count and
        // vl_seq_extract_slice both see an empty walk. For length 5, [1:3:-1] resolves to 1 and 3,
        // stop becomes 4, then 2, and the count is 0.
        if (indexes->start < indexes->stop) {
            indexes->stop = indexes->start + 1;
        }
    } else if (indexes->start > indexes->stop) {
        // Makes stop - start zero rather than negative, since callers use that difference as a
        // length when copying a contiguous run.
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

size_t vl_seq_slice_count(const vl_bound_slice_t *indexes) {
    int64_t start = indexes->start, stop = indexes->stop, step = indexes->step;
    if (step > 0) {
        // Rounds up, as a partial last stride still selects an item: 0..5 by 2 gives (5 - 0 + 1) /
        // 2 = 3, for items 0, 2 and 4. The downward case below counts both ends: 4 down to 0 by -2
        // gives 4 / 2 + 1 = 3.
        return start < stop ? size_t((stop - start + step - 1) / step) : 0;
    }
    // stop is the inclusive lower end
    return start >= stop ? size_t((start - stop) / -step + 1) : 0;
}

vl_obj_t vl_seq_extract_slice(const vl_obj_t *items, const vl_bound_slice_t *indexes) {
    vl_int_t start = indexes->start;
    vl_int_t stop = indexes->stop;
    vl_int_t step = indexes->step;
    // The list starts empty and grows by appending, so an empty selection returns a new empty
    // list. The items are handles, and the objects behind them are shared with the source.
    vl_obj_t res = vl_obj_new_list(0, nullptr);
    // 64-bit position: start + step may pass the word's range for huge steps
    if (step > 0) {
        for (int64_t i = start; i < stop; i += step) {
            vl_obj_list_append(res, items[i]);
        }
    } else {
        for (int64_t i = start; i >= stop; i += step) {
            vl_obj_list_append(res, items[i]);
        }
    }
    return res;
}

bool vl_seq_cmp_objs_at(vl_binary_op_t op, vl_obj_t *const *items1, const size_t *len1, vl_obj_t *const *items2,
                        const size_t *len2) {
    // sequences that contain themselves recurse through the item tests
    vl_cstack_check();
    // Unequal lengths settle equality before any item is compared, so no item's own comparison
    // code runs in that case.
    if (op == VL_BINARY_OP_EQUAL && *len1 != *len2) {
        return false;
    }
    // a < b is answered as b > a, and a <= b as b >= a, so the rest handles only EQUAL, MORE and
    // MORE_EQUAL. Items, lengths and operator must be swapped together.
    if (op == VL_BINARY_OP_LESS || op == VL_BINARY_OP_LESS_EQUAL) {
        vl_obj_t *const *t = items1;
        items1 = items2;
        items2 = t;
        const size_t *l = len1;
        len1 = len2;
        len2 = l;
        op = op == VL_BINARY_OP_LESS ? VL_BINARY_OP_MORE : VL_BINARY_OP_MORE_EQUAL;
    }
    // bounds and items are re-read after every test, which may have run
    // code that changed a list
    for (size_t i = 0; i < *len1 && i < *len2; i++) {
        vl_obj_t a = (*items1)[i];
        vl_obj_t b = (*items2)[i];
        if (vl_obj_equal(a, b)) {
            continue;
        }
        if (op == VL_BINARY_OP_EQUAL) {
            return false;
        }
        // The first differing pair decides an ordering. For [1, 2] < [1, 3] the operands were
        // swapped, so the pair at index 1 is tested as 3 > 2 and the answer is True.
        return vl_binary_op(op, a, b) == vl_const_true;
    }
    if (*len1 != *len2) {
        return *len1 > *len2;
    }
    // All items matched and the lengths agree, so the sequences are equal: true for EQUAL and
    // MORE_EQUAL, false for the strict MORE.
    return op != VL_BINARY_OP_MORE;
}

// Wraps fixed arrays for vl_seq_cmp_objs_at by passing the addresses of local copies. The casts
// only drop const to fit the pointer types; the comparison reads the items and does not write
// them.
bool vl_seq_cmp_objs(vl_binary_op_t op, const vl_obj_t *items1, size_t len1, const vl_obj_t *items2, size_t len2) {
    vl_obj_t *i1 = const_cast<vl_obj_t *>(items1);
    vl_obj_t *i2 = const_cast<vl_obj_t *>(items2);
    return vl_seq_cmp_objs_at(op, &i1, &len1, &i2, &len2);
}

bool vl_seq_cmp_bytes(vl_binary_op_t op, const byte *data1, size_t len1, const byte *data2, size_t len2) {
    if (op == VL_BINARY_OP_EQUAL) {
        return len1 == len2 && memcmp(data1, data2, len1) == 0;
    }
    if (op == VL_BINARY_OP_LESS || op == VL_BINARY_OP_LESS_EQUAL) {
        const byte *t = data1;
        data1 = data2;
        data2 = t;
        size_t l = len1;
        len1 = len2;
        len2 = l;
        op = op == VL_BINARY_OP_LESS ? VL_BINARY_OP_MORE : VL_BINARY_OP_MORE_EQUAL;
    }
    // Only the common prefix is compared, as unsigned bytes. If it matches, the longer operand is
    // the greater, so b'ab' < b'abc' is swapped to b'abc' > b'ab' and is true by length, 3 > 2.
    size_t len = len1 < len2 ? len1 : len2;
    int res = len == 0 ? 0 : memcmp(data1, data2, len);
    if (res != 0) {
        return res > 0;
    }
    if (len1 != len2) {
        return len1 > len2;
    }
    return op != VL_BINARY_OP_MORE;
}

vl_obj_t vl_seq_index_obj(const vl_obj_t *items, size_t len, size_t n_args, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(args[0]);
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = vl_get_index(type, len, args[2], true);
        if (n_args >= 4) {
            stop = vl_get_index(type, len, args[3], true);
        }
    }
    // When start is not below stop the loop does not run and the search ends in the ValueError
    // below, just as for a value that is absent.
    for (size_t i = start; i < stop; i++) {
        if (vl_obj_equal(items[i], args[1])) {
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(i));
        }
    }
    vl_raise_ValueError(VL_ERROR_TEXT("object not in sequence"));
}

vl_obj_t vl_seq_count_obj(const vl_obj_t *items, size_t len, vl_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (vl_obj_equal(items[i], value)) {
            n++;
        }
    }
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(n));
}

size_t vl_seq_multiply_len(size_t item_count, size_t times) {
    // The product is formed in 64 bits so that the limit test sees its true value. 65536 items
    // repeated 65536 times is 4294967296, which would wrap to 0 in 32 bits and pass as a tiny
    // length.
    int64_t n = int64_t(item_count) * int64_t(times);
    if (n > INT32_MAX) {
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("small int overflow"));
    }
    return size_t(n);
}

// dest must have room for item_size * len * times bytes and must not overlap items, because memcpy
// is used. Callers get the length from vl_seq_multiply_len first, which rejects an oversized
// result.
void vl_seq_multiply(const void *items, size_t item_size, size_t len, size_t times, void *dest) {
    size_t run = item_size * len;
    if (run == 0) {
        return;   // `[] * (2**30 - 1)` must not spin through empty copies
    }
    byte *d = static_cast<byte *>(dest);
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, run);
        d += run;
    }
}
