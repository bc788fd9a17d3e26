// range and its iterator. All arithmetic on the bounds is done in 64 bits:
// start + index * step and the length of a range spanning most of the word
// do not fit a machine word, and an iterator that stepped past the word's
// end would wrap around and never finish.
#include "py/objrange.h"

#include "py/argcheck.h"
#include "py/objslice.h"
#include "py/objtype_user.h"
#include "py/runtime.h"

static vl_obj_t range_it_iternext(vl_obj_t self_in) {
    vl_obj_range_it_t *self = VL_OBJ_TO_PTR<vl_obj_range_it_t>(self_in);
    vl_int_t cur = self->cur;
    if (self->step > 0 ? cur >= self->stop : cur <= self->stop) {
        return OBJ_NULL_HANDLE;
    }
    int64_t next = int64_t(cur) + self->step;
    // stepping beyond the word's range means cur was the last item
    self->cur = next > INT32_MAX || next < INT32_MIN ? self->stop : vl_int_t(next);
    return vl_obj_new_int(cur);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_range_it, VL_QSTR_iterator, TYPE_ITER_ITERNEXT, iternext, range_it_iternext);

vl_obj_t vl_obj_new_range_iterator(vl_int_t start, vl_int_t stop, vl_int_t step, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_range_it_t *it = iter_buf != nullptr ? reinterpret_cast<vl_obj_range_it_t *>(iter_buf)
                                                : vl_obj_malloc<vl_obj_range_it_t>(&vl_type_range_it);
    it->base.type = &vl_type_range_it;
    it->cur = start;
    it->stop = stop;
    it->step = step;
    return VL_OBJ_FROM_PTR(it);
}

int64_t vl_obj_range_len(const vl_obj_range_t *r) {
    int64_t start = r->start;
    int64_t stop = r->stop;
    int64_t step = r->step;
    int64_t n = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return n < 0 ? 0 : n;
}

static void range_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_range_t *self = VL_OBJ_TO_PTR<vl_obj_range_t>(self_in);
    vl_printf(print, "range(%d, %d", int(self->start), int(self->stop));
    if (self->step == 1) {
        vl_print_str(print, ")");
    } else {
        vl_printf(print, ", %d)", int(self->step));
    }
}

static vl_obj_t range_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 1, 3, false);
    vl_int_t start = 0;
    vl_int_t stop;
    vl_int_t step = 1;
    if (n_args == 1) {
        stop = vl_obj_get_int(args[0]);
    } else {
        start = vl_obj_get_int(args[0]);
        stop = vl_obj_get_int(args[1]);
        if (n_args == 3) {
            step = vl_obj_get_int(args[2]);
            if (step == 0) {
                vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%q step cannot be zero"), qstr(VL_QSTR_range));
            }
        }
    }
    return vl_obj_new_range(start, stop, step);
}

static vl_obj_t range_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_range_t *self = VL_OBJ_TO_PTR<vl_obj_range_t>(self_in);
    int64_t len = vl_obj_range_len(self);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(len > 0);
        case VL_UNARY_OP_LEN:
            // lengths are small ints everywhere else; a longer range has no
            // length to report rather than a wrapped one
            if (len > VL_SMALL_INT_MAX) {
                vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("small int overflow"));
            }
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(len));
        default:
            return OBJ_NULL_HANDLE;
    }
}

static int64_t clamp_word(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
}

static vl_obj_t range_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    if (value != OBJ_SENTINEL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    // an instance of a class derived from range reaches this slot itself
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_range);
    if (native == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_range_t *self = VL_OBJ_TO_PTR<vl_obj_range_t>(native);
    int64_t len = vl_obj_range_len(self);
    if (vl_obj_is_type(index, &vl_type_slice)) {
        vl_bound_slice_wide_t s;
        vl_obj_slice_indices_wide(index, len, &s);
        int64_t start = self->start + s.start * self->step;
        int64_t stop = self->start + s.stop * self->step;
        int64_t step = s.step * self->step;
        if (start != clamp_word(start) || stop != clamp_word(stop) || step != clamp_word(step)) {
            // Some bound left the word. Every selected item is an item of
            // this range and so fits; rebuild the same items from the count.
            int64_t count = s.step > 0 ? (s.stop - s.start + s.step - 1) / s.step : (s.stop - s.start + s.step + 1) / s.step;
            if (count <= 0) {
                start = stop = clamp_word(start);
            } else if (step != clamp_word(step)) {
                if (count > 1) {
                    // two items of the word can be up to 2^32 - 1 apart,
                    // a distance no machine-word step expresses
                    vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("small int overflow"));
                }
                step = step > 0 ? 1 : -1;
                stop = start + step;
            } else {
                // items lie strictly inside the word, so a clamped stop
                // ends the range at the same place
                stop = clamp_word(stop);
            }
        }
        return vl_obj_new_range(vl_int_t(start), vl_int_t(stop), vl_int_t(step));
    }
    size_t i = vl_get_index(self->base.type, size_t(len), index, false);
    // an item of the range always fits the word
    return vl_obj_new_int(vl_int_t(self->start + int64_t(i) * self->step));
}

static vl_obj_t range_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_range_t *self = VL_OBJ_TO_PTR<vl_obj_range_t>(self_in);
    return vl_obj_new_range_iterator(self->start, self->stop, self->step, iter_buf);
}

static void range_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;   // read-only
    }
    vl_obj_range_t *self = VL_OBJ_TO_PTR<vl_obj_range_t>(self_in);
    if (attr == VL_QSTR_start) {
        dest[0] = vl_obj_new_int(self->start);
    } else if (attr == VL_QSTR_stop) {
        dest[0] = vl_obj_new_int(self->stop);
    } else if (attr == VL_QSTR_step) {
        dest[0] = vl_obj_new_int(self->step);
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_range, VL_QSTR_range, 0,
    make_new, range_make_new, print, range_print, unary_op, range_unary_op, attr, range_attr,
    subscr, range_subscr, getiter, range_getiter);

vl_obj_t vl_obj_new_range(vl_int_t start, vl_int_t stop, vl_int_t step) {
    vl_obj_range_t *o = vl_obj_malloc<vl_obj_range_t>(&vl_type_range);
    o->start = start;
    o->stop = stop;
    o->step = step;
    return VL_OBJ_FROM_PTR(o);
}
