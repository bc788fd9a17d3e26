// Exception objects: construction, printing, attributes, tracebacks, the
// printed chain of contexts and causes, and creation when memory is short.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/modtraceback.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "tests/unit/vm_fixture.h"

namespace {

using vmtest::repr;

// Base of the tests that need a running VM. ExceptionMemoryTest derives from it, so its TearDown
// has to pass control on to this one.
class ExceptionTest : public vmtest::VmTest {};

vl_obj_t str(const char *s) {
    return vl_obj_new_str(s, strlen(s));
}

// The array behind the braces lives only until the end of the calling expression, so the handles
// must be taken over during this call. An empty list passes a count of 0, and the pointer is then
// not to be read.
vl_obj_t exc(const vl_obj_type_t *type, std::initializer_list<vl_obj_t> args) {
    return vl_obj_new_exception_args(type, args.size(), args.begin());
}

// A limit of 0 prints every traceback entry. The text is captured with its exact line endings,
// which the expectations below rely on.
std::string print_exception(vl_obj_t e, vl_int_t limit = 0) {
    vmtest::capture_t c;
    vl_obj_print_exception_with_limit(&c.print, e, limit);
    return c.str();
}

// Two null handles in dest ask the attr slot for a load. A null result means that the type has no
// such attribute, while None means that the attribute exists but is unset. dest[1] is dropped
// here, so a method's self is lost; the with_traceback test calls the slot directly for that
// reason.
vl_obj_t load_attr(vl_obj_t o, qstr attr) {
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    vl_obj_exception_attr(o, attr, dest);
    return dest[0];
}

// Stores through the attr slot; returns the raised exception or null.
struct store_t {
    vl_obj_t obj;
    qstr attr;
    // A null handle here asks for a delete instead of a store.
    vl_obj_t value;
    // Set by store_attr. It stays as the caller initialized it when the slot raises, because the
    // assignment is then skipped.
    bool stored;
};
// The lambda captures nothing, so operands and result travel through the store_t. There are three
// outcomes: an exception handle if the slot raised, null with stored true if it took the value,
// and null with stored false if it refused quietly. Callers should check both the return value and
// the flag.
vl_obj_t store_attr(store_t &s) {
    return vmtest::catch_raise(
        [](void *ctx) {
            store_t *st = static_cast<store_t *>(ctx);
            // The sentinel in dest[0] marks a store. The slot reports success by changing it to
            // null, and a sentinel left in place means that the name or the operation was not
            // handled.
            vl_obj_t dest[2] = {OBJ_SENTINEL_HANDLE, st->value};
            vl_obj_exception_attr(st->obj, st->attr, dest);
            st->stored = dest[0] == OBJ_NULL_HANDLE;
        },
        &s);
}

// The number of arguments decides the text: none gives an empty string, one gives that argument's
// own text, and two print as a tuple. In the repr form a single argument keeps the tuple's
// trailing comma, as in ValueError('x',).
TEST_F(ExceptionTest, PrintsInEachKind) {
    vl_obj_t none = exc(&vl_type_ValueError, {});
    vl_obj_t one = exc(&vl_type_ValueError, {str("x")});
    vl_obj_t two = exc(&vl_type_ValueError, {str("a"), str("b")});
    struct {
        vl_obj_t e;
        vl_print_kind_t kind;
        const char *want;
    } cases[] = {
        {none, PRINT_STR, ""},
        {none, PRINT_REPR, "ValueError()"},
        {none, PRINT_EXC, "ValueError: "},
        {one, PRINT_STR, "x"},
        {one, PRINT_REPR, "ValueError('x',)"},
        {one, PRINT_EXC, "ValueError: x"},
        {two, PRINT_STR, "('a', 'b')"},
        {two, PRINT_EXC, "ValueError: ('a', 'b')"},
        // A user subclass prints its own class name and then the native part.
        {one, vl_print_kind_t(PRINT_EXC | PRINT_EXC_SUBCLASS), ": x"},
        {one, vl_print_kind_t(PRINT_REPR | PRINT_EXC_SUBCLASS), "('x',)"},
        {one, vl_print_kind_t(PRINT_STR | PRINT_EXC_SUBCLASS), "x"},
    };
    for (const auto &c : cases) {
        vmtest::capture_t cap;
        vl_obj_exception_print(&cap.print, c.e, c.kind);
        EXPECT_EQ(cap.str(), c.want) << "kind " << unsigned(c.kind);
    }
}

// The errno form needs one or two arguments and a known number. Number 2 has a descriptive text,
// 116 has only its name, ETIMEDOUT, and 999 has neither, so it falls back to the ordinary argument
// printing. Three arguments also print as a plain tuple, even though the first one is a known
// number.
TEST_F(ExceptionTest, OSErrorPrintsErrorNumberTextOrName) {
    vl_obj_t two = VL_OBJ_NEW_SMALL_INT(2);
    struct {
        vl_obj_t e;
        const char *want;
    } cases[] = {
        {exc(&vl_type_OSError, {two, str("x")}), "[Errno 2] No such file/directory: x"},
        {exc(&vl_type_OSError, {two}), "[Errno 2] No such file/directory"},
        {exc(&vl_type_OSError, {VL_OBJ_NEW_SMALL_INT(116)}), "[Errno 116] ETIMEDOUT"},
        {exc(&vl_type_OSError, {VL_OBJ_NEW_SMALL_INT(999)}), "999"},
        {exc(&vl_type_OSError, {VL_OBJ_NEW_SMALL_INT(999), str("x")}), "(999, 'x')"},
        // Only exactly OSError gets the errno form.
        {exc(&vl_type_TimeoutError, {two}), "2"},
        {exc(&vl_type_OSError, {two, str("x"), str("f")}), "(2, 'x', 'f')"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(repr(c.e, PRINT_STR), c.want);
    }
}

TEST_F(ExceptionTest, ConstructorTakesAnyPositionalsButNoKeywords) {
    // One array serves both calls. The first reads it as three positionals; the second, with
    // counts 1 and 1, reads it as one positional followed by the keyword pair args=2. That is why
    // the middle element is an interned name.
    vl_obj_t args[3] = {VL_OBJ_NEW_SMALL_INT(1), VL_OBJ_NEW_QSTR(VL_QSTR_args), VL_OBJ_NEW_SMALL_INT(2)};
    vl_obj_t e = vl_obj_exception_make_new(&vl_type_KeyError, 3, 0, args);
    EXPECT_EQ(repr(e), "KeyError(1, 'args', 2)");
    vl_obj_t none = vl_obj_exception_make_new(&vl_type_KeyError, 0, 0, nullptr);
    // Compared by handle: an exception without arguments refers to the shared empty tuple, not to
    // a new one.
    EXPECT_EQ(load_attr(none, VL_QSTR_args), vl_const_empty_tuple());

    vl_obj_t err = vmtest::catch_raise(
        [](void *ctx) {
            vl_obj_t *a = static_cast<vl_obj_t *>(ctx);
            vl_obj_exception_make_new(&vl_type_KeyError, 1, 1, a);
        },
        args);
    EXPECT_EQ(vmtest::exc_text(err), "TypeError: function doesn't take keyword arguments");
}

TEST_F(ExceptionTest, LoadsAttributes) {
    vl_obj_t two = VL_OBJ_NEW_SMALL_INT(2);
    vl_obj_t os1 = exc(&vl_type_OSError, {two});
    vl_obj_t os3 = exc(&vl_type_OSError, {VL_OBJ_NEW_SMALL_INT(1), str("a"), str("f")});
    // Filename2 is the fifth argument, and the fourth is skipped. The two in fourth place would
    // show up here if the index were off by one. Using ConnectionError also shows that OSError's
    // subclasses have these attributes, although they do not print in the errno form.
    vl_obj_t os5 = exc(&vl_type_ConnectionError, {two, str("a"), str("f"), two, str("g")});
    vl_obj_t stop = exc(&vl_type_StopIteration, {two});
    vl_obj_t plain = exc(&vl_type_ValueError, {two});

    // With a single argument there is no stored text, so strerror is looked up from the number.
    // With more arguments the second one wins, as os3 shows: it yields "a" whatever text number 1
    // has.
    EXPECT_EQ(repr(load_attr(os1, VL_QSTR_strerror), PRINT_STR), "No such file/directory");
    EXPECT_EQ(load_attr(os1, VL_QSTR_errno), two);
    EXPECT_EQ(load_attr(os1, VL_QSTR_filename), vl_const_none);
    // A number without a descriptive text gives None, and so does a missing number below; neither
    // case raises.
    EXPECT_EQ(load_attr(exc(&vl_type_OSError, {VL_OBJ_NEW_SMALL_INT(9)}), VL_QSTR_strerror), vl_const_none);
    EXPECT_EQ(load_attr(exc(&vl_type_OSError, {}), VL_QSTR_errno), vl_const_none);
    EXPECT_EQ(load_attr(exc(&vl_type_OSError, {}), VL_QSTR_strerror), vl_const_none);
    EXPECT_EQ(repr(load_attr(os3, VL_QSTR_strerror), PRINT_STR), "a");
    EXPECT_EQ(repr(load_attr(os3, VL_QSTR_filename), PRINT_STR), "f");
    EXPECT_EQ(load_attr(os3, VL_QSTR_filename2), vl_const_none);
    EXPECT_EQ(repr(load_attr(os5, VL_QSTR_filename2), PRINT_STR), "g");

    EXPECT_EQ(load_attr(stop, VL_QSTR_value), two);
    EXPECT_EQ(load_attr(exc(&vl_type_StopIteration, {}), VL_QSTR_value), vl_const_none);
    // value is StopIteration's alone, errno OSError's alone.
    EXPECT_EQ(load_attr(plain, VL_QSTR_value), OBJ_NULL_HANDLE);
    // Null rather than None: ValueError does not have the attribute at all, even though its first
    // argument looks like an error number.
    EXPECT_EQ(load_attr(plain, VL_QSTR_errno), OBJ_NULL_HANDLE);
    EXPECT_EQ(load_attr(plain, VL_QSTR_filename), OBJ_NULL_HANDLE);

    EXPECT_EQ(load_attr(plain, VL_QSTR___cause__), vl_const_none);
    EXPECT_EQ(load_attr(plain, VL_QSTR___context__), vl_const_none);
    EXPECT_EQ(load_attr(plain, VL_QSTR___suppress_context__), vl_const_false);
    // An exception that has not collected any entries shares one static traceback object, so the
    // address can be compared.
    EXPECT_EQ(load_attr(plain, VL_QSTR___traceback__), VL_OBJ_FROM_PTR(&vl_const_empty_traceback_obj));
    // The value is the first argument, or None when there are no arguments, whatever the exception
    // type.
    EXPECT_EQ(vl_obj_exception_get_value(plain), two);
    EXPECT_EQ(vl_obj_exception_get_value(exc(&vl_type_ValueError, {})), vl_const_none);
}

// Covers the three outcomes of store_attr in turn: accepted values, wrong types that raise, and
// requests that are refused without raising.
TEST_F(ExceptionTest, StoresChainAttributesAndRejectsWrongTypes) {
    vl_obj_t e = exc(&vl_type_ValueError, {});
    vl_obj_t other = exc(&vl_type_KeyError, {});
    vl_obj_t five = VL_OBJ_NEW_SMALL_INT(5);

    store_t s{e, VL_QSTR___cause__, other, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    EXPECT_TRUE(s.stored);
    EXPECT_EQ(load_attr(e, VL_QSTR___cause__), other);
    // Storing a cause also sets the suppress flag, so the printer follows the cause and leaves the
    // context out.
    EXPECT_EQ(load_attr(e, VL_QSTR___suppress_context__), vl_const_true);

    s = {e, VL_QSTR___context__, other, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    EXPECT_EQ(load_attr(e, VL_QSTR___context__), other);
    s = {e, VL_QSTR___context__, vl_const_none, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    EXPECT_EQ(load_attr(e, VL_QSTR___context__), vl_const_none);
    // The flag can be written on its own as well. This undoes what the cause store above did and
    // leaves the cause in place.
    s = {e, VL_QSTR___suppress_context__, vl_const_false, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    EXPECT_EQ(load_attr(e, VL_QSTR___suppress_context__), vl_const_false);

    struct {
        qstr attr;
        const char *want;
    } bad[] = {
        {VL_QSTR___cause__, "TypeError: __cause__ must be of type BaseException or None, not int"},
        {VL_QSTR___context__, "TypeError: __context__ must be of type BaseException or None, not int"},
        {VL_QSTR___traceback__, "TypeError: __traceback__ must be of type traceback or None, not int"},
    };
    for (const auto &b : bad) {
        // The whole struct is assigned anew for each store, which also resets stored to false.
        // Without that, a flag left from an earlier success could hide a refusal.
        s = {e, b.attr, five, false};
        EXPECT_EQ(vmtest::exc_text(store_attr(s)), b.want);
    }

    // Other names, and deleting, are refused without raising.
    s = {e, VL_QSTR_args, five, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    EXPECT_FALSE(s.stored);
    s = {e, VL_QSTR___cause__, OBJ_NULL_HANDLE, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    EXPECT_FALSE(s.stored);
}

TEST_F(ExceptionTest, TracebackStoreAndWithTraceback) {
    vl_obj_t a = exc(&vl_type_ValueError, {});
    // The arguments are file name, line and block name. Adding an entry gives the exception a
    // traceback object of its own in place of the shared empty one.
    vl_obj_exception_add_traceback(a, VL_QSTR_traceback, 3, VL_QSTR_args);
    vl_obj_t tb = load_attr(a, VL_QSTR___traceback__);
    ASSERT_TRUE(vl_obj_is_type(tb, &vl_type_traceback));

    vl_obj_t b = exc(&vl_type_ValueError, {});
    // The load fills both slots for a method: dest[0] is the function and dest[1] the object it is
    // bound to. The caller passes that object as the first positional argument, hence two
    // arguments for a method that takes one.
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    vl_obj_exception_attr(b, VL_QSTR_with_traceback, dest);
    ASSERT_NE(dest[0], OBJ_NULL_HANDLE);
    EXPECT_EQ(dest[1], b);
    vl_obj_t call_args[2] = {dest[1], tb};
    // The method returns the exception itself, not a copy, so that it can be used directly in a
    // raise statement.
    EXPECT_EQ(vl_call_function_n_kw(dest[0], 2, 0, call_args), b);
    EXPECT_EQ(load_attr(b, VL_QSTR___traceback__), tb);

    // Storing None removes the traceback. Readers then get a count of 0 and a null pointer, so
    // they must look at the count before they touch the words.
    store_t s{b, VL_QSTR___traceback__, vl_const_none, false};
    EXPECT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    size_t n;
    size_t *words;
    vl_obj_exception_get_traceback(b, &n, &words);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(words, nullptr);
}

// BrokenPipeError sits below ConnectionError, which sits below OSError, so it matches both of them
// and BaseException, but not its relative TimeoutError. The instance test must also cope with
// handles that point to no object, such as small integers and null.
TEST_F(ExceptionTest, TypeTestsAndMatching) {
    vl_obj_t e = exc(&vl_type_BrokenPipeError, {});
    EXPECT_TRUE(vl_obj_is_exception_instance(e));
    EXPECT_FALSE(vl_obj_is_exception_type(e));
    EXPECT_TRUE(vl_obj_is_exception_type(VL_OBJ_FROM_PTR(&vl_type_KeyError)));
    EXPECT_FALSE(vl_obj_is_exception_type(VL_OBJ_FROM_PTR(&vl_type_int)));
    EXPECT_FALSE(vl_obj_is_exception_instance(VL_OBJ_NEW_SMALL_INT(5)));
    EXPECT_FALSE(vl_obj_is_exception_instance(OBJ_NULL_HANDLE));
    EXPECT_FALSE(vl_obj_is_exception_instance(vl_const_none));
    EXPECT_TRUE(vl_obj_exception_match(e, &vl_type_OSError));
    EXPECT_TRUE(vl_obj_exception_match(e, &vl_type_ConnectionError));
    EXPECT_TRUE(vl_obj_exception_match(e, &vl_type_BaseException));
    EXPECT_FALSE(vl_obj_exception_match(e, &vl_type_TimeoutError));
    // Matching accepts a class as well as an instance on the left. KeyboardInterrupt is outside
    // Exception, so a handler for Exception lets it pass.
    EXPECT_TRUE(vl_obj_exception_match(VL_OBJ_FROM_PTR(&vl_type_ZeroDivisionError), &vl_type_ArithmeticError));
    EXPECT_FALSE(vl_obj_exception_match(VL_OBJ_FROM_PTR(&vl_type_KeyboardInterrupt), &vl_type_Exception));
}

// An instance is handed back unchanged and a class is called without arguments. For anything else
// the TypeError is returned, not raised, so no catch_raise is needed around these calls and the
// caller does the raising.
TEST_F(ExceptionTest, RaiseOperand) {
    vl_obj_t inst = exc(&vl_type_ValueError, {});
    EXPECT_EQ(vl_make_raise_obj(inst), inst);
    vl_obj_t made = vl_make_raise_obj(VL_OBJ_FROM_PTR(&vl_type_KeyError));
    EXPECT_EQ(repr(made), "KeyError()");
    EXPECT_EQ(vmtest::exc_text(vl_make_raise_obj(VL_OBJ_NEW_SMALL_INT(5))),
              "TypeError: exceptions must derive from BaseException");
    EXPECT_EQ(vmtest::exc_text(vl_make_raise_obj(VL_OBJ_FROM_PTR(&vl_type_int))),
              "TypeError: exceptions must derive from BaseException");
}

TEST_F(ExceptionTest, RaisingOperations) {
    struct {
        // Plain function pointers, so the lambdas cannot capture and every operand is written out
        // inside them. A null message leaves the text after the colon empty, and "plain 100%"
        // shows that the _str variant does not treat its message as a format. The qstr cast gives
        // the variadic %q argument its proper type.
        void (*raise)(void *);
        const char *want;
    } cases[] = {
        {[](void *) { vl_raise_ZeroDivisionError(); }, "ZeroDivisionError: division by zero"},
        {[](void *) { vl_raise_recursion_depth(); }, "RuntimeError: maximum recursion depth exceeded"},
        {[](void *) { vl_raise_msg(&vl_type_KeyError, nullptr); }, "KeyError: "},
        {[](void *) { vl_raise_msg_str(&vl_type_KeyError, "plain 100%"); }, "KeyError: plain 100%"},
        {[](void *) { vl_raise_msg_str(&vl_type_EOFError, nullptr); }, "EOFError: "},
        {[](void *) { vl_raise_OSError(5); }, "OSError: [Errno 5] Input/output error"},
        {[](void *) { vl_raise_OSError_errno_str(17, vl_obj_new_str("p", 1)); }, "OSError: [Errno 17] File exists: p"},
        {[](void *) { vl_raise_StopIteration(OBJ_NULL_HANDLE); }, "StopIteration: "},
        {[](void *) { vl_raise_StopIteration(VL_OBJ_NEW_SMALL_INT(7)); }, "StopIteration: 7"},
        {[](void *) { vl_raise_TypeError_int_conversion(vl_const_none); }, "TypeError: can't convert NoneType to int"},
        {[](void *) { vl_raise_OverflowError_varg(VL_ERROR_TEXT("%q must be <= %d"), qstr(VL_QSTR_limit), 3); },
         "OverflowError: limit must be <= 3"},
        {[](void *) { vl_raise_type_arg(&vl_type_AssertionError, VL_OBJ_NEW_SMALL_INT(1)); }, "AssertionError: 1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vmtest::exc_text(vmtest::catch_raise(c.raise, nullptr)), c.want);
    }
}

// ---------------------------------------------------------------------------
// Tracebacks and printing

vl_obj_t with_traceback(const vl_obj_type_t *type, const char *msg, int lines) {
    vl_obj_t e = exc(type, {str(msg)});
    // Entries are added innermost first, as frames are left.
    for (int i = 1; i <= lines; i++) {
        // Line numbers are multiples of ten so that each has two digits up to nine entries, which
        // the limit test relies on. With lines = 3 the entries are 10 and 20 in args, then 30
        // without a block name. The last one added is the outermost frame, so with lines = 1 the
        // only entry has no block name.
        vl_obj_exception_add_traceback(e, VL_QSTR_traceback, size_t(i * 10), i == lines ? qstr(VL_QSTR_NULL) : qstr(VL_QSTR_args));
    }
    return e;
}

TEST_F(ExceptionTest, PrintsTracebackOutermostFirst) {
    vl_obj_t e = vl_obj_new_exception_msg(&vl_type_ZeroDivisionError, VL_ERROR_TEXT("division by zero"));
    vl_obj_exception_add_traceback(e, VL_QSTR_traceback, 2, VL_QSTR_args);
    vl_obj_exception_add_traceback(e, VL_QSTR_traceback, 5, VL_QSTR_value);
    EXPECT_EQ(print_exception(e),
              "Traceback (most recent call last):\r\n"
              "  File \"traceback\", line 5, in value\r\n"
              "  File \"traceback\", line 2, in args\r\n"
              "ZeroDivisionError: division by zero\n");
    // No traceback: just the exception line; a non-exception prints too.
    EXPECT_EQ(print_exception(exc(&vl_type_ValueError, {})), "ValueError: \n");
    EXPECT_EQ(print_exception(VL_OBJ_NEW_SMALL_INT(3)), "3\n");
}

TEST_F(ExceptionTest, TracebackLimitSelectsOutermostOrInnermostEntries) {
    vl_obj_t e = with_traceback(&vl_type_ValueError, "m", 3);
    // Reduces the printed text to its line numbers by taking the two characters after each "line
    // ". It works only for two-digit numbers and for messages that do not contain that word.
    auto lines = [&](vl_int_t limit) {
        std::string s = print_exception(e, limit);
        std::string out;
        for (size_t p = s.find("line "); p != std::string::npos; p = s.find("line ", p + 1)) {
            out += s.substr(p + 5, 2) + " ";
        }
        return out;
    };
    EXPECT_EQ(lines(0), "30 20 10 ");
    // A positive limit counts from the outermost entry and a negative one from the innermost, but
    // the printing order stays the same: -2 gives 20 10, not 10 20. A limit beyond the three
    // entries prints them all.
    EXPECT_EQ(lines(1), "30 ");
    EXPECT_EQ(lines(2), "30 20 ");
    EXPECT_EQ(lines(7), "30 20 10 ");
    EXPECT_EQ(lines(-1), "10 ");
    EXPECT_EQ(lines(-2), "20 10 ");
    EXPECT_EQ(lines(-7), "30 20 10 ");
    // The outermost entry had no block name.
    EXPECT_NE(print_exception(e).find("line 30\n"), std::string::npos);
}

// Must return void because ASSERT macros leave the function with a plain return. A failure ends
// only this helper; the calling test is marked as failed but runs on.
void set_field(vl_obj_t e, qstr attr, vl_obj_t value) {
    store_t s{e, attr, value, false};
    ASSERT_EQ(store_attr(s), OBJ_NULL_HANDLE);
    ASSERT_TRUE(s.stored);
}

// These sentences carry the blank line before and after them, so expected texts are joined without
// further separators.
const char *const during = "\nDuring handling of the above exception, another exception occurred:\n\n";
const char *const cause = "\nThe above exception was the direct cause of the following exception:\n\n";

TEST_F(ExceptionTest, PrintsContextChainBeforeTheException) {
    vl_obj_t first = with_traceback(&vl_type_KeyError, "k", 1);
    vl_obj_t second = with_traceback(&vl_type_ValueError, "v", 1);
    set_field(second, VL_QSTR___context__, first);
    // Both exceptions have one entry without a block name, so this one string fits both, and its
    // entry ends in a bare \n.
    std::string tb = "Traceback (most recent call last):\r\n  File \"traceback\", line 10\n";
    EXPECT_EQ(print_exception(second), tb + "KeyError: k\n" + during + tb + "ValueError: v\n");
}

TEST_F(ExceptionTest, PrintsCauseAndHonoursSuppressedContext) {
    vl_obj_t ctx = exc(&vl_type_KeyError, {str("ctx")});
    vl_obj_t why = exc(&vl_type_OSError, {str("why")});
    vl_obj_t e = exc(&vl_type_ValueError, {str("e")});
    set_field(e, VL_QSTR___context__, ctx);
    // The order of the two stores matters only for the reader: the context remains stored, and the
    // flag set here is what keeps "ctx" out of the output.
    set_field(e, VL_QSTR___cause__, why);  // also suppresses the context
    EXPECT_EQ(print_exception(e), std::string("OSError: why\n") + cause + "ValueError: e\n");

    // raise ... from None: no chain at all.
    vl_obj_t f = exc(&vl_type_ValueError, {str("f")});
    set_field(f, VL_QSTR___context__, ctx);
    // None as a cause still sets the suppress flag, so neither a cause nor the stored context is
    // printed.
    set_field(f, VL_QSTR___cause__, vl_const_none);
    EXPECT_EQ(print_exception(f), "ValueError: f\n");
}

TEST_F(ExceptionTest, ChainCycleStopsAtMarkedException) {
    vl_obj_t a = exc(&vl_type_KeyError, {str("A")});
    vl_obj_t b = exc(&vl_type_ValueError, {str("B")});
    set_field(a, VL_QSTR___context__, b);
    set_field(b, VL_QSTR___context__, a);
    // The printer goes from A to its context B and from there back to A. It finds A already
    // marked, prints it without following its chain, and then unwinds through B to A. That is why
    // A appears twice and the output ends.
    EXPECT_EQ(print_exception(a), std::string("KeyError: A\n") + during + "ValueError: B\n" + during + "KeyError: A\n");
    // The marks are cleared afterwards: printing again gives the same text.
    EXPECT_EQ(print_exception(a), std::string("KeyError: A\n") + during + "ValueError: B\n" + during + "KeyError: A\n");
}

TEST_F(ExceptionTest, ClearTracebackResetsChainAndFlags) {
    vl_obj_t e = with_traceback(&vl_type_ValueError, "v", 2);
    set_field(e, VL_QSTR___cause__, exc(&vl_type_KeyError, {}));
    // Despite its name this resets more than the traceback: cause and suppress flag go back to
    // their initial values too, so the exception prints as if newly made.
    vl_obj_exception_clear_traceback(e);
    EXPECT_EQ(print_exception(e), "ValueError: v\n");
    EXPECT_EQ(load_attr(e, VL_QSTR___suppress_context__), vl_const_false);
    EXPECT_EQ(load_attr(e, VL_QSTR___cause__), vl_const_none);
}

// ---------------------------------------------------------------------------
// The traceback module

struct tb_call_t {
    bool print;
    // Counts as in the VM's calling convention: n_pos positional arguments come first in args,
    // then n_kw pairs of key and value. One positional and one keyword therefore take three slots.
    size_t n_pos, n_kw;
    vl_obj_t args[8];
    std::string out;
};

// Runs format_exception (or print_exception into a capture) and returns
// the text, or the text of the exception it raised.
std::string tb_call(tb_call_t c) {
    // The call was passed by value, so the lambda writes its output into this function's own copy
    // and the caller's initializer is left alone.
    vl_obj_t err = vmtest::catch_raise(
        [](void *ctx) {
            tb_call_t *k = static_cast<tb_call_t *>(ctx);
            vl_map_t kw;
            // The map is laid directly over the pairs in args, without copying them, so args must
            // outlive the call.
            vl_map_init_fixed_table(&kw, k->n_kw, k->args + k->n_pos);
            // Printing goes to the shared implementation with a capture as its output, because the
            // module function would write to its own destination. Formatting goes through the
            // function object, so its argument handling is covered as well.
            if (k->print) {
                vmtest::capture_t cap;
                EXPECT_EQ(traceback_exception_common(true, &cap.print, k->n_pos, k->args, &kw), vl_const_none);
                k->out = cap.str();
                return;
            }
            vl_obj_t list = vl_call_function_n_kw(VL_OBJ_FROM_PTR(&traceback_format_exception_obj), k->n_pos,
                                                  k->n_kw, k->args);
            size_t len;
            vl_obj_t *items;
            vl_obj_list_get(list, &len, &items);
            // The whole text comes back as one string in a list of length 1, not as one string per
            // line.
            EXPECT_EQ(len, 1u);
            k->out = repr(items[0], PRINT_STR);
        },
        &c);
    return err == OBJ_NULL_HANDLE ? c.out : vmtest::exc_text(err);
}

vl_obj_t K(qstr q) {
    return VL_OBJ_NEW_QSTR(q);
}

TEST_F(ExceptionTest, TracebackModuleFormatsLikeThePrinter) {
    vl_obj_t e = with_traceback(&vl_type_ValueError, "m", 3);
    std::string full = print_exception(e);
    EXPECT_EQ(tb_call({false, 1, 0, {e}, ""}), full);
    EXPECT_EQ(tb_call({true, 1, 0, {e}, ""}), full);
    EXPECT_EQ(tb_call({false, 1, 1, {e, K(VL_QSTR_limit), VL_OBJ_NEW_SMALL_INT(1)}, ""}), print_exception(e, 1));
    EXPECT_EQ(tb_call({false, 1, 1, {e, K(VL_QSTR_limit), VL_OBJ_NEW_SMALL_INT(-1)}, ""}), print_exception(e, -1));
    // An explicit limit of 0 means no limit, the same as leaving the argument out.
    EXPECT_EQ(tb_call({false, 1, 1, {e, K(VL_QSTR_limit), VL_OBJ_NEW_SMALL_INT(0)}, ""}), full);
    // value, when given, is the exception printed.
    EXPECT_EQ(tb_call({false, 2, 0, {vl_const_none, e}, ""}), full);
}

TEST_F(ExceptionTest, TracebackModuleTracebackAndChainArguments) {
    vl_obj_t ctx = exc(&vl_type_KeyError, {str("k")});
    vl_obj_t e = with_traceback(&vl_type_ValueError, "v", 1);
    vl_obj_t other = with_traceback(&vl_type_OSError, "o", 2);
    set_field(e, VL_QSTR___context__, ctx);
    std::string own = "Traceback (most recent call last):\r\n  File \"traceback\", line 10\nValueError: v\n";

    EXPECT_EQ(tb_call({false, 1, 1, {e, K(VL_QSTR_chain), vl_const_false}, ""}), own);
    // None as the third argument hides the exception's own traceback for this call. It differs
    // from leaving the argument out, which prints that traceback, as the call above does.
    EXPECT_EQ(tb_call({false, 3, 1, {e, e, vl_const_none, K(VL_QSTR_chain), vl_const_false}, ""}),
              "ValueError: v\n");
    // Another exception's traceback, printed with the default limit.
    vl_obj_t other_tb = load_attr(other, VL_QSTR___traceback__);
    EXPECT_EQ(tb_call({false, 3, 1, {e, e, other_tb, K(VL_QSTR_chain), vl_const_false}, ""}),
              "Traceback (most recent call last):\r\n  File \"traceback\", line 20\n"
              "  File \"traceback\", line 10, in args\r\nValueError: v\n");
    // Everything changed for the call is back afterwards.
    EXPECT_EQ(print_exception(e), "KeyError: k\n" + std::string(during) + own);
}

TEST_F(ExceptionTest, TracebackModuleErrors) {
    vl_obj_t e = exc(&vl_type_ValueError, {});
    vl_obj_t five = VL_OBJ_NEW_SMALL_INT(5);
    // The same keyword fails in two ways: formatting does not know file at all, while printing
    // accepts the name and then finds that 5 is not a stream.
    EXPECT_EQ(tb_call({false, 1, 1, {e, K(VL_QSTR_file), five}, ""}),
              "TypeError: unexpected keyword argument 'file'");
    EXPECT_EQ(tb_call({true, 1, 1, {e, K(VL_QSTR_file), five}, ""}),
              "OSError: stream operation not supported");
    EXPECT_EQ(tb_call({false, 1, 0, {five}, ""}), "TypeError: invalid exception");
    EXPECT_EQ(tb_call({false, 3, 0, {e, e, five}, ""}), "TypeError: tb must be of type traceback, not int");
    EXPECT_EQ(tb_call({false, 0, 0, {}, ""}), "TypeError: '' argument required");
}

// ---------------------------------------------------------------------------
// Memory short

// Memory-short tests take the port allocator's memory (so the heap cannot
// grow), fill the heap with single blocks and turn automatic collection
// off, so that a failed allocation does not free the filler.
void *filler[8192];
size_t n_filler;
void *port_blocks[64];
// Kept outside fill_heap because TearDown must know how many blocks to give back. It returns to
// zero there, so each test starts with an empty list.
size_t n_port_blocks;

// Port memory goes first, since the heap could otherwise grow while it is being filled. The heap
// is then filled until an allocation fails or the table is full. Call it after creating any object
// that the test needs from the heap.
void fill_heap() {
    while (n_port_blocks < VL_ARRAY_SIZE(port_blocks)) {
        // Asking for the largest free piece each time uses few slots. Pieces below 64 bytes are
        // left alone.
        size_t size = port_heap_get_largest_free_size();
        void *p = size >= 64 ? port_malloc(size, false) : nullptr;
        if (p == nullptr) {
            break;
        }
        port_blocks[n_port_blocks++] = p;
    }
    // Must come before the loop below, which ends with a failed allocation: an automatic
    // collection at that point could free the filler blocks again.
    VL_STATE_MEM(gc_auto_collect_enabled) = 0;
    n_filler = 0;
    // The failed attempt leaves a null in the table, but n_filler does not count it, so entries
    // below n_filler are valid pointers.
    while (n_filler < VL_ARRAY_SIZE(filler) && (filler[n_filler] = m_malloc_maybe(16)) != nullptr) {
        n_filler++;
    }
}

class ExceptionMemoryTest : public ExceptionTest {
protected:
    // Runs after a failed ASSERT as well, so the next test gets its memory and automatic
    // collection back. Both are restored before the base class shuts down its part.
    void TearDown() override {
        VL_STATE_MEM(gc_auto_collect_enabled) = 1;
        while (n_port_blocks > 0) {
            port_free(port_blocks[--n_port_blocks]);
        }
        ExceptionTest::TearDown();
    }
};

TEST_F(ExceptionMemoryTest, CreationSucceedsWithHeapExhausted) {
    // Made before the heap is filled, because the string itself needs heap memory.
    vl_obj_t kept = exc(&vl_type_KeyError, {str("kept")});
    fill_heap();
    vl_obj_t e = vl_obj_new_exception_msg_varg(&vl_type_MemoryError, VL_ERROR_TEXT("%q must be <= %d"),
                                               qstr(VL_QSTR_limit), 3);
    EXPECT_TRUE(vmtest::exc_is(e, &vl_type_MemoryError));
    EXPECT_FALSE(gc_ptr_on_heap(VL_OBJ_TO_PTR(e)));
    // The message survives in static memory.
    EXPECT_EQ(vmtest::exc_text(e), "MemoryError: limit must be <= 3");
    vl_obj_t plain = vl_obj_new_exception_args(&vl_type_KeyError, 1, &kept);
    // With no memory for an argument tuple, the exception is still created but loses its
    // arguments. Callers get the right type and empty args, not a MemoryError.
    EXPECT_EQ(load_attr(plain, VL_QSTR_args), vl_const_empty_tuple());

    // Raising works the same way, and tracebacks lose entries instead of
    // raising MemoryError.
    vl_obj_t raised = vmtest::catch_raise([](void *) { vl_raise_ValueError(VL_ERROR_TEXT("division by zero")); },
                                          nullptr);
    EXPECT_TRUE(vmtest::exc_is(raised, &vl_type_ValueError));
    vl_obj_exception_add_traceback(raised, VL_QSTR_traceback, 1, VL_QSTR_args);
    size_t n;
    size_t *words;
    vl_obj_exception_get_traceback(raised, &n, &words);
    // The entry was dropped without raising, so the exception in flight keeps its type.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(repr(kept, PRINT_STR), "kept");
}

TEST_F(ExceptionMemoryTest, CreationSucceedsWithHeapLocked) {
    gc_lock();
    vl_obj_t e = vl_obj_new_exception_msg(&vl_type_RuntimeError, VL_ERROR_TEXT("division by zero"));
    // The text has to be checked before the next exception is made, since that one takes over the
    // same record and e then describes a KeyError.
    EXPECT_EQ(vmtest::exc_text(e), "RuntimeError: division by zero");
    vl_obj_t args[1] = {VL_OBJ_NEW_SMALL_INT(1)};
    vl_obj_t f = vl_obj_exception_make_new(&vl_type_KeyError, 1, 0, args);
    gc_unlock();
    // The emergency record was reused for the second one, without its
    // argument.
    EXPECT_EQ(e, f);
    EXPECT_EQ(repr(f), "KeyError()");
}

TEST_F(ExceptionMemoryTest, MessageIsCutWhenItsBufferCannotGrow) {
    fill_heap();
    // Single free blocks with used neighbours: the string object, its
    // exact-size buffer (3 bytes for "%s") and the argument tuple fit, but
    // the buffer cannot grow and the record falls back to the emergency one.
    for (size_t i = 10; i < n_filler; i += 50) {
        m_free(filler[i]);
    }
    const char *text = "0123456789012345678901234567890123456789";
    vl_obj_t e = vl_obj_new_exception_msg_varg(&vl_type_ValueError, VL_ERROR_TEXT("%s"), text);
    EXPECT_TRUE(vmtest::exc_is(e, &vl_type_ValueError));
    // Three bytes hold two characters and the terminator, so of the forty characters only "01"
    // remains.
    EXPECT_EQ(repr(e, PRINT_STR), "01");
    vl_obj_t arg = vl_obj_exception_get_value(e);
    size_t len;
    const char *data = vl_obj_str_get_data(arg, &len);
    // The cut must leave room for the terminator, because C code may read the data without its
    // length.
    EXPECT_EQ(data[len], '\0');
}

TEST_F(ExceptionMemoryTest, PreallocatedRecordsKeepTheirTracebackAcrossCollections) {
    // This record exists from VM start and is not allocated on demand. Its traceback words are on
    // the heap, so the collector has to reach them through the record.
    vl_obj_t kbd = VL_STATE_VM(vl_kbd_exception);
    ASSERT_TRUE(vmtest::exc_is(kbd, &vl_type_KeyboardInterrupt));
    vl_obj_exception_add_traceback(kbd, VL_QSTR_traceback, 42, VL_QSTR_args);
    gc_collect();
    // Reuse every free block; a traceback the collector lost would be
    // overwritten here.
    fill_heap();
    for (size_t i = 0; i < n_filler; i++) {
        // Overwriting matters: a freed block would still hold the old words, and the checks below
        // would pass by accident.
        memset(filler[i], 0xA5, 16);
    }
    size_t n;
    size_t *words;
    vl_obj_exception_get_traceback(kbd, &n, &words);
    // One entry takes three words: file name, line, block name.
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(words[0], size_t(VL_QSTR_traceback));
    EXPECT_EQ(words[1], 42u);
    EXPECT_EQ(words[2], size_t(VL_QSTR_args));
}

// A bigger heap so that the traceback of one exception can reach the
// 16-bit word limit.
alignas(16) unsigned char big_heap[768 * 1024];

// Uses no fixture, because it needs its own larger heap. It therefore starts the VM itself in the
// order heap, Python stack, VM, and must stop it at the end.
TEST(ExceptionTracebackLimit, StopsAddingEntriesAtTheLengthLimit) {
    gc_init(big_heap, big_heap + sizeof(big_heap));
    vl_pystack_init(vmtest::pystack_area, vmtest::pystack_area + vmtest::PYSTACK_SIZE);
    vl_init();
    vl_obj_t e = vl_obj_new_exception(&vl_type_RuntimeError);
    // Rounded down to whole entries, so a partial entry is not expected at the limit. The loop
    // goes 100 entries further, and those must be dropped without an error.
    const size_t max_entries = VL_TRACEBACK_MAX_WORDS / 3;
    for (size_t i = 0; i < max_entries + 100; i++) {
        vl_obj_exception_add_traceback(e, VL_QSTR_traceback, i + 1, VL_QSTR_args);
    }
    size_t n;
    size_t *words;
    vl_obj_exception_get_traceback(e, &n, &words);
    EXPECT_EQ(n, max_entries * 3);
    // The oldest entries are intact, the newest one kept is the last that fit.
    EXPECT_EQ(words[1], 1u);
    // The line is the middle word of each triple, so n - 2 is the line of the last entry kept.
    // Lines count from 1, which makes it equal to the number of entries.
    EXPECT_EQ(words[n - 2], max_entries);
    vmtest::vm_stop();
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Module tables

class ExceptionModuleTest : public vmtest::VmTest {};

// Looks in the module's table directly and gives null for a missing name instead of raising
// AttributeError, so a failed lookup shows up as a plain mismatch.
vl_obj_t module_attr(vl_obj_dict_t *globals, qstr name) {
    const vl_map_elem_t *e = vl_map_find(&globals->map, VL_OBJ_NEW_QSTR(name));
    return e == nullptr ? OBJ_NULL_HANDLE : e->value;
}

TEST_F(ExceptionModuleTest, ErrnoModuleHasConstantsAndErrorcode) {
    vl_obj_t m = vl_module_get_builtin(VL_QSTR_errno, true);
    ASSERT_NE(m, OBJ_NULL_HANDLE);
    vl_obj_dict_t *g = vl_obj_module_get_globals(m);
    EXPECT_EQ(module_attr(g, VL_QSTR_ENOENT), VL_OBJ_NEW_SMALL_INT(2));
    // These are the VM's own numbers and need not agree with the host's errno.h: on Linux
    // EINPROGRESS is 115 and ETIMEDOUT is 110.
    EXPECT_EQ(module_attr(g, VL_QSTR_EINPROGRESS), VL_OBJ_NEW_SMALL_INT(119));
    vl_obj_t errorcode = module_attr(g, VL_QSTR_errorcode);
    ASSERT_NE(errorcode, OBJ_NULL_HANDLE);
    // The sentinel as the value asks for a load from the dictionary. The result is the interned
    // name, so handles can be compared.
    EXPECT_EQ(vl_obj_subscr(errorcode, VL_OBJ_NEW_SMALL_INT(116), OBJ_SENTINEL_HANDLE), VL_OBJ_NEW_QSTR(VL_QSTR_ETIMEDOUT));
    // Adding or removing an error constant changes this count, so it has to be updated together
    // with the table.
    EXPECT_EQ(vl_obj_len(errorcode), VL_OBJ_NEW_SMALL_INT(24));
}

TEST_F(ExceptionModuleTest, TracebackModuleIsBuiltIn) {
    vl_obj_dict_t *g = vl_module_builtin_globals(VL_QSTR_traceback);
    ASSERT_NE(g, nullptr);
    // Compared by address: the module must expose the very function objects that the tests above
    // call.
    EXPECT_EQ(module_attr(g, VL_QSTR_print_exception), VL_OBJ_FROM_PTR(&traceback_print_exception_obj));
    EXPECT_EQ(module_attr(g, VL_QSTR_format_exception), VL_OBJ_FROM_PTR(&traceback_format_exception_obj));
    EXPECT_NE(vl_module_get_builtin(VL_QSTR_traceback, false), OBJ_NULL_HANDLE);
}

}  // namespace
