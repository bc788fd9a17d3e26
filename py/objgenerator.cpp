// Generator and coroutine functions and their instances: the resume
// protocol (send, throw, close, pend_throw, iteration) over the frame each
// instance carries, and the delegation step behind yield from and await.
#include "py/map.h"
#include "py/objfunbc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

// ---------------------------------------------------------------------------
// Calling a generator function makes a suspended instance.

static vl_obj_t gen_wrap_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // Both wrapper types share this call slot, so a plain generator and a coroutine differ here
    // only in the instance type picked below.
    vl_obj_fun_bc_t *self = VL_OBJ_TO_PTR<vl_obj_fun_bc_t>(self_in);
    const byte *ip = self->bytecode;
    vl_bc_signature_t sig;
    // The decoder advances a local copy of the pointer, so the function object's own bytecode
    // pointer stays at its start for the next call.
    vl_bc_decode_signature(&ip, &sig);
    // The frame's value slots and exception records are allocated as a variable tail of the
    // instance, which lets the frame outlive each resume. With n_state 6 and n_exc_stack 2, the
    // tail is six handles plus two vl_exc_stack_t records.
    size_t frame_extra = sig.n_state * sizeof(vl_obj_t) + sig.n_exc_stack * sizeof(vl_exc_stack_t);
    const vl_obj_type_t *type = self->base.type == &vl_type_coro_wrap ? &vl_type_coro_instance : &vl_type_gen_instance;
    vl_obj_gen_instance_t *o = vl_obj_malloc_var<vl_obj_gen_instance_t, byte>(frame_extra, type);
    // None marks the instance as idle. A null here would make the first resume report that the
    // generator is already executing.
    o->pend_exc = vl_const_none;
    o->code_state.fun_bc = self;
    o->code_state.n_state = uint16_t(sig.n_state);
    // Setup receives only the code state and the arguments, so fun_bc and n_state must be filled
    // in before this call.
    vl_setup_code_state(&o->code_state, n_args, n_kw, args);
    return VL_OBJ_FROM_PTR(o);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_gen_wrap, VL_QSTR_generator, TYPE_FLAG_METHOD_BINDING, call, gen_wrap_call, attr,
                         vl_obj_fun_bc_attr);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_coro_wrap, VL_QSTR_coroutine, TYPE_FLAG_METHOD_BINDING, call, gen_wrap_call, attr,
                         vl_obj_fun_bc_attr);

// ---------------------------------------------------------------------------
// Resuming

static bool is_gen_instance(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_gen_instance) || vl_obj_is_type(o, &vl_type_coro_instance);
}

// Subclasses of StopIteration count too, so a derived exception cannot pass for a normal finish
// either.
static bool is_stop_iteration(vl_obj_t exc) {
    return vl_obj_is_subclass_fast(vl_obj_get_type(exc), &vl_type_StopIteration);
}

vl_vm_return_kind_t vl_obj_gen_resume(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret) {
    vl_cstack_check();
    vl_obj_gen_instance_t *self = VL_OBJ_TO_PTR<vl_obj_gen_instance_t>(self_in);
    vl_code_state_t *cs = &self->code_state;
    // A finished instance is tested first: it keeps answering None as a normal return and never
    // touches its old frame again.
    if (cs->ip == nullptr) {
        *ret = vl_const_none;
        return VL_VM_RETURN_NORMAL;
    }
    // Null means a resume of this instance is still on the machine stack, for example when the
    // body calls next() on its own generator. Running the frame twice at once would corrupt it.
    if (self->pend_exc == OBJ_NULL_HANDLE) {
        vl_raise_ValueError(VL_ERROR_TEXT("generator already executing"));
    }
    // An exception stored by pend_throw takes precedence over throw_value. None means nothing is
    // pending.
    vl_obj_t inject = self->pend_exc != vl_const_none ? self->pend_exc : throw_value;
    // A stack pointer one below state[0] marks a frame that has not run yet. Once it has yielded,
    // sp points at the slot of the yielded value, and the sent value replaces it there: after x =
    // yield 1, send(5) makes x equal 5.
    if (cs->sp == &cs->state[0] - 1) {
        // not started: nothing was yielded that a sent value could answer
        if (send_value != vl_const_none && send_value != OBJ_NULL_HANDLE) {
            vl_raise_TypeError(VL_ERROR_TEXT("can't send non-None value to a just-started generator"));
        }
    } else {
        *cs->sp = send_value;
    }

    // From here the instance counts as executing, and the pending exception is consumed so that it
    // is raised once. This comes after the checks above, so a rejected send leaves the pending
    // exception in place.
    self->pend_exc = OBJ_NULL_HANDLE;
    // The body must see the globals of its defining module, not the caller's. The interpreter loop
    // reports an exception as a return kind, so the restore below runs for that outcome as well.
    cs->old_globals = vl_globals_get();
    vl_globals_set(cs->fun_bc->context->globals);
    vl_vm_return_kind_t kind = vl_execute_bytecode(cs, inject);
    vl_globals_set(cs->old_globals);
    // The instance is idle again whatever the outcome; otherwise a later resume or pend_throw
    // would be refused.
    self->pend_exc = vl_const_none;

    switch (kind) {
        case VL_VM_RETURN_YIELD:
            *ret = *cs->sp;
            *cs->sp = vl_const_none;   // the instance does not keep the value alive
            break;
        case VL_VM_RETURN_NORMAL:
            // A null ip marks the frame as finished, which the test at the top relies on.
            cs->ip = nullptr;
            *ret = *cs->sp;
            break;
        default:
            // An escaping exception also ends the generator, and the interpreter loop leaves it in
            // state[0]. StopIteration is replaced by RuntimeError because callers would otherwise
            // take it for the normal end of iteration.
            cs->ip = nullptr;
            *ret = cs->state[0];
            if (is_stop_iteration(*ret)) {
                *ret = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("generator raised StopIteration"));
            }
            break;
    }
    return kind;
}

// A normal finish is StopIteration(value) when raise_stop is set, otherwise
// exhaustion with the value left in stop_iteration_arg.
static vl_obj_t gen_resume_and_raise(vl_obj_t self_in, vl_obj_t send_value, vl_obj_t throw_value, bool raise_stop) {
    vl_obj_t ret;
    switch (vl_obj_gen_resume(self_in, send_value, throw_value, &ret)) {
        case VL_VM_RETURN_NORMAL:
            if (raise_stop) {
                if (ret == vl_const_none) {
                    vl_raise_type(&vl_type_StopIteration);
                }
                vl_raise_type_arg(&vl_type_StopIteration, ret);
            }
            // Null stands for None in this field. vl_resume translates it back when it reads a
            // native iterator's final value.
            VL_STATE_THREAD(stop_iteration_arg) = ret == vl_const_none ? OBJ_NULL_HANDLE : ret;
            return OBJ_NULL_HANDLE;
        case VL_VM_RETURN_YIELD:
            return ret;
        default:
            vl_raise(ret);
    }
}

static vl_obj_t gen_instance_iternext(vl_obj_t self_in) {
    // Exhaustion is a null handle rather than a raised StopIteration, so a loop can end without
    // creating an exception object.
    return gen_resume_and_raise(self_in, vl_const_none, OBJ_NULL_HANDLE, false);
}

static vl_obj_t gen_instance_send(vl_obj_t self_in, vl_obj_t send_value) {
    return gen_resume_and_raise(self_in, send_value, OBJ_NULL_HANDLE, true);
}
static VL_DEFINE_CONST_FUN_OBJ_2(gen_instance_send_obj, gen_instance_send);

// throw(type[, value[, traceback]]): the value when given and not None,
// else the type (a class is instantiated when it is raised).
static vl_obj_t gen_instance_throw(size_t n_args, const vl_obj_t *args) {
    // args[0] is the generator, so the 2 to 4 arguments cover one to three from the caller. A
    // traceback in args[3] is accepted but not read.
    vl_obj_t exc = args[1];
    if (n_args >= 3 && args[2] != vl_const_none) {
        exc = args[2];
    }
    return gen_resume_and_raise(args[0], vl_const_none, exc, true);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(gen_instance_throw_obj, 2, 4, gen_instance_throw);

static vl_obj_t gen_instance_close(vl_obj_t self_in) {
    // One static exception object serves every close, so it is initialized again before each use
    // and none is allocated here.
    vl_obj_exception_initialize0(&vl_static_GeneratorExit_obj, &vl_type_GeneratorExit);
    vl_obj_t ret;
    switch (vl_obj_gen_resume(self_in, vl_const_none, VL_OBJ_FROM_PTR(&vl_static_GeneratorExit_obj), &ret)) {
        case VL_VM_RETURN_YIELD:
            vl_raise_RuntimeError(VL_ERROR_TEXT("generator ignored GeneratorExit"));
        case VL_VM_RETURN_EXCEPTION:
            // GeneratorExit coming back out is the expected result of closing; any other exception
            // goes on to the caller.
            if (vl_obj_exception_match(ret, &vl_type_GeneratorExit)) {
                return vl_const_none;
            }
            vl_raise(ret);
        // A normal return also covers a generator that had already finished, so closing twice does
        // nothing more.
        default:
            return vl_const_none;
    }
}
static VL_DEFINE_CONST_FUN_OBJ_1(gen_instance_close_obj, gen_instance_close);

static vl_obj_t gen_instance_pend_throw(vl_obj_t self_in, vl_obj_t exc) {
    vl_obj_gen_instance_t *self = VL_OBJ_TO_PTR<vl_obj_gen_instance_t>(self_in);
    if (self->pend_exc == OBJ_NULL_HANDLE) {
        vl_raise_ValueError(VL_ERROR_TEXT("generator already executing"));
    }
    // The previous entry is returned and replaced: after pend_throw(e1), pend_throw(e2) returns
    // e1, and only e2 is raised at the next resume. Passing None cancels a pending exception.
    vl_obj_t prev = self->pend_exc;
    self->pend_exc = exc;
    return prev;
}
static VL_DEFINE_CONST_FUN_OBJ_2(gen_instance_pend_throw_obj, gen_instance_pend_throw);

static void gen_instance_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_gen_instance_t *self = VL_OBJ_TO_PTR<vl_obj_gen_instance_t>(self_in);
    const char *fmt = self->base.type == &vl_type_coro_instance ? "<coroutine object '%q' at %p>"
                                                                : "<generator object '%q' at %p>";
    vl_printf(print, fmt, vl_obj_fun_get_name(VL_OBJ_FROM_PTR(self->code_state.fun_bc)), VL_OBJ_TO_PTR(self_in));
}

static constinit const vl_rom_map_elem_t gen_instance_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&gen_instance_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_send), VL_ROM_PTR(&gen_instance_send_obj)},
    {VL_ROM_QSTR(VL_QSTR_throw), VL_ROM_PTR(&gen_instance_throw_obj)},
    {VL_ROM_QSTR(VL_QSTR_pend_throw), VL_ROM_PTR(&gen_instance_pend_throw_obj)},
};
static VL_DEFINE_CONST_DICT(gen_instance_locals, gen_instance_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_gen_instance, VL_QSTR_generator, TYPE_ITER_ITERNEXT, print, gen_instance_print,
                         iternext, gen_instance_iternext, locals_dict, &gen_instance_locals);

// await on a coroutine drives the coroutine itself.
static vl_obj_t coro_instance_await(vl_obj_t self_in) {
    return self_in;
}
static VL_DEFINE_CONST_FUN_OBJ_1(coro_instance_await_obj, coro_instance_await);

// Coroutines share the four generator methods and add __await__.
static constinit const vl_rom_map_elem_t coro_instance_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&gen_instance_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_send), VL_ROM_PTR(&gen_instance_send_obj)},
    {VL_ROM_QSTR(VL_QSTR_throw), VL_ROM_PTR(&gen_instance_throw_obj)},
    {VL_ROM_QSTR(VL_QSTR_pend_throw), VL_ROM_PTR(&gen_instance_pend_throw_obj)},
    {VL_ROM_QSTR(VL_QSTR___await__), VL_ROM_PTR(&coro_instance_await_obj)},
};
static VL_DEFINE_CONST_DICT(coro_instance_locals, coro_instance_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_coro_instance, VL_QSTR_coroutine, TYPE_ITER_ITERNEXT, print, gen_instance_print,
                         iternext, gen_instance_iternext, locals_dict, &coro_instance_locals);

// ---------------------------------------------------------------------------
// Delegation for yield from: generators directly, native iterators through
// their step function, other objects through __next__, send, throw, close.

vl_vm_return_kind_t vl_resume(vl_obj_t obj, vl_obj_t send_value, vl_obj_t throw_value, vl_obj_t *ret) {
    // Resuming directly keeps the return kind, so a final value arrives without a StopIteration
    // being raised and caught.
    if (is_gen_instance(obj)) {
        return vl_obj_gen_resume(obj, send_value, throw_value, ret);
    }
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    vl_fun_1_t iternext = type_get_iternext(type);
    // A step function takes no value, so it serves only a plain next. A throw arrives with a null
    // send_value and goes on to the method lookups.
    if (iternext != nullptr && send_value == vl_const_none) {
        // Cleared first, because an iterator that ends without setting it would otherwise hand
        // over a value left by an earlier one.
        VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
        vl_obj_t v = iternext(obj);
        if (v != OBJ_NULL_HANDLE) {
            *ret = v;
            return VL_VM_RETURN_YIELD;
        }
        vl_obj_t arg = VL_STATE_THREAD(stop_iteration_arg);
        *ret = arg == OBJ_NULL_HANDLE ? vl_const_none : arg;
        return VL_VM_RETURN_NORMAL;
    }
    vl_obj_t dest[3];
    // An object without __next__ falls through to send(None) below.
    if (send_value == vl_const_none) {
        vl_load_method_maybe(obj, VL_QSTR___next__, dest);
        if (dest[0] != OBJ_NULL_HANDLE) {
            *ret = vl_call_method_n_kw(0, 0, dest);
            return VL_VM_RETURN_YIELD;
        }
    }
    if (send_value != OBJ_NULL_HANDLE) {
        vl_load_method(obj, VL_QSTR_send, dest);
        dest[2] = send_value;
        *ret = vl_call_method_n_kw(1, 0, dest);
        return VL_VM_RETURN_YIELD;
    }
    // send_value is null from here on, so throw_value must be set. GeneratorExit asks the object
    // to close, and the result of close() counts as a normal finish; other exceptions go to
    // throw(), whose result counts as a yield.
    if (vl_obj_exception_match(throw_value, &vl_type_GeneratorExit)) {
        vl_load_method_maybe(obj, VL_QSTR_close, dest);
        if (dest[0] != OBJ_NULL_HANDLE) {
            *ret = vl_call_method_n_kw(0, 0, dest);
            return VL_VM_RETURN_NORMAL;
        }
    } else {
        vl_load_method_maybe(obj, VL_QSTR_throw, dest);
        if (dest[0] != OBJ_NULL_HANDLE) {
            dest[2] = throw_value;
            *ret = vl_call_method_n_kw(1, 0, dest);
            return VL_VM_RETURN_YIELD;
        }
    }
    // The object has no method to receive the exception, so it is handed back as if the object had
    // raised it, with the same StopIteration replacement as in a generator.
    if (vl_obj_exception_match(throw_value, &vl_type_StopIteration)) {
        *ret = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("generator raised StopIteration"));
    } else {
        *ret = vl_make_raise_obj(throw_value);
    }
    return VL_VM_RETURN_EXCEPTION;
}
