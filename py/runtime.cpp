// Raising, calls and interpreter start-up as the core needs them.
#include "py/runtime.h"

#include "py/gc.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

// ---------------------------------------------------------------------------
// Raising

void vl_raise(vl_obj_t exc) {
    if (vl_obj_is_exception_type(exc)) {
        exc = vl_obj_new_exception(VL_OBJ_TO_PTR<const vl_obj_type_t>(exc));
    }
    nlr_jump(VL_OBJ_TO_PTR(exc));
}

void vl_raise_type(const vl_obj_type_t *exc_type) {
    vl_raise(vl_obj_new_exception(exc_type));
}

void vl_raise_type_arg(const vl_obj_type_t *exc_type, vl_obj_t arg) {
    vl_raise(vl_obj_new_exception_arg1(exc_type, arg));
}

void vl_raise_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg) {
    vl_raise(vl_obj_new_exception_msg(exc_type, msg));
}

void vl_raise_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vl_obj_t exc = vl_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    vl_raise(exc);
}

void vl_raise_ValueError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_ValueError, msg); }
void vl_raise_TypeError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_TypeError, msg); }
void vl_raise_NotImplementedError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_NotImplementedError, msg); }
void vl_raise_RuntimeError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_RuntimeError, msg); }
void vl_raise_OSError_msg(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_OSError, msg); }

void vl_raise_OSError(int errno_) {
    vl_raise_type_arg(&vl_type_OSError, VL_OBJ_NEW_SMALL_INT(errno_));
}

void vl_raise_StopIteration(vl_obj_t arg) {
    if (arg == OBJ_NULL_HANDLE) {
        vl_raise_type(&vl_type_StopIteration);
    }
    vl_raise_type_arg(&vl_type_StopIteration, arg);
}

void vl_raise_recursion_depth() {
    vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("maximum recursion depth exceeded"));
}

void vl_raise_pystack_exhausted() {
    vl_raise_type_arg(&vl_type_RuntimeError, VL_OBJ_NEW_QSTR(VL_QSTR_pystack_space_exhausted));
}

// ---------------------------------------------------------------------------
// Calls and lookups

vl_obj_t vl_call_function_n_kw(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_type_t *type = vl_obj_get_type(fun);
    if (VL_OBJ_TYPE_HAS_SLOT(type, call)) {
        return VL_OBJ_TYPE_GET_SLOT(type, call)(fun, n_args, n_kw, args);
    }
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%s' object isn't callable"), vl_obj_get_type_str(fun));
}

void vl_load_method_maybe(vl_obj_t base, qstr attr, vl_obj_t *dest) {
    dest[0] = OBJ_NULL_HANDLE;
    dest[1] = OBJ_NULL_HANDLE;
    const vl_obj_type_t *type = vl_obj_get_type(base);
    if (VL_OBJ_TYPE_HAS_SLOT(type, attr)) {
        VL_OBJ_TYPE_GET_SLOT(type, attr)(base, attr, dest);
    }
}

vl_obj_t vl_unary_op(vl_unary_op_t op, vl_obj_t arg) {
    if (op == VL_UNARY_OP_NOT) {
        return vl_obj_new_bool(!vl_obj_is_true(arg));
    }
    if (op == VL_UNARY_OP_HASH) {
        return vl_obj_hash(arg);
    }
    const vl_obj_type_t *type = vl_obj_get_type(arg);
    if (VL_OBJ_TYPE_HAS_SLOT(type, unary_op)) {
        return VL_OBJ_TYPE_GET_SLOT(type, unary_op)(op, arg);
    }
    return OBJ_NULL_HANDLE;
}

// ---------------------------------------------------------------------------

static void (*background_hook)() = nullptr;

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

static vl_obj_exception_t kbd_exception;
static vl_obj_exception_t reload_exception;

void vl_init() {
    qstr_init();
    VL_STATE_THREAD(nlr_top) = nullptr;
    VL_STATE_THREAD(nlr_jump_callback_top) = nullptr;
    VL_STATE_THREAD(vl_pending_exception) = OBJ_NULL_HANDLE;
    VL_STATE_THREAD(stop_iteration_arg) = OBJ_NULL_HANDLE;
    VL_STATE_THREAD(dict_locals) = nullptr;
    VL_STATE_THREAD(dict_globals) = nullptr;
    vl_obj_exception_initialize0(&kbd_exception, &vl_type_KeyboardInterrupt);
    vl_obj_exception_initialize0(&reload_exception, &vl_type_ReloadException);
    VL_STATE_VM(vl_kbd_exception) = VL_OBJ_FROM_PTR(&kbd_exception);
    VL_STATE_VM(vl_reload_exception) = VL_OBJ_FROM_PTR(&reload_exception);
}

void vl_deinit() {
    qstr_reset();
    VL_STATE_VM(vl_loaded_modules_dict) = nullptr;
    VL_STATE_VM(dict_main) = nullptr;
}
