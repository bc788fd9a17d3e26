// Exception objects: the constant hierarchy, creation that degrades instead
// of failing when memory is short, attributes, tracebacks, printing with
// the chain of contexts and causes, error-number texts, and the raising
// operations through which all native code fails.
#include "py/objexcept.h"

#include "py/gc.h"
#include "py/objfun.h"
#include "py/stackctrl.h"
#include "py/vlstate.h"

// ---------------------------------------------------------------------------
// Traceback objects

static void traceback_print(const vl_print_t *print, vl_obj_t o, vl_print_kind_t kind) {
    vl_printf(print, "<%q object at %p>", qstr(VL_QSTR_traceback), VL_OBJ_TO_PTR(o));
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_traceback, VL_QSTR_traceback, 0, print, traceback_print);

// All exceptions without entries share this one object, so it must stay empty.
// vl_obj_exception_add_traceback recognises it by address and puts a fresh record in its place
// before the first write.
constinit const vl_obj_traceback_t vl_const_empty_traceback_obj = {{&vl_type_traceback}, 0, 0, nullptr};

// The cast only fits the constant to the non-const traceback field. Nothing may write through the
// returned pointer.
static vl_obj_traceback_t *empty_traceback() {
    return const_cast<vl_obj_traceback_t *>(&vl_const_empty_traceback_obj);
}

// ---------------------------------------------------------------------------
// The constant hierarchy

#define VL_DEFINE_EXC_TYPE_ROOT(name)                                                             \
    VL_DEFINE_CONST_OBJ_TYPE(vl_type_##name, VL_QSTR_##name, 0, make_new, vl_obj_exception_make_new, \
                             print, vl_obj_exception_print, attr, vl_obj_exception_attr)
// A child differs from a root only in its parent slot. A root leaves that slot out, and
// vl_obj_is_subclass_fast ends its walk there.
#define VL_DEFINE_EXC_TYPE_CHILD(name, parent_name)                                                \
    VL_DEFINE_CONST_OBJ_TYPE(vl_type_##name, VL_QSTR_##name, 0, make_new, vl_obj_exception_make_new, \
                             print, vl_obj_exception_print, attr, vl_obj_exception_attr, parent,      \
                             &vl_type_##parent_name)

// Pastes the parent's name into the name of a second macro, so an entry (X, LookupError) becomes
// VL_DEFINE_EXC_TYPE_LookupError(X) and then a child of LookupError, while the parent nullptr
// selects the root form. A type that becomes a parent for the first time needs its own line below,
// or the list no longer compiles.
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
    // Climbs the parent links in a loop. It recurses only for the bases of a multiple-inheritance
    // tuple other than the last, so a plain chain of single parents costs no native stack however
    // long it is.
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
        // The parent slot holds either one type or a tuple of types. Both begin with an object
        // header, so the type in that header tells them apart before the pointer is cast.
        if (pb->type == &vl_type_tuple) {
            const vl_obj_tuple_t *tup = static_cast<const vl_obj_tuple_t *>(p);
            // Writing i + 1 < len instead of i < len - 1 matters for an empty tuple, where len - 1
            // would wrap to a huge unsigned value.
            for (size_t i = 0; i + 1 < tup->len; i++) {
                if (vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(tup->items[i]), base)) {
                    return true;
                }
            }
            if (tup->len == 0) {
                return false;
            }
            // The last base is followed by the loop itself. With bases (A, B), A and its ancestors
            // are searched by recursion first, then t becomes B and the climb goes on.
            t = VL_OBJ_TO_PTR<const vl_obj_type_t>(tup->items[tup->len - 1]);
        } else {
            t = static_cast<const vl_obj_type_t *>(p);
        }
    }
}

// ---------------------------------------------------------------------------
// Type tests

static bool is_native_exception_type(const vl_obj_type_t *t) {
    // A type counts as native when its constructor slot holds the shared constructor. That
    // constructor creates plain vl_obj_exception_t records, which is why
    // vl_obj_exception_native_ptr may cast instances of such types directly.
    return VL_OBJ_TYPE_HAS_SLOT(t, make_new) && VL_OBJ_TYPE_GET_SLOT(t, make_new) == vl_obj_exception_make_new;
}

// Null and the sentinel have pointer form but are no objects.
static bool is_heap_or_rom_obj(vl_obj_t o) {
    // The type tests read the object's header through its pointer, so this check has to come
    // before any of them.
    return vl_obj_is_obj(o) && o != OBJ_NULL_HANDLE && o != OBJ_SENTINEL_HANDLE;
}

bool vl_obj_is_exception_type(vl_obj_t o) {
    // Instances are turned away here, since only type objects have vl_type_type as their own type.
    // The order of the tests keeps the header from being read through null or the sentinel.
    if (!is_heap_or_rom_obj(o) || VL_OBJ_TO_PTR<const vl_obj_base_t>(o)->type != &vl_type_type) {
        return false;
    }
    const vl_obj_type_t *t = VL_OBJ_TO_PTR<const vl_obj_type_t>(o);
    // The constructor test settles native types at once; other classes need the climb to
    // BaseException.
    return is_native_exception_type(t) || vl_obj_is_subclass_fast(t, &vl_type_BaseException);
}

bool vl_obj_is_exception_instance(vl_obj_t o) {
    return is_heap_or_rom_obj(o) && vl_obj_is_exception_type(VL_OBJ_FROM_PTR(vl_obj_get_type(o)));
}

bool vl_obj_exception_match(vl_obj_t exc, const vl_obj_type_t *exc_type) {
    // Accepts a class or an instance as exc and compares the class in either case. Anything else
    // matches nothing, so callers may pass arbitrary objects.
    if (vl_obj_is_exception_type(exc)) {
        return vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(exc), exc_type);
    }
    return vl_obj_is_exception_instance(exc) && vl_obj_is_subclass_fast(vl_obj_get_type(exc), exc_type);
}

// Instances of user classes keep their native part as a sub-object; the
// class machinery answers for it. This stand-in, replaced by the class
// machinery's own definition at link time, knows only native objects.
__attribute__((weak)) vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type) {
    if (is_heap_or_rom_obj(obj) && vl_obj_get_type(obj) == native_type) {
        return obj;
    }
    return OBJ_NULL_HANDLE;
}

// Finds the record that holds args, traceback and chain. For a native exception that is the object
// itself, for a user class instance its native part, and for everything else null. Code that
// touches those fields must come through here, because a user class instance does not have this
// layout.
vl_obj_exception_t *vl_obj_exception_native_ptr(vl_obj_t o) {
    if (!is_heap_or_rom_obj(o)) {
        return nullptr;
    }
    const vl_obj_type_t *t = vl_obj_get_type(o);
    if (is_native_exception_type(t)) {
        return VL_OBJ_TO_PTR<vl_obj_exception_t>(o);
    }
    if (t->flags & TYPE_FLAG_USER_CLASS) {
        // The answer is checked again before the cast, since it may be null or an object that is
        // not a native exception record.
        vl_obj_t native = vl_obj_cast_to_native_base(o, &vl_type_BaseException);
        if (is_heap_or_rom_obj(native) && is_native_exception_type(vl_obj_get_type(native))) {
            return VL_OBJ_TO_PTR<vl_obj_exception_t>(native);
        }
    }
    return nullptr;
}

// An object without an exception record comes back unchanged, so the result is not proof that o
// was an exception.
vl_obj_t vl_obj_exception_get_native(vl_obj_t o) {
    vl_obj_exception_t *rec = vl_obj_exception_native_ptr(o);
    return rec != nullptr ? VL_OBJ_FROM_PTR(rec) : o;
}

// ---------------------------------------------------------------------------
// Preallocated records. They live outside the heap but may point into it
// (arguments, traceback data, chained exceptions), so a root hook marks
// what they hold. The keyboard-interrupt and reload records of the
// interpreter state are marked the same way when they are not heap objects.

static vl_obj_exception_t emergency_exception;
static vl_obj_traceback_t emergency_traceback;
// Has neither a type nor an argument tuple until vl_obj_exception_initialize0 has run on it.
constinit vl_obj_exception_t vl_static_GeneratorExit_obj = {};

static void mark_exception_record(vl_obj_exception_t *e) {
    // args, traceback, cause and context are consecutive pointer words.
    static_assert(offsetof(vl_obj_exception_t, context) - offsetof(vl_obj_exception_t, args) ==
                  3 * sizeof(void *));
    // The four words are read as an array starting at args, so these fields must stay adjacent and
    // pointer-sized. The assertion above catches a field inserted between args and context, but
    // not a fifth pointer added after context, which would need a larger count here.
    gc_collect_root(reinterpret_cast<void **>(&e->args), 4);
}

static void mark_state_exception(vl_obj_t o) {
    if (is_heap_or_rom_obj(o) && !gc_ptr_on_heap(VL_OBJ_TO_PTR(o))) {
        mark_exception_record(VL_OBJ_TO_PTR<vl_obj_exception_t>(o));
    }
}

static void preallocated_collect() {
    mark_exception_record(&emergency_exception);
    mark_exception_record(&vl_static_GeneratorExit_obj);
    // The traceback record is static, but its array of entries is allocated from the heap and has
    // to be kept alive separately.
    gc_collect_root(reinterpret_cast<void **>(&emergency_traceback.data), 1);
    mark_state_exception(VL_STATE_VM(vl_kbd_exception));
    mark_state_exception(VL_STATE_VM(vl_reload_exception));
}

constinit static gc_root_hook_t preallocated_root_hook = {preallocated_collect, nullptr};
static bool preallocated_hook_registered = false;

static void register_preallocated_roots() {
    if (!preallocated_hook_registered) {
        // vl_obj_exception_initialize0 runs for every new exception, so the flag keeps the hook
        // from being registered over and over.
        preallocated_hook_registered = true;
        gc_register_root_hook(&preallocated_root_hook);
        // Publishes the emergency record in the interpreter state at the moment its contents
        // become visible to the collector.
        VL_STATE_VM(vl_emergency_exception_obj) = VL_OBJ_FROM_PTR(&emergency_exception);
    }
}

void vl_obj_exception_initialize0(vl_obj_exception_t *exc, const vl_obj_type_t *type) {
    // Called at interpreter start for the preallocated records; from then
    // on the collector must see what they point at.
    register_preallocated_roots();
    // Every field is set, because the record may be fresh memory or the emergency record with the
    // remains of an earlier exception. Afterwards args and traceback are not null: they point at
    // shared empty constants, which must be replaced and not modified.
    exc->base.type = type;
    exc->args = const_cast<vl_obj_tuple_t *>(&vl_const_empty_tuple_obj);
    exc->traceback = empty_traceback();
    exc->cause = nullptr;
    exc->context = nullptr;
    exc->suppress_context = false;
    exc->marked = false;
}

// ---------------------------------------------------------------------------
// Creation

// Never fails: with no memory the emergency record is reused, and with no
// room for the argument tuple the arguments are dropped.
vl_obj_t vl_obj_new_exception_args(const vl_obj_type_t *exc_type, size_t n_args, const vl_obj_t *args) {
    vl_obj_exception_t *o = static_cast<vl_obj_exception_t *>(m_malloc_maybe(sizeof(vl_obj_exception_t)));
    if (o == nullptr) {
        o = &emergency_exception;
    }
    // Must come before the tuple is requested. If o is the emergency record, the root hook would
    // otherwise keep the old arguments and chain alive while memory is being sought.
    vl_obj_exception_initialize0(o, exc_type);
    if (n_args > 0) {
        // Header and items are one block, so two arguments need the size of the tuple header plus
        // two handles.
        vl_obj_tuple_t *t =
            static_cast<vl_obj_tuple_t *>(m_malloc_maybe(sizeof(vl_obj_tuple_t) + n_args * sizeof(vl_obj_t)));
        // On failure args keeps the empty tuple from the initialisation, so the exception still
        // has its type and can be raised and printed.
        if (t != nullptr) {
            t->base.type = &vl_type_tuple;
            t->len = n_args;
            memcpy(t->items, args, n_args * sizeof(vl_obj_t));
            o->args = t;
        }
    }
    return VL_OBJ_FROM_PTR(o);
}

vl_obj_t vl_obj_exception_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, VL_OBJ_FUN_ARGS_MAX, false);
    return vl_obj_new_exception_args(type, n_args, args);
}

vl_obj_t vl_obj_new_exception(const vl_obj_type_t *exc_type) {
    return vl_obj_new_exception_args(exc_type, 0, nullptr);
}

vl_obj_t vl_obj_new_exception_arg1(const vl_obj_type_t *exc_type, vl_obj_t arg) {
    return vl_obj_new_exception_args(exc_type, 1, &arg);
}

vl_obj_t vl_obj_new_exception_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg) {
    // The message passes through the formatter with no arguments, so it must contain no
    // conversions, and a literal percent sign has to be doubled.
    return vl_obj_new_exception_msg_varg(exc_type, msg);
}

vl_obj_t vl_obj_new_exception_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The callee formats from its own copy of ap, so ap still belongs to this function and is
    // ended here.
    vl_obj_t o = vl_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return o;
}

namespace {

// Message buffer that grows while the heap allows and otherwise cuts the
// text; one byte is always kept for the terminator.
struct exc_text_t {
    // Size of buf in bytes, terminator included. len stays below it at all times, which is what
    // leaves room for the final zero byte.
    size_t alloc;
    // Characters written so far, without the terminator.
    size_t len;
    char *buf;
    // Cleared by the first failed reallocation, so the remaining pieces of a long message do not
    // each try the heap again.
    bool can_grow;
};

void exc_add_strn(void *data, const char *str, size_t len) {
    exc_text_t *t = static_cast<exc_text_t *>(data);
    // Equality counts as full because the terminator needs a byte. With alloc 8 and len 5, a piece
    // of 3 bytes would fill the buffer to the end, so it grows to 5 + 3 + 16 = 24.
    if (t->len + len >= t->alloc) {
        if (t->can_grow) {
            size_t new_alloc = t->len + len + 16;
            // The block may move, so buf is replaced together with alloc. On failure the old block
            // and its text stay valid.
            char *nb = static_cast<char *>(m_realloc_maybe(t->buf, new_alloc, true));
            if (nb != nullptr) {
                t->buf = nb;
                t->alloc = new_alloc;
            } else {
                t->can_grow = false;
            }
        }
        if (t->len + len >= t->alloc) {
            // Continuing the example with alloc 8 and len 5, a failed growth leaves 8 - 5 - 1 = 2
            // bytes to copy. len becomes 7, and later pieces are cut to nothing.
            len = t->alloc - t->len - 1;
        }
    }
    memcpy(t->buf + t->len, str, len);
    t->len += len;
}

}  // namespace

// When the heap cannot give even the string object (exhausted or locked),
// the message goes into a static buffer, cut to fit, so that the error that
// reports the shortage still says what it is. The next such exception
// reuses the buffer.
static char static_message_text[128];
// String object over the static text. It is shared as well, so an older exception that still
// refers to it shows the newer message.
static vl_obj_str_t static_message_str;
// A tuple with room for exactly one item in static storage. The assertion below checks that items
// sits where vl_obj_tuple_t has it, on which the cast in exception_with_static_message relies.
static struct {
    vl_obj_base_t base;
    size_t len;
    vl_obj_t items[1];
} static_message_args;
static_assert(offsetof(decltype(static_message_args), items) == offsetof(vl_obj_tuple_t, items));

// Output function for the fixed buffer, which cuts and never allocates. With 120 of the 128 bytes
// used, a piece of 20 is cut to 7, so len ends at 127 and the terminator takes the last byte.
static void static_message_add_strn(void *data, const char *str, size_t len) {
    exc_text_t *t = static_cast<exc_text_t *>(data);
    if (t->len + len >= t->alloc) {
        len = t->alloc - t->len - 1;
    }
    memcpy(t->buf + t->len, str, len);
    t->len += len;
}

static vl_obj_t exception_with_static_message(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args) {
    vl_obj_t o = vl_obj_new_exception(exc_type);
    if (fmt == nullptr) {
        return o;
    }
    exc_text_t text = {sizeof(static_message_text), 0, static_message_text, false};
    vl_print_t print = {&text, static_message_add_strn};
    va_list ap;
    va_copy(ap, args);
    vl_vcprintf(&print, fmt, ap);
    va_end(ap);
    text.buf[text.len] = '\0';
    static_message_str.base.type = &vl_type_str;
    static_message_str.data = reinterpret_cast<const byte *>(static_message_text);
    static_message_str.len = text.len;
    static_message_str.hash = vl_str_hash_word(static_message_str.data, text.len);
    static_message_args.base.type = &vl_type_tuple;
    static_message_args.len = 1;
    static_message_args.items[0] = VL_OBJ_FROM_PTR(&static_message_str);
    VL_OBJ_TO_PTR<vl_obj_exception_t>(o)->args = reinterpret_cast<vl_obj_tuple_t *>(&static_message_args);
    return o;
}

vl_obj_t vl_obj_new_exception_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args) {
    vl_obj_str_t *s = nullptr;
    exc_text_t text = {0, 0, nullptr, true};
    if (fmt != nullptr && gc_alloc_possible()) {
        s = static_cast<vl_obj_str_t *>(m_malloc_maybe(sizeof(vl_obj_str_t)));
        if (s != nullptr) {
            // Exactly the decompressed length: the usual message needs no
            // reallocation.
            text.alloc = decompress_length(fmt);
            text.buf = static_cast<char *>(m_malloc_maybe_without_collect(text.alloc));
        }
    }
    if (s == nullptr) {
        return exception_with_static_message(exc_type, fmt, args);
    }
    s->base.type = &vl_type_str;
    if (text.buf != nullptr) {
        vl_print_t print = {&text, exc_add_strn};
        va_list ap;
        va_copy(ap, args);
        vl_vcprintf(&print, fmt, ap);
        va_end(ap);
        text.buf[text.len] = '\0';
        s->data = reinterpret_cast<const byte *>(text.buf);
        s->len = text.len;
    } else {
        s->data = reinterpret_cast<const byte *>("");
        s->len = 0;
    }
    s->hash = vl_str_hash_word(s->data, s->len);
    return vl_obj_new_exception_arg1(exc_type, VL_OBJ_FROM_PTR(s));
}

// ---------------------------------------------------------------------------
// Error numbers

namespace {

// The narrow fields keep the constant table small. Numbers must fit in 8 bits and names in 16; a
// constant that does not fit is rejected at compile time, since brace initialisation forbids
// narrowing.
struct errno_entry_t {
    uint8_t num;
    uint16_t name;
};

#define ERRNO_ENTRY(num, name) {num, VL_QSTR_##name},
constinit const errno_entry_t errno_table[] = {VL_FOR_EACH_ERRNO(ERRNO_ENTRY)};
#undef ERRNO_ENTRY

}  // namespace

qstr vl_errno_to_qstr(vl_int_t errno_) {
    for (const errno_entry_t &e : errno_table) {
        // The table's number is widened for the comparison, so a negative errno_ or one above 255
        // simply finds no entry instead of wrapping onto a wrong one.
        if (e.num == errno_) {
            return e.name;
        }
    }
    return VL_QSTR_NULL;
}

// Covers fewer cases than callers may ask for, so they must handle null. vl_errno_str then tries
// the symbolic name.
vl_rom_error_text_t vl_errno_to_text(vl_int_t errno_) {
    switch (errno_) {
        case 1: return VL_ERROR_TEXT("Operation not permitted");
        case 2: return VL_ERROR_TEXT("No such file/directory");
        case 5: return VL_ERROR_TEXT("Input/output error");
        case 13: return VL_ERROR_TEXT("Permission denied");
        case 17: return VL_ERROR_TEXT("File exists");
        case 19: return VL_ERROR_TEXT("No such device");
        case 22: return VL_ERROR_TEXT("Invalid argument");
        case 28: return VL_ERROR_TEXT("No space left on device");
        case 30: return VL_ERROR_TEXT("Read-only filesystem");
        default: return nullptr;
    }
}

const char *vl_errno_str(vl_int_t errno_, char *buf, size_t len) {
    vl_rom_error_text_t text = vl_errno_to_text(errno_);
    // A text is used whole or not at all. If it does not fit in buf, the shorter symbolic name is
    // tried instead.
    if (text != nullptr && decompress_length(text) <= len) {
        return decompress(text, buf);
    }
    qstr name = vl_errno_to_qstr(errno_);
    // Null tells the caller that there is nothing to show. The test for a zero length also
    // protects len - 1 below from wrapping.
    if (name == VL_QSTR_NULL || len == 0) {
        return nullptr;
    }
    size_t n = qstr_len(name);
    // A name may be cut, unlike a text. Six letters with len 4 give n = 3, three letters followed
    // by the terminator.
    if (n >= len) {
        n = len - 1;
    }
    memcpy(buf, qstr_str(name), n);
    buf[n] = '\0';
    return buf;
}

// ---------------------------------------------------------------------------
// Printing one exception

static size_t exc_n_args(const vl_obj_exception_t *o) {
    return o->args == nullptr ? 0 : o->args->len;
}

// Expects a native record in o_in and casts without a check, so a user class instance must be
// reduced to its native part before it gets here.
void vl_obj_exception_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    vl_obj_exception_t *o = VL_OBJ_TO_PTR<vl_obj_exception_t>(o_in);
    // PRINT_EXC_SUBCLASS is a flag added to the print kind. It leaves out the type name and is
    // removed here so that the comparisons below see the plain kind.
    vl_print_kind_t k = vl_print_kind_t(kind & ~PRINT_EXC_SUBCLASS);
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        vl_printf(print, "%q", qstr(o->base.type->name));
    }
    if (k == PRINT_EXC) {
        vl_print_str(print, ": ");
    } else if (k != PRINT_STR) {
        // The tuple brings its own parentheses, so the type name followed by the tuple reads like
        // a constructor call.
        vl_obj_print_helper(print, VL_OBJ_FROM_PTR(o->args), k);
        return;
    }
    size_t n_args = exc_n_args(o);
    if (n_args == 0) {
        return;
    }
    // Only OSError itself is treated this way, not its subclasses. Arguments (2,) print as "[Errno
    // 2] No such file/directory", and a second argument "x" adds ": x". A number without text or
    // name falls through to the general form below.
    if (o->base.type == &vl_type_OSError && n_args <= 2 && vl_obj_is_small_int(o->args->items[0])) {
        vl_int_t num = VL_OBJ_SMALL_INT_VALUE(o->args->items[0]);
        char buf[50];
        const char *msg = vl_errno_str(num, buf, sizeof(buf));
        if (msg != nullptr) {
            vl_printf(print, "[Errno %d] %s", int(num), msg);
            if (n_args == 2) {
                vl_print_str(print, ": ");
                vl_obj_print_helper(print, o->args->items[1], PRINT_STR);
            }
            return;
        }
    }
    if (n_args == 1) {
        vl_obj_print_helper(print, o->args->items[0], PRINT_STR);
    } else {
        // Several arguments are shown as a tuple, a single one as its bare text.
        vl_obj_print_helper(print, VL_OBJ_FROM_PTR(o->args), k);
    }
}

// ---------------------------------------------------------------------------
// Attributes

static vl_obj_t exc_with_traceback(vl_obj_t self_in, vl_obj_t tb);
static VL_DEFINE_CONST_FUN_OBJ_2(exc_with_traceback_obj, exc_with_traceback);

static vl_obj_t none_if_null(const void *p) {
    return p == nullptr ? vl_const_none : VL_OBJ_FROM_PTR(p);
}

static vl_obj_t arg_or_none(const vl_obj_exception_t *self, size_t i) {
    return exc_n_args(self) > i ? self->args->items[i] : vl_const_none;
}

static vl_obj_t exc_strerror(const vl_obj_exception_t *self) {
    size_t n = exc_n_args(self);
    // An explicit second argument takes precedence over the built-in text. With the number alone,
    // the text is looked up at each read, and a number without a text gives None.
    if (n >= 2) {
        return self->args->items[1];
    }
    if (n == 1 && vl_obj_is_small_int(self->args->items[0])) {
        vl_rom_error_text_t text = vl_errno_to_text(VL_OBJ_SMALL_INT_VALUE(self->args->items[0]));
        if (text != nullptr) {
            char buf[decompress_length(text)];
            decompress(text, buf);
            return vl_obj_new_str(buf, strlen(buf));
        }
    }
    return vl_const_none;
}

VL_NORETURN static void raise_bad_attr_type(qstr attr, qstr want, vl_obj_t value) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), attr, want, qstr(VL_QSTR_None),
                            vl_obj_get_type_qstr(value));
}

// Stores an exception-or-None attribute (cause, context) into *field.
static void store_exception_field(vl_obj_exception_t **field, qstr attr, vl_obj_t value) {
    // None is stored as null, and none_if_null turns it back on reading. An accepted value is
    // stored as the whole object, which may be a user class instance, so readers must use
    // vl_obj_exception_native_ptr before touching its fields.
    if (value == vl_const_none) {
        *field = nullptr;
    } else if (vl_obj_is_exception_instance(value)) {
        *field = VL_OBJ_TO_PTR<vl_obj_exception_t>(value);
    } else {
        raise_bad_attr_type(attr, VL_QSTR_BaseException, value);
    }
}

static void store_traceback(vl_obj_exception_t *self, vl_obj_t value) {
    if (value == vl_const_none) {
        // None selects the shared empty traceback and not null, so the field keeps the state it
        // has in a new exception.
        self->traceback = empty_traceback();
    } else if (vl_obj_is_type(value, &vl_type_traceback)) {
        self->traceback = VL_OBJ_TO_PTR<vl_obj_traceback_t>(value);
    } else {
        raise_bad_attr_type(VL_QSTR___traceback__, VL_QSTR_traceback, value);
    }
}

static vl_obj_t exc_with_traceback(vl_obj_t self_in, vl_obj_t tb) {
    vl_obj_exception_t *self = vl_obj_exception_native_ptr(self_in);
    if (self != nullptr) {
        store_traceback(self, tb);
    }
    // Returning the same object lets a script write raise e.with_traceback(tb).
    return self_in;
}

// Handles loads, stores and deletes through dest. A null dest[0] asks for a load, and leaving it
// null means that the attribute was not found here. Otherwise it is a store or delete, and success
// is reported by setting dest[0] to null.
void vl_obj_exception_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    vl_obj_exception_t *self = vl_obj_exception_native_ptr(self_in);
    if (self == nullptr) {
        return;
    }
    if (dest[0] != OBJ_NULL_HANDLE) {
        // Store (dest[1] the value) or delete (dest[1] null); deleting is
        // never supported and leaves dest[0] set to report the failure.
        vl_obj_t value = dest[1];
        if (value == OBJ_NULL_HANDLE) {
            return;
        }
        if (attr == VL_QSTR___cause__) {
            store_exception_field(&self->cause, attr, value);
            // An explicit cause hides the context when the chain is printed, as in Python, and
            // this holds even when the cause is None. It comes after the store, so a value of the
            // wrong type raises and leaves the flag unchanged.
            self->suppress_context = true;
        } else if (attr == VL_QSTR___context__) {
            store_exception_field(&self->context, attr, value);
        } else if (attr == VL_QSTR___suppress_context__) {
            self->suppress_context = vl_obj_is_true(value);
        } else if (attr == VL_QSTR___traceback__) {
            store_traceback(self, value);
        } else {
            return;
        }
        dest[0] = OBJ_NULL_HANDLE;
        return;
    }
    // Tests the native record's type, while the errno attributes also have to work for subclasses
    // of OSError, hence the climb instead of a simple comparison.
    bool is_os_error = vl_obj_is_subclass_fast(self->base.type, &vl_type_OSError);
    if (attr == VL_QSTR_args) {
        dest[0] = VL_OBJ_FROM_PTR(self->args);
    } else if (attr == VL_QSTR_value && self->base.type == &vl_type_StopIteration) {
        dest[0] = arg_or_none(self, 0);
    } else if (attr == VL_QSTR___cause__) {
        dest[0] = none_if_null(self->cause);
    } else if (attr == VL_QSTR___context__) {
        dest[0] = none_if_null(self->context);
    } else if (attr == VL_QSTR___traceback__) {
        dest[0] = none_if_null(self->traceback);
    } else if (attr == VL_QSTR___suppress_context__) {
        dest[0] = vl_obj_new_bool(self->suppress_context);
    } else if (attr == VL_QSTR_with_traceback) {
        dest[0] = VL_OBJ_FROM_PTR(&exc_with_traceback_obj);
        // Filling dest[1] makes the result a bound method, with the exception passed as its first
        // argument.
        dest[1] = self_in;
    } else if (is_os_error && attr == VL_QSTR_errno) {
        dest[0] = arg_or_none(self, 0);
    } else if (is_os_error && attr == VL_QSTR_strerror) {
        dest[0] = exc_strerror(self);
    } else if (is_os_error && attr == VL_QSTR_filename) {
        // Follows the argument order of Python's OSError: errno, strerror, filename, winerror,
        // filename2. Index 3 is therefore passed over, and filename2 is read at index 4.
        dest[0] = arg_or_none(self, 2);
    } else if (is_os_error && attr == VL_QSTR_filename2) {
        dest[0] = arg_or_none(self, 4);
    }
}

vl_obj_t vl_obj_exception_get_value(vl_obj_t self_in) {
    vl_obj_exception_t *self = vl_obj_exception_native_ptr(self_in);
    return self == nullptr ? vl_const_none : arg_or_none(self, 0);
}

// ---------------------------------------------------------------------------
// Tracebacks

void vl_obj_exception_add_traceback(vl_obj_t exc, qstr file, size_t line, qstr block) {
    vl_obj_exception_t *self = vl_obj_exception_native_ptr(exc);
    if (self == nullptr) {
        return;
    }
    vl_obj_traceback_t *tb = self->traceback;
    // The shared empty traceback lies in constant storage, so the first entry always goes into a
    // record of its own.
    if (tb == nullptr || tb == &vl_const_empty_traceback_obj) {
        tb = static_cast<vl_obj_traceback_t *>(m_malloc_maybe(sizeof(vl_obj_traceback_t)));
        if (tb == nullptr) {
            // A single fallback record serves all exceptions. Resetting it below drops the entries
            // of whichever exception used it before.
            tb = &emergency_traceback;
        }
        tb->base.type = &vl_type_traceback;
        tb->alloc = 0;
        tb->len = 0;
        tb->data = nullptr;
        self->traceback = tb;
    }
    // An exception re-raised in a loop would otherwise wrap the 16-bit
    // length and overwrite its oldest entries; past the limit the newest
    // entries are the ones lost.
    if (size_t(tb->len) + 3 > VL_TRACEBACK_MAX_WORDS) {
        return;
    }
    // One entry takes three words: file, line and block. When memory for them is missing, the
    // entry is skipped silently, because recording a traceback must not raise an error of its own.
    if (tb->data == nullptr) {
        tb->data = static_cast<size_t *>(m_malloc_maybe_without_collect(3 * sizeof(size_t)));
        if (tb->data == nullptr) {
            return;
        }
        tb->alloc = 3;
    } else if (size_t(tb->len) + 3 > tb->alloc) {
        size_t *grown =
            static_cast<size_t *>(m_realloc_maybe(tb->data, (size_t(tb->alloc) + 3) * sizeof(size_t), true));
        // The old array is still in place, so only the new entry is lost.
        if (grown == nullptr) {
            return;
        }
        tb->data = grown;
        tb->alloc = uint16_t(tb->alloc + 3);
    }
    // Entries are appended, so the second one, with len 3, fills words 3 to 5. len is raised only
    // once all three words are written.
    size_t *entry = tb->data + tb->len;
    entry[0] = file;
    entry[1] = line;
    entry[2] = block;
    tb->len = uint16_t(tb->len + 3);
}

void vl_obj_exception_get_traceback(vl_obj_t exc, size_t *n, size_t **values) {
    vl_obj_exception_t *self = vl_obj_exception_native_ptr(exc);
    // The values returned are the traceback's own array, not a copy. Adding another entry may move
    // it, so they should not be kept across such a call.
    if (self == nullptr || self->traceback == nullptr || self->traceback->data == nullptr) {
        *n = 0;
        *values = nullptr;
        return;
    }
    *n = self->traceback->len;
    *values = self->traceback->data;
}

// Resets everything that raising has attached, the chain included, but keeps the type and
// arguments. The old traceback is only detached, so another holder of that object still sees its
// entries.
void vl_obj_exception_clear_traceback(vl_obj_t exc) {
    vl_obj_exception_t *self = vl_obj_exception_native_ptr(exc);
    if (self == nullptr) {
        return;
    }
    self->traceback = empty_traceback();
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

// ---------------------------------------------------------------------------
// Printing with traceback and chain

// An attribute read that swallows any exception the lookup raises; a
// method (dest[1] set) is no chained exception.
static vl_obj_t load_attr_protected(vl_obj_t o, qstr attr) {
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    vl_load_method_protected(o, attr, dest, true);
    return dest[1] == OBJ_NULL_HANDLE ? dest[0] : OBJ_NULL_HANDLE;
}

namespace {

// Clears the chain mark of an exception if printing it raises.
struct unmark_callback_t {
    // Must stay the first member. The jump callback is registered with the node's address alone,
    // and unmark_on_jump casts that pointer back to the whole structure.
    nlr_jump_callback_node_t node;
    vl_obj_exception_t *exc;
};

void unmark_on_jump(void *ctx) {
    static_cast<unmark_callback_t *>(ctx)->exc->marked = false;
}

}  // namespace

// Needs at least one complete entry: with fewer than three words, entries - 1 would wrap. The
// caller checks this.
static void print_traceback_entries(const vl_print_t *print, const size_t *values, size_t n_words, vl_int_t limit) {
    size_t entries = n_words / 3;
    // Entries are stored innermost first; they print outermost first,
    // from index `hi` down to `lo`.
    size_t hi = entries - 1;
    size_t lo = 0;
    // A positive limit keeps the outermost entries, a negative one the innermost, and zero keeps
    // all. With five entries, limit 2 gives lo = 3 and prints entries 4 and 3; limit -2 gives hi =
    // 1 and prints 1 and 0. Adding one before negating avoids overflow for the most negative
    // value.
    if (limit > 0 && size_t(limit) < entries) {
        lo = entries - size_t(limit);
    } else if (limit < 0 && size_t(-(limit + 1)) + 1 < entries) {
        hi = size_t(-(limit + 1));
    }
    vl_cprintf(print, VL_ERROR_TEXT("Traceback (most recent call last):\r\n"));
    // The comparison comes before the decrement, so the index runs from hi down to lo and the loop
    // ends properly at lo = 0, where a test of i >= lo would never fail for an unsigned index.
    for (size_t i = hi + 1; i-- > lo;) {
        const size_t *e = values + 3 * i;
        vl_cprintf(print, VL_ERROR_TEXT("  File \"%q\", line %d"), qstr(e[0]), int(e[1]));
        // A block name of zero means there is none, and the line then ends after the line number.
        if (e[2] != 0) {
            vl_cprintf(print, VL_ERROR_TEXT(", in %q\r\n"), qstr(e[2]));
        } else {
            vl_print_str(print, "\n");
        }
    }
}

// Native stack kept free for printing the exceptions of a chain once its
// recursion stops (their messages may run Python code).
constexpr size_t PRINT_CHAIN_STACK_RESERVE = 4096;

void vl_obj_print_exception_with_limit(const vl_print_t *print, vl_obj_t exc, vl_int_t limit) {
    if (vl_obj_is_exception_instance(exc)) {
        vl_obj_exception_t *self = vl_obj_exception_native_ptr(exc);
        vl_obj_t chained = OBJ_NULL_HANDLE;
        vl_rom_error_text_t separator = nullptr;
        // The context is preferred unless suppressed, and the cause is tried when no context was
        // found. Since assigning __cause__ sets the flag, an explicit cause wins over a context.
        // The separator is chosen along with the link so that it describes the right relation.
        if (self != nullptr && !self->suppress_context) {
            chained = load_attr_protected(exc, VL_QSTR___context__);
            separator = VL_ERROR_TEXT("During handling of the above exception, another exception occurred:");
        }
        if (!vl_obj_is_exception_instance(chained)) {
            chained = load_attr_protected(exc, VL_QSTR___cause__);
            separator = VL_ERROR_TEXT("The above exception was the direct cause of the following exception:");
        }
        vl_obj_exception_t *chained_rec = vl_obj_is_exception_instance(chained) ? vl_obj_exception_native_ptr(chained) : nullptr;
        // The chain is printed oldest first by recursion. Printing must not fail, so
        // a chain too long for the native stack is cut: older links are left out once
        // less than PRINT_CHAIN_STACK_RESERVE bytes remain below the stack guard.
        if (chained_rec != nullptr && !chained_rec->marked &&
            vl_stack_usage() + PRINT_CHAIN_STACK_RESERVE < VL_STATE_THREAD(stack_limit)) {
            unmark_callback_t unmark;
            unmark.exc = chained_rec;
            chained_rec->marked = true;
            nlr_push_jump_callback(&unmark.node, unmark_on_jump);
            vl_obj_print_exception_with_limit(print, chained, limit);
            // Also runs the callback, so the mark is cleared on the normal path by the same code
            // as after a jump. The node lives in this stack frame and must be unregistered before
            // the block ends.
            nlr_pop_jump_callback(true);
            vl_print_str(print, "\n");
            vl_cprintf(print, separator);
            vl_print_str(print, "\n\n");
        }
        size_t n;
        size_t *values;
        vl_obj_exception_get_traceback(exc, &n, &values);
        // Without a single entry the heading is left out too, and only the exception line appears.
        if (n >= 3) {
            print_traceback_entries(print, values, n, limit);
        }
    }
    // Objects that are no exceptions skip everything above and are printed here directly.
    vl_obj_print_helper(print, exc, PRINT_EXC);
    vl_print_str(print, "\n");
}

void vl_obj_print_exception(const vl_print_t *print, vl_obj_t exc) {
    vl_obj_print_exception_with_limit(print, exc, 0);
}

// ---------------------------------------------------------------------------
// Raising

vl_obj_t vl_make_raise_obj(vl_obj_t o) {
    if (vl_obj_is_exception_type(o)) {
        // The class is called like any other, so a user-defined constructor runs, may raise, and
        // may return something that is no exception. That is why the result is tested afterwards.
        o = vl_call_function_n_kw(o, 0, 0, nullptr);
    }
    if (vl_obj_is_exception_instance(o)) {
        return o;
    }
    // The TypeError is returned, not raised here, so the caller raises whatever it receives in the
    // same way.
    return vl_obj_new_exception_msg(&vl_type_TypeError, VL_ERROR_TEXT("exceptions must derive from BaseException"));
}

void vl_raise(vl_obj_t exc) {
    if (vl_obj_is_exception_type(exc)) {
        // Builds the exception directly without calling the class, unlike vl_make_raise_obj.
        exc = vl_obj_new_exception(VL_OBJ_TO_PTR<const vl_obj_type_t>(exc));
    }
    // Does not return: control goes to the nearest enclosing handler. Code placed after any of the
    // raising functions is not reached.
    nlr_jump(VL_OBJ_TO_PTR(exc));
}

void vl_raise_type(const vl_obj_type_t *exc_type) {
    vl_raise(vl_obj_new_exception(exc_type));
}

void vl_raise_type_arg(const vl_obj_type_t *exc_type, vl_obj_t arg) {
    vl_raise(vl_obj_new_exception_arg1(exc_type, arg));
}

void vl_raise_msg(const vl_obj_type_t *exc_type, vl_rom_error_text_t msg) {
    if (msg == nullptr) {
        vl_raise_type(exc_type);
    }
    vl_raise(vl_obj_new_exception_msg(exc_type, msg));
}

void vl_raise_msg_vlist(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, va_list args) {
    vl_raise(vl_obj_new_exception_msg_vlist(exc_type, fmt, args));
}

void vl_raise_msg_varg(const vl_obj_type_t *exc_type, vl_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The exception is created and the list ended before the raise, because the jump leaves this
    // function without coming back to run va_end.
    vl_obj_t exc = vl_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    vl_raise(exc);
}

void vl_raise_msg_str(const vl_obj_type_t *exc_type, const char *s) {
    if (s == nullptr) {
        vl_raise_type(exc_type);
    }
    // The text goes in as an argument and not as the format, so percent signs in s are printed as
    // they are.
    vl_raise_msg_varg(exc_type, VL_ERROR_TEXT("%s"), s);
}

void vl_raise_ValueError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_ValueError, msg); }
void vl_raise_TypeError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_TypeError, msg); }
void vl_raise_RuntimeError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_RuntimeError, msg); }
void vl_raise_IndexError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_IndexError, msg); }
void vl_raise_AttributeError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_AttributeError, msg); }
void vl_raise_NotImplementedError(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_NotImplementedError, msg); }
void vl_raise_OSError_msg(vl_rom_error_text_t msg) { vl_raise_msg(&vl_type_OSError, msg); }

// Repeats the body of vl_raise_msg_varg for a fixed type, since variable arguments cannot be
// handed on to another variadic function.
#define VL_DEFINE_RAISE_VARG(name)                                          \
    void vl_raise_##name##_varg(vl_rom_error_text_t fmt, ...) {             \
        va_list ap;                                                         \
        va_start(ap, fmt);                                                  \
        vl_obj_t exc = vl_obj_new_exception_msg_vlist(&vl_type_##name, fmt, ap); \
        va_end(ap);                                                         \
        vl_raise(exc);                                                      \
    }
VL_DEFINE_RAISE_VARG(ValueError)
VL_DEFINE_RAISE_VARG(TypeError)
VL_DEFINE_RAISE_VARG(RuntimeError)
VL_DEFINE_RAISE_VARG(IndexError)
VL_DEFINE_RAISE_VARG(NotImplementedError)
VL_DEFINE_RAISE_VARG(OverflowError)
#undef VL_DEFINE_RAISE_VARG

void vl_raise_OSError(int errno_) {
    // Only the number is stored. Its text is looked up when the exception is printed or strerror
    // is read, so raising needs no memory for a message.
    vl_raise_type_arg(&vl_type_OSError, VL_OBJ_NEW_SMALL_INT(errno_));
}

void vl_raise_OSError_errno_str(int errno_, vl_obj_t errno_str) {
    // The second argument is what strerror returns. When printed, it follows the built-in text for
    // the number instead of replacing it.
    vl_obj_t args[2] = {VL_OBJ_NEW_SMALL_INT(errno_), errno_str};
    vl_raise(vl_obj_new_exception_args(&vl_type_OSError, 2, args));
}

void vl_raise_StopIteration(vl_obj_t arg) {
    // Null means that no value was given and leaves args empty, while an explicit None is stored
    // as an argument. Reading the value attribute gives None in both cases.
    if (arg == OBJ_NULL_HANDLE) {
        vl_raise_type(&vl_type_StopIteration);
    }
    vl_raise_type_arg(&vl_type_StopIteration, arg);
}

void vl_raise_ZeroDivisionError() {
    vl_raise_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("division by zero"));
}

void vl_raise_TypeError_int_conversion(vl_obj_t arg) {
    vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert %s to int"), vl_obj_get_type_str(arg));
}

void vl_raise_recursion_depth() {
    vl_raise_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("maximum recursion depth exceeded"));
}

void vl_raise_pystack_exhausted() {
    // The argument is an interned string, so no message has to be formatted and no string object
    // allocated.
    vl_raise_type_arg(&vl_type_RuntimeError, VL_OBJ_NEW_QSTR(VL_QSTR_pystack_space_exhausted));
}
