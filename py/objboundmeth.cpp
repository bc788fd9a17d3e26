// Bound methods: calling one puts its self in front of the arguments in an
// area on the Python stack, so no heap is used per call.
#include "py/objboundmeth.h"

#include "py/gc.h"
#include "py/runtime.h"

// Builds one contiguous argument list with the receiver in front and calls the underlying callable
// with it. Calling a bound method object ends up here with its stored pair, but a caller that
// already has both handles can come here directly without creating such an object. Hashing and
// equality work on that same pair, while attribute loads go to the callable.
vl_obj_t vl_call_method_self_n_kw(vl_obj_t meth, vl_obj_t self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // A keyword argument takes two handles, name and value: 2 positional and 1 keyword argument
    // make 4, and self adds a fifth slot.
    size_t n_total = n_args + 2 * n_kw;
    vl_obj_t *args2 = static_cast<vl_obj_t *>(vl_pystack_alloc(sizeof(vl_obj_t) * (1 + n_total)));
    args2[0] = self;
    if (n_total > 0) {
        memcpy(args2 + 1, args, n_total * sizeof(vl_obj_t));
    }
    vl_obj_t res = vl_call_function_n_kw(meth, n_args + 1, n_kw, args2);
    // Released only after the call has returned, because the callee reads its arguments from this
    // area.
    vl_pystack_free(args2);
    return res;
}

static vl_obj_t bound_meth_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_bound_meth_t *self = VL_OBJ_TO_PTR<vl_obj_bound_meth_t>(self_in);
    return vl_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static vl_obj_t bound_meth_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    if (op != VL_UNARY_OP_HASH) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_bound_meth_t *self = VL_OBJ_TO_PTR<vl_obj_bound_meth_t>(self_in);
    // Mixes the same two handles that equality compares, so equal bound methods hash alike.
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->self ^ self->meth));
}

// Two reads of the same method give distinct objects that compare equal.
static vl_obj_t bound_meth_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    if (op != VL_BINARY_OP_EQUAL || !vl_obj_is_type(rhs_in, &vl_type_bound_meth)) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_bound_meth_t *lhs = VL_OBJ_TO_PTR<vl_obj_bound_meth_t>(lhs_in);
    vl_obj_bound_meth_t *rhs = VL_OBJ_TO_PTR<vl_obj_bound_meth_t>(rhs_in);
    return vl_obj_new_bool(lhs->self == rhs->self && lhs->meth == rhs->meth);
}

static void bound_meth_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;   // stores are not supported
    }
    vl_load_method_maybe(VL_OBJ_TO_PTR<vl_obj_bound_meth_t>(self_in)->meth, attr, dest);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_bound_meth, VL_QSTR_bound_method, 0,
    call, bound_meth_call, unary_op, bound_meth_unary_op, binary_op, bound_meth_binary_op, attr, bound_meth_attr);

vl_obj_t vl_obj_new_bound_meth(vl_obj_t meth, vl_obj_t self) {
    vl_obj_bound_meth_t *o = vl_obj_malloc<vl_obj_bound_meth_t>(&vl_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return VL_OBJ_FROM_PTR(o);
}
