// warnings (the one filter setting, printing, raising) and getpass's line
// reader.
#include "fmt_test_util.h"
#include "py/modgetpass.h"
#include "py/modwarnings.h"
#include "py/vlstate.h"

using namespace fmttest;

// Tests how warnings are filtered, printed and raised, and how getpass reads a line. The fixture
// sets the filter back to printing before each test, because the setting persists between calls
// and the tests change it step by step. Printed text is captured from stdout, while raised
// exceptions are caught and compared. The getpass test shares the fixture but feeds its input
// through scripted_rx, which walks a string held in a file-level pointer.
class WarningsTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        VL_STATE_VM(warnings_action) = WARNINGS_PRINT;
    }
    vl_obj_t fun(qstr name) { return module_fun(VL_QSTR_warnings, name); }
    // What warn(args...) prints on the console.
    std::string warn_output(std::initializer_list<vl_obj_t> args) {
        // For filters that print or stay silent only: nothing here catches a raise, which would
        // skip the end of the capture.
        testing::internal::CaptureStdout();
        call_fun(fun(VL_QSTR_warn), args);
        // C output is buffered; without the flush, text could still be missing when the capture is
        // read.
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(WarningsTest, TheFilterDecides) {
    EXPECT_EQ(warn_output({S("x")}), "Warning: x\n");
    EXPECT_EQ(warn_output({S("y"), VL_OBJ_FROM_PTR(&vl_type_FutureWarning)}), "FutureWarning: y\n");
    call_fun(fun(VL_QSTR_simplefilter), {S("ignore")});
    EXPECT_EQ(warn_output({S("x")}), "");
    call_fun(fun(VL_QSTR_simplefilter), {S("error")});
    vl_obj_t exc = raised([&] { call_fun(fun(VL_QSTR_warn), {S("x")}); });
    EXPECT_TRUE(exc_is(exc, &vl_type_Warning));
    EXPECT_EQ(repr(exc), "Warning('x',)");
    exc = raised([&] { call_fun(fun(VL_QSTR_warn), {S("z"), VL_OBJ_FROM_PTR(&vl_type_FutureWarning)}); });
    EXPECT_TRUE(exc_is(exc, &vl_type_FutureWarning));
    call_fun(fun(VL_QSTR_simplefilter), {S("always")});
    // "always" prints as the starting setting does, but is stored as a value of its own.
    EXPECT_EQ(VL_STATE_VM(warnings_action), WARNINGS_ALWAYS);
    EXPECT_EQ(warn_output({S("x")}), "Warning: x\n");
}

// The category must be a class: an instance of Warning is refused just like the unrelated
// ValueError class. The bare "ValueError: " expects an exception without a message.
TEST_F(WarningsTest, Errors) {
    struct {
        std::function<void()> f;
        const char *error;
    } cases[] = {
        {[&] { call_fun(fun(VL_QSTR_warn), {S("x"), VL_OBJ_FROM_PTR(&vl_type_ValueError)}); },
         "TypeError: category must be a subclass of Warning"},
        {[&] { call_fun(fun(VL_QSTR_warn), {S("x"), vl_obj_new_exception_arg1(&vl_type_Warning, S("y"))}); },
         "TypeError: category must be a subclass of Warning"},
        {[&] { call_fun(fun(VL_QSTR_warn), {I(1)}); }, "TypeError: message must be of type str, not int"},
        {[&] { call_fun(fun(VL_QSTR_simplefilter), {S("default")}); }, "ValueError: "},
        {[&] { call_fun(fun(VL_QSTR_simplefilter), {I(1)}); }, "ValueError: "},
    };
    for (auto &c : cases) {
        EXPECT_EQ(raised_text(c.f), c.error);
    }
    EXPECT_EQ(VL_STATE_VM(warnings_action), WARNINGS_PRINT);   // a refused filter changes nothing
}

namespace {

// File-level because the reader takes a plain function with no context argument.
const char *script;
// The script's end is the end of the input, as the simulator's console
// reports it.
int scripted_rx() {
    // The cast keeps high bytes positive: where char is signed, 0xff would otherwise come back as
    // -1 and look like the end of the input. The pointer stays on the terminator, so further calls
    // keep giving -1.
    return *script == 0 ? -1 : byte(*script++);
}

}  // namespace

TEST_F(WarningsTest, GetpassReadsALineWithoutEcho) {
    // Some literals are split because a hex escape swallows every hex digit after it, so "\x7fc"
    // would be a single escape. In the first row the delete byte removes b, and c then makes "ac".
    struct {
        const char *typed;
        const char *line;
    } cases[] = {
        {"ab\x7f" "c\r", "ac"},
        {"\x08\x08x\x01\x1by\r", "xy"},   // backspace on nothing; control bytes ignored
        {"a\x04" "b\r", "ab"},           // Ctrl-D is ignored once something was typed
        {"\r", ""},
        {"\xc3\xa9\r", "\xc3\xa9"},
    };
    for (auto &c : cases) {
        script = c.typed;
        testing::internal::CaptureStdout();
        vl_obj_t line = vl_getpass_read_line(scripted_rx);
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\n");   // nothing typed is echoed
        EXPECT_EQ(str_of(line), c.line);
    }
    // The same byte that a row above ignores after an "a" ends the input when the line is still
    // empty.
    script = "\x04";
    EXPECT_TRUE(exc_is(raised([] { vl_getpass_read_line(scripted_rx); }), &vl_type_EOFError));
    // the end of the input ends the line, or raises EOFError before anything
    script = "";
    EXPECT_TRUE(exc_is(raised([] { vl_getpass_read_line(scripted_rx); }), &vl_type_EOFError));
    script = "pw";
    EXPECT_EQ(str_of(vl_getpass_read_line(scripted_rx)), "pw");
    // Ctrl-C interrupts even with characters already typed.
    script = "ab\x03";
    EXPECT_TRUE(exc_is(raised([] { vl_getpass_read_line(scripted_rx); }), &vl_type_KeyboardInterrupt));
    // 0xff never occurs in UTF-8, so the finished line cannot become a str.
    script = "\xff\r";
    EXPECT_TRUE(exc_is(raised([] { vl_getpass_read_line(scripted_rx); }), &vl_type_UnicodeError));
}
