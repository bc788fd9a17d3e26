// dict and OrderedDict over the maps of py/map.h: construction, the
// methods and operators, printing, and the live key/value/item views.
//
// A dictionary of type OrderedDict has an ordered map; every other one is
// a hash table. A dictionary whose map is fixed (constant attribute and
// module tables, the shared empty dictionary) is read-only: every writing
// path calls vl_ensure_not_fixed first.
#include "py/objdict.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stackctrl.h"

// The class machinery's: the native part of an instance of a class that
// derives from a built-in type.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type);

// Declared ahead of its definition because its address is what identifies a dictionary type in the
// test below.
static vl_obj_t dict_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);

// Both dictionary types share one constructor, so a single slot comparison recognises either. A
// new native type that used dict_make_new would pass too, and its objects would then be read as
// vl_obj_dict_t. The null and sentinel handles are ruled out before the type is read through the
// pointer.
bool vl_obj_is_dict_or_ordereddict(vl_obj_t o) {
    return vl_obj_is_obj(o) && o != OBJ_NULL_HANDLE && o != OBJ_SENTINEL_HANDLE &&
           VL_OBJ_TYPE_HAS_SLOT(VL_OBJ_TO_PTR<vl_obj_base_t>(o)->type, make_new) &&
           VL_OBJ_TYPE_GET_SLOT(VL_OBJ_TO_PTR<vl_obj_base_t>(o)->type, make_new) == dict_make_new;
}

// The dict record behind self: self itself, or the native part of an
// instance of a class derived from dict or OrderedDict.
static vl_obj_dict_t *get_dict(vl_obj_t self_in) {
    if (vl_obj_is_dict_or_ordereddict(self_in)) {
        return VL_OBJ_TO_PTR<vl_obj_dict_t>(self_in);
    }
    // The second cast runs only when the first finds no native part. Both may fail, which leaves
    // native null; the test below rejects that as well.
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_dict);
    if (native == OBJ_NULL_HANDLE) {
        native = vl_obj_cast_to_native_base(self_in, &vl_type_ordereddict);
    }
    if (!vl_obj_is_dict_or_ordereddict(native)) {
        // This call has to raise, because the return below would otherwise dereference a handle
        // that is not a dictionary.
        vl_arg_validate_type(self_in, &vl_type_dict, VL_QSTR_self);
    }
    return VL_OBJ_TO_PTR<vl_obj_dict_t>(native);
}

// Call this before any lookup that adds or removes, since such a lookup already changes the table
// by the time it returns.
void vl_ensure_not_fixed(const vl_obj_dict_t *dict) {
    if (dict->map.is_fixed) {
        vl_raise_type(&vl_type_TypeError);
    }
}

// Walks the filled slots; *cur is a slot index, not a count of entries, and starts at 0. With
// slots empty, A, deleted, B the calls return A (cur 2), B (cur 4), then null. The result points
// into the table itself, so it must not be kept once the table may have been reallocated.
vl_map_elem_t *dict_iter_next(vl_obj_dict_t *dict, size_t *cur) {
    // re-read on every step: the dictionary may have changed since
    for (size_t i = *cur; i < dict->map.alloc; i++) {
        vl_map_elem_t *e = &dict->map.table[i];
        if (vl_map_slot_is_filled(e->key)) {
            *cur = i + 1;
            return e;
        }
    }
    *cur = dict->map.alloc;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Construction and the C interface

static vl_obj_dict_t *new_dict_of_type(const vl_obj_type_t *type, size_t n) {
    // A constructor reached through a user class still makes the native
    // record: the instance that wraps it is the class machinery's.
    bool ordered = type == &vl_type_ordereddict || vl_obj_is_subclass_fast(type, &vl_type_ordereddict);
    // The choice of native type depends on ordered, which therefore has to be worked out from the
    // class passed in before type is replaced.
    if (type->flags & TYPE_FLAG_USER_CLASS) {
        type = ordered ? &vl_type_ordereddict : &vl_type_dict;
    }
    vl_obj_dict_t *d = vl_obj_malloc<vl_obj_dict_t>(type);
    vl_map_init(&d->map, n);
    // Has to be set before the first entry goes in: the code for ordered maps takes slots 0 to
    // used - 1 to be filled in insertion order.
    d->map.is_ordered = ordered;
    return d;
}

// Sets up a record whose storage the caller provides; only the map's table is left to vl_map_init.
// The result is a plain dict, not an ordered one.
void vl_obj_dict_init(vl_obj_dict_t *dict, size_t n_args) {
    dict->base.type = &vl_type_dict;
    vl_map_init(&dict->map, n_args);
}

vl_obj_t vl_obj_new_dict(size_t n_args) {
    vl_obj_dict_t *d = vl_obj_malloc<vl_obj_dict_t>(&vl_type_dict);
    vl_map_init(&d->map, n_args);
    return VL_OBJ_FROM_PTR(d);
}

size_t vl_obj_dict_len(vl_obj_t self_in) {
    return get_dict(self_in)->map.used;
}

// A missing key raises KeyError here, unlike the get method below, which returns a default.
vl_obj_t vl_obj_dict_get(vl_obj_t self_in, vl_obj_t key) {
    vl_map_elem_t *e = vl_map_lookup(&get_dict(self_in)->map, key, VL_MAP_LOOKUP);
    if (e == nullptr) {
        vl_raise_type_arg(&vl_type_KeyError, key);
    }
    return e->value;
}

// The adding lookup returns the slot for the key whether it was there or is new, so one assignment
// covers both insertion and overwriting. Its result is used without a null test.
static void dict_store(vl_obj_dict_t *d, vl_obj_t key, vl_obj_t value) {
    vl_ensure_not_fixed(d);
    vl_map_lookup(&d->map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

vl_obj_t vl_obj_dict_store(vl_obj_t self_in, vl_obj_t key, vl_obj_t value) {
    dict_store(get_dict(self_in), key, value);
    return self_in;
}

static void dict_delete(vl_obj_dict_t *d, vl_obj_t key) {
    vl_ensure_not_fixed(d);
    // The removing lookup returns the slot of the removed entry with the value still in it, which
    // dict_pop relies on to return that value.
    vl_map_elem_t *e = vl_map_lookup(&d->map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e == nullptr) {
        vl_raise_type_arg(&vl_type_KeyError, key);
    }
    e->value = OBJ_NULL_HANDLE;   // let the collector reclaim it
}

vl_obj_t vl_obj_dict_delete(vl_obj_t self_in, vl_obj_t key) {
    dict_delete(get_dict(self_in), key);
    return self_in;
}

// Copies the table slot by slot, deleted marks included, instead of inserting the entries again. A
// key's place in a hash table depends on alloc, so both tables must have the same alloc. The type
// is taken from the native record, so copying an instance of a derived class gives a plain dict or
// OrderedDict.
static vl_obj_dict_t *dict_copy(vl_obj_dict_t *self) {
    vl_obj_dict_t *other = vl_obj_malloc<vl_obj_dict_t>(self->base.type);
    vl_map_init(&other->map, self->map.alloc);
    other->map.used = self->map.used;
    other->map.all_keys_are_qstrs = self->map.all_keys_are_qstrs;
    other->map.is_ordered = self->map.is_ordered;
    other->map.is_fixed = 0;   // a copy of a read-only dictionary is writable
    // An empty map may have no table at all, as in the shared empty dictionary at the end, and
    // then there is nothing to copy.
    if (self->map.alloc != 0) {
        memcpy(other->map.table, self->map.table, self->map.alloc * sizeof(vl_map_elem_t));
    }
    return other;
}

vl_obj_t vl_obj_dict_copy(vl_obj_t self_in) {
    return VL_OBJ_FROM_PTR(dict_copy(get_dict(self_in)));
}

// Key and value of one item of an update sequence: exactly two values.
static void get_pair(vl_obj_t item, vl_obj_t *key, vl_obj_t *value) {
    // Exact tuples and lists are read in place without an iterator. One with a length other than 2
    // falls through to the error at the end.
    if (vl_obj_is_type(item, &vl_type_tuple) || vl_obj_is_type(item, &vl_type_list)) {
        size_t len;
        vl_obj_t *items;
        vl_obj_get_array(item, &len, &items);
        if (len == 2) {
            *key = items[0];
            *value = items[1];
            return;
        }
    } else {
        vl_obj_iter_buf_t buf;
        vl_obj_t it = vl_getiter(item, &buf);
        *key = vl_iternext(it);
        if (*key != OBJ_NULL_HANDLE) {
            *value = vl_iternext(it);
            // The third call must find the iterator exhausted, which proves there were exactly two
            // values: "ab" gives key a and value b, while "abc" is an error.
            if (*value != OBJ_NULL_HANDLE && vl_iternext(it) == OBJ_NULL_HANDLE) {
                return;
            }
        }
    }
    vl_raise_ValueError(VL_ERROR_TEXT("dict update sequence has wrong length"));
}

// update(self, [other], **kw): pairs of other first, then the keywords in
// the keyword map's slot order.
static void dict_update_from(vl_obj_dict_t *self, size_t n_args, const vl_obj_t *args, const vl_map_t *kw) {
    // Checked once up front, so a read-only dictionary raises even when there is nothing to add.
    vl_ensure_not_fixed(self);
    if (n_args == 1) {
        vl_obj_t other = args[0];
        if (vl_obj_is_dict_or_ordereddict(other)) {
            vl_obj_dict_t *src = VL_OBJ_TO_PTR<vl_obj_dict_t>(other);
            // Updating a dictionary from itself changes nothing, and skipping it avoids writing to
            // the table that is being walked.
            if (src != self) {
                size_t cur = 0;
                vl_map_elem_t *e;
                while ((e = dict_iter_next(src, &cur)) != nullptr) {
                    dict_store(self, e->key, e->value);
                }
            }
        } else {
            vl_obj_iter_buf_t buf;
            vl_obj_t it = vl_getiter(other, &buf);
            vl_obj_t item;
            while ((item = vl_iternext(it)) != OBJ_NULL_HANDLE) {
                vl_obj_t key, value;
                get_pair(item, &key, &value);
                // Pairs are stored as they arrive, so those before a malformed item stay in the
                // dictionary when get_pair raises.
                dict_store(self, key, value);
            }
        }
    }
    // The | operators pass no keyword map. Keywords are stored last and so win over the positional
    // argument: update({'a': 1}, a=2) leaves a as 2.
    if (kw != nullptr) {
        for (size_t i = 0; i < kw->alloc; i++) {
            if (vl_map_slot_is_filled(kw->table[i].key)) {
                dict_store(self, kw->table[i].key, kw->table[i].value);
            }
        }
    }
}

static vl_obj_t dict_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_dict_t *d = new_dict_of_type(type, 0);
    if (n_args > 0 || n_kw > 0) {
        vl_arg_check_num(n_args, n_kw, 0, 1, true);
        vl_map_t kw;
        // The keyword pairs follow the positional values in args, so kw is laid over the caller's
        // array without copying. Its slots keep call order, which is how OrderedDict(a=1, b=2)
        // gets a before b.
        vl_map_init_fixed_table(&kw, n_kw, args + n_args);
        dict_update_from(d, n_args, args, &kw);
    }
    return VL_OBJ_FROM_PTR(d);
}

// ---------------------------------------------------------------------------
// Printing

static void dict_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    // The handle is cast directly, without get_dict, so self_in must be the native record and not
    // an instance of a derived class.
    vl_obj_dict_t *self = VL_OBJ_TO_PTR<vl_obj_dict_t>(self_in);
    bool json = kind == PRINT_JSON;
    const char *item_sep = ", ";
    const char *key_sep = ": ";
    if (json) {
        // A caller that prints with PRINT_JSON must pass a printer that really is a
        // vl_print_ext_t, since the separators are read from its extra fields.
        const vl_print_ext_t *ext = reinterpret_cast<const vl_print_ext_t *>(print);
        item_sep = ext->item_separator;
        key_sep = ext->key_separator;
    } else {
        // Keys and values print in repr form even when the dictionary itself is printed as plain
        // text, so strings inside it keep their quotes.
        kind = PRINT_REPR;
    }
    // An OrderedDict shows its type around the braces, as in OrderedDict({'a': 1}); JSON output
    // has no such form and leaves it out.
    bool wrapped = !json && self->base.type != &vl_type_dict;
    if (wrapped) {
        vl_printf(print, "%q(", qstr(self->base.type->name));
    }
    vl_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    vl_map_elem_t *e;
    size_t item_sep_len = strlen(item_sep), key_sep_len = strlen(key_sep);
    while ((e = dict_iter_next(self, &cur)) != nullptr) {
        if (json && vl_obj_is_str(e->key)) {
            // a text key with its separators in one write: , "key":
            size_t len;
            const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data_no_check(e->key, &len));
            char buf[96];
            // The 2 is for the quotes. The item separator is counted even for the first entry,
            // which does not write it, so the sum is an upper bound: with ", " and ": " a key of
            // up to 90 bytes fits in 96. The text is copied without escaping, so it must pass
            // vl_str_json_plain first; other keys take the general path below.
            if (item_sep_len + len + key_sep_len + 2 <= sizeof(buf) && vl_str_json_plain(data, len)) {
                size_t n = 0;
                if (!first) {
                    memcpy(buf, item_sep, item_sep_len);
                    n = item_sep_len;
                }
                buf[n++] = '"';
                memcpy(buf + n, data, len);
                n += len;
                buf[n++] = '"';
                memcpy(buf + n, key_sep, key_sep_len);
                n += key_sep_len;
                print->print_strn(print->data, buf, n);
                first = false;
                vl_obj_print_helper(print, e->value, kind);
                continue;
            }
        }
        if (!first) {
            vl_print_str(print, item_sep);
        }
        first = false;
        // JSON object keys are text: other keys are printed quoted
        bool quote_key = json && !vl_obj_is_str_or_bytes(e->key);
        if (quote_key) {
            vl_print_str(print, "\"");
        }
        vl_obj_print_helper(print, e->key, kind);
        if (quote_key) {
            vl_print_str(print, "\"");
        }
        vl_print_str(print, key_sep);
        vl_obj_print_helper(print, e->value, kind);
    }
    vl_print_str(print, "}");
    if (wrapped) {
        vl_print_str(print, ")");
    }
}

// ---------------------------------------------------------------------------
// Operators

static vl_obj_t dict_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_dict_t *self = get_dict(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->map.used != 0);
        case VL_UNARY_OP_LEN:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->map.used));
        default:
            return OBJ_NULL_HANDLE;   // unhashable among others
    }
}

// Two OrderedDicts are walked in step, so order counts. Against a plain dict on the right, each
// key of a is looked up there and order does not matter.
static bool dict_equal(vl_obj_dict_t *a, vl_obj_t rhs_in) {
    vl_cstack_check();   // values are compared recursively, so nested dictionaries recurse here
    if (vl_obj_is_type(VL_OBJ_FROM_PTR(a), &vl_type_ordereddict) && vl_obj_is_type(rhs_in, &vl_type_ordereddict)) {
        // same entries in the same order
        vl_obj_dict_t *b = VL_OBJ_TO_PTR<vl_obj_dict_t>(rhs_in);
        if (a->map.used != b->map.used) {
            return false;
        }
        // Each side needs its own cursor, because the tables can differ in size and their entries
        // need not sit at the same slot numbers.
        size_t ca = 0, cb = 0;
        for (;;) {
            vl_map_elem_t *ea = dict_iter_next(a, &ca);
            vl_map_elem_t *eb = dict_iter_next(b, &cb);
            if (ea == nullptr || eb == nullptr) {
                // At least one side has ended, so the pointers are equal only when both are null,
                // that is when both ended together.
                return ea == eb;
            }
            // The handles are copied out first because vl_obj_equal can run Python code that
            // changes either dictionary, after which ea and eb could be stale.
            vl_obj_t kb = eb->key, vb = eb->value, va = ea->value;
            if (!vl_obj_equal(ea->key, kb) || !vl_obj_equal(va, vb)) {
                return false;
            }
        }
    }
    if (!vl_obj_is_type(rhs_in, &vl_type_dict)) {
        return false;
    }
    vl_obj_dict_t *b = VL_OBJ_TO_PTR<vl_obj_dict_t>(rhs_in);
    // With equal counts and unique keys, finding each key of a in b is enough; b cannot then hold
    // an extra key, so no second pass is needed.
    if (a->map.used != b->map.used) {
        return false;
    }
    size_t cur = 0;
    vl_map_elem_t *e;
    while ((e = dict_iter_next(a, &cur)) != nullptr) {
        // Read before the lookup, since comparing keys can also run Python code that changes a.
        vl_obj_t value = e->value;
        vl_map_elem_t *other = vl_map_lookup(&b->map, e->key, VL_MAP_LOOKUP);
        if (other == nullptr || !vl_obj_equal(value, other->value)) {
            return false;
        }
    }
    return true;
}

static vl_obj_t dict_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_dict_t *self = get_dict(lhs_in);
    switch (op) {
        case VL_BINARY_OP_CONTAINS:
            return vl_obj_new_bool(vl_map_lookup(&self->map, rhs_in, VL_MAP_LOOKUP) != nullptr);
        case VL_BINARY_OP_EQUAL:
            return vl_obj_new_bool(dict_equal(self, rhs_in));
        case VL_BINARY_OP_OR: {
            // The copy is writable and has the left operand's native type, so | works on a
            // read-only left side. Entries from the right win: {1: 'a'} | {1: 'b'} gives {1: 'b'}.
            // The right side may also be an iterable of pairs, as for update.
            vl_obj_dict_t *result = dict_copy(self);
            dict_update_from(result, 1, &rhs_in, nullptr);
            return VL_OBJ_FROM_PTR(result);
        }
        case VL_BINARY_OP_INPLACE_OR:
            dict_update_from(self, 1, &rhs_in, nullptr);
            // The original handle is returned, not the native record, so an instance of a derived
            // class is still that instance after |=.
            return lhs_in;
        default:
            return OBJ_NULL_HANDLE;
    }
}

// One slot serves three operations, chosen by value: the null handle deletes, the sentinel loads,
// and anything else is stored.
static vl_obj_t dict_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_dict_t *self = get_dict(self_in);
    if (value == OBJ_NULL_HANDLE) {
        dict_delete(self, index);
        return vl_const_none;
    }
    if (value == OBJ_SENTINEL_HANDLE) {
        vl_map_elem_t *e = vl_map_lookup(&self->map, index, VL_MAP_LOOKUP);
        if (e == nullptr) {
            vl_raise_type_arg(&vl_type_KeyError, index);
        }
        return e->value;
    }
    dict_store(self, index, value);
    return vl_const_none;
}

// ---------------------------------------------------------------------------
// Views and iteration

static vl_obj_t dict_view_it_iternext(vl_obj_t self_in) {
    // The iterator keeps only a slot index and reads the live table at each step, so it sees
    // values that were changed after it was made.
    vl_obj_dict_view_it_t *self = VL_OBJ_TO_PTR<vl_obj_dict_view_it_t>(self_in);
    vl_map_elem_t *e = dict_iter_next(VL_OBJ_TO_PTR<vl_obj_dict_t>(self->dict), &self->cur);
    if (e == nullptr) {
        return OBJ_NULL_HANDLE;
    }
    switch (self->kind) {
        case VL_DICT_VIEW_ITEMS: {
            vl_obj_t pair[2] = {e->key, e->value};
            return vl_obj_new_tuple(2, pair);
        }
        case VL_DICT_VIEW_KEYS:
            return e->key;
        default:
            return e->value;
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_dict_view_it, VL_QSTR_iterator, TYPE_ITER_ITERNEXT,
    iternext, dict_view_it_iternext);

// With iter_buf the iterator is built in the caller's buffer and needs no heap, but it must not be
// used after that buffer is gone. All fields are set here because the buffer arrives without a
// type or a start position.
static vl_obj_t new_view_iter(vl_obj_dict_t *dict, vl_dict_view_kind_t kind, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_dict_view_it_t *it = iter_buf != nullptr ? reinterpret_cast<vl_obj_dict_view_it_t *>(iter_buf)
                                                    : vl_obj_malloc<vl_obj_dict_view_it_t>(&vl_type_dict_view_it);
    it->base.type = &vl_type_dict_view_it;
    it->kind = kind;
    it->dict = VL_OBJ_FROM_PTR(dict);
    it->cur = 0;
    return VL_OBJ_FROM_PTR(it);
}

static vl_obj_t dict_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    return new_view_iter(get_dict(self_in), VL_DICT_VIEW_KEYS, iter_buf);
}

// Indexed by the view kind, so the order must follow vl_dict_view_kind_t.
static constexpr const char *view_names[] = {"dict_items", "dict_keys", "dict_values"};

static void dict_view_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_dict_view_t *self = VL_OBJ_TO_PTR<vl_obj_dict_view_t>(self_in);
    vl_print_str(print, view_names[self->kind]);
    vl_print_str(print, "([");
    vl_obj_iter_buf_t buf;
    // The iterator lives in the local buffer and its step function is called directly, so printing
    // needs no heap for the iterator itself.
    vl_obj_t it = new_view_iter(VL_OBJ_TO_PTR<vl_obj_dict_t>(self->dict), self->kind, &buf);
    bool first = true;
    vl_obj_t x;
    while ((x = dict_view_it_iternext(it)) != OBJ_NULL_HANDLE) {
        if (!first) {
            vl_print_str(print, ", ");
        }
        first = false;
        vl_obj_print_helper(print, x, PRINT_REPR);
    }
    vl_print_str(print, "])");
}

static vl_obj_t dict_view_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_dict_view_t *self = VL_OBJ_TO_PTR<vl_obj_dict_view_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
        case VL_UNARY_OP_LEN:
            // The view stores no count of its own; asking the dictionary each time keeps the
            // length current after later changes.
            return dict_unary_op(op, self->dict);
        case VL_UNARY_OP_HASH:
            if (self->kind == VL_DICT_VIEW_VALUES) {
                // The result is built from the handle bits, so the hash follows the object's
                // identity and not the values, which can change. Key and item views are refused a
                // hash.
                return vl_obj_t(self_in << 1) | 1;   // by identity
            }
            return OBJ_NULL_HANDLE;
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t dict_view_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_dict_view_t *self = VL_OBJ_TO_PTR<vl_obj_dict_view_t>(lhs_in);
    // Only key membership can use the hash lookup; it compares rhs_in with keys, which would be
    // the wrong test for the other two kinds.
    if (op == VL_BINARY_OP_CONTAINS && self->kind == VL_DICT_VIEW_KEYS) {
        return dict_binary_op(op, self->dict, rhs_in);
    }
    // values and items: the runtime falls back to iterating the view
    return OBJ_NULL_HANDLE;
}

static vl_obj_t dict_view_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_dict_view_t *self = VL_OBJ_TO_PTR<vl_obj_dict_view_t>(self_in);
    return new_view_iter(VL_OBJ_TO_PTR<vl_obj_dict_t>(self->dict), self->kind, iter_buf);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_dict_view, VL_QSTR_dict_view, 0,
    print, dict_view_print, unary_op, dict_view_unary_op, binary_op, dict_view_binary_op,
    getiter, dict_view_getiter);

static vl_obj_t new_view(vl_obj_t self_in, vl_dict_view_kind_t kind) {
    vl_obj_dict_t *d = get_dict(self_in);
    vl_obj_dict_view_t *v = vl_obj_malloc<vl_obj_dict_view_t>(&vl_type_dict_view);
    // The view refers to the native record, already resolved by get_dict, which is why the view
    // functions can cast self->dict directly. It holds no copy, so later changes to the dictionary
    // show through it.
    v->dict = VL_OBJ_FROM_PTR(d);
    v->kind = kind;
    return VL_OBJ_FROM_PTR(v);
}

// ---------------------------------------------------------------------------
// Methods

static vl_obj_t dict_clear(vl_obj_t self_in) {
    vl_obj_dict_t *self = get_dict(self_in);
    vl_ensure_not_fixed(self);
    vl_map_clear(&self->map);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_clear_obj, dict_clear);

static vl_obj_t dict_copy_method(vl_obj_t self_in) {
    return vl_obj_dict_copy(self_in);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_copy_obj, dict_copy_method);

// fromkeys(cls, iterable[, value]), read through the class.
static vl_obj_t dict_fromkeys(size_t n_args, const vl_obj_t *args) {
    const vl_obj_type_t *type = VL_OBJ_TO_PTR<const vl_obj_type_t>(args[0]);
    vl_obj_t iterable = args[1];
    vl_obj_t value = n_args > 2 ? args[2] : vl_const_none;
    vl_obj_t len = vl_obj_len_maybe(iterable);
    // The length only sizes the table in advance. An iterable without one, or with a length that
    // is zero or not a small integer, starts from 0 and grows as keys are stored.
    size_t n = len != OBJ_NULL_HANDLE && vl_obj_is_small_int(len) && VL_OBJ_SMALL_INT_VALUE(len) > 0
                   ? size_t(VL_OBJ_SMALL_INT_VALUE(len))
                   : 0;
    vl_obj_dict_t *d = new_dict_of_type(type, n);
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(iterable, &buf);
    vl_obj_t key;
    while ((key = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        // Each key gets the same value object, so fromkeys([1, 2], []) maps both keys to one
        // shared list. A repeated key just stores that value again.
        dict_store(d, key, value);
    }
    return VL_OBJ_FROM_PTR(d);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_fromkeys_fun_obj, 2, 3, dict_fromkeys);

// A classmethod record in read-only memory: the wrapped function's handle
// is stored as a read-only handle, in the layout of vl_obj_static_class_method_t.
struct rom_class_method_t {
    vl_obj_base_t base;
    vl_rom_obj_t fun;
};
// Only the size is checked here; the order of the two fields has to be kept in step with
// vl_obj_static_class_method_t by hand.
static_assert(sizeof(rom_class_method_t) == sizeof(vl_obj_static_class_method_t));
static constinit const rom_class_method_t dict_fromkeys_obj = {{&vl_type_classmethod},
                                                               VL_ROM_PTR(&dict_fromkeys_fun_obj)};

static vl_obj_t dict_get_method(size_t n_args, const vl_obj_t *args) {
    vl_map_elem_t *e = vl_map_lookup(&get_dict(args[0])->map, args[1], VL_MAP_LOOKUP);
    if (e != nullptr) {
        return e->value;
    }
    // Without a default, a missing key and a key whose value is None give the same result.
    return n_args > 2 ? args[2] : vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_get_obj, 2, 3, dict_get_method);

static vl_obj_t dict_items(vl_obj_t self_in) {
    return new_view(self_in, VL_DICT_VIEW_ITEMS);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_items_obj, dict_items);

static vl_obj_t dict_keys(vl_obj_t self_in) {
    return new_view(self_in, VL_DICT_VIEW_KEYS);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_keys_obj, dict_keys);

static vl_obj_t dict_values(vl_obj_t self_in) {
    return new_view(self_in, VL_DICT_VIEW_VALUES);
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_values_obj, dict_values);

static vl_obj_t dict_move_to_end(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_key, ARG_last };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_key, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_last, VL_ARG_BOOL, {.u_bool = true}},
    };
    // Both types share one method table, so a plain dict also offers this method and must be
    // refused here: the shifting below needs an ordered map. The cast further down skips get_dict,
    // so this check must let through nothing but a native OrderedDict record.
    vl_arg_validate_type(args[0], &vl_type_ordereddict, VL_QSTR_self);
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_obj_dict_t *self = VL_OBJ_TO_PTR<vl_obj_dict_t>(args[0]);
    vl_obj_t key = vals[ARG_key].u_obj;
    vl_map_elem_t *e = vl_map_lookup(&self->map, key, VL_MAP_LOOKUP);
    if (e == nullptr) {
        vl_raise_type_arg(&vl_type_KeyError, key);
    }
    // This comes after the lookup, so a missing key raises KeyError even on a read-only
    // dictionary.
    vl_ensure_not_fixed(self);
    vl_map_elem_t *table = self->map.table;
    size_t i = size_t(e - table);
    size_t used = self->map.used;
    // The entry is saved first because the memmove overwrites its slot or the slot it is going to.
    vl_map_elem_t moved = *e;
    if (vals[ARG_last].u_bool) {
        // Closes the gap, then fills the last used slot. Moving B in A B C D has i = 1 and used =
        // 4, so 2 entries shift left, giving A C D D, and slot 3 becomes B: A C D B.
        memmove(&table[i], &table[i + 1], (used - 1 - i) * sizeof(vl_map_elem_t));
        table[used - 1] = moved;
    } else {
        // The entries before i shift right by one. Moving C in A B C D has i = 2, giving A A B D,
        // and slot 0 becomes C: C A B D.
        memmove(&table[1], &table[0], i * sizeof(vl_map_elem_t));
        table[0] = moved;
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(dict_move_to_end_obj, 1, dict_move_to_end);

static vl_obj_t dict_pop(size_t n_args, const vl_obj_t *args) {
    vl_obj_dict_t *self = get_dict(args[0]);
    // A read-only dictionary raises here even if the key is missing and a default was given.
    vl_ensure_not_fixed(self);
    vl_map_elem_t *e = vl_map_lookup(&self->map, args[1], VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    if (e == nullptr) {
        if (n_args > 2) {
            return args[2];
        }
        vl_raise_type_arg(&vl_type_KeyError, args[1]);
    }
    // The value has to be read before the slot is cleared, because the slot holds the last
    // reference this function has to it.
    vl_obj_t value = e->value;
    e->value = OBJ_NULL_HANDLE;
    return value;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_pop_obj, 2, 3, dict_pop);

static vl_obj_t dict_popitem(vl_obj_t self_in) {
    vl_obj_dict_t *self = get_dict(self_in);
    vl_ensure_not_fixed(self);
    // Must come first: with no entries the ordered branch would index slot -1 and the other would
    // get a null pointer.
    if (self->map.used == 0) {
        vl_raise_msg_varg(&vl_type_KeyError, VL_ERROR_TEXT("pop from empty %q"), qstr(VL_QSTR_dict));
    }
    vl_map_elem_t *e;
    if (self->map.is_ordered) {
        e = &self->map.table[self->map.used - 1];   // the most recent entry
    } else {
        // A hash table keeps no insertion order, so this takes the first filled slot, which need
        // not be the latest entry.
        size_t cur = 0;
        e = dict_iter_next(self, &cur);
    }
    vl_obj_t pair[2] = {e->key, e->value};
    vl_obj_t result = vl_obj_new_tuple(2, pair);   // may collect: the entry stays until here
    // The entry is removed by hand and not through a lookup, so the count, key and value must all
    // be updated together. In a hash table the sentinel key marks the slot as deleted rather than
    // empty.
    self->map.used--;
    // an ordered array has no deleted slots: its end simply moves down
    e->key = self->map.is_ordered ? OBJ_NULL_HANDLE : OBJ_SENTINEL_HANDLE;
    e->value = OBJ_NULL_HANDLE;
    return result;
}
VL_DEFINE_CONST_FUN_OBJ_1(dict_popitem_obj, dict_popitem);

static vl_obj_t dict_setdefault(size_t n_args, const vl_obj_t *args) {
    vl_obj_dict_t *self = get_dict(args[0]);
    vl_ensure_not_fixed(self);
    vl_map_elem_t *e = vl_map_lookup(&self->map, args[1], VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry that the lookup has just added; an existing entry keeps its
    // value and the default is ignored.
    if (e->value == OBJ_NULL_HANDLE) {
        e->value = n_args > 2 ? args[2] : vl_const_none;
    }
    return e->value;
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(dict_setdefault_obj, 2, 3, dict_setdefault);

static vl_obj_t dict_update(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // n_args includes self, so 1 to 2 allows at most one positional source. Keywords arrive in
    // kw_args and are not counted here.
    vl_arg_check_num(n_args, 0, 1, 2, true);
    dict_update_from(get_dict(args[0]), n_args - 1, args + 1, kw_args);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(dict_update_obj, 1, dict_update);

// Generic subscription and containment methods.
static vl_obj_t op_getitem(vl_obj_t self_in, vl_obj_t key) {
    // The sentinel asks for a load. The three item methods go through the generic subscript call,
    // not the dict functions, so they work for whatever type self has.
    return vl_obj_subscr(self_in, key, OBJ_SENTINEL_HANDLE);
}
VL_DEFINE_CONST_FUN_OBJ_2(vl_op_getitem_obj, op_getitem);

static vl_obj_t op_setitem(vl_obj_t self_in, vl_obj_t key, vl_obj_t value) {
    return vl_obj_subscr(self_in, key, value);
}
VL_DEFINE_CONST_FUN_OBJ_3(vl_op_setitem_obj, op_setitem);

static vl_obj_t op_delitem(vl_obj_t self_in, vl_obj_t key) {
    return vl_obj_subscr(self_in, key, OBJ_NULL_HANDLE);
}
VL_DEFINE_CONST_FUN_OBJ_2(vl_op_delitem_obj, op_delitem);

static vl_obj_t op_contains(vl_obj_t self_in, vl_obj_t x) {
    return vl_binary_op(VL_BINARY_OP_CONTAINS, self_in, x);
}
VL_DEFINE_CONST_FUN_OBJ_2(vl_op_contains_obj, op_contains);

// Shared by dict and OrderedDict. The fromkeys entry points to the classmethod record and not to
// the bare function, so that the class arrives as the first argument.
static constinit const vl_rom_map_elem_t dict_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_PTR(&dict_clear_obj)},
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&dict_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_fromkeys), VL_ROM_PTR(&dict_fromkeys_obj)},
    {VL_ROM_QSTR(VL_QSTR_get), VL_ROM_PTR(&dict_get_obj)},
    {VL_ROM_QSTR(VL_QSTR_items), VL_ROM_PTR(&dict_items_obj)},
    {VL_ROM_QSTR(VL_QSTR_keys), VL_ROM_PTR(&dict_keys_obj)},
    {VL_ROM_QSTR(VL_QSTR_move_to_end), VL_ROM_PTR(&dict_move_to_end_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&dict_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_popitem), VL_ROM_PTR(&dict_popitem_obj)},
    {VL_ROM_QSTR(VL_QSTR_setdefault), VL_ROM_PTR(&dict_setdefault_obj)},
    {VL_ROM_QSTR(VL_QSTR_update), VL_ROM_PTR(&dict_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_values), VL_ROM_PTR(&dict_values_obj)},
    {VL_ROM_QSTR(VL_QSTR___getitem__), VL_ROM_PTR(&vl_op_getitem_obj)},
    {VL_ROM_QSTR(VL_QSTR___setitem__), VL_ROM_PTR(&vl_op_setitem_obj)},
    {VL_ROM_QSTR(VL_QSTR___delitem__), VL_ROM_PTR(&vl_op_delitem_obj)},
};
static VL_DEFINE_CONST_DICT(dict_locals_dict, dict_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_dict, VL_QSTR_dict, TYPE_FLAG_JSON,
    make_new, dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op,
    subscr, dict_subscr, getiter, dict_getiter, locals_dict, &dict_locals_dict);

// Has the same slots as dict, including make_new, which vl_obj_is_dict_or_ordereddict depends on.
// What differs at run time is the type pointer, from which new_dict_of_type decides whether the
// map is ordered.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_ordereddict, VL_QSTR_OrderedDict, TYPE_FLAG_JSON,
    make_new, dict_make_new, print, dict_print, unary_op, dict_unary_op, binary_op, dict_binary_op,
    subscr, dict_subscr, getiter, dict_getiter, parent, &vl_type_dict, locals_dict, &dict_locals_dict);

// Has no slots and a null table, so iteration ends at once without touching the table. Writing
// paths raise TypeError; a caller that needs a writable one can use dict_copy.
constinit const vl_obj_dict_t vl_const_empty_dict_obj = {{&vl_type_dict}, vl_map_t{1, 1, 1, 0, 0, {nullptr}}};
