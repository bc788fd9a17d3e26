// list: a growable array of handles owned by the list record. Appends
// double the array, pops halve it once it is less than half used (never
// below 4 slots), and every slot past len holds the null handle.
#include "py/objlist.h"

#include "py/argcheck.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stackctrl.h"

// The class machinery's: the native part of an instance of a class that
// derives from a built-in type.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type);

// The list record behind o: o itself, or the native list part of an
// instance of a class derived from list (native methods receive the
// instance as self).
static vl_obj_list_t *list_ptr(vl_obj_t o) {
    if (VL_LIKELY(vl_obj_is_type(o, &vl_type_list))) {
        return VL_OBJ_TO_PTR<vl_obj_list_t>(o);
    }
    vl_obj_t native = vl_obj_cast_to_native_base(o, &vl_type_list);
    if (!vl_obj_is_type(native, &vl_type_list)) {
        vl_arg_validate_type(o, &vl_type_list, VL_QSTR_self);
    }
    return VL_OBJ_TO_PTR<vl_obj_list_t>(native);
}

static void zero_slots(vl_obj_t *items, size_t from, size_t to) {
    if (to > from) {
        memset(items + from, 0, (to - from) * sizeof(vl_obj_t));
    }
}

// Reallocates the array to exactly n slots (n >= len). Raises MemoryError
// with the list unchanged when it cannot grow.
static void list_resize(vl_obj_list_t *self, size_t n) {
    vl_seq_check_alloc(n);
    vl_obj_t *items = m_renew(self->items, n);
    self->items = items;
    self->alloc = n;
}

// Gives back the upper half of an array that is less than half used; a
// shrink that the heap refuses leaves the array as it is.
static void list_shrink(vl_obj_list_t *self, size_t n) {
    void *p = m_realloc_maybe(self->items, n * sizeof(vl_obj_t), false);
    if (p != nullptr) {
        self->items = static_cast<vl_obj_t *>(p);
        self->alloc = n;
    }
}

void vl_obj_list_init(vl_obj_list_t *o, size_t n) {
    o->base.type = &vl_type_list;
    vl_seq_check_alloc(n);
    o->alloc = n < VL_LIST_MIN_ALLOC ? VL_LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new<vl_obj_t>(o->alloc);
}

vl_obj_t vl_obj_new_list(size_t n, const vl_obj_t *items) {
    vl_seq_check_alloc(n);
    vl_obj_list_t *o = vl_obj_malloc<vl_obj_list_t>(&vl_type_list);
    vl_obj_list_init(o, n);
    if (items != nullptr && n > 0) {
        memcpy(o->items, items, n * sizeof(vl_obj_t));
    }
    return VL_OBJ_FROM_PTR(o);
}

void vl_obj_list_get(vl_obj_t self_in, size_t *len, vl_obj_t **items) {
    vl_obj_list_t *self = list_ptr(self_in);
    *len = self->len;
    *items = self->items;
}

void vl_obj_list_set_len(vl_obj_t self_in, size_t len) {
    list_ptr(self_in)->len = len;
}

vl_obj_t vl_obj_list_append(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_list_t *self = list_ptr(self_in);
    if (self->len >= self->alloc) {
        list_resize(self, self->alloc * 2);
        zero_slots(self->items, self->len + 1, self->alloc);
    }
    self->items[self->len++] = arg;
    return vl_const_none;
}

void vl_obj_list_store(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_list_t *self = list_ptr(self_in);
    size_t i = vl_get_index(self->base.type, self->len, index, false);
    self->items[i] = value;
}

vl_obj_t vl_obj_list_pop(vl_obj_t self_in, size_t i) {
    vl_obj_list_t *self = list_ptr(self_in);
    if (self->len == 0) {
        vl_raise_msg_varg(&vl_type_IndexError, VL_ERROR_TEXT("pop from empty %q"), qstr(VL_QSTR_list));
    }
    vl_obj_t item = self->items[i];
    self->len--;
    memmove(self->items + i, self->items + i + 1, (self->len - i) * sizeof(vl_obj_t));
    self->items[self->len] = OBJ_NULL_HANDLE;
    if (self->alloc > VL_LIST_MIN_ALLOC && 2 * self->len < self->alloc) {
        list_shrink(self, self->alloc / 2);
    }
    return item;
}

vl_obj_t vl_obj_list_extend(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_list_t *self = list_ptr(self_in);
    if (vl_obj_is_type(arg, &vl_type_list)) {
        vl_obj_list_t *other = list_ptr(arg);
        // read before growing: extending a list with itself copies its
        // original items once
        size_t n = other->len;
        if (self->alloc < self->len + n) {
            list_resize(self, self->len + n + 4);
            zero_slots(self->items, self->len + n, self->alloc);
        }
        memcpy(self->items + self->len, other->items, n * sizeof(vl_obj_t));
        self->len += n;
        return vl_const_none;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iterable = vl_getiter(arg, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
        vl_obj_list_append(self_in, item);
    }
    return vl_const_none;
}

vl_obj_t vl_obj_list_insert(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_list_t *self = list_ptr(self_in);
    // widened so that adding len to a very negative index cannot wrap
    int64_t i = vl_obj_get_int(index);
    int64_t len = int64_t(self->len);
    if (i < 0) {
        i += len;
        if (i < 0) {
            i = 0;
        }
    }
    if (i > len) {
        i = len;
    }
    vl_obj_list_append(self_in, vl_const_none);
    memmove(self->items + i + 1, self->items + i, size_t(len - i) * sizeof(vl_obj_t));
    self->items[i] = value;
    return vl_const_none;
}

// First position p in start..stop-1 holding an item equal to value. The
// equality test may run code that changes the list, so the array and its
// length are read afresh at every step.
static size_t list_find(vl_obj_list_t *self, vl_obj_t value, size_t start, size_t stop) {
    for (size_t i = start; i < stop && i < self->len; i++) {
        if (vl_obj_equal(self->items[i], value)) {
            return i;
        }
    }
    vl_raise_ValueError(VL_ERROR_TEXT("object not in sequence"));
}

vl_obj_t vl_obj_list_remove(vl_obj_t self_in, vl_obj_t value) {
    vl_obj_list_t *self = list_ptr(self_in);
    size_t i = list_find(self, value, 0, self->len);
    vl_obj_list_pop(self_in, i);
    return vl_const_none;
}

vl_obj_t vl_obj_list_clear(vl_obj_t self_in) {
    vl_obj_list_t *self = list_ptr(self_in);
    self->len = 0;
    list_shrink(self, VL_LIST_MIN_ALLOC);
    zero_slots(self->items, 0, self->alloc);
    return vl_const_none;
}

static vl_obj_t list_reverse(vl_obj_t self_in) {
    vl_obj_list_t *self = list_ptr(self_in);
    if (self->len < 2) {
        return vl_const_none;
    }
    for (size_t a = 0, b = self->len - 1; a < b; a++, b--) {
        vl_obj_t t = self->items[a];
        self->items[a] = self->items[b];
        self->items[b] = t;
    }
    return vl_const_none;
}

// ---------------------------------------------------------------------------
// Sort: in-place quicksort, not stable. Item a comes before item b when
// LESS(key(a), key(b)) is exactly `expected` (True; False with reverse, so
// reverse orders by not-less-than). Keys are computed anew at every
// comparison.
//
// Beyond the plain tail-pivot partition: the pivot is the median of the
// head, middle and tail items, moved to the tail, so sorted and reversed
// inputs partition evenly; and after 2*log2(n) levels of bad partitions
// (inputs built to defeat the median, or runs of equal items under
// reverse) the range is finished by heapsort, so no input takes quadratic
// time. Key functions and comparisons can run code that changes the list;
// the sort works on indices and stops with ValueError as soon as the list's
// array or length is not the one it started with, so it never writes
// through a stale array.

struct sort_ctx_t {
    vl_obj_list_t *list;
    vl_obj_t *items;
    size_t len;
    vl_obj_t key_fn;     // null for no key
    vl_obj_t expected;
};

static void sort_check_unchanged(const sort_ctx_t *ctx) {
    if (ctx->list->items != ctx->items || ctx->list->len != ctx->len) {
        vl_raise_ValueError(VL_ERROR_TEXT("list modified during sort"));
    }
}

static vl_obj_t sort_key(const sort_ctx_t *ctx, size_t i) {
    if (ctx->key_fn == OBJ_NULL_HANDLE) {
        return ctx->items[i];
    }
    vl_obj_t k = vl_call_function_1(ctx->key_fn, ctx->items[i]);
    sort_check_unchanged(ctx);
    return k;
}

static bool sort_before_keys(const sort_ctx_t *ctx, vl_obj_t ka, vl_obj_t kb) {
    bool r = vl_binary_op(VL_BINARY_OP_LESS, ka, kb) == ctx->expected;
    sort_check_unchanged(ctx);
    return r;
}

static bool sort_before(const sort_ctx_t *ctx, size_t a, size_t b) {
    vl_obj_t ka = sort_key(ctx, a);
    vl_obj_t kb = sort_key(ctx, b);
    return sort_before_keys(ctx, ka, kb);
}

static void sort_swap(const sort_ctx_t *ctx, size_t a, size_t b) {
    vl_obj_t t = ctx->items[a];
    ctx->items[a] = ctx->items[b];
    ctx->items[b] = t;
}

static void sort_sift_down(const sort_ctx_t *ctx, size_t base, size_t root, size_t n) {
    for (;;) {
        size_t child = 2 * root + 1;
        if (child >= n) {
            return;
        }
        if (child + 1 < n && sort_before(ctx, base + child, base + child + 1)) {
            child++;
        }
        if (!sort_before(ctx, base + root, base + child)) {
            return;
        }
        sort_swap(ctx, base + root, base + child);
        root = child;
    }
}

static void sort_heapsort(const sort_ctx_t *ctx, size_t head, size_t tail) {
    size_t n = tail - head + 1;
    for (size_t i = n / 2; i-- > 0;) {
        sort_sift_down(ctx, head, i, n);
    }
    for (size_t end = n - 1; end > 0; end--) {
        sort_swap(ctx, head, head + end);
        sort_sift_down(ctx, head, 0, end);
    }
}

static void sort_range(const sort_ctx_t *ctx, size_t head, size_t tail, unsigned depth) {
    vl_cstack_check();
    while (head < tail) {
        if (depth == 0) {
            sort_heapsort(ctx, head, tail);
            return;
        }
        depth--;
        if (tail - head >= 2) {
            size_t mid = head + (tail - head) / 2;
            if (sort_before(ctx, mid, head)) {
                sort_swap(ctx, mid, head);
            }
            if (sort_before(ctx, tail, head)) {
                sort_swap(ctx, tail, head);
            }
            // head holds the least of the three; the median is the lesser
            // of mid and tail
            if (sort_before(ctx, mid, tail)) {
                sort_swap(ctx, mid, tail);
            }
        }
        vl_obj_t pivot = sort_key(ctx, tail);
        size_t h = head;
        size_t t = tail;
        for (;;) {
            while (h < t && sort_before_keys(ctx, sort_key(ctx, h), pivot)) {
                h++;
            }
            while (h < t && sort_before_keys(ctx, pivot, sort_key(ctx, t - 1))) {
                t--;
            }
            // t - 1 is the next candidate from above; t itself has been
            // placed (or is the tail)
            if (h + 1 >= t) {
                break;
            }
            sort_swap(ctx, h, t - 1);
            h++;
            t--;
        }
        sort_swap(ctx, h, tail);
        // parts head..h-1 and h+1..tail; recurse into the smaller one
        size_t left = h - head;
        size_t right = tail - h;
        if (left < right) {
            if (left > 1) {
                sort_range(ctx, head, h - 1, depth);
            }
            head = h + 1;
        } else {
            if (right > 1) {
                sort_range(ctx, h + 1, tail, depth);
            }
            if (h == head) {
                return;
            }
            tail = h - 1;
        }
    }
}

void vl_obj_list_sort_items(vl_obj_t self_in, vl_obj_t key_fn, bool reverse) {
    vl_obj_list_t *self = list_ptr(self_in);
    if (self->len < 2) {
        return;
    }
    sort_ctx_t ctx = {self, self->items, self->len, key_fn == vl_const_none ? OBJ_NULL_HANDLE : key_fn,
                      reverse ? vl_const_false : vl_const_true};
    unsigned depth = 0;
    for (size_t n = self->len; n > 1; n >>= 1) {
        depth += 2;
    }
    sort_range(&ctx, 0, self->len - 1, depth + 2);
}

vl_obj_t vl_obj_list_sort(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    enum { ARG_key, ARG_reverse };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_key, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_obj = vl_const_none}},
        {VL_QSTR_reverse, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args - 1, args + 1, kwargs, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_obj_list_sort_items(args[0], vals[ARG_key].u_obj, vals[ARG_reverse].u_bool);
    return vl_const_none;
}

// ---------------------------------------------------------------------------
// Slots

static void list_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_list_t *o = list_ptr(o_in);
    vl_print_str(print, "[");
    vl_seq_print_items(print, o->items, o->len, kind);
    vl_print_str(print, "]");
}

static vl_obj_t list_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_list_t *self = list_ptr(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->len != 0);
        case VL_UNARY_OP_LEN:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->len));
        default:
            return OBJ_NULL_HANDLE;   // unhashable
    }
}

static vl_obj_t list_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_list_t *lhs = list_ptr(lhs_in);
    switch (op) {
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE_EQUAL: {
            if (!vl_obj_is_type(rhs_in, &vl_type_list)) {
                return op == VL_BINARY_OP_EQUAL ? vl_const_false : OBJ_NULL_HANDLE;
            }
            vl_obj_list_t *rhs = list_ptr(rhs_in);
            return vl_obj_new_bool(vl_seq_cmp_objs_at(op, &lhs->items, &lhs->len, &rhs->items, &rhs->len));
        }
        case VL_BINARY_OP_ADD: {
            if (!vl_obj_is_type(rhs_in, &vl_type_list)) {
                return OBJ_NULL_HANDLE;
            }
            vl_obj_list_t *rhs = list_ptr(rhs_in);
            vl_seq_check_alloc(lhs->len + rhs->len);
            vl_obj_t res = vl_obj_new_list(lhs->len + rhs->len, nullptr);
            vl_obj_t *items = list_ptr(res)->items;
            memcpy(items, lhs->items, lhs->len * sizeof(vl_obj_t));
            memcpy(items + lhs->len, rhs->items, rhs->len * sizeof(vl_obj_t));
            return res;
        }
        case VL_BINARY_OP_REVERSE_ADD:
            // list + an instance of a list subclass, reached reflected with
            // that instance's list as lhs
            if (!vl_obj_is_type(rhs_in, &vl_type_list)) {
                return OBJ_NULL_HANDLE;
            }
            return list_binary_op(VL_BINARY_OP_ADD, rhs_in, lhs_in);
        case VL_BINARY_OP_INPLACE_ADD:
            vl_obj_list_extend(lhs_in, rhs_in);
            return lhs_in;
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_REVERSE_MULTIPLY: {
            // reached reflected for `3 * l`, with the list as lhs. No
            // in-place form: `l *= n` binds a new list.
            vl_int_t n;
            if (!vl_obj_get_int_maybe(rhs_in, &n)) {
                return OBJ_NULL_HANDLE;
            }
            if (n < 0) {
                n = 0;
            }
            size_t len = vl_seq_multiply_len(lhs->len, size_t(n));
            vl_obj_t res = vl_obj_new_list(len, nullptr);
            vl_seq_multiply(lhs->items, sizeof(vl_obj_t), lhs->len, size_t(n), list_ptr(res)->items);
            return res;
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

// Replaces items start..stop-1 by the n items of src (step-1 slices only).
static void list_assign_slice(vl_obj_list_t *self, size_t start, size_t stop, size_t n, const vl_obj_t *src) {
    size_t old_len = self->len;
    size_t removed = stop - start;
    if (n <= removed) {
        // shrinks or keeps the length; the array is not reallocated
        if (n > 0) {
            memmove(self->items + start, src, n * sizeof(vl_obj_t));
        }
        memmove(self->items + start + n, self->items + stop, (old_len - stop) * sizeof(vl_obj_t));
        size_t new_len = old_len - (removed - n);
        zero_slots(self->items, new_len, old_len);
        self->len = new_len;
    } else {
        size_t d = n - removed;
        if (old_len + d > self->alloc) {
            list_resize(self, old_len + d);
        }
        memmove(self->items + stop + d, self->items + stop, (old_len - stop) * sizeof(vl_obj_t));
        memcpy(self->items + start, src, n * sizeof(vl_obj_t));
        self->len = old_len + d;
    }
}

// Stores into or deletes (value null) the items a stepped slice selects.
// A store takes exactly as many items as the slice selects.
static void list_assign_stepped(vl_obj_list_t *self, const vl_bound_slice_t *slice, vl_obj_t value) {
    size_t count = vl_seq_slice_count(slice);
    if (value == OBJ_NULL_HANDLE) {
        // delete: keep every item that is not selected, in order
        int64_t lo = slice->step > 0 ? slice->start : slice->start + int64_t(count - 1) * slice->step;
        int64_t stride = slice->step > 0 ? slice->step : -slice->step;
        size_t kept = 0;
        for (size_t i = 0; i < self->len; i++) {
            int64_t d = int64_t(i) - lo;
            if (count > 0 && d >= 0 && d % stride == 0 && d / stride < int64_t(count)) {
                continue;
            }
            self->items[kept++] = self->items[i];
        }
        memset(self->items + kept, 0, (self->len - kept) * sizeof(vl_obj_t));
        self->len = kept;
        return;
    }
    // the new items, taken before anything changes (the value may be the
    // list itself, or any iterable)
    vl_obj_t items = value;
    if (!vl_obj_is_type(value, &vl_type_tuple)) {
        items = vl_obj_new_list(0, nullptr);
        vl_obj_list_extend(items, value);
    }
    size_t n;
    vl_obj_t *src;
    vl_obj_get_array(items, &n, &src);
    if (n != count) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("attempt to assign sequence of size %d to extended slice of size %d"),
                                 int(n), int(count));
    }
    for (size_t k = 0; k < count; k++) {
        self->items[slice->start + int64_t(k) * slice->step] = src[k];
    }
}

static vl_obj_t list_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_list_t *self = list_ptr(self_in);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_bound_slice_t slice;
        bool step1 = vl_seq_get_fast_slice_indexes(self->len, index, &slice);
        if (value == OBJ_SENTINEL_HANDLE) {
            if (!step1) {
                return vl_seq_extract_slice(self->items, &slice);
            }
            return vl_obj_new_list(size_t(slice.stop - slice.start), self->items + slice.start);
        }
        if (!step1) {
            list_assign_stepped(self, &slice, value);
            return vl_const_none;
        }
        size_t n = 0;
        vl_obj_t *src = nullptr;
        if (value != OBJ_NULL_HANDLE) {
            vl_obj_get_array(value, &n, &src);
            if (value == self_in) {
                // the items inserted are those the list held before
                src = list_ptr(vl_obj_new_list(n, src))->items;
            }
        }
        list_assign_slice(self, size_t(slice.start), size_t(slice.stop), n, src);
        return vl_const_none;
    }
    if (value == OBJ_SENTINEL_HANDLE) {
        return self->items[vl_get_index(self->base.type, self->len, index, false)];
    }
    if (value == OBJ_NULL_HANDLE) {
        vl_obj_list_pop(self_in, vl_get_index(self->base.type, self->len, index, false));
        return vl_const_none;
    }
    vl_obj_list_store(self_in, index, value);
    return vl_const_none;
}

static vl_obj_t list_it_iternext(vl_obj_t self_in) {
    vl_obj_list_it_t *self = VL_OBJ_TO_PTR<vl_obj_list_it_t>(self_in);
    if (self->cur < self->list->len) {
        return self->list->items[self->cur++];
    }
    return OBJ_NULL_HANDLE;
}

vl_obj_t vl_obj_list_getiter(vl_obj_t o_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_list_it_t *it = iter_buf != nullptr ? reinterpret_cast<vl_obj_list_it_t *>(iter_buf)
                                               : vl_obj_malloc<vl_obj_list_it_t>(&vl_type_polymorph_iter);
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = list_it_iternext;
    it->list = list_ptr(o_in);
    it->cur = 0;
    return VL_OBJ_FROM_PTR(it);
}

vl_obj_t vl_obj_list_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    if (n_args == 1) {
        // every item appended, also for a list argument, so the new list
        // grows by the append rule
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t iterable = vl_getiter(args[0], &iter_buf);
        vl_obj_t item;
        while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
            vl_obj_list_append(list, item);
        }
    }
    return list;
}

// ---------------------------------------------------------------------------
// Methods

static VL_DEFINE_CONST_FUN_OBJ_2(list_append_obj, vl_obj_list_append);
static VL_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, vl_obj_list_extend);
static VL_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, vl_obj_list_clear);
static VL_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, vl_obj_list_insert);
static VL_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, vl_obj_list_remove);
static VL_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, list_reverse);
static VL_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, vl_obj_list_sort);

static vl_obj_t list_copy(vl_obj_t self_in) {
    vl_obj_list_t *self = list_ptr(self_in);
    return vl_obj_new_list(self->len, self->items);
}
static VL_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, list_copy);

static vl_obj_t list_count(vl_obj_t self_in, vl_obj_t value) {
    vl_obj_list_t *self = list_ptr(self_in);
    size_t n = 0;
    for (size_t i = 0; i < self->len; i++) {
        if (vl_obj_equal(self->items[i], value)) {
            n++;
        }
    }
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(n));
}
static VL_DEFINE_CONST_FUN_OBJ_2(list_count_obj, list_count);

static vl_obj_t list_index(size_t n_args, const vl_obj_t *args) {
    vl_obj_list_t *self = list_ptr(args[0]);
    size_t start = 0;
    size_t stop = self->len;
    if (n_args >= 3) {
        start = vl_get_index(self->base.type, self->len, args[2], true);
        if (n_args >= 4) {
            stop = vl_get_index(self->base.type, self->len, args[3], true);
        }
    }
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(list_find(self, args[1], start, stop)));
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, list_index);

static vl_obj_t list_pop(size_t n_args, const vl_obj_t *args) {
    vl_obj_list_t *self = list_ptr(args[0]);
    vl_obj_t index = n_args > 1 ? args[1] : VL_OBJ_NEW_SMALL_INT(-1);
    return vl_obj_list_pop(args[0], vl_get_index(self->base.type, self->len, index, false));
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, list_pop);

static constinit const vl_rom_map_elem_t list_locals_dict_table[] = {
    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_PTR(&list_append_obj)},
    {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_PTR(&list_clear_obj)},
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&list_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&list_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_extend), VL_ROM_PTR(&list_extend_obj)},
    {VL_ROM_QSTR(VL_QSTR_index), VL_ROM_PTR(&list_index_obj)},
    {VL_ROM_QSTR(VL_QSTR_insert), VL_ROM_PTR(&list_insert_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&list_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&list_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_reverse), VL_ROM_PTR(&list_reverse_obj)},
    {VL_ROM_QSTR(VL_QSTR_sort), VL_ROM_PTR(&list_sort_obj)},
};
static VL_DEFINE_CONST_DICT(list_locals_dict, list_locals_dict_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_list, VL_QSTR_list, TYPE_FLAG_JSON,
    make_new, vl_obj_list_make_new, print, list_print, unary_op, list_unary_op, binary_op, list_binary_op,
    subscr, list_subscr, getiter, vl_obj_list_getiter, locals_dict, &list_locals_dict);
