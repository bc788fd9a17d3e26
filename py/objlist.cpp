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
// Sort: a stable merge sort. Item a goes before item b when LESS(key(b),
// key(a)) is false (LESS(key(a), key(b)) with reverse), so equal items keep
// their order in both directions, as Python's sort does. The key function
// is called once per item, before anything is moved; the keys live in an
// array beside the items, permuted with them. Runs of 32 items are sorted
// by binary insertion, then merged bottom-up, so the worst case is
// O(n log n) comparisons; a merge whose halves are already in order costs
// one comparison, so sorted input is linear, and input in strictly the
// opposite order is reversed in one pass.
//
// A merge copies its left half into a buffer and merges into the list's
// array; a jump callback puts the rest of the buffer back when a key
// comparison raises, so the list always holds each of its items once.
// Comparisons can run code that changes the list; the sort stops with
// ValueError as soon as the list's array or length is not the one it
// started with, so it never writes through a stale array.

namespace {

struct sort_ctx_t {
    nlr_jump_callback_node_t node;   // first: the callback receives its address
    vl_obj_list_t *list;
    vl_obj_t *items;
    vl_obj_t *keys;       // the items themselves when there is no key function
    vl_obj_t *buf_items;  // merge buffers, half the length
    vl_obj_t *buf_keys;
    size_t len;
    bool reverse;
    // the merge in progress: the gap items[gap .. gap + left) is owed
    // buf_items[taken .. taken + left)
    size_t gap;
    size_t taken;
    size_t left;
};

constexpr size_t SORT_RUN = 32;

void sort_check_unchanged(const sort_ctx_t *ctx) {
    if (ctx->list->items != ctx->items || ctx->list->len != ctx->len) {
        vl_raise_ValueError(VL_ERROR_TEXT("list modified during sort"));
    }
}

// Whether the item with key b must go before the one with key a, which
// precedes it now.
bool sort_goes_before(const sort_ctx_t *ctx, vl_obj_t b, vl_obj_t a) {
    bool r;
    if (vl_obj_is_small_int(a) && vl_obj_is_small_int(b)) {
        r = ctx->reverse ? vl_int_t(a) < vl_int_t(b) : vl_int_t(b) < vl_int_t(a);
        return r;
    }
    r = ctx->reverse ? vl_binary_op(VL_BINARY_OP_LESS, a, b) == vl_const_true
                     : vl_binary_op(VL_BINARY_OP_LESS, b, a) == vl_const_true;
    sort_check_unchanged(ctx);
    return r;
}

void sort_unwound(void *node) {
    sort_ctx_t *ctx = static_cast<sort_ctx_t *>(node);
    vl_obj_list_t *list = ctx->list;
    // only into the array the sort started with, and only while it is
    // still at least as long as the sort saw it
    if (ctx->left != 0 && list->items == ctx->items && list->alloc >= ctx->len) {
        memcpy(ctx->items + ctx->gap, ctx->buf_items + ctx->taken, ctx->left * sizeof(vl_obj_t));
    }
}

// Binary insertion sort of lo..hi-1.
void sort_run(sort_ctx_t *ctx, size_t lo, size_t hi) {
    vl_obj_t *items = ctx->items;
    vl_obj_t *keys = ctx->keys;
    bool has_keys = keys != items;
    for (size_t i = lo + 1; i < hi; i++) {
        vl_obj_t key = keys[i];
        // after every item that the new one does not go before
        size_t l = lo, r = i;
        if (!sort_goes_before(ctx, key, keys[i - 1])) {
            continue;
        }
        r = i - 1;
        while (l < r) {
            size_t m = l + (r - l) / 2;
            if (sort_goes_before(ctx, key, keys[m])) {
                r = m;
            } else {
                l = m + 1;
            }
        }
        vl_obj_t item = items[i];
        memmove(items + l + 1, items + l, (i - l) * sizeof(vl_obj_t));
        items[l] = item;
        if (has_keys) {
            memmove(keys + l + 1, keys + l, (i - l) * sizeof(vl_obj_t));
            keys[l] = key;
        }
    }
}

// Merges the sorted runs lo..mid-1 and mid..hi-1. The shorter run goes to
// the buffer (at most half the list): a left run is merged from the front,
// a right run from the back.
void sort_merge(sort_ctx_t *ctx, size_t lo, size_t mid, size_t hi) {
    vl_obj_t *items = ctx->items;
    vl_obj_t *keys = ctx->keys;
    bool has_keys = keys != items;
    if (!sort_goes_before(ctx, keys[mid], keys[mid - 1])) {
        return;   // already in order
    }
    vl_obj_t *bi = ctx->buf_items;
    vl_obj_t *bk = has_keys ? ctx->buf_keys : ctx->buf_items;
    size_t n1 = mid - lo;
    size_t n2 = hi - mid;
    if (n1 <= n2) {
        memcpy(bi, items + lo, n1 * sizeof(vl_obj_t));
        if (has_keys) {
            memcpy(bk, keys + lo, n1 * sizeof(vl_obj_t));
        }
        size_t i = 0;      // next of the left run, in the buffer
        size_t j = mid;    // next of the right run
        size_t k = lo;     // next to write; items[k .. k + n1 - i) is the gap
        ctx->gap = k;
        ctx->taken = 0;
        ctx->left = n1;
        while (i < n1 && j < hi) {
            if (sort_goes_before(ctx, keys[j], bk[i])) {
                items[k] = items[j];
                keys[k] = keys[j];
                j++;
            } else {
                items[k] = bi[i];
                keys[k] = bk[i];
                i++;
            }
            k++;
            ctx->gap = k;
            ctx->taken = i;
            ctx->left = n1 - i;
        }
        // what is left of the right run is in place already
        memcpy(items + k, bi + i, (n1 - i) * sizeof(vl_obj_t));
        if (has_keys) {
            memcpy(keys + k, bk + i, (n1 - i) * sizeof(vl_obj_t));
        }
    } else {
        memcpy(bi, items + mid, n2 * sizeof(vl_obj_t));
        if (has_keys) {
            memcpy(bk, keys + mid, n2 * sizeof(vl_obj_t));
        }
        size_t i = mid;    // one past the next of the left run
        size_t j = n2;     // one past the next of the right run, in the buffer
        size_t k = hi;     // one past the next to write; items[i .. k) is the gap
        ctx->gap = i;
        ctx->taken = 0;
        ctx->left = n2;
        while (i > lo && j > 0) {
            k--;
            if (sort_goes_before(ctx, bk[j - 1], keys[i - 1])) {
                i--;
                items[k] = items[i];
                keys[k] = keys[i];
            } else {
                j--;
                items[k] = bi[j];
                keys[k] = bk[j];
            }
            ctx->gap = i;
            ctx->left = j;
        }
        // what is left of the left run is in place already
        memcpy(items + lo, bi, j * sizeof(vl_obj_t));
        if (has_keys) {
            memcpy(keys + lo, bk, j * sizeof(vl_obj_t));
        }
    }
    ctx->left = 0;
}

}  // namespace

void vl_obj_list_sort_items(vl_obj_t self_in, vl_obj_t key_fn, bool reverse) {
    vl_obj_list_t *self = list_ptr(self_in);
    size_t n = self->len;
    if (n < 2) {
        return;
    }
    bool has_key = key_fn != vl_const_none && key_fn != OBJ_NULL_HANDLE;
    // one block for the keys and the two merge buffers, taken before the
    // list is touched; the collector scans it, so keys stay alive
    size_t half = n / 2 + 1;
    size_t words = half + (has_key ? n + half : 0);
    if (words > SIZE_MAX / sizeof(vl_obj_t)) {
        m_malloc_fail(SIZE_MAX);
    }
    vl_obj_t *block = static_cast<vl_obj_t *>(m_malloc_maybe(words * sizeof(vl_obj_t)));
    if (block == nullptr) {
        m_malloc_fail(words * sizeof(vl_obj_t));
    }
    sort_ctx_t ctx;
    ctx.list = self;
    ctx.items = self->items;
    ctx.len = n;
    ctx.reverse = reverse;
    ctx.buf_items = block;
    ctx.keys = has_key ? block + half : self->items;
    ctx.buf_keys = has_key ? block + half + n : nullptr;
    ctx.left = 0;
    if (has_key) {
        for (size_t i = 0; i < n; i++) {
            vl_obj_t k = vl_call_function_1(key_fn, ctx.items[i]);
            sort_check_unchanged(&ctx);
            ctx.keys[i] = k;
        }
    }
    // input in strictly the opposite order is reversed in one pass (equal
    // neighbours stop it, so stability holds)
    size_t desc = 1;
    while (desc < n && sort_goes_before(&ctx, ctx.keys[desc], ctx.keys[desc - 1])) {
        desc++;
    }
    if (desc == n) {
        for (size_t a = 0, b = n - 1; a < b; a++, b--) {
            vl_obj_t t = ctx.items[a];
            ctx.items[a] = ctx.items[b];
            ctx.items[b] = t;
            if (has_key) {
                t = ctx.keys[a];
                ctx.keys[a] = ctx.keys[b];
                ctx.keys[b] = t;
            }
        }
        m_free(block);
        return;
    }
    nlr_push_jump_callback(&ctx.node, sort_unwound);
    for (size_t lo = 0; lo < n; lo += SORT_RUN) {
        sort_run(&ctx, lo, lo + SORT_RUN < n ? lo + SORT_RUN : n);
    }
    for (size_t width = SORT_RUN; width < n; width *= 2) {
        for (size_t lo = 0; lo + width < n; lo += 2 * width) {
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            sort_merge(&ctx, lo, lo + width, hi);
        }
    }
    nlr_pop_jump_callback(false);
    m_free(block);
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
