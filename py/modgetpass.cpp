// The getpass module: a prompt, then a console line read without echo.
#include "py/modgetpass.h"

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/vlhal.h"

// Shows a prompt and collects a typed line byte by byte, without sending the typed characters
// back. getpass_getpass resolves the arguments, writes the prompt to the given stream or to the
// console, then passes the console's receive function to vl_getpass_read_line. That loop gathers
// the line in a growing vstr and ends either by returning it as a str or by raising.
vl_obj_t vl_getpass_read_line(int (*rx)()) {
    vstr_t vstr;
    vstr_init(&vstr, 16);
    for (;;) {
        int c = rx();
        if (c < 0) {
            // the end of the input: nothing more will be typed
            if (vstr.len == 0) {
                vl_raise_type(&vl_type_EOFError);
            }
            return vl_obj_new_str_from_vstr(&vstr);
        }
        if (c == 3) {
            vl_raise_type(&vl_type_KeyboardInterrupt);
        }
        // Once something has been typed, Ctrl-D is dropped: after "ab" the length is 2, nothing is
        // raised or stored, and reading goes on.
        if (c == 4) {
            if (vstr.len == 0) {
                vl_raise_type(&vl_type_EOFError);
            }
        } else if (c == 8 || c == 127) {
            vstr_cut_tail_bytes(&vstr, 1);
        } else if (c == 13) {
            vl_hal_stdout_tx_strn("\r\n", 2);
            return vl_obj_new_str_from_vstr(&vstr);
        } else if (c >= 32) {
            // A line feed (10) is below 32, so it neither ends the line nor enters it.
            vstr_add_byte(&vstr, byte(c));
        }
    }
}

namespace {

vl_obj_t getpass_getpass(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_prompt, ARG_stream };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_prompt, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_stream, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_obj_t prompt = vals[ARG_prompt].u_obj;
    if (prompt == vl_const_none) {
        prompt = VL_OBJ_NEW_QSTR(VL_QSTR_Password_colon__space_);
    }
    size_t len;
    const char *s = vl_obj_str_get_data(prompt, &len);
    vl_obj_t stream = vals[ARG_stream].u_obj;
    if (stream != vl_const_none) {
        // Slots 0 and 1 receive the method and its self from the lookup; slot 2 holds the one
        // argument.
        vl_obj_t dest[3];
        vl_load_method_maybe(stream, VL_QSTR_write, dest);
        if (dest[0] == OBJ_NULL_HANDLE) {
            vl_raise_OSError_msg(VL_ERROR_TEXT("stream operation not supported"));
        }
        dest[2] = prompt;
        vl_call_method_n_kw(1, 0, dest);
    } else {
        vl_hal_stdout_tx_strn(s, len);
    }
    // Input comes from the console even when a stream took the prompt, and so does the closing
    // line break.
    return vl_getpass_read_line(vl_hal_stdin_rx_chr);
}
VL_DEFINE_CONST_FUN_OBJ_KW(getpass_getpass_obj, 0, getpass_getpass);

}  // namespace

constinit const vl_rom_map_elem_t getpass_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_getpass)},
    {VL_ROM_QSTR(VL_QSTR_getpass), VL_ROM_PTR(&getpass_getpass_obj)},
};
VL_DEFINE_CONST_DICT(getpass_module_globals, getpass_module_globals_table);
VL_DEFINE_CONST_MODULE(getpass_module, getpass_module_globals);
VL_REGISTER_MODULE(VL_QSTR_getpass, getpass_module);
