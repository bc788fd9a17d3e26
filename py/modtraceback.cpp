// The traceback module: print_exception and format_exception over the
// exception printer, with a traceback, chain and limit chosen per call.
#include "py/modtraceback.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

// Prints or formats one exception after temporarily swapping its traceback, cause and context for
// what the arguments ask. Both module functions pass through traceback_exception_common, which
// parses and checks the arguments, changes the exception object itself, runs the printer, and has
// restore_fields put the old fields back. Text goes straight to the given printer, or is gathered
// in a vstr when it must become a list item or the argument of a file's write method. The
// enumerators index the parsed values, so their order must match traceback_allowed_args.
enum { ARG_exc, ARG_value, ARG_tb, ARG_limit, ARG_file, ARG_chain };

// exc is required and has no keyword name.
constinit const vl_arg_t traceback_allowed_args[] = {
    {VL_QSTR_, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
    {VL_QSTR_value, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
    {VL_QSTR_tb, VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
    {VL_QSTR_limit, VL_ARG_OBJ, {.u_obj = vl_const_none}},
    {VL_QSTR_file, VL_ARG_OBJ, {.u_obj = vl_const_none}},
    {VL_QSTR_chain, VL_ARG_BOOL, {.u_bool = true}},
};

// The fields of the printed exception that a call changes for its duration;
// restored on the way out, also when printing raises.
struct saved_fields_t {
    // Must stay the first member: the callback is registered with this node's address, and
    // restore_fields casts the pointer it receives to the whole record.
    nlr_jump_callback_node_t node;
    vl_obj_exception_t *exc;
    vl_obj_traceback_t *traceback;
    vl_obj_exception_t *cause;
    vl_obj_exception_t *context;
};

void restore_fields(void *ctx) {
    saved_fields_t *s = static_cast<saved_fields_t *>(ctx);
    s->exc->traceback = s->traceback;
    s->exc->cause = s->cause;
    s->exc->context = s->context;
}

}  // namespace

vl_obj_t traceback_exception_common(bool is_print_exception, const vl_print_t *print, size_t n_args,
                                    const vl_obj_t *pos_args, vl_map_t *kw_args) {
    vl_arg_val_t args[VL_ARRAY_SIZE(traceback_allowed_args)];
    vl_arg_parse_all(n_args, pos_args, kw_args, VL_ARRAY_SIZE(traceback_allowed_args), traceback_allowed_args, args);
    // print_exception(e) prints its first argument; in print_exception(type, e, tb) the value wins
    // and the first argument is not examined.
    vl_obj_t value = args[ARG_value].u_obj != OBJ_NULL_HANDLE ? args[ARG_value].u_obj : args[ARG_exc].u_obj;

    vl_obj_t file = args[ARG_file].u_obj;
    if (file != vl_const_none) {
        if (!is_print_exception) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), qstr(VL_QSTR_file));
        }
    }
    if (!vl_obj_is_exception_instance(value)) {
        vl_raise_TypeError(VL_ERROR_TEXT("invalid exception"));
    }
    vl_obj_exception_t *native = vl_obj_exception_native_ptr(value);
    if (native == nullptr) {
        vl_raise_TypeError(VL_ERROR_TEXT("invalid exception"));
    }

    // limit None prints every entry (limit 0 for the printer). Only an
    // explicit 0 means "no traceback" for a tb argument: otherwise the
    // common call print_exception(type, e, tb) would drop its traceback.
    vl_int_t limit = 0;
    // Tells an explicit limit of 0 from None, since both reach the printer as 0.
    bool print_tb = true;
    if (args[ARG_limit].u_obj != vl_const_none) {
        limit = vl_obj_get_int(args[ARG_limit].u_obj);
        print_tb = limit != 0;
    }

    // Without a tb argument the exception keeps its own traceback; tb=None selects the empty one.
    // A tb of a wrong type raises here, before any field has been changed.
    vl_obj_traceback_t *tb = native->traceback;
    vl_obj_t tb_arg = args[ARG_tb].u_obj;
    if (tb_arg != OBJ_NULL_HANDLE) {
        if (tb_arg == vl_const_none || !print_tb) {
            tb = const_cast<vl_obj_traceback_t *>(&vl_const_empty_traceback_obj);
        } else {
            tb = VL_OBJ_TO_PTR<vl_obj_traceback_t>(vl_arg_validate_type(tb_arg, &vl_type_traceback, VL_QSTR_tb));
        }
    }

    vstr_t vstr;
    vl_print_t vstr_print;
    if (!is_print_exception || file != vl_const_none) {
        // From here print no longer refers to the caller's printer, which is why format_exception
        // can pass nullptr. The vstr is initialised only in this case, and the later uses test the
        // same conditions.
        vstr_init_print(&vstr, 64, &vstr_print);
        print = &vstr_print;
    }

    saved_fields_t saved;
    // Order matters: record all the old fields, then register the callback, then change the
    // exception. A raise inside the printer then finds a complete record to restore from.
    saved.exc = native;
    saved.traceback = native->traceback;
    saved.cause = native->cause;
    saved.context = native->context;
    nlr_push_jump_callback(&saved.node, restore_fields);
    if (!args[ARG_chain].u_bool) {
        native->cause = nullptr;
        native->context = nullptr;
    }
    native->traceback = tb;
    vl_obj_print_exception_with_limit(print, value, limit);
    // Passing true also runs restore_fields, so the exception has its own fields back before the
    // allocations and the write call below, which may raise.
    nlr_pop_jump_callback(true);

    if (!is_print_exception) {
        vl_obj_t text = vl_obj_new_str_from_vstr(&vstr);
        return vl_obj_new_list(1, &text);
    }
    if (file != vl_const_none) {
        // The stream's write method takes the whole text at once.
        vl_obj_t dest[3];
        vl_load_method_maybe(file, VL_QSTR_write, dest);
        if (dest[0] == OBJ_NULL_HANDLE) {
            vl_raise_msg(&vl_type_OSError, VL_ERROR_TEXT("stream operation not supported"));
        }
        vl_obj_t text = vl_obj_new_str_from_vstr(&vstr);
        // A bound method comes with its self in dest[1], so the call passes two arguments, self
        // and text, from dest + 1. A plain callable has no self and gets the text alone.
        if (dest[1] != OBJ_NULL_HANDLE) {
            dest[2] = text;
            vl_call_function_n_kw(dest[0], 2, 0, dest + 1);
        } else {
            vl_call_function_n_kw(dest[0], 1, 0, &text);
        }
    }
    return vl_const_none;
}

static vl_obj_t traceback_format_exception(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    return traceback_exception_common(false, nullptr, n_args, pos_args, kw_args);
}
VL_DEFINE_CONST_FUN_OBJ_KW(traceback_format_exception_obj, 0, traceback_format_exception);

static vl_obj_t traceback_print_exception(size_t n_args, const vl_obj_t *pos_args, vl_map_t *kw_args) {
    return traceback_exception_common(true, &vl_plat_print, n_args, pos_args, kw_args);
}
VL_DEFINE_CONST_FUN_OBJ_KW(traceback_print_exception_obj, 0, traceback_print_exception);

constinit const vl_rom_map_elem_t traceback_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_traceback)},
    {VL_ROM_QSTR(VL_QSTR_format_exception), VL_ROM_PTR(&traceback_format_exception_obj)},
    {VL_ROM_QSTR(VL_QSTR_print_exception), VL_ROM_PTR(&traceback_print_exception_obj)},
};
VL_DEFINE_CONST_DICT(traceback_module_globals, traceback_module_globals_table);
VL_DEFINE_CONST_MODULE(traceback_module, traceback_module_globals);
VL_REGISTER_MODULE(VL_QSTR_traceback, traceback_module);
