// Name lookup in the current globals and locals, calls (with the expansion
// of * and ** arguments), iteration, unpacking, and interpreter start-up.
// Operators and attribute access are in py/runtime_ops.cpp.
#include "py/runtime.h"

#include "extmod/vfs.h"

#include "py/gc.h"
#include "py/map.h"
#include "py/objmodule.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

// Carries out the interpreter's basic steps on the current thread and VM state: finding and
// storing names, calling objects, stepping iterators and spreading sequences over stack slots.
// Names are sought in locals, then globals, then builtins. Calls end in the call slot of the
// callee's type, and both * arguments and unpacking draw their items through vl_getiter and
// vl_iternext, where a null handle means the end. vl_init must run first, with a working heap,
// since it allocates the dictionaries the name functions use; vl_deinit drops them again.
static vl_obj_dict_t *new_dict(size_t n) {
    vl_obj_dict_t *d = vl_obj_malloc<vl_obj_dict_t>(&vl_type_dict);
    vl_map_init(&d->map, n);
    return d;
}

// ---------------------------------------------------------------------------
// Names

// The globals of the `builtins` module never change during a run; found
// once at start-up. Constant memory, so not a collector root.
static vl_obj_dict_t *builtins_dict = nullptr;

vl_obj_dict_t *vl_builtins_dict() {
    return builtins_dict;
}

static VL_ALWAYSINLINE vl_map_elem_t *dict_find(vl_obj_dict_t *d, qstr qst) {
    if (d == nullptr) {
        return nullptr;
    }
    vl_obj_t key = VL_OBJ_NEW_QSTR(qst);
    return vl_map_is_qstr_table(&d->map) ? vl_map_find_qstr(&d->map, key) : vl_map_lookup(&d->map, key, VL_MAP_LOOKUP);
}

// Entries of the constant built-in table found so far, by qstr (a direct
// mapped cache): the table never changes, so an entry once found stays
// right for every later run.
struct builtin_cache_entry_t {
    const vl_obj_dict_t *dict;
    qstr qst;
    const vl_map_elem_t *elem;
};
static builtin_cache_entry_t builtin_cache[64];

static VL_ALWAYSINLINE const vl_map_elem_t *builtin_find(qstr qst) {
    builtin_cache_entry_t *c = &builtin_cache[qst & (VL_ARRAY_SIZE(builtin_cache) - 1)];
    if (c->qst == qst && c->dict == builtins_dict && c->elem != nullptr) {
        return c->elem;
    }
    const vl_map_elem_t *elem = dict_find(builtins_dict, qst);
    if (elem != nullptr) {
        c->dict = builtins_dict;
        c->qst = qst;
        c->elem = elem;
    }
    return elem;
}

// The override dictionary (when builtins were assigned to), then the
// built-in table.
static VL_ALWAYSINLINE vl_obj_t load_builtin(qstr qst) {
    const vl_map_elem_t *elem = dict_find(VL_STATE_VM(vl_module_builtins_override_dict), qst);
    if (elem == nullptr) {
        elem = builtin_find(qst);
    }
    return elem == nullptr ? OBJ_NULL_HANDLE : elem->value;
}

vl_obj_t vl_load_builtin(qstr qst) {
    vl_obj_t value = load_builtin(qst);
    if (value == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_NameError, VL_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    return value;
}

vl_obj_t vl_load_global(qstr qst) {
    vl_map_elem_t *elem = dict_find(VL_STATE_THREAD(dict_globals), qst);
    if (elem != nullptr) {
        return elem->value;
    }
    return vl_load_builtin(qst);
}

vl_obj_t vl_load_name(qstr qst) {
    vl_obj_dict_t *locals = VL_STATE_THREAD(dict_locals);
    // At module level both are the same dictionary, and vl_load_global would search it a second
    // time.
    if (locals != VL_STATE_THREAD(dict_globals)) {
        vl_map_elem_t *elem = dict_find(locals, qst);
        if (elem != nullptr) {
            return elem->value;
        }
    }
    return vl_load_global(qst);
}

static void dict_store(vl_obj_dict_t *d, qstr qst, vl_obj_t value) {
    // The lookup returns the existing entry or a newly added one, so storing a name twice replaces
    // its value.
    vl_map_lookup(&d->map, VL_OBJ_NEW_QSTR(qst), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

static void dict_delete(vl_obj_dict_t *d, qstr qst) {
    vl_map_elem_t *elem = vl_map_lookup(&d->map, VL_OBJ_NEW_QSTR(qst), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (elem == nullptr) {
        // `del name` of a name that is not bound is a NameError, as a load is
        vl_raise_msg_varg(&vl_type_NameError, VL_ERROR_TEXT("name '%q' isn't defined"), qst);
    }
    elem->value = OBJ_NULL_HANDLE;
}

void vl_store_name(qstr qst, vl_obj_t obj) {
    dict_store(VL_STATE_THREAD(dict_locals), qst, obj);
}

void vl_store_global(qstr qst, vl_obj_t obj) {
    dict_store(VL_STATE_THREAD(dict_globals), qst, obj);
}

void vl_delete_name(qstr qst) {
    dict_delete(VL_STATE_THREAD(dict_locals), qst);
}

void vl_delete_global(qstr qst) {
    dict_delete(VL_STATE_THREAD(dict_globals), qst);
}

vl_obj_t vl_load_build_class() {
    // Globals are skipped, so a global named __build_class__ has no effect on class statements,
    // while an override in builtins has.
    vl_obj_t value = load_builtin(VL_QSTR___build_class__);
    if (value == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_NameError, VL_ERROR_TEXT("name '%q' isn't defined"), qstr(VL_QSTR___build_class__));
    }
    return value;
}

// ---------------------------------------------------------------------------
// Calls

vl_obj_t vl_call_function_n_kw(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(fun);
    if (VL_OBJ_TYPE_HAS_SLOT(type, call)) {
        // The slot gets the arguments as they lie: n_args positional values, then n_kw pairs of
        // key and value.
        return VL_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%q' object isn't callable"), qstr(type->name));
}

// args[0] is the callable, args[1] its self or null, and the arguments follow. With a self, the
// array is passed on from args[1], which makes self the first argument without copying: {f, o, 7}
// with n_args 1 calls f with the two arguments o and 7.
vl_obj_t vl_call_method_n_kw(size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // the bound self already sits in front of the arguments
    if (args[1] == OBJ_NULL_HANDLE) {
        return vl_call_function_n_kw(args[0], n_args, n_kw, args + 2);
    }
    return vl_call_function_n_kw(args[0], n_args + 1, n_kw, args + 1);
}

// The flat argument array of a call with * and ** arguments, on the Python
// stack. Every write goes through arg_area_reserve, so however many items an
// iterable yields, and whatever its length claimed, nothing is written past
// the allocation.
struct arg_area_t {
    vl_obj_t *items;
    size_t alloc;   // words allocated
    size_t len;     // words written
    uint8_t *start; // what to release when done
};

static size_t pystack_bytes(size_t words) {
    // Rounds up to a multiple of 8: three 4-byte words are 12 bytes and take 16. arg_area_reserve
    // uses this to work out where the area ends on the Python stack.
    return (words * sizeof(vl_obj_t) + 7) & ~size_t(7);
}

static void arg_area_init(arg_area_t *a, size_t words) {
    // At least one word, because arg_area_reserve grows by doubling alloc.
    if (words == 0) {
        words = 1;
    }
    a->items = static_cast<vl_obj_t *>(vl_pystack_alloc(words * sizeof(vl_obj_t)));
    a->alloc = words;
    a->len = 0;
    // Kept apart from items, which may move when the area grows; releasing from the first start
    // also covers the later blocks.
    a->start = reinterpret_cast<uint8_t *>(a->items);
}

// Makes room for n more words; grows to at least double the size.
static void arg_area_reserve(arg_area_t *a, size_t n) {
    // An area of 4 words holding 4 grows to 8 for one more word, but to 14 when 10 more are needed
    // at once.
    if (a->len + n <= a->alloc) {
        return;
    }
    size_t new_alloc = a->alloc * 2;
    if (new_alloc < a->len + n) {
        new_alloc = a->len + n;
    }
    uint8_t *end = reinterpret_cast<uint8_t *>(a->items) + pystack_bytes(a->alloc);
    // Something allocated after the area, such as a frame still in use by an iterator, must not be
    // overwritten, so the area grows in place only if it ends at the current top.
    if (VL_STATE_THREAD(pystack_cur) == end) {
        // the area is the newest allocation: release it and allocate again
        // from the same start, so its content stays in place
        vl_pystack_free(a->items);
        a->items = static_cast<vl_obj_t *>(vl_pystack_alloc(new_alloc * sizeof(vl_obj_t)));
    } else {
        vl_obj_t *items = static_cast<vl_obj_t *>(vl_pystack_alloc(new_alloc * sizeof(vl_obj_t)));
        // The old block stays allocated below the new one until the whole area is released.
        memcpy(items, a->items, a->len * sizeof(vl_obj_t));
        a->items = items;
    }
    a->alloc = new_alloc;
}

static void arg_area_push(arg_area_t *a, vl_obj_t v) {
    arg_area_reserve(a, 1);
    a->items[a->len++] = v;
}

// Keyword names must be interned: the callee matches them by handle.
static vl_obj_t intern_key(vl_obj_t key) {
    if (vl_obj_is_qstr(key)) {
        return key;
    }
    // A string that isn't interned may be equal to a parameter name and still have another handle,
    // so it is interned by content here.
    size_t len;
    const char *data = vl_obj_str_get_data(key, &len);
    return VL_OBJ_NEW_QSTR(qstr_from_strn(data, len));
}

// Subclasses are left out, since they may define their own iteration; they go through the iterator
// protocol instead.
static bool is_exact_tuple_or_list(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_tuple) || vl_obj_is_type(o, &vl_type_list);
}

void *vl_call_flatten_var_args(bool have_self, size_t n_args_n_kw, const vl_obj_t *args, vl_obj_t **items,
                               size_t *n_pos_out, size_t *n_kw_out) {
    const vl_obj_t *a = args + (have_self ? 2 : 1);
    size_t n_args = n_args_n_kw & 0xff;
    size_t n_kw = (n_args_n_kw >> 8) & 0xff;
    vl_uint_t star_map = vl_uint_t(VL_OBJ_SMALL_INT_VALUE(a[n_args + 2 * n_kw]));
    // the bitmap is a small int: positions from 31 on are never starred
    auto is_star = [star_map](size_t i) { return i < 31 && ((star_map >> i) & 1) != 0; };

    // An estimate of the size: what is known up front. The area grows when
    // it is wrong.
    size_t estimate = n_args + 1;
    for (size_t i = 0; i < n_args; i++) {
        if (is_star(i)) {
            vl_obj_t len = vl_obj_len_maybe(a[i]);
            if (len != OBJ_NULL_HANDLE && vl_obj_is_small_int(len) && VL_OBJ_SMALL_INT_VALUE(len) > 0) {
                estimate += size_t(VL_OBJ_SMALL_INT_VALUE(len)) - 1;
            }
        }
    }
    size_t kw_estimate = n_kw;
    for (size_t i = 0; i < n_kw; i++) {
        vl_obj_t value = a[n_args + 2 * i + 1];
        if (a[n_args + 2 * i] == OBJ_NULL_HANDLE && vl_obj_is_type(value, &vl_type_dict)) {
            size_t used = VL_OBJ_TO_PTR<vl_obj_dict_t>(value)->map.used;
            kw_estimate += used > 0 ? used - 1 : 0;
        }
    }
    estimate += 2 * kw_estimate;
    // a length is only a claim: never reserve more than the Python stack
    // has, the area grows if the items really come
    size_t free_words = (size_t(VL_STATE_THREAD(pystack_end) - VL_STATE_THREAD(pystack_cur)) & ~size_t(7)) /
                        sizeof(vl_obj_t);
    if (estimate > free_words && free_words > 0) {
        estimate = free_words;
    }

    arg_area_t area;
    arg_area_init(&area, estimate);

    // a method load that found a plain attribute leaves no self: only a
    // present self is passed
    if (have_self && args[1] != OBJ_NULL_HANDLE) {
        arg_area_push(&area, args[1]);
    }
    for (size_t i = 0; i < n_args; i++) {
        vl_obj_t arg = a[i];
        if (!is_star(i)) {
            arg_area_push(&area, arg);
        } else if (is_exact_tuple_or_list(arg)) {
            size_t len;
            vl_obj_t *items;
            vl_obj_get_array(arg, &len, &items);
            arg_area_reserve(&area, len);
            memcpy(area.items + area.len, items, len * sizeof(vl_obj_t));
            area.len += len;
        } else {
            vl_obj_iter_buf_t iter_buf;
            vl_obj_t iterable = vl_getiter(arg, &iter_buf);
            vl_obj_t item;
            while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
                arg_area_push(&area, item);
            }
        }
    }
    size_t n_pos = area.len;

    for (size_t i = 0; i < n_kw; i++) {
        vl_obj_t key = a[n_args + 2 * i];
        vl_obj_t value = a[n_args + 2 * i + 1];
        if (key != OBJ_NULL_HANDLE) {
            arg_area_reserve(&area, 2);
            area.items[area.len++] = key;
            area.items[area.len++] = value;
        } else if (vl_obj_is_type(value, &vl_type_dict)) {
            vl_map_t *map = &VL_OBJ_TO_PTR<vl_obj_dict_t>(value)->map;
            for (size_t j = 0; j < map->alloc; j++) {
                if (vl_map_slot_is_filled(map->table[j].key)) {
                    vl_obj_t k = intern_key(map->table[j].key);
                    arg_area_reserve(&area, 2);
                    area.items[area.len++] = k;
                    area.items[area.len++] = map->table[j].value;
                }
            }
        } else {
            vl_obj_t getitem[3];
            vl_load_method(value, VL_QSTR___getitem__, getitem);
            vl_obj_t keys_meth[2];
            vl_load_method(value, VL_QSTR_keys, keys_meth);
            vl_obj_t keys = vl_call_method_n_kw(0, 0, keys_meth);
            vl_obj_iter_buf_t iter_buf;
            vl_obj_t iterable = vl_getiter(keys, &iter_buf);
            vl_obj_t k;
            while ((k = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
                getitem[2] = k;
                vl_obj_t v = vl_call_method_n_kw(1, 0, getitem);
                arg_area_reserve(&area, 2);
                area.items[area.len++] = intern_key(k);
                area.items[area.len++] = v;
            }
        }
    }

    *items = area.items;
    *n_pos_out = n_pos;
    *n_kw_out = (area.len - n_pos) / 2;
    return area.start;
}

vl_obj_t vl_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const vl_obj_t *args) {
    vl_obj_t *items;
    size_t n_pos, n_kw;
    void *area = vl_call_flatten_var_args(have_self, n_args_n_kw, args, &items, &n_pos, &n_kw);
    vl_obj_t res = vl_call_function_n_kw(args[0], n_pos, n_kw, items);
    vl_pystack_free(area);
    return res;
}

// ---------------------------------------------------------------------------
// Iteration

// Getitem iterator: buf[0] and buf[1] are the loaded __getitem__ and its
// self, buf[2] the next index.
static vl_obj_t getitem_it_iternext(vl_obj_t self_in) {
    vl_obj_iter_buf_t *self = VL_OBJ_TO_PTR<vl_obj_iter_buf_t>(self_in);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // The three buffer words are already laid out as method, self and argument, so the index
        // is passed without building an array.
        vl_obj_t value = vl_call_method_n_kw(1, 0, self->buf);
        // The index moves on only after the call has succeeded; a call that raises leaves it
        // unchanged.
        self->buf[2] = VL_OBJ_NEW_SMALL_INT(VL_OBJ_SMALL_INT_VALUE(self->buf[2]) + 1);
        nlr_pop();
        return value;
    }
    // exactly StopIteration or IndexError ends the iteration; subclasses
    // are errors of the object
    const vl_obj_type_t *t = vl_obj_get_type(VL_OBJ_FROM_PTR(nlr.ret_val));
    if (t == &vl_type_StopIteration || t == &vl_type_IndexError) {
        return OBJ_NULL_HANDLE;
    }
    nlr_jump(nlr.ret_val);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_getitem_iter, VL_QSTR_iterator, TYPE_ITER_ITERNEXT, iternext, getitem_it_iternext);

vl_obj_t vl_obj_new_getitem_iter(const vl_obj_t *dest, vl_obj_iter_buf_t *iter_buf) {
    iter_buf->base.type = &vl_type_getitem_iter;
    iter_buf->buf[0] = dest[0];
    iter_buf->buf[1] = dest[1];
    iter_buf->buf[2] = VL_OBJ_NEW_SMALL_INT(0);
    return VL_OBJ_FROM_PTR(iter_buf);
}

// With a buffer from the caller the iterator may be built inside it and is then valid only as long
// as the buffer; pass null for an iterator that has to outlive the call. A type's own iter slot is
// tried before __getitem__.
vl_obj_t vl_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf) {
    const vl_obj_type_t *type = vl_obj_get_type(o);
    unsigned kind = type->flags & TYPE_FLAG_ITER_MASK;
    // Objects of these types are their own iterators. Their slot holds a next function, which must
    // not be called as a getiter below.
    if (kind == TYPE_ITER_ITERNEXT || kind == TYPE_ITER_STREAM) {
        return o;
    }
    if (VL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        vl_getiter_fun_t getiter = kind == TYPE_ITER_CUSTOM ? VL_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->getiter
                                                            : VL_OBJ_TYPE_GET_ITER_SLOT(type, getiter);
        // a user class's getiter allocates what it needs itself
        if (iter_buf == nullptr && !(type->flags & TYPE_FLAG_USER_CLASS)) {
            iter_buf = vl_obj_malloc<vl_obj_iter_buf_t>(&vl_type_object);
        }
        vl_obj_t iter = getiter(o, iter_buf);
        // A null result isn't an error yet: the object may still be iterable through __getitem__.
        if (iter != OBJ_NULL_HANDLE) {
            return iter;
        }
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(o, VL_QSTR___getitem__, dest);
    if (dest[0] != OBJ_NULL_HANDLE) {
        if (iter_buf == nullptr) {
            iter_buf = vl_obj_malloc<vl_obj_iter_buf_t>(&vl_type_object);
        }
        return vl_obj_new_getitem_iter(dest, iter_buf);
    }
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%q' object isn't iterable"), qstr(type->name));
}

// Null tells the caller to look for a __next__ method instead.
vl_fun_1_t type_get_iternext(const vl_obj_type_t *type) {
    if (!VL_OBJ_TYPE_HAS_SLOT(type, iter)) {
        return nullptr;
    }
    switch (type->flags & TYPE_FLAG_ITER_MASK) {
        case TYPE_ITER_ITERNEXT:
        case TYPE_ITER_STREAM:   // a stream's iter slot holds its line iterator
            return VL_OBJ_TYPE_GET_ITER_SLOT(type, iternext);
        case TYPE_ITER_CUSTOM:
            return VL_OBJ_TYPE_GET_ITER_SLOT(type, iter_custom)->iternext;
        // For the remaining kinds the slot holds a getiter function, which would do the wrong
        // thing if called to get the next item.
        default:
            return nullptr;
    }
}

VL_NORETURN static void raise_not_an_iterator(vl_obj_t o) {
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%q' object isn't an iterator"), vl_obj_get_type_qstr(o));
}

vl_obj_t vl_iternext_allow_raise(vl_obj_t o) {
    vl_fun_1_t iternext = type_get_iternext(vl_obj_get_type(o));
    if (iternext != nullptr) {
        // Cleared first, so that a value left by an earlier iterator isn't taken for the result of
        // this one.
        VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
        return iternext(o);
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(o, VL_QSTR___next__, dest);
    if (dest[0] == OBJ_NULL_HANDLE) {
        raise_not_an_iterator(o);
    }
    // A StopIteration raised by __next__ passes through to the caller, so the end can show up here
    // as a null handle or as an exception.
    return vl_call_method_n_kw(0, 0, dest);
}

vl_obj_t vl_iternext(vl_obj_t o) {
    // Iterators can wrap one another, and each level calls this function again, so deep nesting
    // has to be caught before the C stack runs out.
    vl_cstack_check();
    vl_fun_1_t iternext = type_get_iternext(vl_obj_get_type(o));
    if (iternext != nullptr) {
        VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
        return iternext(o);
    }
    vl_obj_t dest[2];
    vl_load_method_maybe(o, VL_QSTR___next__, dest);
    if (dest[0] == OBJ_NULL_HANDLE) {
        raise_not_an_iterator(o);
    }
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t value = vl_call_method_n_kw(0, 0, dest);
        nlr_pop();
        return value;
    }
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (vl_obj_exception_match(exc, &vl_type_StopIteration)) {
        // The exception ends here, but its value is kept in the thread state for a caller that
        // needs it.
        VL_STATE_THREAD(stop_iteration_arg) = vl_obj_exception_get_value(exc);
        return OBJ_NULL_HANDLE;
    }
    // Any other exception goes on to the next handler unchanged.
    nlr_jump(nlr.ret_val);
}

// ---------------------------------------------------------------------------
// Unpacking. items is the interpreter's slot holding the sequence; results
// go upwards from it in reverse order, so the first target ends on top.

VL_NORETURN static void raise_too_few(size_t got) {
    vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("need more than %d values to unpack"), int(got));
}

VL_NORETURN static void raise_too_many(size_t expected) {
    vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("too many values to unpack (expected %d)"), int(expected));
}

void vl_unpack_sequence(vl_obj_t seq, size_t n, vl_obj_t *items) {
    if (is_exact_tuple_or_list(seq)) {
        size_t len;
        vl_obj_t *seq_items;
        vl_obj_get_array(seq, &len, &seq_items);
        if (len < n) {
            raise_too_few(len);
        }
        if (len > n) {
            raise_too_many(n);
        }
        // Unpacking (1, 2, 3) gives items[0] = 3, items[1] = 2 and items[2] = 1. The length was
        // checked before, so a mismatch leaves the slots untouched.
        for (size_t i = 0; i < n; i++) {
            items[i] = seq_items[n - 1 - i];
        }
        return;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iterable = vl_getiter(seq, &iter_buf);
    for (size_t i = 0; i < n; i++) {
        vl_obj_t item = vl_iternext(iterable);
        if (item == OBJ_NULL_HANDLE) {
            raise_too_few(i);
        }
        items[n - 1 - i] = item;
    }
    // One more item is requested just to see whether the iterator has ended, so an iterator that
    // is too long loses n + 1 items before the error.
    if (vl_iternext(iterable) != OBJ_NULL_HANDLE) {
        raise_too_many(n);
    }
}

void vl_unpack_ex(vl_obj_t seq, size_t n_in, vl_obj_t *items) {
    // The low byte counts the targets before the starred one, the next byte those after it.
    size_t num_left = n_in & 0xff;
    size_t num_right = (n_in >> 8) & 0xff;
    if (is_exact_tuple_or_list(seq)) {
        size_t len;
        vl_obj_t *seq_items;
        vl_obj_get_array(seq, &len, &seq_items);
        if (len < num_left + num_right) {
            raise_too_few(len);
        }
        // build the middle list first: the allocation may collect, and the
        // elements are still only in seq then
        vl_obj_t middle = vl_obj_new_list(len - num_left - num_right, seq_items + num_left);
        vl_obj_get_array(seq, &len, &seq_items);   // a list may have moved its items
        // For a, *b, c = [1, 2, 3, 4] both counts are 1: items[0] gets 4, items[1] the list [2, 3]
        // and items[2] the value 1.
        for (size_t i = 0; i < num_right; i++) {
            items[i] = seq_items[len - 1 - i];
        }
        items[num_right] = middle;
        for (size_t i = 0; i < num_left; i++) {
            items[num_right + num_left - i] = seq_items[i];
        }
        return;
    }
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iterable = vl_getiter(seq, &iter_buf);
    for (size_t i = 0; i < num_left; i++) {
        vl_obj_t item = vl_iternext(iterable);
        if (item == OBJ_NULL_HANDLE) {
            raise_too_few(i);
        }
        items[num_left + num_right - i] = item;
    }
    vl_obj_t rest = vl_obj_new_list(0, nullptr);
    vl_obj_t item;
    // The items for the right-hand targets can't be told apart until the iterator has ended, so
    // they are collected along with the rest.
    while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
        vl_obj_list_append(rest, item);
    }
    vl_obj_list_t *list = VL_OBJ_TO_PTR<vl_obj_list_t>(rest);
    if (list->len < num_right) {
        raise_too_few(num_left);
    }
    for (size_t i = 0; i < num_right; i++) {
        items[i] = list->items[list->len - 1 - i];
        // The last items move out of the list into the slots. Clearing their places matters
        // because reducing len alone would leave stale references in the list's storage. With [2,
        // 3, 4] and one right-hand target, 4 moves out and [2, 3] remains.
        list->items[list->len - 1 - i] = OBJ_NULL_HANDLE;
    }
    list->len -= num_right;
    items[num_right] = rest;
}

// ---------------------------------------------------------------------------

static void (*background_hook)() = nullptr;

// There is one hook at a time: a new one replaces the old, and null turns it off.
void vl_set_background_hook(void (*hook)()) {
    background_hook = hook;
}

void vl_background_tasks_hook() {
    if (background_hook != nullptr) {
        background_hook();
    }
}

void vl_heap_missing() {
    // An allocation with no heap is a firmware fault; the supervisor resets
    // the board into safe mode.
    vl_fatal_error(VL_ERROR_TEXT("allocation outside the interpreter"));
}

// These two exceptions are static objects, so raising them needs no allocation and works even when
// the heap is full.
static vl_obj_exception_t kbd_exception;
static vl_obj_exception_t reload_exception;

void vl_init() {
    qstr_init();
    VL_STATE_THREAD(nlr_top) = nullptr;
    VL_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    VL_STATE_THREAD(vl_pending_exception) = OBJ_NULL_HANDLE;
    VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
    vl_obj_exception_initialize0(&kbd_exception, &vl_type_KeyboardInterrupt);
    vl_obj_exception_initialize0(&reload_exception, &vl_type_ReloadException);
    VL_STATE_VM(vl_kbd_exception) = VL_OBJ_FROM_PTR(&kbd_exception);
    VL_STATE_VM(vl_reload_exception) = VL_OBJ_FROM_PTR(&reload_exception);

    VL_STATE_VM(vl_loaded_modules_dict) = new_dict(3);
    vl_obj_dict_t *dict_main = new_dict(1);
    dict_store(dict_main, VL_QSTR___name__, VL_OBJ_NEW_QSTR(VL_QSTR___main__));
    VL_STATE_VM(dict_main) = dict_main;
    VL_STATE_VM(vl_module_builtins_override_dict) = nullptr;
    vl_obj_t path_item = VL_OBJ_NEW_QSTR(VL_QSTR_);
    VL_STATE_VM(vl_sys_path) = vl_obj_new_list(1, &path_item);
    VL_STATE_VM(vl_sys_argv) = vl_obj_new_list(0, nullptr);
    VL_STATE_VM(vl_optimise_value) = 0;
    VL_STATE_THREAD(dict_locals) = dict_main;
    VL_STATE_THREAD(dict_globals) = dict_main;
    builtins_dict = vl_module_builtin_globals(VL_QSTR_builtins);
    // working directory "/", only the drive mounted
    vl_vfs_interpreter_start();
}

void vl_deinit() {
    qstr_reset();
    VL_STATE_THREAD(dict_locals) = nullptr;
    VL_STATE_THREAD(dict_globals) = nullptr;
    VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
    VL_STATE_THREAD(vl_pending_exception) = OBJ_NULL_HANDLE;
    VL_STATE_VM(vl_loaded_modules_dict) = nullptr;
    VL_STATE_VM(dict_main) = nullptr;
    VL_STATE_VM(vl_module_builtins_override_dict) = nullptr;
    VL_STATE_VM(vl_sys_path) = OBJ_NULL_HANDLE;
    VL_STATE_VM(vl_sys_argv) = OBJ_NULL_HANDLE;
    VL_STATE_VM(cur_dir) = OBJ_NULL_HANDLE;
}
