// The json module. Writing is the object printer run in the JSON print
// kind; reading is a single-pass parser whose nesting lives in an explicit
// stack of open containers, so deep input cannot exhaust the native stack.
//
// The reader takes a lenient superset of JSON: commas and colons are
// skipped wherever they stand, a closing bracket closes whatever container
// is open, and numbers, true, false and null are read as tokens.
#include "py/objarray.h"
#include "py/objdict.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/stream.h"

#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Writing

void set_separators(vl_print_ext_t *ext, vl_obj_t separators) {
    if (separators == vl_const_none) {
        ext->item_separator = ", ";
        ext->key_separator = ": ";
        return;
    }
    vl_obj_t *items;
    vl_obj_get_array_fixed_n(separators, 2, &items);
    ext->item_separator = vl_obj_str_get_str(items[0]);
    ext->key_separator = vl_obj_str_get_str(items[1]);
}

vl_obj_t json_dump(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_separators };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_obj, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_stream, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_separators, VL_ARG_OBJ | VL_ARG_KW_ONLY, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_obj_t stream = vals[ARG_stream].u_obj;
    vl_get_stream_raise(stream, VL_STREAM_OP_WRITE);
    vl_print_ext_t ext;
    ext.base.data = reinterpret_cast<void *>(uintptr_t(stream));
    ext.base.print_strn = vl_stream_write_adaptor;
    set_separators(&ext, vals[ARG_separators].u_obj);
    vl_obj_print_helper(&ext.base, vals[ARG_obj].u_obj, PRINT_JSON);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(json_dump_obj, 0, json_dump);

// Appends to a vstr whose room doubles as the text grows, so that a long
// document is not copied over and over.
void print_growing(void *data, const char *str, size_t len) {
    vstr_t *vstr = static_cast<vstr_t *>(data);
    if (vstr->len + len > vstr->alloc) {
        vstr_ensure_extra(vstr, len > vstr->alloc ? len : vstr->alloc);
    }
    memcpy(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

vl_obj_t json_dumps(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_obj, ARG_separators };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_obj, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_separators, VL_ARG_OBJ | VL_ARG_KW_ONLY, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args, args, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_print_ext_t ext;
    vstr_t vstr;
    vstr_init(&vstr, 8);
    ext.base.data = &vstr;
    ext.base.print_strn = print_growing;
    set_separators(&ext, vals[ARG_separators].u_obj);
    vl_obj_print_helper(&ext.base, vals[ARG_obj].u_obj, PRINT_JSON);
    return vl_obj_new_str_from_vstr(&vstr);
}
VL_DEFINE_CONST_FUN_OBJ_KW(json_dumps_obj, 0, json_dumps);

// ---------------------------------------------------------------------------
// Reading

enum json_source_t : uint8_t { SRC_BUFFER, SRC_STREAM, SRC_READINTO };

constexpr size_t READINTO_CHUNK = 64;

struct json_reader_t {
    json_source_t kind;
    int cur;                     // look-ahead byte, 0 at the end of the input
    // SRC_BUFFER
    const byte *pos;
    const byte *end;
    vl_obj_t owner;              // keeps the buffer's object alive
    // SRC_STREAM
    vl_obj_t stream;
    vl_uint_t (*read)(vl_obj_t obj, void *buf, vl_uint_t size, int *errcode);
    // SRC_READINTO: readinto(chunk) fills the byte array a piece at a time
    vl_obj_t meth[3];            // bound method and its argument
    byte *chunk;
    size_t fill;
    size_t at;
    vstr_t token;
};

VL_NORETURN void raise_syntax() {
    vl_raise_ValueError(VL_ERROR_TEXT("syntax error in JSON"));
}

void reader_next(json_reader_t *r) {
    switch (r->kind) {
        case SRC_BUFFER:
            r->cur = r->pos < r->end ? *r->pos++ : 0;
            return;
        case SRC_STREAM: {
            byte b;
            int err = 0;
            vl_uint_t n = r->read(r->stream, &b, 1, &err);
            if (n == VL_STREAM_ERROR) {
                vl_raise_OSError(err);
            }
            r->cur = n == 0 ? 0 : b;
            return;
        }
        case SRC_READINTO:
            if (r->at >= r->fill) {
                vl_obj_t res = vl_call_method_n_kw(1, 0, r->meth);
                if (res == vl_const_none) {
                    vl_raise_OSError(VL_STREAM_EAGAIN);
                }
                vl_int_t n = vl_obj_get_int(res);
                // a count the buffer cannot hold is the reader's fault, not
                // a licence to read past the chunk
                if (n < 0 || size_t(n) > READINTO_CHUNK) {
                    vl_raise_OSError(VL_STREAM_EINVAL);
                }
                if (n == 0) {
                    r->cur = 0;
                    return;
                }
                r->fill = size_t(n);
                r->at = 0;
            }
            r->cur = r->chunk[r->at++];
            return;
    }
}

int hex_digit(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c |= 0x20;
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool is_number_char(int c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The number starting with c (already taken); r->cur is the byte after it.
vl_obj_t read_number(json_reader_t *r, int c) {
    vstr_reset(&r->token);
    bool is_float = false;
    for (;;) {
        vstr_add_byte(&r->token, byte(c));
        if (c == '.' || c == 'e' || c == 'E') {
            is_float = true;
        }
        if (!is_number_char(r->cur)) {
            break;
        }
        c = r->cur;
        reader_next(r);
    }
    // the number parsers' own complaints are syntax errors of the document
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t v = is_float ? vl_parse_num_decimal(r->token.buf, r->token.len, false, false, nullptr)
                              : vl_parse_num_integer(r->token.buf, r->token.len, 10, nullptr);
        nlr_pop();
        return v;
    }
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (vl_obj_exception_match(exc, &vl_type_ValueError)) {
        raise_syntax();
    }
    nlr_jump(nlr.ret_val);
}

// The string after its opening quote; r->cur is the byte after the closing
// quote.
vl_obj_t read_string(json_reader_t *r) {
    vstr_reset(&r->token);
    for (;;) {
        int c = r->cur;
        if (c == 0) {
            raise_syntax();
        }
        reader_next(r);
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            c = r->cur;
            if (c == 0) {
                raise_syntax();
            }
            reader_next(r);
            switch (c) {
                case 'b': c = 8; break;
                case 'f': c = 12; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    uint32_t cp = 0;
                    for (int i = 0; i < 4; i++) {
                        int d = hex_digit(r->cur);
                        if (d < 0) {
                            raise_syntax();
                        }
                        cp = cp << 4 | uint32_t(d);
                        reader_next(r);
                    }
                    vstr_add_char(&r->token, cp);
                    continue;
                }
                default:
                    break;   // the character itself
            }
        }
        vstr_add_byte(&r->token, byte(c));
    }
    return vl_obj_new_str(r->token.buf, r->token.len);
}

// The rest of a word whose first letter has been taken.
void expect_word(json_reader_t *r, const char *rest) {
    for (; *rest != 0; rest++) {
        if (r->cur != *rest) {
            raise_syntax();
        }
        reader_next(r);
    }
}

// Parses one value. With r->cur the first byte of the input on entry, it
// returns with r->cur the byte after the value.
vl_obj_t read_value(json_reader_t *r) {
    vl_obj_t stack = OBJ_NULL_HANDLE;    // enclosing containers, made on first use
    vl_obj_t current = OBJ_NULL_HANDLE;  // the container being filled
    bool current_is_list = false;
    vl_obj_t key = OBJ_NULL_HANDLE;      // pending key of a dict
    for (;;) {
        int c = r->cur;
        if (c == 0) {
            raise_syntax();
        }
        reader_next(r);
        vl_obj_t value;
        bool opens = false;
        switch (c) {
            case ' ': case '\t': case '\n': case '\r': case ',': case ':':
                continue;
            case '"':
                value = read_string(r);
                break;
            case 't':
                expect_word(r, "rue");
                value = vl_const_true;
                break;
            case 'f':
                expect_word(r, "alse");
                value = vl_const_false;
                break;
            case 'n':
                expect_word(r, "ull");
                value = vl_const_none;
                break;
            case '[':
                value = vl_obj_new_list(0, nullptr);
                opens = true;
                break;
            case '{':
                value = vl_obj_new_dict(0);
                opens = true;
                break;
            case ']':
            case '}': {
                if (current == OBJ_NULL_HANDLE) {
                    raise_syntax();
                }
                vl_obj_list_t *st = stack == OBJ_NULL_HANDLE ? nullptr : VL_OBJ_TO_PTR<vl_obj_list_t>(stack);
                if (st == nullptr || st->len == 0) {
                    return current;   // the outermost container is complete
                }
                current = st->items[--st->len];
                st->items[st->len] = OBJ_NULL_HANDLE;
                current_is_list = vl_obj_is_type(current, &vl_type_list);
                key = OBJ_NULL_HANDLE;
                continue;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    value = read_number(r, c);
                    break;
                }
                raise_syntax();
        }
        if (current == OBJ_NULL_HANDLE) {
            if (!opens) {
                return value;   // a scalar on its own
            }
        } else if (current_is_list) {
            vl_obj_list_append(current, value);
        } else if (key == OBJ_NULL_HANDLE) {
            if (opens) {
                raise_syntax();   // a container cannot be a key
            }
            key = value;
            continue;
        } else {
            vl_obj_dict_store(current, key, value);
            key = OBJ_NULL_HANDLE;
        }
        if (opens) {
            if (current != OBJ_NULL_HANDLE) {
                if (stack == OBJ_NULL_HANDLE) {
                    stack = vl_obj_new_list(0, nullptr);
                }
                vl_obj_list_append(stack, current);
            }
            current = value;
            current_is_list = c == '[';
        }
    }
}

void reader_init_object(json_reader_t *r, vl_obj_t obj) {
    memset(r, 0, sizeof(*r));
    const vl_stream_p_t *sp = vl_get_stream(obj);
    if (sp != nullptr && sp->read != nullptr) {
        r->kind = SRC_STREAM;
        r->stream = obj;
        r->read = sp->read;
    } else {
        r->kind = SRC_READINTO;
        vl_load_method(obj, VL_QSTR_readinto, r->meth);
        r->meth[2] = vl_obj_new_bytearray(READINTO_CHUNK, nullptr);
        void *items;
        size_t len;
        vl_obj_array_get(r->meth[2], &len, &items);
        r->chunk = static_cast<byte *>(items);
    }
    vstr_init(&r->token, 16);
}

vl_obj_t json_load(vl_obj_t stream) {
    json_reader_t r;
    reader_init_object(&r, stream);
    reader_next(&r);
    return read_value(&r);
}
VL_DEFINE_CONST_FUN_OBJ_1(json_load_obj, json_load);

vl_obj_t json_loads(vl_obj_t text) {
    vl_buffer_info_t info;
    vl_get_buffer(text, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    json_reader_t r;
    memset(&r, 0, sizeof(r));
    r.kind = SRC_BUFFER;
    r.owner = text;
    r.pos = static_cast<const byte *>(info.buf);
    r.end = r.pos + info.len;
    vstr_init(&r.token, 16);
    reader_next(&r);
    vl_obj_t value = read_value(&r);
    while (r.cur == ' ' || r.cur == '\t' || r.cur == '\n' || r.cur == '\r') {
        reader_next(&r);
    }
    if (r.cur != 0 || r.pos != r.end) {
        raise_syntax();
    }
    (void)r.owner;
    return value;
}
VL_DEFINE_CONST_FUN_OBJ_1(json_loads_obj, json_loads);

}  // namespace

constinit const vl_rom_map_elem_t json_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_json)},
    {VL_ROM_QSTR(VL_QSTR_dump), VL_ROM_PTR(&json_dump_obj)},
    {VL_ROM_QSTR(VL_QSTR_dumps), VL_ROM_PTR(&json_dumps_obj)},
    {VL_ROM_QSTR(VL_QSTR_load), VL_ROM_PTR(&json_load_obj)},
    {VL_ROM_QSTR(VL_QSTR_loads), VL_ROM_PTR(&json_loads_obj)},
};
VL_DEFINE_CONST_DICT(json_module_globals, json_module_globals_table);
VL_DEFINE_CONST_MODULE(json_module, json_module_globals);
VL_REGISTER_EXTENSIBLE_MODULE(VL_QSTR_json, json_module);
