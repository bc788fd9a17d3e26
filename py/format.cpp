// Text formatting: the printf-style % operator of str and bytes, the
// str.format mini-language, and vl_print_vl_int, the integer formatter both
// use. Everything is written through a printer into one growing vstr_t;
// an exception abandons that buffer to the collector, so no partly
// formatted value ever becomes visible.
#include "py/format.h"

#include "py/map.h"
#include "py/nativepart.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

void vstr_printer_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

vl_print_t vstr_printer(vstr_t *vstr) {
    return vl_print_t{vstr, vstr_printer_strn};
}

// The value of type `type` (str or bytes) made from the work buffer.
vl_obj_t result_from_vstr(const vl_obj_type_t *type, vstr_t *vstr) {
    if (type == &vl_type_bytes) {
        vl_obj_t o = vl_obj_new_bytes(reinterpret_cast<const byte *>(vstr->buf), vstr->len);
        vstr_clear(vstr);
        return o;
    }
    return vl_obj_new_str_from_vstr(vstr);
}

// Decimal digits at *s (below end); 0 when there are none.
int str_to_int(const char **s, const char *end) {
    int n = 0;
    while (*s < end && **s >= '0' && **s <= '9') {
        int d = **s - '0';
        // a width or precision this large could never be printed anyway
        if (n > (0x7FFFFFFF - d) / 10) {
            vl_raise_ValueError(VL_ERROR_TEXT("invalid format specifier"));
        }
        n = n * 10 + d;
        (*s)++;
    }
    return n;
}

// Room for a field of `width` characters, taken before anything is
// formatted: a width the heap cannot hold raises MemoryError at once instead
// of after writing most of the padding.
void reserve_field(vstr_t *out, int width) {
    if (width > 0) {
        vstr_ensure_extra(out, size_t(width));
    }
}

bool arg_looks_integer(vl_obj_t arg) {
    return vl_obj_is_small_int(arg) || vl_obj_is_bool(arg) || vl_obj_is_type(arg, &vl_type_int);
}

bool arg_looks_numeric(vl_obj_t arg) {
    return arg_looks_integer(arg) || vl_obj_is_float(arg);
}

// One character from an integer's low 8 bits. Text stays valid UTF-8: a
// value of 128 or more becomes the two-byte encoding of that code point;
// bytes get the byte itself.
size_t char_from_int(vl_obj_t arg, bool is_bytes, char *out) {
    byte b = byte(vl_obj_get_int_truncated(arg));
    if (is_bytes || b < 0x80) {
        out[0] = char(b);
        return 1;
    }
    return utf8_encode(b, reinterpret_cast<byte *>(out));
}

// The printed form of arg, cut to prec bytes when prec >= 0 (and not inside
// a UTF-8 sequence for text), padded to width.
void print_cut(const vl_print_t *print, vl_obj_t arg, vl_print_kind_t kind, bool is_bytes, unsigned flags,
               int width, int prec) {
    vstr_t arg_vstr;
    vstr_init(&arg_vstr, 16);
    vl_print_t arg_print = vstr_printer(&arg_vstr);
    vl_obj_print_helper(&arg_print, arg, kind);
    size_t len = arg_vstr.len;
    if (prec >= 0 && size_t(prec) < len) {
        len = size_t(prec);
        while (!is_bytes && len > 0 && utf8_is_cont(byte(arg_vstr.buf[len]))) {
            len--;
        }
    }
    vl_print_strn(print, arg_vstr.buf, len, flags, ' ', width);
    vstr_clear(&arg_vstr);
}

VL_NORETURN void raise_needs_more() {
    vl_raise_TypeError(VL_ERROR_TEXT("format string needs more arguments"));
}

VL_NORETURN void raise_incomplete() {
    vl_raise_ValueError(VL_ERROR_TEXT("incomplete format"));
}

VL_NORETURN void raise_unmatched(char brace) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("unmatched '%c' in format"), brace);
}

VL_NORETURN void raise_unknown_code(char type, vl_obj_t arg) {
    vl_raise_ValueError_varg(VL_ERROR_TEXT("unknown format code '%c' for object of type '%q'"), type,
                             vl_obj_get_type_qstr(arg));
}

VL_NORETURN void raise_index_out_of_range() {
    vl_raise_IndexError_varg(VL_ERROR_TEXT("%q index out of range"), VL_QSTR_tuple);
}

}  // namespace

// ---------------------------------------------------------------------------
// Integers

int vl_print_vl_int(const vl_print_t *print, vl_obj_t x, int base, int base_char, unsigned flags, char fill,
                    int width, int prec) {
    if (!vl_obj_is_small_int(x) && !vl_obj_is_type(x, &vl_type_int)) {
        x = vl_obj_new_int(vl_obj_get_int(x));
    }
    if ((flags & (PRINT_FLAG_LEFT | PRINT_FLAG_CENTER)) == 0 && fill == '0') {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }

    char prefix_buf[4];
    char *p = prefix_buf;
    bool negative = vl_obj_int_sign(x) < 0;
    if (!negative) {
        if (flags & PRINT_FLAG_PLUS) {
            *p++ = '+';
        } else if (flags & PRINT_FLAG_SPACE) {
            *p++ = ' ';
        }
    }
    if (flags & PRINT_FLAG_PREFIX) {
        if (base == 2) {
            *p++ = '0';
            *p++ = char(base_char + 1);
        } else if (base == 8) {
            *p++ = '0';
            if (flags & PRINT_FLAG_OCTAL_LETTER) {
                *p++ = char(base_char + 14);
            }
        } else if (base == 16) {
            *p++ = '0';
            *p++ = char(base_char + 23);
        }
    }
    *p = '\0';
    int prefix_len = int(p - prefix_buf);

    if (prec > 1) {
        flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
    }
    bool zero_after_sign = (flags & PRINT_FLAG_ZERO_AFTER_SIGN) != 0;

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char comma = PRINT_FLAG_GET_SEP(flags);
    char *str = vl_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base,
                                     zero_after_sign ? nullptr : prefix_buf, char(base_char), comma);
    char sign = '\0';
    if (zero_after_sign && *str == '-') {
        sign = '-';
        str++;
        fmt_size--;
    }

    int spaces_before = 0;
    int spaces_after = 0;
    if (prec > 1) {
        int needed = vl_max(int(fmt_size), prec) + (sign != '\0' ? 1 : 0) + prefix_len;
        if (needed < width) {
            if (flags & PRINT_FLAG_LEFT) {
                spaces_after = width - needed;
            } else {
                spaces_before = width - needed;
            }
        }
        fill = '0';
        flags &= ~PRINT_FLAG_LEFT;
    }

    int len = 0;
    if (spaces_before > 0) {
        len += vl_print_strn(print, "", 0, 0, ' ', spaces_before);
    }
    if (zero_after_sign) {
        if (sign != '\0') {
            len += vl_print_strn(print, &sign, 1, 0, ' ', 0);
            width--;
        }
        if (prefix_len > 0) {
            len += vl_print_strn(print, prefix_buf, size_t(prefix_len), 0, ' ', 0);
            width -= prefix_len;
        }
    }
    len += vl_print_strn(print, str, fmt_size, flags, fill, prec > 1 ? prec : width);
    if (spaces_after > 0) {
        len += vl_print_strn(print, "", 0, 0, ' ', spaces_after);
    }
    if (buf != stack_buf) {
        m_free(buf);
    }
    return len;
}

// ---------------------------------------------------------------------------
// The % operator

vl_obj_t vl_str_modulo_format(vl_obj_t pattern, vl_obj_t rhs) {
    size_t n_args = 1;
    vl_obj_t *args = &rhs;
    vl_obj_t dict = OBJ_NULL_HANDLE;
    const vl_obj_type_t *rhs_type = vl_obj_get_type(rhs);
    if (rhs_type == &vl_type_tuple ||
        (VL_OBJ_TYPE_HAS_SLOT(rhs_type, iter) && (rhs_type->flags & TYPE_FLAG_ITER_MASK) == TYPE_ITER_GETITER &&
         VL_OBJ_TYPE_GET_ITER_SLOT(rhs_type, getiter) == vl_obj_tuple_getiter)) {
        vl_obj_tuple_get(rhs, &n_args, &args);
    } else if (vl_obj_is_type(rhs, &vl_type_dict)) {
        dict = rhs;
    }

    bool is_bytes = vl_obj_is_type(pattern, &vl_type_bytes);
    size_t plen;
    const char *start = vl_obj_str_get_data(pattern, &plen);
    const char *str = start;
    const char *top = start + plen;

    vstr_t vstr;
    vstr_init(&vstr, 16);
    vl_print_t print = vstr_printer(&vstr);
    size_t arg_i = 0;

    for (; str < top; str++) {
        if (*str != '%') {
            vstr_add_byte(&vstr, byte(*str));
            continue;
        }
        if (++str >= top) {
            raise_incomplete();
        }
        if (*str == '%') {
            vstr_add_byte(&vstr, '%');
            continue;
        }

        vl_obj_t arg = OBJ_NULL_HANDLE;
        if (*str == '(') {
            if (dict == OBJ_NULL_HANDLE) {
                vl_raise_TypeError(VL_ERROR_TEXT("format needs a dict"));
            }
            arg_i = 1;   // the dict is the one argument, and it is used
            const char *key = ++str;
            while (str < top && *str != ')') {
                str++;
            }
            if (str >= top) {
                vl_raise_ValueError(VL_ERROR_TEXT("incomplete format key"));
            }
            vl_obj_t k = VL_OBJ_NEW_QSTR(qstr_from_strn(key, size_t(str - key)));
            arg = vl_obj_dict_get(dict, k);
            str++;
        }

        unsigned flags = 0;
        char fill = ' ';
        bool alt = false;
        for (; str < top; str++) {
            if (*str == '-') {
                flags |= PRINT_FLAG_LEFT;
            } else if (*str == '+') {
                flags |= PRINT_FLAG_PLUS;
            } else if (*str == ' ') {
                flags |= PRINT_FLAG_SPACE;
            } else if (*str == '#') {
                alt = true;
            } else if (*str == '0') {
                flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
                fill = '0';
            } else {
                break;
            }
        }
        if (str >= top) {
            raise_incomplete();
        }

        int width = 0;
        if (*str == '*') {
            if (arg_i >= n_args) {
                raise_needs_more();
            }
            width = vl_obj_get_int(args[arg_i++]);
            str++;
        } else {
            width = str_to_int(&str, top);
        }
        int prec = -1;
        if (str < top && *str == '.') {
            if (++str < top) {
                if (*str == '*') {
                    if (arg_i >= n_args) {
                        raise_needs_more();
                    }
                    prec = vl_obj_get_int(args[arg_i++]);
                    str++;
                } else {
                    prec = str_to_int(&str, top);
                }
            }
        }
        if (str >= top) {
            raise_incomplete();
        }
        reserve_field(&vstr, width);

        if (arg == OBJ_NULL_HANDLE) {
            if (arg_i >= n_args) {
                raise_needs_more();
            }
            arg = args[arg_i++];
        }

        switch (*str) {
            case 'c': {
                char ch[4];
                size_t n;
                if (vl_obj_is_str_or_bytes(arg)) {
                    size_t alen;
                    const char *s = vl_obj_str_get_data(arg, &alen);
                    if (alen != 1) {
                        vl_raise_TypeError(VL_ERROR_TEXT("%%c needs int or char"));
                    }
                    ch[0] = s[0];
                    n = 1;
                } else if (arg_looks_integer(arg)) {
                    n = char_from_int(arg, is_bytes, ch);
                } else {
                    vl_raise_TypeError(VL_ERROR_TEXT("%%c needs int or char"));
                }
                vl_print_strn(&print, ch, n, flags, ' ', width);
                break;
            }
            case 'd':
            case 'i':
            case 'u':
                if (vl_obj_is_float(arg)) {
                    arg = vl_obj_new_int_from_float(vl_obj_float_get(arg));
                }
                vl_print_vl_int(&print, arg, 10, 'a', flags, fill, width, prec);
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G':
                vl_print_float(&print, vl_obj_get_float(arg), *str, flags, fill, width, prec);
                break;
            case 'o':
                if (alt) {
                    flags |= PRINT_FLAG_PREFIX | PRINT_FLAG_OCTAL_LETTER;
                }
                vl_print_vl_int(&print, arg, 8, 'a', flags, fill, width, prec);
                break;
            case 'x':
            case 'X':
                if (alt) {
                    flags |= PRINT_FLAG_PREFIX;
                }
                vl_print_vl_int(&print, arg, 16, *str == 'x' ? 'a' : 'A', flags, fill, width, prec);
                break;
            case 'r':
                print_cut(&print, arg, PRINT_REPR, is_bytes, flags, width, prec);
                break;
            case 's':
                print_cut(&print, arg, is_bytes && vl_obj_is_type(arg, &vl_type_bytes) ? PRINT_RAW : PRINT_STR,
                          is_bytes, flags, width, prec);
                break;
            default:
                vl_raise_ValueError_varg(VL_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"),
                                         *str, unsigned(byte(*str)), int(str - start));
        }
    }

    if (dict == OBJ_NULL_HANDLE && arg_i != n_args) {
        vl_raise_TypeError(VL_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return result_from_vstr(is_bytes ? &vl_type_bytes : &vl_type_str, &vstr);
}

// ---------------------------------------------------------------------------
// The format method

void vl_obj_str_format_helper(vstr_t *out, const char *str, const char *top, int *arg_i, size_t n_args,
                              const vl_obj_t *args, vl_map_t *kwargs) {
    vl_print_t print = vstr_printer(out);
    size_t n_pos = n_args - 1;   // args[0] is the format itself

    for (; str < top; str++) {
        if (*str == '}') {
            str++;
            if (str < top && *str == '}') {
                vstr_add_byte(out, '}');
                continue;
            }
            raise_unmatched('}');
        }
        if (*str != '{') {
            vstr_add_byte(out, byte(*str));
            continue;
        }
        str++;
        if (str < top && *str == '{') {
            vstr_add_byte(out, '{');
            continue;
        }

        // {name!conversion:format_specifier}
        const char *field_name = str;
        while (str < top && *str != '}' && *str != '!' && *str != ':') {
            str++;
        }
        if (str >= top) {
            raise_unmatched('{');
        }
        const char *field_name_top = str;

        char conversion = '\0';
        if (*str == '!') {
            str++;
            if (str < top && (*str == 'r' || *str == 's')) {
                conversion = *str++;
            } else {
                vl_raise_ValueError(VL_ERROR_TEXT("bad conversion specifier"));
            }
            if (str >= top) {
                raise_unmatched('{');
            }
        }

        const char *format_spec = nullptr;
        const char *format_spec_top = nullptr;
        if (*str == ':') {
            format_spec = ++str;
            int nest = 1;
            while (str < top) {
                if (*str == '{') {
                    nest++;
                } else if (*str == '}' && --nest == 0) {
                    break;
                }
                str++;
            }
            if (str >= top) {
                raise_unmatched('{');
            }
            format_spec_top = str;
            if (format_spec == format_spec_top) {
                format_spec = nullptr;   // an empty specifier is none
            }
        }
        if (*str != '}') {
            vl_raise_ValueError(VL_ERROR_TEXT("expected ':' after format specifier"));
        }

        // the argument
        vl_obj_t arg;
        const char *name_rest;
        if (field_name == field_name_top) {
            if (*arg_i < 0) {
                vl_raise_ValueError(
                    VL_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
            }
            if (size_t(*arg_i) >= n_pos) {
                raise_index_out_of_range();
            }
            arg = args[1 + *arg_i];
            (*arg_i)++;
            name_rest = field_name_top;
        } else if (*field_name >= '0' && *field_name <= '9') {
            if (*arg_i > 0) {
                vl_raise_ValueError(
                    VL_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
            }
            name_rest = field_name;
            int index = str_to_int(&name_rest, field_name_top);
            if (size_t(index) >= n_pos) {
                raise_index_out_of_range();
            }
            arg = args[1 + index];
            *arg_i = -1;
        } else {
            name_rest = field_name;
            while (name_rest < field_name_top && *name_rest != '.' && *name_rest != '[') {
                name_rest++;
            }
            vl_obj_t key = VL_OBJ_NEW_QSTR(qstr_from_strn(field_name, size_t(name_rest - field_name)));
            vl_map_elem_t *kw = kwargs != nullptr ? vl_map_lookup(kwargs, key, VL_MAP_LOOKUP) : nullptr;
            if (kw == nullptr) {
                vl_raise_type_arg(&vl_type_KeyError, key);
            }
            arg = kw->value;
        }
        if (name_rest != field_name_top) {
            vl_raise_NotImplementedError(VL_ERROR_TEXT("attributes not supported"));
        }

        if (format_spec == nullptr) {
            // no specifier: the argument's str() or repr(), unpadded
            vl_obj_print_helper(&print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            continue;
        }
        if (conversion != '\0') {
            vstr_t arg_vstr;
            vstr_init(&arg_vstr, 16);
            vl_print_t arg_print = vstr_printer(&arg_vstr);
            vl_obj_print_helper(&arg_print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
            arg = vl_obj_new_str_from_vstr(&arg_vstr);
        } else if (vl_obj_is_obj(arg) && (vl_obj_get_type(arg)->flags & TYPE_FLAG_USER_CLASS)) {
            // an instance of a subclass of int, float or str is formatted as
            // the value it holds
            vl_obj_t native = vl_obj_native_part(arg);
            if (arg_looks_numeric(native) || vl_obj_is_str(native)) {
                arg = native;
            }
        }

        // The specifier may itself hold fields ({:{}}), taken from the same
        // arguments and automatic position.
        vl_cstack_check();
        vstr_t spec_vstr;
        vstr_init(&spec_vstr, 16);
        vl_obj_str_format_helper(&spec_vstr, format_spec, format_spec_top, arg_i, n_args, args, kwargs);
        const char *s = spec_vstr.buf;
        const char *stop = s + spec_vstr.len;

        char fill = '\0';
        char align = '\0';
        unsigned flags = 0;
        int width = -1;
        int precision = -1;
        char type = '\0';
        auto is_align = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
        if (s < stop) {
            if (is_align(s[0])) {
                align = *s++;
            } else if (stop - s >= 2 && is_align(s[1])) {
                fill = s[0];
                align = s[1];
                s += 2;
            }
        }
        if (s < stop) {
            if (*s == '+') {
                flags |= PRINT_FLAG_PLUS;
                s++;
            } else if (*s == ' ') {
                flags |= PRINT_FLAG_SPACE;
                s++;
            } else if (*s == '-') {
                s++;
            }
        }
        if (s < stop && *s == '#') {
            flags |= PRINT_FLAG_PREFIX;
            s++;
        }
        if (s < stop && *s == '0') {
            if (align == '\0' && arg_looks_numeric(arg)) {
                align = '=';
            }
            if (fill == '\0') {
                fill = '0';
            }
        }
        if (s < stop && *s >= '0' && *s <= '9') {
            width = str_to_int(&s, stop);
        }
        if (s < stop && (*s == ',' || *s == '_')) {
            flags |= PRINT_FLAG_SEP(*s);
            s++;
        }
        if (s < stop && *s == '.') {
            s++;
            precision = str_to_int(&s, stop);
        }
        if (s < stop && *s != '\0' && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
            type = *s++;
        }
        if (s < stop) {
            vl_raise_ValueError(VL_ERROR_TEXT("invalid format specifier"));
        }
        vstr_clear(&spec_vstr);
        reserve_field(out, width);

        if (align == '\0') {
            align = arg_looks_numeric(arg) ? '>' : '<';
        }
        if (fill == '\0') {
            fill = ' ';
        }
        if (flags & (PRINT_FLAG_PLUS | PRINT_FLAG_SPACE)) {
            if (type == 's') {
                vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed in string format specifier"));
            }
            if (type == 'c') {
                vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
            }
        }
        switch (align) {
            case '=':
                flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
                break;
            case '^':
                flags |= PRINT_FLAG_CENTER;
                break;
            case '<':
                flags |= PRINT_FLAG_LEFT;
                break;
            default:
                break;
        }

        if (arg_looks_integer(arg)) {
            int base = 10;
            char base_char = 'a';
            bool as_float = false;
            switch (type) {
                case '\0':
                case 'd':
                case 'n':
                    break;
                case 'x':
                    base = 16;
                    break;
                case 'X':
                    base = 16;
                    base_char = 'A';
                    break;
                case 'b':
                    base = 2;
                    break;
                case 'o':
                    base = 8;
                    if (flags & PRINT_FLAG_PREFIX) {
                        flags |= PRINT_FLAG_OCTAL_LETTER;
                    }
                    break;
                case 'c': {
                    char ch[4];
                    size_t n = char_from_int(arg, false, ch);
                    vl_print_strn(&print, ch, n, flags, fill, width);
                    continue;
                }
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                case '%':
                    as_float = true;
                    break;
                default:
                    raise_unknown_code(type, arg);
            }
            if (!as_float) {
                // a precision is not meaningful for integers and is ignored
                vl_print_vl_int(&print, arg, base, base_char, flags, fill, width, 0);
                continue;
            }
        }

        if (arg_looks_numeric(arg)) {
            vl_float_t value = vl_obj_get_float(arg);
            char letter = type;
            switch (type) {
                case '\0':
                case 'n':
                    letter = 'g';
                    break;
                case '%':
                    value *= 100;
                    letter = 'f';
                    flags |= PRINT_FLAG_PERCENT;
                    break;
                case 'e':
                case 'E':
                case 'f':
                case 'F':
                case 'g':
                case 'G':
                    break;
                default:
                    raise_unknown_code(type, arg);
            }
            vl_print_float(&print, value, letter, flags, fill, width, precision);
            continue;
        }

        if (align == '=') {
            vl_raise_ValueError(VL_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
        }
        if (type != '\0' && type != 's') {
            raise_unknown_code(type, arg);
        }
        if (!vl_obj_is_str_or_bytes(arg)) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                    vl_obj_get_type_qstr(arg), VL_QSTR_str);
        }
        size_t slen;
        const char *sdata = vl_obj_str_get_data(arg, &slen);
        if (precision >= 0 && size_t(precision) < slen) {
            slen = size_t(precision);
            while (slen > 0 && utf8_is_cont(byte(sdata[slen]))) {
                slen--;
            }
        }
        vl_print_strn(&print, sdata, slen, flags, fill, width);
    }
}

vl_obj_t vl_obj_str_format(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    size_t len;
    const char *str = vl_obj_str_get_data(args[0], &len);
    vstr_t vstr;
    vstr_init(&vstr, 16);
    int arg_i = 0;
    vl_obj_str_format_helper(&vstr, str, str + len, &arg_i, n_args, args, kwargs);
    return result_from_vstr(vl_obj_get_type(args[0]) == &vl_type_bytes ? &vl_type_bytes : &vl_type_str, &vstr);
}
