// The raising operations through which all native code fails, the built-in
// exception types, and the runtime entry points shared by the core.
#pragma once

#include <cstdarg>

#include "py/nlr.h"
#include "py/obj.h"
#include "supervisor/shared/translate/translate.h"

// ---------------------------------------------------------------------------
// Exceptions

struct vl_obj_traceback_t {
    vl_obj_base_t base;
    uint16_t alloc;
    uint16_t len;
    size_t *data;
};

struct vl_obj_exception_t {
    vl_obj_base_t base;
    vl_obj_tuple_t *args;
    vl_obj_traceback_t *traceback;
    vl_obj_exception_t *cause;
    vl_obj_exception_t *context;
    bool suppress_context;
    bool marked;
};

extern const vl_obj_type_t vl_type_traceback;
extern const vl_obj_traceback_t vl_const_empty_traceback_obj;

#define VL_FOR_EACH_EXCEPTION(X)            \
    X(BaseException, nullptr)               \
    X(SystemExit, BaseException)            \
    X(KeyboardInterrupt, BaseException)     \
    X(GeneratorExit, BaseException)         \
    X(ReloadException, BaseException)       \
    X(Exception, BaseException)             \
    X(StopIteration, Exception)             \
    X(StopAsyncIteration, Exception)        \
    X(ArithmeticError, Exception)           \
    X(AssertionError, Exception)            \
    X(AttributeError, Exception)            \
    X(EOFError, Exception)                  \
    X(ImportError, Exception)               \
    X(LookupError, Exception)               \
    X(MemoryError, Exception)               \
    X(NameError, Exception)                 \
    X(OSError, Exception)                   \
    X(RuntimeError, Exception)              \
    X(SyntaxError, Exception)               \
    X(TypeError, Exception)                 \
    X(ValueError, Exception)                \
    X(Warning, Exception)                   \
    X(OverflowError, ArithmeticError)       \
    X(ZeroDivisionError, ArithmeticError)   \
    X(IndexError, LookupError)              \
    X(KeyError, LookupError)                \
    X(TimeoutError, OSError)                \
    X(ConnectionError, OSError)             \
    X(BrokenPipeError, ConnectionError)     \
    X(NotImplementedError, RuntimeError)    \
    X(IndentationError, SyntaxError)        \
    X(UnicodeError, ValueError)             \
    X(FutureWarning, Warning)

#define VL_DECLARE_EXC_TYPE(name, parent) extern const vl_obj_type_t vl_type_##name;
VL_FOR_EACH_EXCEPTION(VL_DECLARE_EXC_TYPE)
#undef VL_DECLARE_EXC_TYPE

vl_obj_t vl_obj_exception_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args);
void vl_obj_exception_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind);
void vl_obj_exception_attr(vl_obj_t self, qstr attr, vl_obj_t *dest);

vl_obj_t vl_obj_new_exception(const vl_obj_type_t *exc_type);
vl_obj_t vl_obj_new_exception_arg1(const vl_obj_type_t *exc_type, vl_obj_t arg);
vl_obj_t vl_obj_new_exception_args(const vl_obj_type_t *exc_type, size_t n_args, const vl_obj_t *args);
vl_obj_t vl_obj_new_exception_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg);
vl_obj_t vl_obj_new_exception_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...);
vl_obj_t vl_obj_new_exception_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args);
void vl_obj_exception_initialize0(vl_obj_exception_t *exc, const vl_obj_type_t *type);

bool vl_obj_is_exception_type(vl_obj_t o);
bool vl_obj_is_exception_instance(vl_obj_t o);
bool vl_obj_exception_match(vl_obj_t exc, const vl_obj_type_t *exc_type);
// Whether type `t` is `base` or derives from it through parent slots.
bool vl_obj_is_subclass_fast(const vl_obj_type_t *t, const vl_obj_type_t *base);
vl_obj_t vl_obj_exception_get_value(vl_obj_t self);

// ---------------------------------------------------------------------------
// Raising. None of these returns.

VL_NORETURN void vl_raise(vl_obj_t exc);
VL_NORETURN void vl_raise_type(const vl_obj_type_t *exc_type);
VL_NORETURN void vl_raise_type_arg(const vl_obj_type_t *exc_type, vl_obj_t arg);
VL_NORETURN void vl_raise_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args);
// type(s) with the plain text s, or type() when s is null.
VL_NORETURN void vl_raise_msg_str(const vl_obj_type_t *exc_type, const char *s);
VL_NORETURN void vl_raise_IndexError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_AttributeError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_ValueError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_TypeError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_RuntimeError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_IndexError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_NotImplementedError_varg(vl_rom_error_text_t fmt, ...);
VL_NORETURN void vl_raise_OverflowError_varg(vl_rom_error_text_t fmt, ...);
// OSError(errno_, errno_str); errno_str is a string object.
VL_NORETURN void vl_raise_OSError_errno_str(int errno_, vl_obj_t errno_str);
VL_NORETURN void vl_raise_ZeroDivisionError();
VL_NORETURN void vl_raise_TypeError_int_conversion(vl_obj_t arg);
VL_NORETURN void vl_raise_ValueError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_TypeError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_NotImplementedError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_RuntimeError(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_OSError(int errno_);
VL_NORETURN void vl_raise_OSError_msg(vl_rom_error_text_t msg);
VL_NORETURN void vl_raise_StopIteration(vl_obj_t arg);
VL_NORETURN void vl_raise_recursion_depth();
VL_NORETURN void vl_raise_pystack_exhausted();

// Allocation with no heap at all: the board resets into safe mode.
VL_NORETURN void vl_heap_missing();

// Runs the object's __del__ if it has one (called by the collector).
void vl_obj_finalise(vl_obj_t obj);

// Runtime calls used by the core. Attribute lookup and calls grow with the
// runtime; these are the entry points the rest of the core relies on.
vl_obj_t vl_call_function_n_kw(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args);
inline vl_obj_t vl_call_function_0(vl_obj_t fun) { return vl_call_function_n_kw(fun, 0, 0, nullptr); }
inline vl_obj_t vl_call_function_1(vl_obj_t fun, vl_obj_t arg) { return vl_call_function_n_kw(fun, 1, 0, &arg); }
void vl_load_method_maybe(vl_obj_t base, qstr attr, vl_obj_t *dest);
vl_obj_t vl_unary_op(vl_unary_op_t op, vl_obj_t arg);

void vl_set_background_hook(void (*hook)());
// Unrecoverable firmware fault: the port logs it and resets into safe mode.
VL_NORETURN void vl_fatal_error(vl_rom_error_text_t msg);

// Interpreter start and stop.
void vl_init();
void vl_deinit();

// Tracebacks and exception printing, argument checking, native functions.
#include "py/objexcept.h"
#include "py/argcheck.h"
#include "py/objfun.h"
// Operators, attributes, calls with argument expansion, iteration.
#include "py/runtime_ops.h"
