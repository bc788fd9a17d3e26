// Text formatting: the printf-style % operator of str and bytes, the
// str.format mini-language, and vl_print_vl_int, the integer formatter both
// use. Everything is written into one work buffer per call, on the stack
// while the text is short; an exception abandons it, so no partly
// formatted value ever becomes visible.
#include "py/format.h"

#include "py/map.h"
#include "py/nativepart.h"
#include "py/objdict.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace {

// ---------------------------------------------------------------------------
// The work buffer

// Room for the text of most formatting calls: a result this short is built
// on the stack, so that making the value is the only allocation of the call.
constexpr size_t OUT_STACK = 96;

// The work buffer of one formatting call. Its vstr starts over `stack`,
// marked fixed so that nothing else grows it there, and moves to the heap
// when the stack part is full. An exception abandons a heap buffer to the
// collector. The record points into itself: it is never copied.
struct out_t {
    vstr_t vstr;
    vl_print_t print;   // writes into this buffer
    bool unchecked;     // bytes that need not be UTF-8 went in
    char stack[OUT_STACK];
};

void out_print_strn(void *data, const char *str, size_t len);

void out_init(out_t *o) {
    vstr_init_fixed_buf(&o->vstr, OUT_STACK, o->stack);
    o->print = vl_print_t{o, out_print_strn};
    o->unchecked = false;
}

bool out_on_stack(const out_t *o) {
    return o->vstr.buf == o->stack;
}

// Room for n more bytes; the first growth copies the stack part to the heap.
VL_NOINLINE void out_grow(out_t *o, size_t n) {
    if (!out_on_stack(o)) {
        vstr_ensure_extra(&o->vstr, n);
        return;
    }
    // with room to spare if the heap has it, else exactly what is needed
    size_t need = m_size(1, o->vstr.len, n);
    size_t alloc = need <= SIZE_MAX - OUT_STACK ? need + OUT_STACK : need;
    char *buf = static_cast<char *>(m_malloc_maybe_without_collect(alloc));
    if (buf == nullptr) {
        alloc = need;
        buf = m_new_without_collect<char>(alloc);
    }
    memcpy(buf, o->stack, o->vstr.len);
    o->vstr.buf = buf;
    o->vstr.alloc = alloc;
    o->vstr.fixed_buf = false;
}

inline char *out_add_len(out_t *o, size_t n) {
    if (VL_UNLIKELY(n > o->vstr.alloc - o->vstr.len)) {
        out_grow(o, n);
    }
    char *p = o->vstr.buf + o->vstr.len;
    o->vstr.len += n;
    return p;
}

inline void out_add(out_t *o, const char *s, size_t n) {
    if (n != 0) {
        memcpy(out_add_len(o, n), s, n);
    }
}

inline void out_add_byte(out_t *o, char c) {
    *out_add_len(o, 1) = c;
}

void out_print_strn(void *data, const char *str, size_t len) {
    out_add(static_cast<out_t *>(data), str, len);
}

// Room for a field of `width` characters, taken before anything is
// formatted: a width the heap cannot hold raises MemoryError at once instead
// of after writing most of the padding.
void reserve_field(out_t *o, int width) {
    if (width > 0 && size_t(width) > o->vstr.alloc - o->vstr.len) {
        out_grow(o, size_t(width));
    }
}

// The value of type `type` (str or bytes) made from the buffer. A str is
// checked for UTF-8 only when bytes of unknown form went in.
vl_obj_t out_result(out_t *o, const vl_obj_type_t *type) {
    const byte *data = reinterpret_cast<const byte *>(o->vstr.buf);
    if (type == &vl_type_str && o->unchecked && !utf8_check(data, o->vstr.len)) {
        vl_raise_type(&vl_type_UnicodeError);
    }
    if (out_on_stack(o)) {
        return type == &vl_type_str ? vl_obj_new_str_of_type_no_check(type, data, o->vstr.len)
                                    : vl_obj_new_bytes(data, o->vstr.len);
    }
    return vl_obj_new_str_type_from_vstr(type, &o->vstr);
}

// ---------------------------------------------------------------------------
// Small helpers

// The text of a small int in `base`, written backwards so that it ends at
// end: digits (letters from base_char on), the prefix (may be null) in front
// of them and a '-' in front of that for a negative value. Returns its start.
// A buffer of 40 bytes holds every base-2 text with a three-byte prefix.
char *small_int_text(char *end, vl_int_t v, unsigned base, char base_char, const char *prefix) {
    uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    char *b = end;
    if (base == 10) {
        // the common case, with a constant divisor
        do {
            *--b = char('0' + mag % 10);
            mag /= 10;
        } while (mag != 0);
    } else {
        do {
            unsigned d = mag % base;
            *--b = char(d < 10 ? '0' + d : base_char + (d - 10));
            mag /= base;
        } while (mag != 0);
    }
    if (prefix != nullptr) {
        for (size_t i = strlen(prefix); i-- > 0;) {
            *--b = prefix[i];
        }
    }
    if (v < 0) {
        *--b = '-';
    }
    return b;
}
constexpr size_t SMALL_INT_TEXT = 40;

// Writes the str() of arg: small ints and text values directly, anything
// else through its print slot.
void out_print_str(out_t *o, vl_obj_t arg) {
    if (vl_obj_is_small_int(arg)) {
        char buf[SMALL_INT_TEXT];
        char *end = buf + sizeof(buf);
        char *s = small_int_text(end, VL_OBJ_SMALL_INT_VALUE(arg), 10, 'a', nullptr);
        out_add(o, s, size_t(end - s));
    } else if (vl_obj_is_str(arg)) {
        size_t len;
        const char *s = vl_obj_str_get_data_no_check(arg, &len);
        out_add(o, s, len);
    } else {
        vl_obj_print_helper(&o->print, arg, PRINT_STR);
    }
}

// Decimal digits at *s (below end); 0 when there are none.
int str_to_int(const char **s, const char *end) {
    // Leaves *s on the first non-digit. Callers rely on the 0 for no digits: in "%.f" the
    // precision becomes 0 rather than staying unset.
    int n = 0;
    while (*s < end && **s >= '0' && **s <= '9') {
        int d = **s - '0';
        // a width or precision this large could never be printed anyway
        if (n > (0x7FFFFFFF - d) / 10) {
            vl_raise_ValueError(VL_ERROR_TEXT("invalid format specifier"));
        }
        // The check above keeps this within int: with n = 214748364 a digit 7 gives 2147483647 and
        // is accepted, while a digit 8 raises.
        n = n * 10 + d;
        (*s)++;
    }
    return n;
}

// Booleans count as integers, so True under a "5" or "d" specifier prints as 1, while a bare {}
// prints its str().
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
    // 0x141 is reduced to 0x41 and gives "A". In text, 233 gives the two bytes C3 A9; b never
    // exceeds 255, so two bytes are the maximum and the callers' 4-byte buffers suffice.
    byte b = byte(vl_obj_get_int_truncated(arg));
    if (is_bytes || b < 0x80) {
        out[0] = char(b);
        return 1;
    }
    return utf8_encode(b, reinterpret_cast<byte *>(out));
}

// The printed form of arg, cut to prec bytes when prec >= 0 (and not inside
// a UTF-8 sequence for text), padded to width. Text values printed as
// themselves are written from their own bytes.
void print_cut(out_t *o, vl_obj_t arg, vl_print_kind_t kind, bool is_bytes, unsigned flags, int width,
               int prec) {
    out_t printed;
    out_init(&printed);
    const char *s;
    size_t len;
    if ((kind == PRINT_STR && vl_obj_is_str(arg)) || (kind == PRINT_RAW && vl_obj_is_type(arg, &vl_type_bytes))) {
        s = vl_obj_str_get_data_no_check(arg, &len);
    } else {
        vl_obj_print_helper(&printed.print, arg, kind);
        s = printed.vstr.buf;
        len = printed.vstr.len;
    }
    if (prec >= 0 && size_t(prec) < len) {
        len = size_t(prec);
        while (!is_bytes && len > 0 && utf8_is_cont(byte(s[len]))) {
            len--;
        }
    }
    vl_print_strn(&o->print, s, len, flags, ' ', width);
    if (!out_on_stack(&printed)) {
        vstr_clear(&printed.vstr);
    }
}

// The raise helpers never return; callers index the argument array right after the check with no
// other guard.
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

// The text in front of an integer's digits, at most three characters and
// NUL-terminated in out: the sign a non-negative value gets from the flags,
// then with PRINT_FLAG_PREFIX 0b, 0o (0 without PRINT_FLAG_OCTAL_LETTER) or
// 0x, in the case of base_char. Returns its length.
int int_prefix(char *out, bool negative, int base, int base_char, unsigned flags) {
    char *p = out;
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
    return int(p - out);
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
    int prefix_len = int_prefix(prefix_buf, vl_obj_int_sign(x) < 0, base, base_char, flags);

    if (prec > 1) {
        flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
    }
    bool zero_after_sign = (flags & PRINT_FLAG_ZERO_AFTER_SIGN) != 0;

    char stack_buf[SMALL_INT_TEXT];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size = 0;
    char comma = PRINT_FLAG_GET_SEP(flags);
    const char *prefix = zero_after_sign ? nullptr : prefix_buf;
    char *str;
    if (vl_obj_is_small_int(x) && comma == 0) {
        char *end = stack_buf + sizeof(stack_buf);
        str = small_int_text(end, VL_OBJ_SMALL_INT_VALUE(x), unsigned(base), char(base_char), prefix);
        fmt_size = size_t(end - str);
    } else {
        str = vl_obj_int_formatted(&buf, &buf_size, &fmt_size, x, base, prefix, char(base_char), comma);
    }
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

namespace {

// The values a pattern draws on: the items of a tuple, or the right operand
// alone; a dict operand also serves the keyed directives.
struct percent_args_t {
    const vl_obj_t *items;
    size_t n;
    size_t next;     // the first value not used yet
    vl_obj_t dict;   // OBJ_NULL_HANDLE unless the operand is a dict

    vl_obj_t take() {
        if (next >= n) {
            raise_needs_more();
        }
        return items[next++];
    }
};

percent_args_t percent_args_of(vl_obj_t *rhs) {
    percent_args_t a = {rhs, 1, 0, OBJ_NULL_HANDLE};
    const vl_obj_type_t *rhs_type = vl_obj_get_type(*rhs);
    if (rhs_type == &vl_type_tuple ||
        (VL_OBJ_TYPE_HAS_SLOT(rhs_type, iter) && (rhs_type->flags & TYPE_FLAG_ITER_MASK) == TYPE_ITER_GETITER &&
         VL_OBJ_TYPE_GET_ITER_SLOT(rhs_type, getiter) == vl_obj_tuple_getiter)) {
        vl_obj_t *items;
        vl_obj_tuple_get(*rhs, &a.n, &items);
        a.items = items;
    } else if (vl_obj_is_type(*rhs, &vl_type_dict)) {
        a.dict = *rhs;
    }
    return a;
}

// What one directive asks for, between its '%' and its conversion letter.
struct directive_t {
    vl_obj_t arg;      // the keyed value, or OBJ_NULL_HANDLE for the next one
    unsigned flags;
    char fill;
    bool alt;          // '#': a prefix in front of x, X and o conversions
    int width;
    int prec;          // -1 without a precision
};

// A width or precision: '*' takes the next value, otherwise decimal digits.
int directive_number(const char **str, const char *top, percent_args_t *args) {
    if (**str == '*') {
        ++*str;
        return vl_obj_get_int(args->take());
    }
    return str_to_int(str, top);
}

// Parses the directive after a '%' that is not the last byte; returns the
// position of its conversion letter.
const char *parse_directive(const char *str, const char *top, percent_args_t *args, directive_t *d) {
    d->arg = OBJ_NULL_HANDLE;
    if (*str == '(') {
        if (args->dict == OBJ_NULL_HANDLE) {
            vl_raise_TypeError(VL_ERROR_TEXT("format needs a dict"));
        }
        args->next = 1;   // the dict is the one argument, and it is used
        const char *key = ++str;
        while (str < top && *str != ')') {
            str++;
        }
        if (str >= top) {
            vl_raise_ValueError(VL_ERROR_TEXT("incomplete format key"));
        }
        d->arg = vl_obj_dict_get(args->dict, VL_OBJ_NEW_QSTR(qstr_from_strn(key, size_t(str - key))));
        str++;
    }

    vl_print_flags_t pf;
    str = vl_print_parse_flags(str, top, PRINT_FLAG_LEFT | PRINT_FLAG_PLUS | PRINT_FLAG_SPACE |
                               PRINT_FLAG_ZERO_AFTER_SIGN | PRINT_FLAG_PREFIX, &pf);
    d->flags = pf.flags & ~PRINT_FLAG_PREFIX;
    d->alt = (pf.flags & PRINT_FLAG_PREFIX) != 0;
    d->fill = pf.fill;
    if (str >= top) {
        raise_incomplete();
    }
    d->width = directive_number(&str, top, args);
    d->prec = -1;
    if (str < top && *str == '.') {
        d->prec = ++str < top ? directive_number(&str, top, args) : 0;
    }
    if (str >= top) {
        raise_incomplete();
    }
    return str;
}

// %c: one character from a one-byte text or from an integer.
void percent_char(out_t *o, vl_obj_t arg, bool is_bytes, const directive_t &d) {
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
        o->unchecked |= !vl_obj_is_str(arg);
    } else if (arg_looks_integer(arg)) {
        n = char_from_int(arg, is_bytes, ch);
    } else {
        vl_raise_TypeError(VL_ERROR_TEXT("%%c needs int or char"));
    }
    vl_print_strn(&o->print, ch, n, d.flags, ' ', d.width);
}

// Writes arg by the conversion letter at conv; index is its byte offset in
// the pattern, for the error.
void percent_value(out_t *o, vl_obj_t arg, const char *conv, size_t index, bool is_bytes, const directive_t &d) {
    const vl_print_t *print = &o->print;
    unsigned flags = d.flags;
    switch (*conv) {
        case 'c':
            percent_char(o, arg, is_bytes, d);
            break;
        case 'd':
        case 'i':
        case 'u':
            if (vl_obj_is_float(arg)) {
                arg = vl_obj_new_int_from_float(vl_obj_float_get(arg));
            }
            vl_print_vl_int(print, arg, 10, 'a', flags, d.fill, d.width, d.prec);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            vl_print_float(print, vl_obj_get_float(arg), *conv, flags, d.fill, d.width, d.prec);
            break;
        case 'o':
            if (d.alt) {
                flags |= PRINT_FLAG_PREFIX | PRINT_FLAG_OCTAL_LETTER;
            }
            vl_print_vl_int(print, arg, 8, 'a', flags, d.fill, d.width, d.prec);
            break;
        case 'x':
        case 'X':
            if (d.alt) {
                flags |= PRINT_FLAG_PREFIX;
            }
            vl_print_vl_int(print, arg, 16, *conv == 'x' ? 'a' : 'A', flags, d.fill, d.width, d.prec);
            break;
        case 'r':
            print_cut(o, arg, PRINT_REPR, is_bytes, flags, d.width, d.prec);
            break;
        case 's':
            print_cut(o, arg, is_bytes && vl_obj_is_type(arg, &vl_type_bytes) ? PRINT_RAW : PRINT_STR, is_bytes,
                      flags, d.width, d.prec);
            break;
        default:
            vl_raise_ValueError_varg(VL_ERROR_TEXT("unsupported format character '%c' (0x%x) at index %d"), *conv,
                                     unsigned(byte(*conv)), int(index));
    }
}

// The two directives most patterns use, %d of a small int and %s of a text
// value (or of bytes in a bytes pattern), when they come without flags,
// width or precision: written directly. False when arg needs the general
// path.
bool percent_plain(out_t *o, vl_obj_t arg, char conv, bool is_bytes) {
    if (conv == 'd') {
        if (!vl_obj_is_small_int(arg)) {
            return false;
        }
        char buf[SMALL_INT_TEXT];
        char *end = buf + sizeof(buf);
        char *s = small_int_text(end, VL_OBJ_SMALL_INT_VALUE(arg), 10, 'a', nullptr);
        out_add(o, s, size_t(end - s));
        return true;
    }
    if (vl_obj_is_str(arg) || (is_bytes && vl_obj_is_type(arg, &vl_type_bytes))) {
        size_t len;
        const char *s = vl_obj_str_get_data_no_check(arg, &len);
        out_add(o, s, len);
        return true;
    }
    return false;
}

}  // namespace

vl_obj_t vl_str_modulo_format(vl_obj_t pattern, vl_obj_t rhs) {
    percent_args_t args = percent_args_of(&rhs);
    bool is_bytes = vl_obj_is_type(pattern, &vl_type_bytes);
    size_t plen;
    const char *start = vl_obj_str_get_data(pattern, &plen);
    const char *top = start + plen;

    out_t o;
    out_init(&o);
    const char *str = start;
    while (str < top) {
        const char *pct = static_cast<const char *>(memchr(str, '%', size_t(top - str)));
        if (pct == nullptr) {
            out_add(&o, str, size_t(top - str));
            break;
        }
        out_add(&o, str, size_t(pct - str));
        str = pct + 1;
        if (str >= top) {
            raise_incomplete();
        }
        if (*str == '%') {
            out_add_byte(&o, '%');
            str++;
            continue;
        }
        if (*str == 'd' || *str == 's') {
            vl_obj_t arg = args.take();
            if (!percent_plain(&o, arg, *str, is_bytes)) {
                directive_t d = {OBJ_NULL_HANDLE, 0, ' ', false, 0, -1};
                percent_value(&o, arg, str, size_t(str - start), is_bytes, d);
            }
            str++;
            continue;
        }
        directive_t d;
        str = parse_directive(str, top, &args, &d);
        reserve_field(&o, d.width);
        vl_obj_t arg = d.arg != OBJ_NULL_HANDLE ? d.arg : args.take();
        percent_value(&o, arg, str, size_t(str - start), is_bytes, d);
        str++;
    }

    if (args.dict == OBJ_NULL_HANDLE && args.next != args.n) {
        vl_raise_TypeError(VL_ERROR_TEXT("format string didn't convert all arguments"));
    }
    return out_result(&o, is_bytes ? &vl_type_bytes : &vl_type_str);
}

// ---------------------------------------------------------------------------
// The format method

namespace {

// One replacement field, {name!conversion:spec}, located in the format text.
struct field_t {
    const char *name;
    const char *name_end;
    char conversion;    // 'r', 's', or '\0' for none
    const char *spec;   // nullptr when there is no spec; an empty one counts as none
    const char *spec_end;
};

void format_into(out_t *o, const char *str, const char *top, int *arg_i, size_t n_args, const vl_obj_t *args,
                 vl_map_t *kwargs);

// Parses the field that begins at str (just after its '{'); returns the
// position of the '}' that closes it.
const char *parse_field(const char *str, const char *top, field_t *f) {
    f->name = str;
    while (str < top && *str != '}' && *str != '!' && *str != ':') {
        str++;
    }
    if (str >= top) {
        raise_unmatched('{');
    }
    f->name_end = str;

    f->conversion = '\0';
    if (*str == '!') {
        str++;
        if (str < top && (*str == 'r' || *str == 's')) {
            f->conversion = *str++;
        } else {
            vl_raise_ValueError(VL_ERROR_TEXT("bad conversion specifier"));
        }
        if (str >= top) {
            raise_unmatched('{');
        }
    }

    f->spec = nullptr;
    f->spec_end = nullptr;
    if (*str == ':') {
        // the spec runs to the '}' that balances it: {:{}>{}} nests fields
        const char *spec = ++str;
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
        if (str != spec) {
            f->spec = spec;
            f->spec_end = str;
        }
    }
    if (*str != '}') {
        vl_raise_ValueError(VL_ERROR_TEXT("expected ':' after format specifier"));
    }
    return str;
}

// The argument a field names: the next automatic position for an empty
// name, a decimal position, or a keyword. *arg_i is the next automatic
// position, or -1 once a field was numbered by hand.
vl_obj_t field_argument(const field_t &f, int *arg_i, size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    size_t n_pos = n_args - 1;   // args[0] is the format itself
    vl_obj_t arg;
    const char *rest;
    if (f.name == f.name_end) {
        if (*arg_i < 0) {
            vl_raise_ValueError(
                VL_ERROR_TEXT("can't switch from manual field specification to automatic field numbering"));
        }
        if (size_t(*arg_i) >= n_pos) {
            raise_index_out_of_range();
        }
        arg = args[1 + *arg_i];
        (*arg_i)++;
        rest = f.name_end;
    } else if (*f.name >= '0' && *f.name <= '9') {
        if (*arg_i > 0) {
            vl_raise_ValueError(
                VL_ERROR_TEXT("can't switch from automatic field numbering to manual field specification"));
        }
        rest = f.name;
        int index = str_to_int(&rest, f.name_end);
        if (size_t(index) >= n_pos) {
            raise_index_out_of_range();
        }
        arg = args[1 + index];
        *arg_i = -1;
    } else {
        rest = f.name;
        while (rest < f.name_end && *rest != '.' && *rest != '[') {
            rest++;
        }
        vl_obj_t key = VL_OBJ_NEW_QSTR(qstr_from_strn(f.name, size_t(rest - f.name)));
        vl_map_elem_t *kw = kwargs != nullptr ? vl_map_lookup(kwargs, key, VL_MAP_LOOKUP) : nullptr;
        if (kw == nullptr) {
            vl_raise_type_arg(&vl_type_KeyError, key);
        }
        arg = kw->value;
    }
    if (rest != f.name_end) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("attributes not supported"));
    }
    return arg;
}

// The value a spec applies to: the str() or repr() text after a
// conversion; for an instance of a subclass of int, float or str, the
// value it holds.
vl_obj_t converted_argument(vl_obj_t arg, char conversion) {
    if (conversion != '\0') {
        out_t text;
        out_init(&text);
        text.unchecked = true;
        vl_obj_print_helper(&text.print, arg, conversion == 'r' ? PRINT_REPR : PRINT_STR);
        return out_result(&text, &vl_type_str);
    }
    if (vl_obj_is_obj(arg) && (vl_obj_get_type(arg)->flags & TYPE_FLAG_USER_CLASS)) {
        vl_obj_t native = vl_obj_native_part(arg);
        if (arg_looks_numeric(native) || vl_obj_is_str(native)) {
            return native;
        }
    }
    return arg;
}

// A parsed spec, [[fill]align][sign][#][0][width][,|_][.precision][type].
struct format_spec_t {
    char fill;        // '\0' until defaulted
    char align;       // one of "<>=^", '\0' until defaulted
    unsigned flags;
    int width;        // -1 when not given
    int precision;    // -1 when not given
    char type;        // '\0' when not given
};

constexpr bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

// Parses the spec text [s, stop), which has had its own fields formatted
// already. numeric: the argument is a number, for which a leading '0'
// means '=' alignment.
format_spec_t parse_spec(const char *s, const char *stop, bool numeric) {
    format_spec_t spec = {'\0', '\0', 0, -1, -1, '\0'};
    if (s < stop) {
        if (is_align(s[0])) {
            spec.align = *s++;
        } else if (stop - s >= 2 && is_align(s[1])) {
            spec.fill = s[0];
            spec.align = s[1];
            s += 2;
        }
    }
    if (s < stop) {
        if (*s == '+') {
            spec.flags |= PRINT_FLAG_PLUS;
            s++;
        } else if (*s == ' ') {
            spec.flags |= PRINT_FLAG_SPACE;
            s++;
        } else if (*s == '-') {
            s++;
        }
    }
    if (s < stop && *s == '#') {
        spec.flags |= PRINT_FLAG_PREFIX;
        s++;
    }
    if (s < stop && *s == '0') {
        // left in place: it also begins the width
        if (spec.align == '\0' && numeric) {
            spec.align = '=';
        }
        if (spec.fill == '\0') {
            spec.fill = '0';
        }
    }
    if (s < stop && *s >= '0' && *s <= '9') {
        spec.width = str_to_int(&s, stop);
    }
    if (s < stop && (*s == ',' || *s == '_')) {
        spec.flags |= PRINT_FLAG_SEP(*s);
        s++;
    }
    if (s < stop && *s == '.') {
        s++;
        spec.precision = str_to_int(&s, stop);
    }
    if (s < stop && *s != '\0' && strchr("bcdeEfFgGnosxX%", *s) != nullptr) {
        spec.type = *s++;
    }
    if (s < stop) {
        vl_raise_ValueError(VL_ERROR_TEXT("invalid format specifier"));
    }
    return spec;
}

// The spec of a field: its text formatted with the same arguments and
// automatic position (so {:{}} takes its width from the next argument),
// then parsed.
format_spec_t field_spec(const field_t &f, vl_obj_t arg, int *arg_i, size_t n_args, const vl_obj_t *args,
                         vl_map_t *kwargs) {
    bool numeric = arg_looks_numeric(arg);
    if (memchr(f.spec, '{', size_t(f.spec_end - f.spec)) == nullptr) {
        // no fields inside: the spec is its own text
        return parse_spec(f.spec, f.spec_end, numeric);
    }
    vl_cstack_check();
    out_t text;
    out_init(&text);
    format_into(&text, f.spec, f.spec_end, arg_i, n_args, args, kwargs);
    format_spec_t spec = parse_spec(text.vstr.buf, text.vstr.buf + text.vstr.len, numeric);
    if (!out_on_stack(&text)) {
        vstr_clear(&text.vstr);
    }
    return spec;
}

// Defaults and the checks that do not depend on the argument's kind; the
// alignment becomes its printer flag.
void settle_spec(format_spec_t *spec, bool numeric) {
    if (spec->align == '\0') {
        spec->align = numeric ? '>' : '<';
    }
    if (spec->fill == '\0') {
        spec->fill = ' ';
    }
    if (spec->flags & (PRINT_FLAG_PLUS | PRINT_FLAG_SPACE)) {
        if (spec->type == 's') {
            vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed in string format specifier"));
        }
        if (spec->type == 'c') {
            vl_raise_ValueError(VL_ERROR_TEXT("sign not allowed with integer format specifier 'c'"));
        }
    }
    switch (spec->align) {
        case '=':
            spec->flags |= PRINT_FLAG_ZERO_AFTER_SIGN;
            break;
        case '^':
            spec->flags |= PRINT_FLAG_CENTER;
            break;
        case '<':
            spec->flags |= PRINT_FLAG_LEFT;
            break;
        default:
            break;
    }
}

// An integer by its type letter. Returns false for the float letters,
// whose conversion format_number does.
bool format_integer(const vl_print_t *print, vl_obj_t arg, const format_spec_t &spec) {
    int base = 10;
    char base_char = 'a';
    unsigned flags = spec.flags;
    switch (spec.type) {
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
            vl_print_strn(print, ch, n, flags, spec.fill, spec.width);
            return true;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case '%':
            return false;
        default:
            raise_unknown_code(spec.type, arg);
    }
    // a precision is not meaningful for integers and is ignored
    vl_print_vl_int(print, arg, base, base_char, flags, spec.fill, spec.width, 0);
    return true;
}

// A float, or an integer given a float letter.
void format_number(const vl_print_t *print, vl_obj_t arg, const format_spec_t &spec) {
    vl_float_t value = vl_obj_get_float(arg);
    unsigned flags = spec.flags;
    char letter = spec.type;
    switch (spec.type) {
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
            raise_unknown_code(spec.type, arg);
    }
    vl_print_float(print, value, letter, flags, spec.fill, spec.width, spec.precision);
}

// Any other argument: its text, cut to the precision (not inside a UTF-8
// sequence) and padded.
void format_text(out_t *o, vl_obj_t arg, const format_spec_t &spec) {
    if (spec.align == '=') {
        vl_raise_ValueError(VL_ERROR_TEXT("'=' alignment not allowed in string format specifier"));
    }
    if (spec.type != '\0' && spec.type != 's') {
        raise_unknown_code(spec.type, arg);
    }
    if (!vl_obj_is_str_or_bytes(arg)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                vl_obj_get_type_qstr(arg), VL_QSTR_str);
    }
    o->unchecked |= !vl_obj_is_str(arg);
    size_t slen;
    const char *sdata = vl_obj_str_get_data(arg, &slen);
    if (spec.precision >= 0 && size_t(spec.precision) < slen) {
        slen = size_t(spec.precision);
        while (slen > 0 && utf8_is_cont(byte(sdata[slen]))) {
            slen--;
        }
    }
    vl_print_strn(&o->print, sdata, slen, spec.flags, spec.fill, spec.width);
}

void format_value(out_t *o, vl_obj_t arg, const format_spec_t &spec) {
    // a fill is one byte, which alone is not UTF-8 when it is not ASCII
    o->unchecked |= byte(spec.fill) >= 0x80;
    if (arg_looks_integer(arg) && format_integer(&o->print, arg, spec)) {
        return;
    }
    if (arg_looks_numeric(arg)) {
        format_number(&o->print, arg, spec);
        return;
    }
    format_text(o, arg, spec);
}

void format_into(out_t *o, const char *str, const char *top, int *arg_i, size_t n_args, const vl_obj_t *args,
                 vl_map_t *kwargs) {
    while (str < top) {
        const char *run = str;
        while (str < top && *str != '{' && *str != '}') {
            str++;
        }
        out_add(o, run, size_t(str - run));
        if (str >= top) {
            break;
        }
        if (*str++ == '}') {
            if (str < top && *str == '}') {
                out_add_byte(o, '}');
                str++;
                continue;
            }
            raise_unmatched('}');
        }
        if (str < top && *str == '{') {
            out_add_byte(o, '{');
            str++;
            continue;
        }

        field_t field;
        str = parse_field(str, top, &field) + 1;
        vl_obj_t arg = field_argument(field, arg_i, n_args, args, kwargs);
        if (field.spec == nullptr) {
            // no spec: the argument's str() or repr(), unpadded
            if (field.conversion == 'r') {
                vl_obj_print_helper(&o->print, arg, PRINT_REPR);
            } else {
                out_print_str(o, arg);
            }
            continue;
        }
        arg = converted_argument(arg, field.conversion);
        format_spec_t spec = field_spec(field, arg, arg_i, n_args, args, kwargs);
        reserve_field(o, spec.width);
        settle_spec(&spec, arg_looks_numeric(arg));
        format_value(o, arg, spec);
    }
}

}  // namespace

void vl_obj_str_format_helper(vstr_t *out, const char *begin, const char *end, int *arg_i, size_t n_args,
                              const vl_obj_t *args, vl_map_t *kwargs) {
    // the caller's buffer is the work buffer (on the heap, so out_grow
    // extends it in place)
    out_t o;
    o.vstr = *out;
    o.print = vl_print_t{&o, out_print_strn};
    o.unchecked = false;
    format_into(&o, begin, end, arg_i, n_args, args, kwargs);
    *out = o.vstr;
}

vl_obj_t vl_obj_str_format(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    size_t len;
    const char *str = vl_obj_str_get_data(args[0], &len);
    out_t o;
    out_init(&o);
    int arg_i = 0;
    format_into(&o, str, str + len, &arg_i, n_args, args, kwargs);
    return out_result(&o, vl_obj_get_type(args[0]) == &vl_type_bytes ? &vl_type_bytes : &vl_type_str);
}

vl_obj_t vl_obj_str_from_print(vl_obj_t x, vl_print_kind_t kind) {
    out_t o;
    out_init(&o);
    if (kind == PRINT_STR) {
        out_print_str(&o, x);
    } else {
        vl_obj_print_helper(&o.print, x, kind);
    }
    return out_result(&o, &vl_type_str);
}
