// Calls, attribute lookup, unary operators and interpreter start-up.
#include "py/runtime.h"

#include "py/gc.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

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
