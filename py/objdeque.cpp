// collections.deque over a ring of maxlen + 1 handles.
#include "py/objdeque.h"

#include "py/map.h"
#include "py/objtype_user.h"
#include "py/runtime.h"

namespace {

// The deque behind a receiver: itself, or the native part of an instance
// of a class derived from deque (methods and subscription receive the
// instance).
vl_obj_deque_t *deque_self(vl_obj_t self_in) {
    if (VL_LIKELY(vl_obj_is_type(self_in, &vl_type_deque))) {
        return VL_OBJ_TO_PTR<vl_obj_deque_t>(self_in);
    }
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_deque);
    if (native == OBJ_NULL_HANDLE) {
        vl_raise_type(&vl_type_TypeError);
    }
    return VL_OBJ_TO_PTR<vl_obj_deque_t>(native);
}

// i_get is the slot of the first item and i_put the free slot after the last. One slot stays
// unused, so equal indices can only mean empty. With alloc 4, i_get 3 and i_put 1, the items are
// in slots 3 and 0 and the length is 1 + 4 - 3 = 2.
size_t deque_len(const vl_obj_deque_t *d) {
    return d->i_put >= d->i_get ? d->i_put - d->i_get : d->i_put + d->alloc - d->i_get;
}

// The test for 0 keeps the unsigned index from wrapping below zero; with alloc 4, slot 0 steps
// back to slot 3.
size_t step_back(const vl_obj_deque_t *d, size_t i) {
    return i == 0 ? d->alloc - 1 : i - 1;
}

size_t step_on(const vl_obj_deque_t *d, size_t i) {
    return i + 1 == d->alloc ? 0 : i + 1;
}

VL_NORETURN void raise_full() {
    vl_raise_IndexError(VL_ERROR_TEXT("full"));
}

VL_NORETURN void raise_empty() {
    vl_raise_IndexError(VL_ERROR_TEXT("empty"));
}

// Appending to a full deque drops the first item. With maxlen 3 (alloc 4), i_get 0 and i_put 3,
// slot 0 is cleared, i_get becomes 1, the new item goes into slot 3 and i_put wraps to 0.
vl_obj_t deque_append(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_deque_t *d = deque_self(self_in);
    size_t new_i_put = step_on(d, d->i_put);
    if (new_i_put == d->i_get) {
        // Checked before anything is changed, so a refused append leaves the contents as they
        // were.
        if (d->flags & VL_DEQUE_FLAG_RAISE_ON_FULL) {
            raise_full();
        }
        // The single slot is the spare one. Storing into it would keep a reference that no index
        // range covers.
        if (d->alloc == 1) {
            return vl_const_none;   // maxlen 0 holds nothing
        }
        d->items[d->i_get] = OBJ_NULL_HANDLE;
        d->i_get = step_on(d, d->i_get);
    }
    d->items[d->i_put] = arg;
    d->i_put = new_i_put;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, deque_append);

// The mirror of deque_append: a full deque loses its last item. With alloc 4, i_get 0 and i_put 3,
// slot 2 is cleared, i_put becomes 2, and the new item goes into slot 3, which becomes i_get.
vl_obj_t deque_appendleft(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_deque_t *d = deque_self(self_in);
    size_t new_i_get = step_back(d, d->i_get);
    if (new_i_get == d->i_put) {
        if (d->flags & VL_DEQUE_FLAG_RAISE_ON_FULL) {
            raise_full();
        }
        if (d->alloc == 1) {
            return vl_const_none;
        }
        d->i_put = step_back(d, d->i_put);
        d->items[d->i_put] = OBJ_NULL_HANDLE;
    }
    d->items[new_i_get] = arg;
    d->i_get = new_i_get;
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, deque_appendleft);

// Each item goes through deque_append and so follows its rule for a full deque. If that raises
// partway, the items already added stay.
vl_obj_t deque_extend(vl_obj_t self_in, vl_obj_t arg) {
    vl_obj_t iter = vl_getiter(arg, nullptr);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
        deque_append(self_in, item);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, deque_extend);

vl_obj_t deque_pop(vl_obj_t self_in) {
    vl_obj_deque_t *d = deque_self(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    // i_put lies one past the last item, so it steps back before the read; deque_popleft reads
    // first and steps afterwards.
    d->i_put = step_back(d, d->i_put);
    vl_obj_t ret = d->items[d->i_put];
    // Clears the slot so the ring no longer holds a reference to an item it has given up.
    d->items[d->i_put] = OBJ_NULL_HANDLE;
    return ret;
}
VL_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, deque_pop);

vl_obj_t deque_popleft(vl_obj_t self_in) {
    vl_obj_deque_t *d = deque_self(self_in);
    if (d->i_get == d->i_put) {
        raise_empty();
    }
    vl_obj_t ret = d->items[d->i_get];
    d->items[d->i_get] = OBJ_NULL_HANDLE;
    d->i_get = step_on(d, d->i_get);
    return ret;
}
VL_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, deque_popleft);

vl_obj_t deque_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, 3, false);
    vl_int_t maxlen = vl_obj_get_int(args[1]);
    if (maxlen < 0) {
        vl_raise_type(&vl_type_ValueError);
    }
    vl_obj_deque_t *d = vl_obj_malloc<vl_obj_deque_t>(type);
    // One slot more than maxlen, for the spare: maxlen 3 gives 4 slots and maxlen 0 gives 1.
    d->alloc = size_t(maxlen) + 1;
    d->i_get = 0;
    d->i_put = 0;
    d->items = m_new<vl_obj_t>(d->alloc);
    d->flags = n_args > 2 ? uint32_t(vl_obj_get_int(args[2])) : 0;
    vl_obj_t self = VL_OBJ_FROM_PTR(d);
    // Runs last because appending reads alloc, both indices and flags. An iterable longer than
    // maxlen leaves its last maxlen items, or raises if the flag is set.
    deque_extend(self, args[0]);
    return self;
}

vl_obj_t deque_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_deque_t *d = deque_self(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(d->i_get != d->i_put);
        case VL_UNARY_OP_LEN:
            return vl_obj_new_int_from_uint(vl_uint_t(deque_len(d)));
        default:
            return OBJ_NULL_HANDLE;
    }
}

vl_obj_t deque_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (value == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;   // deleting items is not supported
    }
    vl_obj_deque_t *d = deque_self(self_in);
    size_t i = vl_get_index(d->base.type, deque_len(d), index, false);
    // Turns a position counted from the first item into a ring slot. Both terms are below alloc,
    // so one subtraction is enough: with alloc 4 and i_get 3, index 2 gives 5 - 4 = slot 1.
    size_t slot = d->i_get + i;
    if (slot >= d->alloc) {
        slot -= d->alloc;
    }
    // The sentinel marks a load; other values reaching this point are stored over the existing
    // item, so the length does not change.
    if (value == OBJ_SENTINEL_HANDLE) {
        return d->items[slot];
    }
    d->items[slot] = value;
    return vl_const_none;
}

// Keeps its own position; stops where the deque's current i_put is.
struct deque_it_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
    vl_obj_t deque;
    size_t cur;
};
static_assert(sizeof(deque_it_t) <= sizeof(vl_obj_iter_buf_t), "built in the caller's buffer");

vl_obj_t deque_it_iternext(vl_obj_t self_in) {
    deque_it_t *it = VL_OBJ_TO_PTR<deque_it_t>(self_in);
    vl_obj_deque_t *d = deque_self(it->deque);
    // i_put is read afresh at each step, so items appended during the iteration are reached too.
    if (it->cur == d->i_put || it->cur >= d->alloc) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_t ret = d->items[it->cur];
    it->cur = step_on(d, it->cur);
    return ret;
}

vl_obj_t deque_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    deque_it_t *it = iter_buf != nullptr ? reinterpret_cast<deque_it_t *>(iter_buf)
                                         : vl_obj_malloc<deque_it_t>(&vl_type_polymorph_iter);
    // Set for both cases, since a caller's buffer does not come with a type; the iterator type
    // then steps through the iternext field.
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = deque_it_iternext;
    it->deque = self_in;
    it->cur = deque_self(self_in)->i_get;
    return VL_OBJ_FROM_PTR(it);
}

constinit const vl_rom_map_elem_t deque_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_append), VL_ROM_PTR(&deque_append_obj)},
    {VL_ROM_QSTR(VL_QSTR_appendleft), VL_ROM_PTR(&deque_appendleft_obj)},
    {VL_ROM_QSTR(VL_QSTR_extend), VL_ROM_PTR(&deque_extend_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&deque_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_popleft), VL_ROM_PTR(&deque_popleft_obj)},
};
VL_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_table);

}  // namespace

VL_DEFINE_CONST_OBJ_TYPE(vl_type_deque, VL_QSTR_deque, 0,
    make_new, deque_make_new,
    unary_op, deque_unary_op,
    subscr, deque_subscr,
    getiter, deque_getiter,
    locals_dict, &deque_locals_dict);
