// Exception objects beyond the basics in py/runtime.h: tracebacks, the
// preallocated records, printing with the chain of causes and contexts,
// error-number texts and the raise operand of the `raise` statement.
//
// Creating an exception or recording a traceback never raises MemoryError:
// when the heap cannot give memory the preallocated records stand in, and
// arguments, message text or traceback entries are lost instead.
#pragma once

#include "py/runtime.h"

// Most words a traceback can hold: its length is 16 bits, and one entry is
// three words, so 21845 entries. Entries beyond that are dropped.
constexpr size_t VL_TRACEBACK_MAX_WORDS = 0xFFFF - (0xFFFF % 3);

// Appends one entry (file, line, block; block 0 when there is none).
void vl_obj_exception_add_traceback(vl_obj_t exc, qstr file, size_t line, qstr block);
// Number of words and the word array of exc's traceback (0 and null when
// there is none).
void vl_obj_exception_get_traceback(vl_obj_t exc, size_t *n, size_t **values);
// Traceback := empty, cause and context := null, both flags cleared.
void vl_obj_exception_clear_traceback(vl_obj_t exc);

// For an instance of a user class derived from an exception type, the
// native exception record it contains; otherwise the object itself.
vl_obj_t vl_obj_exception_get_native(vl_obj_t o);
// The native exception record of o, or null when o has none (not an
// exception, or a user instance whose native part is not constructed yet).
vl_obj_exception_t *vl_obj_exception_native_ptr(vl_obj_t o);

// The operand of `raise` as the exception to raise: a class is called with
// no arguments; anything that is not an exception becomes (is returned as)
// TypeError "exceptions must derive from BaseException".
vl_obj_t vl_make_raise_obj(vl_obj_t o);

// Prints the chained exception (context, or cause when suppressed), the
// traceback and the exception line. limit 0 prints every entry, limit > 0
// the outermost `limit` entries, limit < 0 the innermost -limit.
void vl_obj_print_exception_with_limit(const vl_print_t *print, vl_obj_t exc, vl_int_t limit);

// The error numbers with names, in the order of the errno module's
// errorcode table: X(number, name).
#define VL_FOR_EACH_ERRNO(X)                                                                      \
    X(1, EPERM) X(2, ENOENT) X(5, EIO) X(9, EBADF) X(11, EAGAIN) X(12, ENOMEM) X(13, EACCES)        \
    X(17, EEXIST) X(19, ENODEV) X(21, EISDIR) X(22, EINVAL) X(28, ENOSPC) X(30, EROFS)              \
    X(95, EOPNOTSUPP) X(112, EADDRINUSE) X(113, ECONNABORTED) X(104, ECONNRESET) X(105, ENOBUFS)    \
    X(128, ENOTCONN) X(116, ETIMEDOUT) X(111, ECONNREFUSED) X(118, EHOSTUNREACH) X(120, EALREADY)   \
    X(119, EINPROGRESS)

// Error-number table of the errno module: name of a number (0 when the
// number has none) and its message text (null when it has none).
qstr vl_errno_to_qstr(vl_int_t errno_);
vl_rom_error_text_t vl_errno_to_text(vl_int_t errno_);
// Writes the text (or the name) of errno_ into buf (len bytes, NUL-ended)
// and returns buf; null when the number has neither. A text that does not
// fit is replaced by the name.
const char *vl_errno_str(vl_int_t errno_, char *buf, size_t len);

// The shared GeneratorExit record that closing a generator throws in; the
// generator code re-initialises it before each use.
extern vl_obj_exception_t vl_static_GeneratorExit_obj;
