// Exception objects, the constant exception hierarchy and the raising
// operations.
#include "py/gc.h"
#include "py/obj.h"
#include "py/runtime.h"

static void traceback_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    vl_printf(print, "<%q object at %p>", qstr(VL_QSTR_traceback), VL_OBJ_TO_PTR(o));
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_traceback, VL_QSTR_traceback, 0, print, traceback_print);

constinit const vl_obj_traceback_t vl_const_empty_traceback_obj = {{&vl_type_traceback}, 0, 0, nullptr};

#define VL_DEFINE_EXC_TYPE_ROOT(name)                                                             \
    VL_DEFINE_CONST_OBJ_TYPE(vl_type_##name, VL_QSTR_##name, 0, make_new, vl_obj_exception_make_new, \
                             print, vl_obj_exception_print, attr, vl_obj_exception_attr)
#define VL_DEFINE_EXC_TYPE_CHILD(name, parent_name)                                                \
    VL_DEFINE_CONST_OBJ_TYPE(vl_type_##name, VL_QSTR_##name, 0, make_new, vl_obj_exception_make_new, \
                             print, vl_obj_exception_print, attr, vl_obj_exception_attr, parent,      \
                             &vl_type_##parent_name)

#define VL_DEFINE_EXC_TYPE(name, parent_name) VL_DEFINE_EXC_TYPE_##parent_name(name)
#define VL_DEFINE_EXC_TYPE_nullptr(name) VL_DEFINE_EXC_TYPE_ROOT(name);
#define VL_DEFINE_EXC_TYPE_BaseException(name) VL_DEFINE_EXC_TYPE_CHILD(name, BaseException);
#define VL_DEFINE_EXC_TYPE_Exception(name) VL_DEFINE_EXC_TYPE_CHILD(name, Exception);
#define VL_DEFINE_EXC_TYPE_ArithmeticError(name) VL_DEFINE_EXC_TYPE_CHILD(name, ArithmeticError);
#define VL_DEFINE_EXC_TYPE_LookupError(name) VL_DEFINE_EXC_TYPE_CHILD(name, LookupError);
#define VL_DEFINE_EXC_TYPE_OSError(name) VL_DEFINE_EXC_TYPE_CHILD(name, OSError);
#define VL_DEFINE_EXC_TYPE_ConnectionError(name) VL_DEFINE_EXC_TYPE_CHILD(name, ConnectionError);
#define VL_DEFINE_EXC_TYPE_RuntimeError(name) VL_DEFINE_EXC_TYPE_CHILD(name, RuntimeError);
#define VL_DEFINE_EXC_TYPE_SyntaxError(name) VL_DEFINE_EXC_TYPE_CHILD(name, SyntaxError);
#define VL_DEFINE_EXC_TYPE_ValueError(name) VL_DEFINE_EXC_TYPE_CHILD(name, ValueError);
#define VL_DEFINE_EXC_TYPE_Warning(name) VL_DEFINE_EXC_TYPE_CHILD(name, Warning);

VL_FOR_EACH_EXCEPTION(VL_DEFINE_EXC_TYPE)

bool vl_obj_is_subclass_fast(const vl_obj_type_t *t, const vl_obj_type_t *base) {
    for (;;) {
        if (t == base) {
            return true;
        }
        if (!VL_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *p = VL_OBJ_TYPE_GET_SLOT(t, parent);
        if (p == nullptr) {
            return false;
        }
        const vl_obj_base_t *pb = static_cast<const vl_obj_base_t *>(p);
        if (pb->type == &vl_type_tuple) {
            const vl_obj_tuple_t *tup = static_cast<const vl_obj_tuple_t *>(p);
            for (size_t i = 0; i + 1 < tup->len; i++) {
                if (vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(tup->items[i]), base)) {
                    return true;
                }
            }
            if (tup->len == 0) {
                return false;
            }
            t = VL_OBJ_TO_PTR<const vl_obj_type_t>(tup->items[tup->len - 1]);
        } else {
            t = static_cast<const vl_obj_type_t *>(p);
        }
    }
}

bool vl_obj_is_exception_type(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_type) &&
           vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(o), &vl_type_BaseException);
}

bool vl_obj_is_exception_instance(vl_obj_t o) {
    return vl_obj_is_obj(o) && vl_obj_is_subclass_fast(vl_obj_get_type(o), &vl_type_BaseException);
}

bool vl_obj_exception_match(vl_obj_t exc, const vl_obj_type_t *exc_type) {
    if (vl_obj_is_exception_type(exc)) {
        return vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(exc), exc_type);
    }
    return vl_obj_is_exception_instance(exc) && vl_obj_is_subclass_fast(vl_obj_get_type(exc), exc_type);
}

void vl_obj_exception_initialize0(vl_obj_exception_t *exc, const vl_obj_type_t *type) {
    exc->base.type = type;
    exc->args = const_cast<vl_obj_tuple_t *>(&vl_const_empty_tuple_obj);
    exc->traceback = const_cast<vl_obj_traceback_t *>(&vl_const_empty_traceback_obj);
    exc->cause = nullptr;
    exc->context = nullptr;
    exc->suppress_context = false;
    exc->marked = false;
}

// When memory is short an exception still has to be raised: the emergency
// record stands in for it, with its arguments dropped if need be.
static vl_obj_exception_t *exception_alloc(const vl_obj_type_t *type) {
    vl_obj_exception_t *o = static_cast<vl_obj_exception_t *>(m_malloc_maybe(sizeof(vl_obj_exception_t)));
    if (o == nullptr) {
        static vl_obj_exception_t emergency;
        o = &emergency;
    }
    vl_obj_exception_initialize0(o, type);
    return o;
}

vl_obj_t vl_obj_exception_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    if (n_kw != 0) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("%q() takes no keyword arguments"), qstr(type->name));
    }
    return vl_obj_new_exception_args(type, n_args, args);
}

vl_obj_t vl_obj_new_exception(const vl_obj_type_t *exc_type) {
    return vl_obj_new_exception_args(exc_type, 0, nullptr);
}

vl_obj_t vl_obj_new_exception_arg1(const vl_obj_type_t *exc_type, vl_obj_t arg) {
    return vl_obj_new_exception_args(exc_type, 1, &arg);
}

vl_obj_t vl_obj_new_exception_args(const vl_obj_type_t *exc_type, size_t n_args, const vl_obj_t *args) {
    vl_obj_exception_t *o = exception_alloc(exc_type);
    if (n_args > 0) {
        vl_obj_tuple_t *t = static_cast<vl_obj_tuple_t *>(
            m_malloc_maybe(sizeof(vl_obj_tuple_t) + n_args * sizeof(vl_obj_t)));
        if (t != nullptr) {
            t->base.type = &vl_type_tuple;
            t->len = n_args;
            memcpy(t->items, args, n_args * sizeof(vl_obj_t));
            o->args = t;
        }
    }
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_new_exception_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg) {
    return vl_obj_new_exception_msg_varg(exc_type, msg);
}

vl_obj_t vl_obj_new_exception_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vl_obj_t o = vl_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return o;
}

static void vstr_maybe_print_strn(void *data, const char *str, size_t len) {
    vstr_t *v = static_cast<vstr_t *>(data);
    if (v->buf == nullptr) {
        return;
    }
    if (v->len + len > v->alloc) {
        size_t new_alloc = v->len + len + 16;
        char *nb = static_cast<char *>(m_realloc_maybe(v->buf, new_alloc, true));
        if (nb == nullptr) {
            len = v->alloc - v->len;  // keep what fits
        } else {
            v->buf = nb;
            v->alloc = new_alloc;
        }
    }
    memcpy(v->buf + v->len, str, len);
    v->len += len;
}

// Records for an exception that must be raised when the heap cannot give
// one (exhausted or locked): the message is formatted into a static buffer,
// cut if it does not fit.
static char emergency_text[128];
static vl_obj_str_t emergency_str;
alignas(8) static uint32_t emergency_args[3];
static vl_obj_exception_t emergency_exc;

static vl_obj_t emergency_exception(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args) {
    vstr_t v;
    v.alloc = sizeof(emergency_text);
    v.len = 0;
    v.fixed_buf = true;
    v.buf = emergency_text;
    // a printer that stops at the buffer's end instead of raising
    struct cut_t {
        static void add(void *data, const char *str, size_t len) {
            vstr_t *w = static_cast<vstr_t *>(data);
            size_t room = w->alloc - w->len;
            if (len > room) {
                len = room;
            }
            memcpy(w->buf + w->len, str, len);
            w->len += len;
        }
    };
    vl_print_t print = {&v, cut_t::add};
    vl_vcprintf(&print, fmt, args);
    emergency_str.base.type = &vl_type_str;
    emergency_str.hash = 0;
    emergency_str.len = v.len;
    emergency_str.data = reinterpret_cast<const byte *>(emergency_text);
    vl_obj_tuple_t *t = reinterpret_cast<vl_obj_tuple_t *>(emergency_args);
    t->base.type = &vl_type_tuple;
    t->len = 1;
    t->items[0] = VL_OBJ_FROM_PTR(&emergency_str);
    vl_obj_exception_initialize0(&emergency_exc, exc_type);
    emergency_exc.args = t;
    return VL_OBJ_FROM_PTR(&emergency_exc);
}

vl_obj_t vl_obj_new_exception_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args) {
    // The message is formatted into a buffer sized from the decompressed
    // format and grown as needed.
    vstr_t v;
    v.alloc = decompress_length(fmt);
    v.len = 0;
    v.fixed_buf = false;
    v.buf = static_cast<char *>(m_malloc_maybe_without_collect(v.alloc));
    vl_obj_exception_t *o = v.buf ? static_cast<vl_obj_exception_t *>(m_malloc_maybe(sizeof(vl_obj_exception_t))) : nullptr;
    vl_obj_str_t *s = o ? static_cast<vl_obj_str_t *>(m_malloc_maybe(sizeof(vl_obj_str_t))) : nullptr;
    vl_obj_tuple_t *t = s ? static_cast<vl_obj_tuple_t *>(m_malloc_maybe(sizeof(vl_obj_tuple_t) + sizeof(vl_obj_t)))
                          : nullptr;
    if (t == nullptr) {
        m_free(s);
        m_free(o);
        m_free(v.buf);
        return emergency_exception(exc_type, fmt, args);
    }
    vl_print_t print = {&v, vstr_maybe_print_strn};
    va_list ap;
    va_copy(ap, args);
    vl_vcprintf(&print, fmt, ap);
    va_end(ap);
    s->base.type = &vl_type_str;
    s->hash = 0;
    s->len = v.len;
    s->data = reinterpret_cast<const byte *>(v.buf);
    t->base.type = &vl_type_tuple;
    t->len = 1;
    t->items[0] = VL_OBJ_FROM_PTR(s);
    vl_obj_exception_initialize0(o, exc_type);
    o->args = t;
    return VL_OBJ_FROM_PTR(o);
}

void vl_obj_exception_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_exception_t *o = VL_OBJ_TO_PTR<vl_obj_exception_t>(o_in);
    vl_print_kind_t k = vl_print_kind_t(kind & ~PRINT_EXC_SUBCLASS);
    bool is_subclass = kind & PRINT_EXC_SUBCLASS;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        vl_printf(print, "%q", qstr(o->base.type->name));
    }
    if (k == PRINT_EXC) {
        vl_print_str(print, ": ");
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        if (o->args == nullptr || o->args->len == 0) {
            return;
        }
        if (o->args->len == 1) {
            vl_obj_print_helper(print, o->args->items[0], PRINT_STR);
            return;
        }
    }
    vl_obj_print_helper(print, VL_OBJ_FROM_PTR(o->args), PRINT_REPR);
}

void vl_obj_exception_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;  // stores and deletes are not supported here
    }
    vl_obj_exception_t *self = VL_OBJ_TO_PTR<vl_obj_exception_t>(self_in);
    if (attr == VL_QSTR_args) {
        dest[0] = VL_OBJ_FROM_PTR(self->args);
    } else if (attr == VL_QSTR_value || attr == VL_QSTR_errno) {
        dest[0] = vl_obj_exception_get_value(self_in);
    }
}

vl_obj_t vl_obj_exception_get_value(vl_obj_t self_in) {
    vl_obj_exception_t *self = VL_OBJ_TO_PTR<vl_obj_exception_t>(self_in);
    if (self->args == nullptr || self->args->len == 0) {
        return vl_const_none;
    }
    return self->args->items[0];
}

void vl_obj_print_exception(const vl_print_t *print, vl_obj_t exc) {
    if (vl_obj_is_exception_instance(exc)) {
        vl_obj_exception_t *e = VL_OBJ_TO_PTR<vl_obj_exception_t>(exc);
        if (e->traceback != nullptr && e->traceback->len > 0) {
            vl_print_str(print, "Traceback (most recent call last):\n");
            size_t *values = e->traceback->data;
            for (int i = int(e->traceback->len) - 3; i >= 0; i -= 3) {
                vl_printf(print, "  File \"%q\", line %d", qstr(values[i]), int(values[i + 1]));
                if (values[i + 2] != 0) {
                    vl_printf(print, ", in %q\n", qstr(values[i + 2]));
                } else {
                    vl_print_str(print, "\n");
                }
            }
        }
    }
    vl_obj_print_helper(print, exc, PRINT_EXC);
    vl_print_str(print, "\n");
}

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

