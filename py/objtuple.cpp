// tuple: an immutable run of handles stored inline after the header. Every
// request for an empty tuple gets the one shared constant; a tuple is never
// changed once its creator has filled it.
#include "py/objtuple.h"

#include "py/argcheck.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/objfun.h"
#include "py/objlist.h"
#include "py/objslice.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stackctrl.h"

void vl_seq_check_alloc(size_t n) {
    if (n > VL_SEQ_MAX_ITEMS) {
        m_malloc_fail(SIZE_MAX);
    }
}

// Items of list and tuple in repr (or JSON) form between the brackets.
void vl_seq_print_items(const vl_print_t *print, const vl_obj_t *items, size_t len, vl_print_kind_t kind) {
    const char *sep = ", ";
    if (kind == PRINT_JSON) {
        sep = reinterpret_cast<const vl_print_ext_t *>(print)->item_separator;
    } else {
        kind = PRINT_REPR;
    }
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            vl_print_str(print, sep);
        }
        vl_obj_print_helper(print, items[i], kind);
    }
}

// The class machinery's: the native part of an instance of a class that
// derives from a built-in type.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type);

static bool is_tuple_compatible(vl_obj_t o) {
    if (!vl_obj_is_obj(o) || o == OBJ_NULL_HANDLE || o == OBJ_SENTINEL_HANDLE) {
        return false;
    }
    const vl_obj_type_t *type = VL_OBJ_TO_PTR<vl_obj_base_t>(o)->type;
    return type == &vl_type_tuple ||
           ((type->flags & TYPE_FLAG_ITER_MASK) == TYPE_ITER_GETITER && VL_OBJ_TYPE_HAS_SLOT(type, iter) &&
            VL_OBJ_TYPE_GET_ITER_SLOT(type, getiter) == vl_obj_tuple_getiter);
}

// The tuple record behind o, or null: an exact tuple, a record whose type
// iterates like a tuple (attribute tuples and other tuple-compatible
// types), or the native tuple part of an instance of a class derived from
// tuple.
static vl_obj_tuple_t *tuple_part(vl_obj_t o) {
    if (is_tuple_compatible(o)) {
        return VL_OBJ_TO_PTR<vl_obj_tuple_t>(o);
    }
    if (vl_obj_is_obj(o) && o != OBJ_NULL_HANDLE && o != OBJ_SENTINEL_HANDLE &&
        (VL_OBJ_TO_PTR<vl_obj_base_t>(o)->type->flags & TYPE_FLAG_USER_CLASS)) {
        vl_obj_t native = vl_obj_cast_to_native_base(o, &vl_type_tuple);
        if (is_tuple_compatible(native)) {
            return VL_OBJ_TO_PTR<vl_obj_tuple_t>(native);
        }
    }
    return nullptr;
}

// self of a tuple slot or method: as tuple_part, and anything else is a
// wrong first argument.
static vl_obj_tuple_t *tuple_self(vl_obj_t o) {
    if (VL_LIKELY(vl_obj_is_type(o, &vl_type_tuple))) {
        return VL_OBJ_TO_PTR<vl_obj_tuple_t>(o);
    }
    vl_obj_tuple_t *t = tuple_part(o);
    if (t == nullptr) {
        vl_arg_validate_type(o, &vl_type_tuple, VL_QSTR_self);
    }
    return t;
}

void vl_obj_tuple_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_tuple_t *o = tuple_self(o_in);
    if (kind == PRINT_JSON) {
        vl_print_str(print, "[");
        vl_seq_print_items(print, o->items, o->len, kind);
        vl_print_str(print, "]");
        return;
    }
    vl_print_str(print, "(");
    vl_seq_print_items(print, o->items, o->len, kind);
    if (o->len == 1) {
        vl_print_str(print, ",");
    }
    vl_print_str(print, ")");
}

vl_obj_t vl_obj_tuple_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    if (n_args == 0) {
        return vl_const_empty_tuple();
    }
    if (vl_obj_is_type(args[0], &vl_type_tuple)) {
        return args[0];
    }
    // collect into a temporary array that doubles when full; it is reachable
    // from this frame only, so the conservative stack scan keeps it alive
    size_t alloc = 4;
    size_t len = 0;
    vl_obj_t *items = m_new<vl_obj_t>(alloc);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iterable = vl_getiter(args[0], &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iterable)) != OBJ_NULL_HANDLE) {
        if (len == alloc) {
            vl_seq_check_alloc(alloc * 2);
            items = m_renew(items, alloc * 2);
            alloc *= 2;
        }
        items[len++] = item;
    }
    vl_obj_t tuple = vl_obj_new_tuple(len, items);
    m_free(items);
    return tuple;
}

vl_obj_t vl_obj_tuple_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_tuple_t *self = tuple_self(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->len != 0);
        case VL_UNARY_OP_LEN:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->len));
        case VL_UNARY_OP_HASH: {
            // seeded with the shared empty tuple's address so that () does
            // not hash like 0; the sum wraps on machine words. Nested tuples
            // recurse through vl_obj_hash, so the native stack is checked.
            vl_cstack_check();
            vl_uint_t hash = vl_uint_t(reinterpret_cast<uintptr_t>(&vl_const_empty_tuple_obj));
            for (size_t i = 0; i < self->len; i++) {
                hash += vl_uint_t(VL_OBJ_SMALL_INT_VALUE(vl_obj_hash(self->items[i])));
            }
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(hash));
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

vl_obj_t vl_obj_tuple_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_tuple_t *lhs = tuple_self(lhs_in);
    switch (op) {
        case VL_BINARY_OP_LESS:
        case VL_BINARY_OP_MORE:
        case VL_BINARY_OP_EQUAL:
        case VL_BINARY_OP_LESS_EQUAL:
        case VL_BINARY_OP_MORE_EQUAL: {
            vl_obj_tuple_t *rhs = tuple_part(rhs_in);
            if (rhs == nullptr) {
                return OBJ_NULL_HANDLE;
            }
            return vl_obj_new_bool(vl_seq_cmp_objs(op, lhs->items, lhs->len, rhs->items, rhs->len));
        }
        case VL_BINARY_OP_ADD:
        case VL_BINARY_OP_INPLACE_ADD: {
            vl_obj_tuple_t *rhs = tuple_part(rhs_in);
            if (rhs == nullptr) {
                return OBJ_NULL_HANDLE;
            }
            size_t len = lhs->len + rhs->len;
            vl_seq_check_alloc(len);
            vl_obj_t res = vl_obj_new_tuple(len, nullptr);
            if (len == 0) {
                return res;
            }
            vl_obj_tuple_t *t = VL_OBJ_TO_PTR<vl_obj_tuple_t>(res);
            memcpy(t->items, lhs->items, lhs->len * sizeof(vl_obj_t));
            memcpy(t->items + lhs->len, rhs->items, rhs->len * sizeof(vl_obj_t));
            return res;
        }
        case VL_BINARY_OP_MULTIPLY:
        case VL_BINARY_OP_INPLACE_MULTIPLY:
        case VL_BINARY_OP_REVERSE_MULTIPLY: {
            // reached reflected for `3 * t`, with the tuple as lhs
            vl_int_t n;
            if (!vl_obj_get_int_maybe(rhs_in, &n)) {
                return OBJ_NULL_HANDLE;
            }
            if (n <= 0 || lhs->len == 0) {
                return vl_const_empty_tuple();
            }
            size_t len = vl_seq_multiply_len(lhs->len, size_t(n));
            vl_obj_t res = vl_obj_new_tuple(len, nullptr);
            vl_seq_multiply(lhs->items, sizeof(vl_obj_t), lhs->len, size_t(n), VL_OBJ_TO_PTR<vl_obj_tuple_t>(res)->items);
            return res;
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

vl_obj_t vl_obj_tuple_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (value != OBJ_SENTINEL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_tuple_t *self = tuple_self(self_in);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_bound_slice_t slice;
        if (!vl_seq_get_fast_slice_indexes(self->len, index, &slice)) {
            // a step: the items at start, start + step, ...
            size_t n = vl_seq_slice_count(&slice);
            vl_obj_t res = vl_obj_new_tuple(n, nullptr);
            vl_obj_tuple_t *t = VL_OBJ_TO_PTR<vl_obj_tuple_t>(res);
            for (size_t k = 0; k < n; k++) {
                t->items[k] = self->items[slice.start + int64_t(k) * slice.step];
            }
            return res;
        }
        return vl_obj_new_tuple(size_t(slice.stop - slice.start), self->items + slice.start);
    }
    size_t i = vl_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

static vl_obj_t tuple_it_iternext(vl_obj_t self_in) {
    vl_obj_tuple_it_t *self = VL_OBJ_TO_PTR<vl_obj_tuple_it_t>(self_in);
    if (self->cur < self->tuple->len) {
        return self->tuple->items[self->cur++];
    }
    return OBJ_NULL_HANDLE;
}

// Its own function, so that tuple-compatible records are recognised by it.
vl_obj_t vl_obj_tuple_getiter(vl_obj_t o_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_tuple_it_t *it = iter_buf != nullptr ? reinterpret_cast<vl_obj_tuple_it_t *>(iter_buf)
                                                : vl_obj_malloc<vl_obj_tuple_it_t>(&vl_type_polymorph_iter);
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = tuple_it_iternext;
    it->tuple = tuple_self(o_in);
    it->cur = 0;
    return VL_OBJ_FROM_PTR(it);
}

// Methods

static vl_obj_t tuple_count(vl_obj_t self_in, vl_obj_t value) {
    vl_obj_tuple_t *self = tuple_self(self_in);
    return vl_seq_count_obj(self->items, self->len, value);
}
static VL_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, tuple_count);

static vl_obj_t tuple_index(size_t n_args, const vl_obj_t *args) {
    vl_obj_tuple_t *self = tuple_self(args[0]);
    return vl_seq_index_obj(self->items, self->len, n_args, args);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, tuple_index);

static constinit const vl_rom_map_elem_t tuple_locals_dict_table[] = {
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&tuple_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_index), VL_ROM_PTR(&tuple_index_obj)},
};
static VL_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_dict_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_tuple, VL_QSTR_tuple, TYPE_FLAG_JSON,
    make_new, vl_obj_tuple_make_new, print, vl_obj_tuple_print, unary_op, vl_obj_tuple_unary_op,
    binary_op, vl_obj_tuple_binary_op, subscr, vl_obj_tuple_subscr, getiter, vl_obj_tuple_getiter,
    locals_dict, &tuple_locals_dict);

constinit const vl_obj_tuple_t vl_const_empty_tuple_obj = {{&vl_type_tuple}, 0, {}};

vl_obj_t vl_obj_new_tuple(size_t n, const vl_obj_t *items) {
    if (n == 0) {
        return vl_const_empty_tuple();
    }
    vl_seq_check_alloc(n);
    vl_obj_tuple_t *o = vl_obj_malloc_var<vl_obj_tuple_t, vl_obj_t>(n, &vl_type_tuple);
    o->len = n;
    if (items != nullptr) {
        memcpy(o->items, items, n * sizeof(vl_obj_t));
    }
    return VL_OBJ_FROM_PTR(o);
}

void vl_obj_tuple_get(vl_obj_t self_in, size_t *len, vl_obj_t **items) {
    vl_obj_tuple_t *self = VL_OBJ_TO_PTR<vl_obj_tuple_t>(self_in);
    *len = self->len;
    *items = self->items;
}

void vl_obj_tuple_del(vl_obj_t self_in) {
    if (self_in != vl_const_empty_tuple()) {
        m_free(VL_OBJ_TO_PTR(self_in));
    }
}
