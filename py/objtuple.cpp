// tuple and list: the item arrays every part of the system builds and
// reads. A tuple holds its items inline; a list holds a growable array.
#include "py/obj.h"
#include "py/runtime.h"

static void seq_print(const vl_print_t *print, const char *open, const char *close, size_t len,
                      const vl_obj_t *items, vl_print_kind_t kind, bool one_comma) {
    if (kind != PRINT_JSON) {
        kind = PRINT_REPR;
    }
    vl_print_str(print, open);
    for (size_t i = 0; i < len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_obj_print_helper(print, items[i], kind);
    }
    if (one_comma && len == 1 && kind != PRINT_JSON) {
        vl_print_str(print, ",");
    }
    vl_print_str(print, close);
}

static void tuple_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_tuple_t *o = VL_OBJ_TO_PTR<vl_obj_tuple_t>(o_in);
    if (kind == PRINT_JSON) {
        seq_print(print, "[", "]", o->len, o->items, kind, false);
    } else {
        seq_print(print, "(", ")", o->len, o->items, kind, true);
    }
}

static vl_obj_t tuple_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_tuple_t *self = VL_OBJ_TO_PTR<vl_obj_tuple_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->len != 0);
        case VL_UNARY_OP_LEN:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->len));
        case VL_UNARY_OP_HASH: {
            vl_int_t hash = vl_int_t(self->len);
            for (size_t i = 0; i < self->len; i++) {
                hash += VL_OBJ_SMALL_INT_VALUE(vl_obj_hash(self->items[i]));
            }
            return VL_OBJ_NEW_SMALL_INT(hash & VL_SMALL_INT_MAX);
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t tuple_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (op != VL_BINARY_OP_EQUAL || vl_obj_get_type(rhs_in) != vl_obj_get_type(lhs_in)) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_tuple_t *a = VL_OBJ_TO_PTR<vl_obj_tuple_t>(lhs_in);
    vl_obj_tuple_t *b = VL_OBJ_TO_PTR<vl_obj_tuple_t>(rhs_in);
    if (a->len != b->len) {
        return vl_const_false;
    }
    for (size_t i = 0; i < a->len; i++) {
        if (!vl_obj_equal(a->items[i], b->items[i])) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}

static vl_obj_t tuple_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (value != OBJ_SENTINEL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_tuple_t *self = VL_OBJ_TO_PTR<vl_obj_tuple_t>(self_in);
    size_t i = vl_get_index(self->base.type, self->len, index, false);
    return self->items[i];
}

// Its own function, so that tuple-compatible records are recognised by it.
vl_obj_t vl_obj_tuple_getiter(vl_obj_t o_in, vl_obj_iter_buf_t *iter_buf) {
    return vl_obj_generic_subscript_getiter(o_in, iter_buf);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_tuple, VL_QSTR_tuple, TYPE_FLAG_JSON,
    print, tuple_print, unary_op, tuple_unary_op, binary_op, tuple_binary_op, subscr, tuple_subscr,
    getiter, vl_obj_tuple_getiter);

constinit const vl_obj_tuple_t vl_const_empty_tuple_obj = {{&vl_type_tuple}, 0, {}};

vl_obj_t vl_obj_new_tuple(size_t n, const vl_obj_t *items) {
    if (n == 0) {
        return vl_const_empty_tuple();
    }
    vl_obj_tuple_t *o = vl_obj_malloc_var<vl_obj_tuple_t, vl_obj_t>(n, &vl_type_tuple);
    o->len = n;
    if (items != nullptr) {
        for (size_t i = 0; i < n; i++) {
            o->items[i] = items[i];
        }
    }
    return VL_OBJ_FROM_PTR(o);
}

void vl_obj_tuple_get(vl_obj_t self_in, size_t *len, vl_obj_t **items) {
    vl_obj_tuple_t *self = VL_OBJ_TO_PTR<vl_obj_tuple_t>(self_in);
    *len = self->len;
    *items = self->items;
}

// list

static void list_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_list_t *o = VL_OBJ_TO_PTR<vl_obj_list_t>(o_in);
    seq_print(print, "[", "]", o->len, o->items, kind, false);
}

static vl_obj_t list_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_list_t *self = VL_OBJ_TO_PTR<vl_obj_list_t>(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(self->len != 0);
        case VL_UNARY_OP_LEN:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->len));
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t list_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_list_t *self = VL_OBJ_TO_PTR<vl_obj_list_t>(self_in);
    if (value == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    size_t i = vl_get_index(self->base.type, self->len, index, false);
    if (value == OBJ_SENTINEL_HANDLE) {
        return self->items[i];
    }
    self->items[i] = value;
    return vl_const_none;
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_list, VL_QSTR_list, TYPE_FLAG_JSON,
    print, list_print, unary_op, list_unary_op, subscr, list_subscr, getiter, vl_obj_generic_subscript_getiter);

static constexpr size_t LIST_MIN_ALLOC = 4;

vl_obj_t vl_obj_new_list(size_t n, const vl_obj_t *items) {
    vl_obj_list_t *o = vl_obj_malloc<vl_obj_list_t>(&vl_type_list);
    o->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    o->len = n;
    o->items = m_new<vl_obj_t>(o->alloc);
    if (items != nullptr) {
        for (size_t i = 0; i < n; i++) {
            o->items[i] = items[i];
        }
    }
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_list_append(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_list_t *self = VL_OBJ_TO_PTR<vl_obj_list_t>(self_in);
    if (self->len >= self->alloc) {
        self->items = m_renew(self->items, self->alloc * 2);
        self->alloc *= 2;
        for (size_t i = self->len + 1; i < self->alloc; i++) {
            self->items[i] = OBJ_NULL_HANDLE;
        }
    }
    self->items[self->len++] = arg;
    return vl_const_none;
}

void vl_obj_list_get(vl_obj_t self_in, size_t *len, vl_obj_t **items) {
    vl_obj_list_t *self = VL_OBJ_TO_PTR<vl_obj_list_t>(self_in);
    *len = self->len;
    *items = self->items;
}
