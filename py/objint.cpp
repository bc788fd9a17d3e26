// int: the type record, the small-integer paths, text conversion, the
// constructor and the methods bit_length, from_bytes and to_bytes.
// Big-integer objects and their arithmetic live in py/objint_big.cpp.
#include "py/objint.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/map.h"
#include "py/nativepart.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/objtype_user.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// ---------------------------------------------------------------------------
// Construction from machine words

vl_obj_t vl_obj_new_int(vl_int_t value) {
    // Every value that fits must take the small form, since fast paths look only for small
    // integers; a heap object is made just for the rest.
    if (VL_SMALL_INT_FITS(value)) {
        return VL_OBJ_NEW_SMALL_INT(value);
    }
    return vl_obj_new_int_from_ll_big(value);
}

vl_obj_t vl_obj_new_int_from_uint(vl_uint_t value) {
    // The limit is 2^30, one above the largest small integer. The comparison is unsigned, so
    // values with the top bit set go to the big form instead of turning negative.
    if (value < 0x40000000u) {
        return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
    }
    return vl_obj_new_int_from_ull_big(value);
}

// ---------------------------------------------------------------------------
// Floor division and modulo of machine words

vl_int_t vl_small_int_floor_divide(vl_int_t num, vl_int_t denom) {
    // C division truncates toward zero, so with operands of opposite sign the numerator is first
    // moved away from zero by |denom| - 1. For 7 // -2 it becomes 8, and 8 / -2 is -4; for -7 // 2
    // it becomes -8, giving -4. An exact -8 // 2 becomes -9 and still truncates to -4.
    if (num >= 0 && denom < 0) {
        num += -denom - 1;
    } else if (num < 0 && denom >= 0) {
        num += -denom + 1;
    }
    return num / denom;
}

vl_int_t vl_small_int_modulo(vl_int_t dividend, vl_int_t divisor) {
    vl_int_t r = dividend % divisor;
    // C gives the remainder the dividend's sign, while the result here must take the divisor's. 7
    // % -2 starts as 1 and becomes -1; -7 % 2 starts as -1 and becomes 1. A zero remainder is left
    // alone.
    if ((r < 0 && divisor > 0) || (r > 0 && divisor < 0)) {
        r += divisor;
    }
    return r;
}

// ---------------------------------------------------------------------------
// Text

// floor(log2(base)) for bases 1..16: the fewest bits one digit stands for.
static constexpr uint8_t log_base2_floor[16] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

static void check_format_base(int base) {
    // Base 1 has to be refused before the table is used: its entry is 0 and would become a
    // divisor.
    if (base < 2 || base > 16) {
        vl_raise_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%q must be %d-%d"), qstr(VL_QSTR_base), 2, 16);
    }
}

size_t vl_int_format_size(size_t num_bits, int base, const char *prefix, char comma) {
    check_format_base(base);
    // Rounding the bits per digit down can only overestimate the digit count. For 32 bits in base
    // 10 this gives 32 / 3 + 1 = 11 digits, and 13 characters in all with the two extra ones for
    // the sign and the terminating NUL.
    size_t num_digits = num_bits / log_base2_floor[base - 1] + 1;
    size_t num_commas = comma != 0 ? (base == 10 ? num_digits / 3 : num_digits / 4) : 0;
    size_t prefix_len = prefix != nullptr ? strlen(prefix) : 0;
    return num_digits + num_commas + prefix_len + 2;
}

char *vl_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, vl_obj_t self_in, int base,
                           const char *prefix, char base_char, char comma) {
    check_format_base(base);
    uint32_t mag = 0;
    bool neg = false;
    bool word = true;
    if (vl_obj_is_small_int(self_in)) {
        vl_int_t v = VL_OBJ_SMALL_INT_VALUE(self_in);
        neg = v < 0;
        // Negating as unsigned gives the magnitude without signed overflow.
        mag = neg ? 0u - uint32_t(v) : uint32_t(v);
    } else {
        word = vl_obj_int_big_magnitude_word(self_in, &mag, &neg);
    }
    // Word-sized values are sized for a full 32 bits whatever their actual length. Only larger
    // numbers need their own bit count.
    size_t num_bits = word ? 32 : vl_obj_int_big_num_bits(self_in);
    size_t needed = vl_int_format_size(num_bits, base, prefix, comma);
    if (needed > *buf_size) {
        *buf = m_new_without_collect<char>(needed);
        *buf_size = needed;
    }
    // The big formatter fills the buffer from its start, so here the returned pointer is the
    // buffer itself.
    if (!word) {
        *fmt_size = vl_obj_int_big_format(self_in, *buf, base, prefix, base_char, comma);
        return *buf;
    }
    // a machine word is written backwards from the end of the buffer
    char *end = *buf + *buf_size - 1;
    char *b = end;
    *b = '\0';
    // Separators split decimal digits in threes and other bases in fours. The separator goes in
    // just before the next digit is written, so 1234567 becomes 1,234,567 with none in front.
    size_t group = base == 10 ? 3 : 4;
    size_t count = 0;
    // The body runs at least once, so zero yields the single digit 0.
    do {
        if (comma != 0 && count > 0 && count % group == 0) {
            *--b = comma;
        }
        unsigned d = unsigned(mag % unsigned(base));
        *--b = char(d < 10 ? '0' + d : base_char + (d - 10));
        mag /= unsigned(base);
        count++;
    } while (mag != 0);
    // Writing backwards puts the prefix after the digits and the sign last, so -255 in base 16
    // with prefix 0x reads -0xff.
    if (prefix != nullptr) {
        for (size_t i = strlen(prefix); i-- > 0;) {
            *--b = prefix[i];
        }
    }
    if (neg) {
        *--b = '-';
    }
    *fmt_size = size_t(end - b);
    // The text usually starts somewhere inside the buffer, so a caller must free *buf and not this
    // pointer. The length excludes the NUL.
    return b;
}

void vl_obj_int_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    // large enough for every value below 2^32 in magnitude
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf);
    size_t fmt_size;
    // A word-sized value needs 13 characters by the size estimate and stays on the stack. A
    // 100-bit number needs 100 / 3 + 1 + 2 = 36, so buf then points to a heap buffer.
    const char *str = vl_obj_int_formatted(&buf, &buf_size, &fmt_size, self_in, 10, nullptr, 'a', 0);
    print->print_strn(print->data, str, fmt_size);
    // A changed pointer is the sign that the formatter allocated; the stack array must not reach
    // m_free.
    if (buf != stack_buf) {
        m_free(buf);
    }
}

// ---------------------------------------------------------------------------
// Unary operators

// Only the operators that make sense for integers are answered; the others
// report "not supported" so that the caller raises its TypeError.
static vl_obj_t small_int_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_int_t val = VL_OBJ_SMALL_INT_VALUE(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            return vl_obj_new_bool(val != 0);
        case VL_UNARY_OP_HASH:
        case VL_UNARY_OP_POSITIVE:
        case VL_UNARY_OP_INT_MAYBE:
            return self_in;
        case VL_UNARY_OP_NEGATIVE:
            // Negating the smallest small integer, -2^30, gives 2^30, which no longer fits, so the
            // result goes through the range check. The absolute value below needs the same.
            return vl_obj_new_int(-val);
        case VL_UNARY_OP_INVERT:
            // Inversion maps the small range onto itself (2^30 - 1 becomes -2^30 and back), so no
            // range check is needed.
            return VL_OBJ_NEW_SMALL_INT(~val);
        case VL_UNARY_OP_ABS:
            return val < 0 ? vl_obj_new_int(-val) : self_in;
        case VL_UNARY_OP_FLOAT_MAYBE:
            return vl_obj_new_float(vl_float_t(val));
        default:
            return OBJ_NULL_HANDLE;
    }
}

vl_obj_t vl_obj_int_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    if (vl_obj_is_small_int(self_in)) {
        return small_int_unary_op(op, self_in);
    }
    return vl_obj_int_unary_op_big(op, self_in);
}

// ---------------------------------------------------------------------------
// Constructor

vl_obj_t vl_obj_int_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 2, false);
    if (n_args == 0) {
        return VL_OBJ_NEW_SMALL_INT(0);
    }
    vl_obj_t x = args[0];
    // With an explicit base only text can be converted, so int(5, 10) is a TypeError even though
    // int(5) works.
    if (n_args == 2) {
        if (!vl_obj_is_str_or_bytes(x)) {
            vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(x));
        }
        vl_int_t base = vl_obj_get_int(args[1]);
        size_t len;
        const char *text = vl_obj_str_get_data(x, &len);
        return vl_parse_num_integer(text, len, base, nullptr);
    }
    // Integers return themselves here. A null result means the operand offers no integer
    // conversion of its own, and the text and float cases below get their turn.
    vl_obj_t r = vl_unary_op(VL_UNARY_OP_INT_MAYBE, x);
    if (r != OBJ_NULL_HANDLE) {
        return r;
    }
    // a derived float or str without __int__ converts as its native part
    x = vl_obj_native_part(x);
    vl_buffer_info_t bufinfo;
    // Without the raise flag, an object that has no buffer simply falls through to the next case.
    // Buffer contents are read as decimal text, so int(b"42") is 42.
    if (vl_get_buffer(x, &bufinfo, VL_BUFFER_READ)) {
        return vl_parse_num_integer(static_cast<const char *>(bufinfo.buf), bufinfo.len, 10, nullptr);
    }
    if (vl_obj_is_str_or_bytes(x)) {
        size_t len;
        const char *text = vl_obj_str_get_data(x, &len);
        return vl_parse_num_integer(text, len, 10, nullptr);
    }
    if (vl_obj_is_float(x)) {
        // The fraction is cut toward zero, so -2.7 gives -2. NaN raises ValueError and an infinity
        // raises OverflowError.
        return vl_obj_new_int_from_float(vl_obj_float_get(x));
    }
    vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(x));
}

// ---------------------------------------------------------------------------
// Methods

static bool is_type_object(vl_obj_t o) {
    // Small integers and other handles that are not objects, as well as null, are ruled out before
    // the type is looked up.
    return vl_obj_is_obj(o) && o != OBJ_NULL_HANDLE && vl_obj_get_type(o) == &vl_type_type;
}

// The int behind a method's receiver: the receiver, or the native part of an
// instance of a class derived from int.
static vl_obj_t int_self(vl_obj_t self_in) {
    if (VL_LIKELY(vl_obj_is_small_int(self_in) || vl_obj_is_type(self_in, &vl_type_int))) {
        return self_in;
    }
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_int);
    if (native == OBJ_NULL_HANDLE) {
        vl_raise_type(&vl_type_TypeError);
    }
    return native;
}

static vl_obj_t int_bit_length(vl_obj_t self_in) {
    // The count ignores the sign: 255 and -255 both give 8, and 0 gives 0.
    return vl_obj_new_int_from_uint(vl_uint_t(vl_obj_int_bit_length(int_self(self_in))));
}
static VL_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, int_bit_length);

// int.from_bytes(bytes, byteorder="big", *, signed=False); args[0] is the class.
static vl_obj_t int_from_bytes_value(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    // These indices must follow the order of allowed_args, because the parsed values are read back
    // by position.
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_bytes, VL_ARG_REQUIRED | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_byteorder, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_QSTR(VL_QSTR_big)}},
        {VL_QSTR_signed, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    // The class in args[0] is skipped, so the parser sees only the caller's own arguments.
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);

    if (vals[ARG_signed].u_bool) {
        vl_raise_msg_varg(&vl_type_NotImplementedError, VL_ERROR_TEXT("%q=%q"), qstr(VL_QSTR_signed),
                          qstr(VL_QSTR_True));
    }

    vl_buffer_info_t bufinfo;
    vl_get_buffer(vals[ARG_bytes].u_obj, &bufinfo, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    vl_obj_t order = vals[ARG_byteorder].u_obj;
    if (order != VL_OBJ_NEW_QSTR(VL_QSTR_little) && order != VL_OBJ_NEW_QSTR(VL_QSTR_big)) {
        vl_arg_error_invalid(VL_QSTR_byteorder);
    }
    bool big_endian = order == VL_OBJ_NEW_QSTR(VL_QSTR_big);

    const byte *buf = static_cast<const byte *>(bufinfo.buf);
    size_t len = bufinfo.len;
    // Bytes are taken from the most significant end in either order. Big-endian 01 02 gives 1,
    // then 1 * 256 + 2 = 258. An empty buffer gives 0.
    vl_uint_t value = 0;
    for (size_t i = 0; i < len; i++) {
        // 0x3FFFFF is the largest value that can take another byte: shifted by 8 with 0xFF added
        // it is 2^30 - 1, the small-integer maximum. Beyond it, the big conversion starts over
        // from the whole buffer, so the partial value is dropped. Leading zero bytes keep the
        // value small and do not trigger this.
        if (value > 0x3FFFFF) {
            // one more byte could leave the small-int range
            return vl_obj_int_from_bytes_impl(big_endian, len, buf);
        }
        value = (value << 8) | (big_endian ? buf[i] : buf[len - 1 - i]);
    }
    return VL_OBJ_NEW_SMALL_INT(vl_int_t(value));
}

// A class derived from int is called with the value, so the result is an
// instance of that class.
static vl_obj_t int_from_bytes(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    vl_obj_t value = int_from_bytes_value(n_args, args, kw_args);
    if (args[0] != VL_OBJ_FROM_PTR(&vl_type_int) && is_type_object(args[0]) &&
        vl_obj_is_instance_type(VL_OBJ_TO_PTR<const vl_obj_type_t>(args[0]))) {
        return vl_call_function_1(args[0], value);
    }
    return value;
}
// The minimum of two positional arguments counts the class and the bytes.
static VL_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, int_from_bytes);

// A classmethod record in read-only memory, in the layout of
// vl_obj_static_class_method_t with the function as a read-only handle.
struct rom_class_method_t {
    vl_obj_base_t base;
    vl_rom_obj_t fun;
};
// The record is used through the other struct's layout, so a field added to only one of them must
// stop the build.
static_assert(sizeof(rom_class_method_t) == sizeof(vl_obj_static_class_method_t));
static constinit const rom_class_method_t int_from_bytes_obj = {{&vl_type_classmethod},
                                                                VL_ROM_PTR(&int_from_bytes_fun_obj)};

// x.to_bytes(length=1, byteorder="big", *, signed=False)
static vl_obj_t int_to_bytes(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_length, VL_ARG_INT, {.u_int = 1}},
        {VL_QSTR_byteorder, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_QSTR(VL_QSTR_big)}},
        {VL_QSTR_signed, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(n_args - 1, args + 1, kw_args, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);

    vl_obj_t self_in = int_self(args[0]);
    vl_int_t length = vals[ARG_length].u_int;
    // Checked before the conversion to size_t, where a negative length would become a huge one.
    if (length < 0) {
        vl_raise_type(&vl_type_ValueError);
    }
    // any order other than "little" means big-endian
    bool big_endian = vals[ARG_byteorder].u_obj != VL_OBJ_NEW_QSTR(VL_QSTR_little);
    bool is_signed = vals[ARG_signed].u_bool;
    size_t len = size_t(length);

    // Range errors are raised before any buffer exists. 300 in one byte fails because the unsigned
    // limit is 256. A negative value without signed=True fails at any length, and with length 0
    // only zero fits.
    if (vl_obj_is_small_int(self_in)) {
        vl_small_int_buffer_overflow_check(VL_OBJ_SMALL_INT_VALUE(self_in), len, is_signed);
    } else {
        vl_obj_int_buffer_overflow_check(self_in, len, is_signed);
    }
    byte stack_buf[16];
    byte *buf = len <= sizeof(stack_buf) ? stack_buf : m_new_without_collect<byte>(len);
    memset(buf, 0, len);
    if (vl_obj_is_small_int(self_in)) {
        vl_int_t v = VL_OBJ_SMALL_INT_VALUE(self_in);
        // Bytes beyond the four of the machine word must repeat the sign. -2 in six big-endian
        // bytes is FF FF FF FF FF FE: the fill supplies the first two and the loop the rest. Only
        // a signed conversion gets here with a negative value.
        if (v < 0) {
            memset(buf, 0xFF, len);
        }
        // The loop stops at four bytes, since shifting a 32-bit word any further would be
        // undefined. It runs from the least significant byte: for 258 in two big-endian bytes, 02
        // goes to buf[1], then 01 to buf[0].
        size_t n = vl_min(len, size_t(4));
        for (size_t i = 0; i < n; i++) {
            byte b = byte(vl_uint_t(v) >> (8 * i));
            buf[big_endian ? len - 1 - i : i] = b;
        }
    } else {
        vl_obj_int_to_bytes_impl(self_in, big_endian, len, buf);
    }
    vl_obj_t result = vl_obj_new_bytes(buf, len);
    // The heap buffer is released only after the bytes object has been built from it.
    if (buf != stack_buf) {
        m_free(buf);
    }
    return result;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);

// The type's operator slot: the int operators, with the operands that
// instances of classes derived from int bring. A reflected operator here
// means the native part of an instance on the right was reached.
static vl_obj_t int_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    // Reflected operators are handled apart because vl_obj_int_binary_op has no cases for them and
    // would answer null, meaning not supported.
    if (vl_binary_op_is_reflected(op)) {
        return vl_native_reflected_op(op, lhs_in, rhs_in);
    }
    return vl_obj_int_binary_op(op, lhs_in, vl_native_rhs(op, rhs_in));
}

// from_bytes is entered through its classmethod record, so it receives the class as its first
// argument; the other two are plain functions and receive the integer.
static constinit const vl_rom_map_elem_t int_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_bit_length), VL_ROM_PTR(&int_bit_length_obj)},
    {VL_ROM_QSTR(VL_QSTR_from_bytes), VL_ROM_PTR(&int_from_bytes_obj)},
    {VL_ROM_QSTR(VL_QSTR_to_bytes), VL_ROM_PTR(&int_to_bytes_obj)},
};
static VL_DEFINE_CONST_DICT(int_locals_dict, int_locals_table);

// The binary slot holds the wrapper that unpacks derived instances, while the unary slot and the
// printer work on the integer directly.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_int, VL_QSTR_int, TYPE_FLAG_JSON,
    make_new, vl_obj_int_make_new,
    print, vl_obj_int_print,
    unary_op, vl_obj_int_unary_op,
    binary_op, int_binary_op,
    locals_dict, &int_locals_dict);

void vl_obj_int_print_big(const vl_print_t *print, vl_obj_t self_in) {
    // The print kind has no effect on an integer's text, so a fixed one is passed.
    vl_obj_int_print(print, self_in, PRINT_STR);
}
