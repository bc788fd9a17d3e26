// The object model: the 32-bit handle vl_obj_t, type records and their
// slots, and the generic operations defined over them.
//
// A handle is a small integer (bit 0 set), an interned string
// ((qstr << 4) | 6), one of the immediates None/False/True, a single-precision
// float folded into the word (low bits 10), or a pointer to an object whose
// first word is its type record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/qstr.h"
#include "py/vlprint.h"

typedef uint32_t vl_obj_t;
typedef const void *vl_const_obj_t;
typedef int32_t vl_int_t;      // machine-word signed integer
typedef uint32_t vl_uint_t;
typedef float vl_float_t;

static_assert(sizeof(vl_obj_t) == sizeof(void *), "a handle holds a pointer");

constexpr vl_obj_t OBJ_NULL_HANDLE = 0;
constexpr vl_obj_t OBJ_SENTINEL_HANDLE = 4;

// ---------------------------------------------------------------------------
// Handle encoding

constexpr vl_int_t VL_SMALL_INT_MIN = -1073741824;
constexpr vl_int_t VL_SMALL_INT_MAX = 1073741823;

constexpr bool vl_obj_is_small_int(vl_obj_t o) { return (o & 1) != 0; }
constexpr vl_int_t VL_OBJ_SMALL_INT_VALUE(vl_obj_t o) { return vl_int_t(o) >> 1; }
constexpr vl_obj_t VL_OBJ_NEW_SMALL_INT(vl_int_t v) { return (vl_obj_t(v) << 1) | 1; }
// v fits when v and v << 1 have the same sign: the top two bits agree.
constexpr bool VL_SMALL_INT_FITS(vl_int_t v) { return ((vl_uint_t(v) ^ (vl_uint_t(v) << 1)) & 0x80000000u) == 0; }

constexpr bool vl_obj_is_qstr(vl_obj_t o) { return (o & 0xFF80000Fu) == 0x00000006u; }
constexpr qstr VL_OBJ_QSTR_VALUE(vl_obj_t o) { return o >> 4; }
constexpr vl_obj_t VL_OBJ_NEW_QSTR(qstr q) { return vl_obj_t(q << 4) | 6; }

constexpr bool vl_obj_is_immediate_obj(vl_obj_t o) { return (o & 0xFF80000Fu) == 0x0000000Eu; }
constexpr vl_uint_t VL_OBJ_IMMEDIATE_OBJ_VALUE(vl_obj_t o) { return o >> 4; }
constexpr vl_obj_t VL_OBJ_NEW_IMMEDIATE_OBJ(vl_uint_t v) { return (v << 4) | 0xE; }

constexpr vl_obj_t vl_const_none = VL_OBJ_NEW_IMMEDIATE_OBJ(0);
constexpr vl_obj_t vl_const_false = VL_OBJ_NEW_IMMEDIATE_OBJ(1);
constexpr vl_obj_t vl_const_true = VL_OBJ_NEW_IMMEDIATE_OBJ(3);
static_assert(vl_const_none == 0x0E && vl_const_false == 0x1E && vl_const_true == 0x3E);

constexpr bool vl_obj_is_obj(vl_obj_t o) { return (o & 3) == 0; }
constexpr bool vl_obj_is_float(vl_obj_t o) {
    return (o & 3) == 2 && (o & 0xFF800007u) != 0x00000006u;
}

// Floats lose their two lowest mantissa bits in the handle; unboxing
// refills them with a copy of the next two. All NaNs share one handle,
// because a positive NaN would otherwise fall into the qstr or immediate
// ranges.
constexpr vl_obj_t VL_FLOAT_NAN_HANDLE = 0x00400002u;
inline vl_obj_t vl_obj_new_float_bits(uint32_t u) {
    if ((u & 0x7F800000u) == 0x7F800000u && (u & 0x007FFFFFu) != 0) {
        return VL_FLOAT_NAN_HANDLE;
    }
    return ((u & 0xFFFFFFFCu) | 2) + 0x80800000u;
}
inline uint32_t vl_obj_float_bits(vl_obj_t h) {
    uint32_t w = h + 0x7F800000u;
    return (w & 0xFFFFFFFCu) | ((w >> 2) & 3);
}
inline vl_obj_t vl_obj_new_float(vl_float_t f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    return vl_obj_new_float_bits(u);
}
inline vl_float_t vl_obj_float_get(vl_obj_t h) {
    uint32_t u = vl_obj_float_bits(h);
    vl_float_t f;
    memcpy(&f, &u, 4);
    return f;
}

template <typename T> inline T *VL_OBJ_TO_PTR(vl_obj_t o) { return reinterpret_cast<T *>(uintptr_t(o)); }
inline void *VL_OBJ_TO_PTR(vl_obj_t o) { return reinterpret_cast<void *>(uintptr_t(o)); }
inline vl_obj_t VL_OBJ_FROM_PTR(const void *p) { return vl_obj_t(reinterpret_cast<uintptr_t>(p)); }

constexpr vl_obj_t vl_obj_new_bool(bool b) { return b ? vl_const_true : vl_const_false; }

// A handle as stored in read-only tables. Turning an address into an
// integer is not a constant expression, so constant tables initialise the
// pointer member and the code reads the word back as a handle; both members
// are the same 32-bit word.
union vl_rom_obj_t {
    vl_obj_t u;
    const void *p;
};
static_assert(sizeof(vl_rom_obj_t) == sizeof(vl_obj_t), "a read-only handle is one word");
#define VL_ROM_PTR(ptr) (vl_rom_obj_t{.p = (ptr)})
#define VL_ROM_QSTR(q) (vl_rom_obj_t{.u = VL_OBJ_NEW_QSTR(q)})
#define VL_ROM_INT(i) (vl_rom_obj_t{.u = VL_OBJ_NEW_SMALL_INT(i)})
#define VL_ROM_NONE (vl_rom_obj_t{.u = vl_const_none})
#define VL_ROM_FALSE (vl_rom_obj_t{.u = vl_const_false})
#define VL_ROM_TRUE (vl_rom_obj_t{.u = vl_const_true})

// ---------------------------------------------------------------------------
// Object header and type record

struct vl_obj_type_t;

struct vl_obj_base_t {
    const vl_obj_type_t *type;
};

enum vl_print_kind_t : unsigned {
    PRINT_STR = 0,
    PRINT_REPR = 1,
    PRINT_EXC = 2,
    PRINT_JSON = 3,
    PRINT_RAW = 4,
    PRINT_EXC_SUBCLASS = 0x80,
};

enum vl_unary_op_t : unsigned {
    VL_UNARY_OP_POSITIVE,
    VL_UNARY_OP_NEGATIVE,
    VL_UNARY_OP_INVERT,
    VL_UNARY_OP_NOT,
    VL_UNARY_OP_BOOL,
    VL_UNARY_OP_LEN,
    VL_UNARY_OP_HASH,
    VL_UNARY_OP_ABS,
    VL_UNARY_OP_INT_MAYBE,
    VL_UNARY_OP_FLOAT_MAYBE,
    VL_UNARY_OP_COMPLEX_MAYBE,
    VL_UNARY_OP_SIZEOF,
    VL_UNARY_OP_NUM_RUNTIME,
};

enum vl_binary_op_t : unsigned {
    VL_BINARY_OP_LESS,
    VL_BINARY_OP_MORE,
    VL_BINARY_OP_EQUAL,
    VL_BINARY_OP_LESS_EQUAL,
    VL_BINARY_OP_MORE_EQUAL,
    VL_BINARY_OP_NOT_EQUAL,
    VL_BINARY_OP_IN,
    VL_BINARY_OP_IS,
    VL_BINARY_OP_EXCEPTION_MATCH,
    VL_BINARY_OP_INPLACE_OR,
    VL_BINARY_OP_INPLACE_XOR,
    VL_BINARY_OP_INPLACE_AND,
    VL_BINARY_OP_INPLACE_LSHIFT,
    VL_BINARY_OP_INPLACE_RSHIFT,
    VL_BINARY_OP_INPLACE_ADD,
    VL_BINARY_OP_INPLACE_SUBTRACT,
    VL_BINARY_OP_INPLACE_MULTIPLY,
    VL_BINARY_OP_INPLACE_MAT_MULTIPLY,
    VL_BINARY_OP_INPLACE_FLOOR_DIVIDE,
    VL_BINARY_OP_INPLACE_TRUE_DIVIDE,
    VL_BINARY_OP_INPLACE_MODULO,
    VL_BINARY_OP_INPLACE_POWER,
    VL_BINARY_OP_OR,
    VL_BINARY_OP_XOR,
    VL_BINARY_OP_AND,
    VL_BINARY_OP_LSHIFT,
    VL_BINARY_OP_RSHIFT,
    VL_BINARY_OP_ADD,
    VL_BINARY_OP_SUBTRACT,
    VL_BINARY_OP_MULTIPLY,
    VL_BINARY_OP_MAT_MULTIPLY,
    VL_BINARY_OP_FLOOR_DIVIDE,
    VL_BINARY_OP_TRUE_DIVIDE,
    VL_BINARY_OP_MODULO,
    VL_BINARY_OP_POWER,
    VL_BINARY_OP_DIVMOD,
    VL_BINARY_OP_CONTAINS,
    VL_BINARY_OP_REVERSE_OR,
    VL_BINARY_OP_REVERSE_XOR,
    VL_BINARY_OP_REVERSE_AND,
    VL_BINARY_OP_REVERSE_LSHIFT,
    VL_BINARY_OP_REVERSE_RSHIFT,
    VL_BINARY_OP_REVERSE_ADD,
    VL_BINARY_OP_REVERSE_SUBTRACT,
    VL_BINARY_OP_REVERSE_MULTIPLY,
    VL_BINARY_OP_REVERSE_MAT_MULTIPLY,
    VL_BINARY_OP_REVERSE_FLOOR_DIVIDE,
    VL_BINARY_OP_REVERSE_TRUE_DIVIDE,
    VL_BINARY_OP_REVERSE_MODULO,
    VL_BINARY_OP_REVERSE_POWER,
    VL_BINARY_OP_NOT_IN,
    VL_BINARY_OP_IS_NOT,
    VL_BINARY_OP_NUM_RUNTIME = VL_BINARY_OP_NOT_IN,
};
static_assert(VL_BINARY_OP_POWER == 34 && VL_BINARY_OP_REVERSE_POWER == 49 && VL_BINARY_OP_IS_NOT == 51);

// Buffer protocol
struct vl_buffer_info_t {
    void *buf;
    size_t len;
    int typecode;
};
enum : unsigned { VL_BUFFER_READ = 1, VL_BUFFER_WRITE = 2, VL_BUFFER_RW = 3, VL_BUFFER_RAISE_IF_UNSUPPORTED = 4 };

// Caller-provided storage for an iterator that is consumed at once. A for
// loop keeps one in VL_OBJ_ITER_BUF_NSLOTS value-stack slots: the iterator
// built in place (slot 0 its type), or null in slot 0 and a heap iterator
// in slot 1.
constexpr size_t VL_OBJ_ITER_BUF_NSLOTS = 4;
struct vl_obj_iter_buf_t {
    vl_obj_base_t base;
    vl_obj_t buf[VL_OBJ_ITER_BUF_NSLOTS - 1];
};
static_assert(sizeof(vl_obj_iter_buf_t) == VL_OBJ_ITER_BUF_NSLOTS * sizeof(vl_obj_t));

typedef vl_obj_t (*vl_make_new_fun_t)(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
typedef void (*vl_print_fun_t)(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind);
typedef vl_obj_t (*vl_call_fun_t)(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args);
typedef vl_obj_t (*vl_unary_op_fun_t)(vl_unary_op_t op, vl_obj_t o);
typedef vl_obj_t (*vl_binary_op_fun_t)(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs);
typedef void (*vl_attr_fun_t)(vl_obj_t self, qstr attr, vl_obj_t *dest);
typedef vl_obj_t (*vl_subscr_fun_t)(vl_obj_t self, vl_obj_t index, vl_obj_t value);
typedef vl_obj_t (*vl_getiter_fun_t)(vl_obj_t self, vl_obj_iter_buf_t *iter_buf);
typedef vl_obj_t (*vl_fun_1_t)(vl_obj_t);
typedef int (*vl_buffer_fun_t)(vl_obj_t obj, vl_buffer_info_t *bufinfo, unsigned flags);

struct vl_getiter_iternext_custom_t {
    vl_getiter_fun_t getiter;
    vl_fun_1_t iternext;
};

struct vl_obj_dict_t;

// One entry of a type's slot array. Constant type records initialise the
// member named after the slot; the index bytes say where each slot lies.
union vl_type_slot_t {
    const void *ptr;
    vl_make_new_fun_t make_new;
    vl_print_fun_t print;
    vl_call_fun_t call;
    vl_unary_op_fun_t unary_op;
    vl_binary_op_fun_t binary_op;
    vl_attr_fun_t attr;
    vl_subscr_fun_t subscr;
    const void *iter;                 // getiter, iternext or a custom pair, by the iter kind
    vl_getiter_fun_t getiter;
    vl_fun_1_t iternext;
    const vl_getiter_iternext_custom_t *iter_custom;
    vl_buffer_fun_t buffer;
    const void *protocol;
    const void *parent;
    const vl_obj_dict_t *locals_dict;
};

enum : uint16_t {
    TYPE_FLAG_HAS_SUBCLASS = 0x0001,
    TYPE_FLAG_HAS_ACCESSORS = 0x0002,
    TYPE_FLAG_EQ_IRREFLEXIVE = 0x0004,
    TYPE_FLAG_EQ_ANY_TYPE = 0x0008,
    TYPE_FLAG_EQ_OWN_NE = 0x0010,
    TYPE_FLAG_METHOD_BINDING = 0x0020,
    TYPE_FLAG_NATIVE_FUNCTION = 0x0040,
    TYPE_FLAG_ITER_MASK = 0x0180,
    TYPE_ITER_GETITER = 0x0000,
    TYPE_ITER_ITERNEXT = 0x0080,
    TYPE_ITER_CUSTOM = 0x0100,
    TYPE_ITER_STREAM = 0x0180,
    TYPE_FLAG_USER_CLASS = 0x0200,
    TYPE_FLAG_STACK_SLICE_OK = 0x0400,
    TYPE_FLAG_JSON = 0x0800,
};

struct vl_obj_type_t {
    vl_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index_make_new;
    uint8_t slot_index_print;
    uint8_t slot_index_call;
    uint8_t slot_index_unary_op;
    uint8_t slot_index_binary_op;
    uint8_t slot_index_attr;
    uint8_t slot_index_subscr;
    uint8_t slot_index_iter;
    uint8_t slot_index_buffer;
    uint8_t slot_index_protocol;
    uint8_t slot_index_parent;
    uint8_t slot_index_locals_dict;
    vl_type_slot_t slots[];
};
static_assert(offsetof(vl_obj_type_t, slots) == 20, "type header is 20 bytes");

// A type record with room for every slot, for types built at run time.
struct vl_obj_full_type_t {
    vl_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[12];
    vl_type_slot_t slots[12];
};

#define VL_OBJ_TYPE_HAS_SLOT(t, f) ((t)->slot_index_##f != 0)
#define VL_OBJ_TYPE_GET_SLOT(t, f) ((t)->slots[(t)->slot_index_##f - 1].f)
// The iter slot read as the kind the type's flags declare: getiter,
// iternext or iter_custom.
#define VL_OBJ_TYPE_GET_ITER_SLOT(t, kind) ((t)->slots[(t)->slot_index_iter - 1].kind)
#define VL_OBJ_TYPE_GET_SLOT_OR_NULL(t, f) (VL_OBJ_TYPE_HAS_SLOT(t, f) ? VL_OBJ_TYPE_GET_SLOT(t, f) : nullptr)

// Slot identifiers for building constant records.
enum vl_slot_id_t : uint8_t {
    VL_SLOT_make_new, VL_SLOT_print, VL_SLOT_call, VL_SLOT_unary_op, VL_SLOT_binary_op, VL_SLOT_attr,
    VL_SLOT_subscr, VL_SLOT_iter, VL_SLOT_buffer, VL_SLOT_protocol, VL_SLOT_parent, VL_SLOT_locals_dict,
    // typed spellings of the iter slot, by the type's iter kind
    VL_SLOT_getiter = VL_SLOT_iter, VL_SLOT_iternext = VL_SLOT_iter, VL_SLOT_iter_custom = VL_SLOT_iter,
};

namespace vl_type_detail {
template <typename... T> constexpr uint8_t pos(vl_slot_id_t want, T... ids) {
    vl_slot_id_t list[] = {ids..., VL_SLOT_locals_dict};
    for (size_t i = 0; i < sizeof...(ids); i++) {
        if (list[i] == want) {
            return uint8_t(i + 1);
        }
    }
    return 0;
}
}  // namespace vl_type_detail

// Pairs (slot, value) for constant type records; used through
// VL_DEFINE_CONST_OBJ_TYPE, which derives the index bytes from the order of
// the pairs so the two can never disagree.
#define VL_TS_ID(s, v) VL_SLOT_##s
#define VL_TS_VAL(s, v) vl_type_slot_t{.s = (v)}
#define VL_TS_EXPAND(x) x
#define VL_TS_FE_0(m, ...)
#define VL_TS_FE_1(m, s, v) m(s, v)
#define VL_TS_FE_2(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_1(m, __VA_ARGS__))
#define VL_TS_FE_3(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_2(m, __VA_ARGS__))
#define VL_TS_FE_4(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_3(m, __VA_ARGS__))
#define VL_TS_FE_5(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_4(m, __VA_ARGS__))
#define VL_TS_FE_6(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_5(m, __VA_ARGS__))
#define VL_TS_FE_7(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_6(m, __VA_ARGS__))
#define VL_TS_FE_8(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_7(m, __VA_ARGS__))
#define VL_TS_FE_9(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_8(m, __VA_ARGS__))
#define VL_TS_FE_10(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_9(m, __VA_ARGS__))
#define VL_TS_FE_11(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_10(m, __VA_ARGS__))
#define VL_TS_FE_12(m, s, v, ...) m(s, v), VL_TS_EXPAND(VL_TS_FE_11(m, __VA_ARGS__))
#define VL_TS_NARG_(_1, _1b, _2, _2b, _3, _3b, _4, _4b, _5, _5b, _6, _6b, _7, _7b, _8, _8b, _9, _9b, _10, _10b, \
                    _11, _11b, _12, _12b, N, ...) N
#define VL_TS_NARG(...) VL_TS_NARG_(__VA_ARGS__, 12, x, 11, x, 10, x, 9, x, 8, x, 7, x, 6, x, 5, x, 4, x, 3, x, 2, x, 1, x, 0)
#define VL_TS_CAT_(a, b) a##b
#define VL_TS_CAT(a, b) VL_TS_CAT_(a, b)
#define VL_TS_FOREACH(m, ...) VL_TS_EXPAND(VL_TS_CAT(VL_TS_FE_, VL_TS_NARG(__VA_ARGS__))(m, __VA_ARGS__))

#define VL_TS_POS(s, ...) vl_type_detail::pos(VL_SLOT_##s, VL_TS_FOREACH(VL_TS_ID, __VA_ARGS__))

extern const vl_obj_type_t vl_type_type;

// VL_DEFINE_CONST_OBJ_TYPE(vl_type_x, VL_QSTR_x, flags, slot, value, ...)
#define VL_DEFINE_CONST_OBJ_TYPE(var, type_name, type_flags, ...)                                              \
    constinit const vl_obj_type_t var = {                                                                    \
        {&vl_type_type}, uint16_t(type_flags), uint16_t(type_name),                                           \
        VL_TS_POS(make_new, __VA_ARGS__), VL_TS_POS(print, __VA_ARGS__), VL_TS_POS(call, __VA_ARGS__),        \
        VL_TS_POS(unary_op, __VA_ARGS__), VL_TS_POS(binary_op, __VA_ARGS__), VL_TS_POS(attr, __VA_ARGS__),    \
        VL_TS_POS(subscr, __VA_ARGS__), VL_TS_POS(iter, __VA_ARGS__), VL_TS_POS(buffer, __VA_ARGS__),         \
        VL_TS_POS(protocol, __VA_ARGS__), VL_TS_POS(parent, __VA_ARGS__), VL_TS_POS(locals_dict, __VA_ARGS__), \
        {VL_TS_FOREACH(VL_TS_VAL, __VA_ARGS__)}}

// A record with no slots at all.
#define VL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(var, type_name, type_flags) \
    constinit const vl_obj_type_t var = {{&vl_type_type}, uint16_t(type_flags), uint16_t(type_name), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}}

// ---------------------------------------------------------------------------
// Constant objects

struct vl_obj_singleton_t {
    vl_obj_base_t base;
    qstr name;
};

struct vl_obj_tuple_t {
    vl_obj_base_t base;
    size_t len;
    vl_obj_t items[];
};

struct vl_obj_polymorph_iter_t {
    vl_obj_base_t base;
    vl_fun_1_t iternext;
};

extern const vl_obj_type_t vl_type_object;
extern const vl_obj_type_t vl_type_NoneType;
extern const vl_obj_type_t vl_type_bool;
extern const vl_obj_type_t vl_type_int;
extern const vl_obj_type_t vl_type_float;
extern const vl_obj_type_t vl_type_str;
extern const vl_obj_type_t vl_type_bytes;
extern const vl_obj_type_t vl_type_tuple;
extern const vl_obj_type_t vl_type_list;
extern const vl_obj_type_t vl_type_singleton;
extern const vl_obj_type_t vl_type_polymorph_iter;

extern const vl_obj_singleton_t vl_const_ellipsis_obj;
extern const vl_obj_singleton_t vl_const_notimplemented_obj;
extern const vl_obj_tuple_t vl_const_empty_tuple_obj;

inline vl_obj_t vl_const_ellipsis() { return VL_OBJ_FROM_PTR(&vl_const_ellipsis_obj); }
inline vl_obj_t vl_const_notimplemented() { return VL_OBJ_FROM_PTR(&vl_const_notimplemented_obj); }
inline vl_obj_t vl_const_empty_tuple() { return VL_OBJ_FROM_PTR(&vl_const_empty_tuple_obj); }

// ---------------------------------------------------------------------------
// Allocation of objects

void *vl_obj_malloc_helper(size_t num_bytes, const vl_obj_type_t *type);
void *vl_obj_malloc_with_finaliser_helper(size_t num_bytes, const vl_obj_type_t *type);
template <typename T> inline T *vl_obj_malloc(const vl_obj_type_t *type) {
    return static_cast<T *>(vl_obj_malloc_helper(sizeof(T), type));
}
// An object of type T followed by n items of type V (a variable-length tail).
template <typename T, typename V> inline T *vl_obj_malloc_var(size_t n, const vl_obj_type_t *type) {
    return static_cast<T *>(vl_obj_malloc_helper(m_size(n, sizeof(V), sizeof(T)), type));
}
template <typename T> inline T *vl_obj_malloc_with_finaliser(const vl_obj_type_t *type) {
    return static_cast<T *>(vl_obj_malloc_with_finaliser_helper(sizeof(T), type));
}

// ---------------------------------------------------------------------------
// Generic operations

// Types of the non-pointer handles, indexed by bits 4..3 of a qstr or
// immediate handle.
extern const vl_obj_type_t *const vl_obj_immediate_types[4];

inline const vl_obj_type_t *vl_obj_get_type(vl_obj_t o) {
    if (vl_obj_is_small_int(o)) {
        return &vl_type_int;
    }
    if (vl_obj_is_obj(o)) {
        return VL_OBJ_TO_PTR<const vl_obj_base_t>(o)->type;
    }
    if ((o & 0xFF800007u) == 6) {
        return vl_obj_immediate_types[(o >> 3) & 3];
    }
    return &vl_type_float;
}
inline bool vl_obj_is_type(vl_obj_t o, const vl_obj_type_t *t) {
    return vl_obj_is_obj(o) && VL_OBJ_TO_PTR<const vl_obj_base_t>(o)->type == t;
}
inline bool vl_obj_is_bool(vl_obj_t o) { return o == vl_const_false || o == vl_const_true; }
bool vl_obj_is_str_or_bytes(vl_obj_t o);
inline bool vl_obj_is_str(vl_obj_t o) { return vl_obj_is_qstr(o) || vl_obj_is_type(o, &vl_type_str); }

const char *vl_obj_get_type_str(vl_obj_t o);
qstr vl_obj_get_type_qstr(vl_obj_t o);
bool vl_obj_is_true(vl_obj_t o);
bool vl_obj_is_callable(vl_obj_t o);
vl_obj_t vl_obj_equal_not_equal(vl_binary_op_t op, vl_obj_t a, vl_obj_t b);
bool vl_obj_equal(vl_obj_t a, vl_obj_t b);
vl_obj_t vl_obj_id(vl_obj_t o);
vl_obj_t vl_obj_hash(vl_obj_t o);
vl_obj_t vl_obj_len_maybe(vl_obj_t o);
vl_obj_t vl_obj_len(vl_obj_t o);
vl_obj_t vl_obj_subscr(vl_obj_t base, vl_obj_t index, vl_obj_t val);
size_t vl_get_index(const vl_obj_type_t *type, size_t len, vl_obj_t index, bool is_slice);
bool vl_obj_get_int_maybe(vl_obj_t o, vl_int_t *value);
vl_int_t vl_obj_get_int(vl_obj_t o);
vl_int_t vl_obj_get_int_truncated(vl_obj_t o);
bool vl_obj_get_float_maybe(vl_obj_t o, vl_float_t *value);
vl_float_t vl_obj_get_float(vl_obj_t o);
bool vl_obj_get_complex_maybe(vl_obj_t o, vl_float_t *real, vl_float_t *imag);
void vl_obj_get_complex(vl_obj_t o, vl_float_t *real, vl_float_t *imag);
void vl_obj_get_array(vl_obj_t o, size_t *len, vl_obj_t **items);
void vl_obj_get_array_fixed_n(vl_obj_t o, size_t len, vl_obj_t **items);
bool vl_get_buffer(vl_obj_t obj, vl_buffer_info_t *bufinfo, unsigned flags);
vl_obj_t vl_obj_generic_subscript_getiter(vl_obj_t o, vl_obj_iter_buf_t *iter_buf);
vl_obj_t vl_identity(vl_obj_t o);
vl_obj_t vl_call_function_1_protected(vl_obj_t fun, vl_obj_t arg);

void vl_obj_print_helper(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind);
void vl_obj_print(vl_obj_t o, vl_print_kind_t kind);
void vl_obj_print_exception(const vl_print_t *print, vl_obj_t exc);

// Hooks filled in by the types that own them. Big integers and the string
// type live in their own files; the generic code reaches them through these
// functions so that it does not depend on their layout.
bool vl_obj_int_fits_word(vl_obj_t big, vl_int_t *out);     // exact int object -> word, false on overflow
vl_int_t vl_obj_int_truncate_word(vl_obj_t big);            // low word of an int object
vl_float_t vl_obj_int_as_float(vl_obj_t big);
size_t vl_obj_str_get_hash(vl_obj_t str_or_bytes);
bool vl_obj_str_equal(vl_obj_t a, vl_obj_t b);
bool vl_obj_bytes_len(vl_obj_t o, size_t *len);

// Integers
vl_obj_t vl_obj_new_int(vl_int_t value);
vl_obj_t vl_obj_new_int_from_uint(vl_uint_t value);
vl_obj_t vl_obj_new_int_from_ll(long long value);
vl_obj_t vl_obj_new_int_from_ull(unsigned long long value);
vl_obj_t vl_obj_new_int_from_ll_big(long long value);
vl_obj_t vl_obj_new_int_from_ull_big(unsigned long long value);
void vl_obj_int_print_big(const vl_print_t *print, vl_obj_t self_in);
vl_obj_t vl_obj_int_unary_op_big(vl_unary_op_t op, vl_obj_t o_in);
vl_obj_t vl_obj_int_binary_op_big(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in);
inline vl_obj_t vl_obj_new_small_int_or_big(vl_int_t v) { return vl_obj_new_int(v); }
bool vl_obj_complex_get_maybe(vl_obj_t o, vl_float_t *real, vl_float_t *imag);

// Floats and complex numbers
extern const vl_obj_type_t vl_type_complex;
vl_obj_t vl_obj_new_complex(vl_float_t real, vl_float_t imag);
vl_obj_t vl_float_hash(vl_float_t f);
vl_obj_t vl_obj_float_binary_op(vl_binary_op_t op, vl_float_t lhs, vl_obj_t rhs_in);
vl_obj_t vl_obj_complex_binary_op(vl_binary_op_t op, vl_float_t lhs_real, vl_float_t lhs_imag, vl_obj_t rhs_in);

// Strings
struct vl_obj_str_t {
    vl_obj_base_t base;
    size_t hash;   // hash word, see VL_STR_HASH_BITS
    size_t len;
    const byte *data;
};
// A string object's hash word: bits 0-30 are the low 31 bits of the string
// hash (all that a small-int hash() result keeps), bit 31 is set when every
// byte is below 0x80, so that character positions are byte positions. A
// word of 0 means not yet computed.
constexpr size_t VL_STR_HASH_BITS = 0x7FFFFFFF;
constexpr size_t VL_STR_ALL_ASCII = 0x80000000;
// The hash word of len bytes.
size_t vl_str_hash_word(const byte *data, size_t len);
// The hash word of a str or bytes value (interned or not), computed when
// the object does not hold it yet.
size_t vl_obj_str_hash_word(vl_obj_t str_or_bytes);
vl_obj_t vl_obj_new_str(const char *data, size_t len);
vl_obj_t vl_obj_new_str_from_vstr(vstr_t *vstr);
vl_obj_t vl_obj_new_bytes(const byte *data, size_t len);
const char *vl_obj_str_get_data(vl_obj_t self_in, size_t *len);

// Sequences
struct vl_obj_list_t {
    vl_obj_base_t base;
    size_t alloc;
    size_t len;
    vl_obj_t *items;
};
vl_obj_t vl_obj_new_tuple(size_t n, const vl_obj_t *items);
vl_obj_t vl_obj_new_list(size_t n, const vl_obj_t *items);
vl_obj_t vl_obj_list_append(vl_obj_t list, vl_obj_t arg);
void vl_obj_list_get(vl_obj_t self_in, size_t *len, vl_obj_t **items);
void vl_obj_tuple_get(vl_obj_t self_in, size_t *len, vl_obj_t **items);
vl_obj_t vl_obj_tuple_getiter(vl_obj_t o_in, vl_obj_iter_buf_t *iter_buf);

// Work queued for the interpreter thread (background callbacks), run by
// every wait loop and by printing.
void vl_background_tasks_hook();
