// The prompt's pieces in-process: the raw prompt on a heap that cannot
// grow, the continuation rule, the history, and the console helpers. The
// console is scripted: input comes from a string, output is collected.
#include <string>

#include "py/repl.h"
#include "py/vlhal.h"
#include "py/vlstate.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/cycle.h"
#include "tests/unit/vm_fixture.h"

namespace {

std::string console_in;
size_t console_pos = 0;
std::string console_out;

void script(const std::string &in) {
    console_in = in;
    console_pos = 0;
    console_out.clear();
}

// Takes every port-allocator block, so that the collected heap keeps the
// size it was given.
void exhaust_port_allocator() {
    for (size_t size = size_t(1) << 26; size >= 16; size >>= 1) {
        while (port_malloc(size, false) != nullptr) {
        }
    }
}

}  // namespace

uint32_t serial_bytes_available() { return uint32_t(console_in.size() - console_pos); }
char serial_read() { return console_pos < console_in.size() ? console_in[console_pos++] : char(0xFF); }
uint32_t serial_write_substring(const char *text, uint32_t length) {
    console_out.append(text, length);
    return length;
}

namespace {

class PromptTest : public vmtest::VmTest {
protected:
    void SetUp() override {
        static bool exhausted = false;
        if (!exhausted) {
            exhaust_port_allocator();
            exhausted = true;
        }
        vmtest::vm_start(16 * 1024);
        readline_init0();
    }
};

TEST_F(PromptTest, RawUnitLargerThanTheHeapEndsInMemoryErrorAndThePromptStaysUsable) {
    std::string big(64 * 1024, '#');
    script(big + "\x04" + "print(6*7)\x04" + "\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    EXPECT_EQ(console_out, "raw REPL; CTRL-B to exit\r\n>OK\x04MemoryError: \n\x04>OK42\n\x04\x04>\r\n");
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_FRIENDLY_REPL);
}

TEST_F(PromptTest, PasteLargerThanTheHeapIsDroppedWithMemoryError) {
    std::string big(64 * 1024, '#');
    script("\x05" + big + "\x04" + "6*7\r" + "\x04");
    EXPECT_EQ(pyexec_friendly_repl(), PYEXEC_FORCED_EXIT);
    size_t end_of_paste = console_out.find(big + "\r\n");
    ASSERT_NE(end_of_paste, std::string::npos);
    EXPECT_EQ(console_out.substr(end_of_paste + big.size()), "\r\nMemoryError: \n>>> 6*7\r\n42\n>>> \r\n");
}

TEST_F(PromptTest, RawUnitResults) {
    struct {
        const char *unit;
        int result;
        const char *out;
    } cases[] = {
        {"raise SystemExit(3)", 0x103, "OK\x04\x04"},
        {"raise SystemExit('why')", 0x101, "OK\x04why\n\x04"},
        {"raise SystemExit", 0x100, "OK\x04\x04"},
        {"import sys\nsys.exit()", 0x100, "OK\x04\x04"},
    };
    for (auto &c : cases) {
        script(std::string(c.unit) + "\x04");
        EXPECT_EQ(pyexec_raw_repl(), c.result) << c.unit;
        EXPECT_EQ(console_out, std::string("raw REPL; CTRL-B to exit\r\n>") + c.out) << c.unit;
    }
    script("\x04");
    EXPECT_EQ(pyexec_raw_repl(), 0x100);
    EXPECT_EQ(console_out, "raw REPL; CTRL-B to exit\r\n>OK\r\n");
}

TEST_F(PromptTest, RawPasteGrantsAWindowEvery128Bytes) {
    std::string code = "x = 1\n";
    while (code.size() < 300) {
        code += "x += 1\n";
    }
    code += "print(x)\n";
    script("\x05" "A\x01" + code + "\x04\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    size_t lines = (code.size() - 15) / 7 + 1;
    std::string expected = "raw REPL; CTRL-B to exit\r\n>R\x01\x80";
    expected += '\0';
    expected += '\x01';
    expected += std::string(code.size() / 128, '\x01');
    expected += "\x04" + std::to_string(lines) + "\n\x04\x04>\r\n";
    EXPECT_EQ(console_out, expected);
}

TEST_F(PromptTest, ContinuationRule) {
    struct {
        const char *text;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"if x:", true},
        {"if x:\n    y\n", false},
        {"iffy = 1", false},
        {"@deco", true},
        {"async def f():", true},
        {"f(1,", true},
        {"d = {1: [2,", true},
        {"s = ')'", false},
        {"s = '''abc", true},
        {"s = \"\"\"a''' \"\"\"", false},
        {"s = 'it\\'s'", false},
        {"x = 1 + \\", true},
        {"for i in x:\n    pass\n", false},
    };
    for (auto &c : cases) {
        EXPECT_EQ(vl_repl_continue_with_input(c.text), c.more) << c.text;
    }
}

TEST_F(PromptTest, HistoryKeepsEightAndSkipsRepeatsAndEmptyLines) {
    const char *const *h = VL_STATE_VM(readline_hist);
    readline_push_history("");
    EXPECT_EQ(h[0], nullptr);
    for (int i = 0; i < 10; i++) {
        std::string s = "line" + std::to_string(i);
        readline_push_history(s.c_str());
        readline_push_history(s.c_str());
    }
    EXPECT_STREQ(h[0], "line9");
    EXPECT_STREQ(h[1], "line8");
    EXPECT_STREQ(h[7], "line2");
    readline_init0();
    EXPECT_EQ(h[0], nullptr);
}

TEST_F(PromptTest, CursorBackAndCookedOutput) {
    script("");
    vl_hal_move_cursor_back(3);
    vl_hal_move_cursor_back(1234);
    EXPECT_EQ(console_out, "\b\b\b\x1b[1234D");
    bool saved = vl_hal_stdout_cooked_crlf;
    vl_hal_stdout_cooked_crlf = true;
    console_out.clear();
    vl_hal_stdout_tx_strn_cooked("a\nb\r\nc", 6);
    vl_hal_stdout_tx_strn_cooked("\n", 1);
    vl_hal_stdout_cooked_crlf = saved;
    EXPECT_EQ(console_out, "a\r\nb\r\nc\r\n");
}

}  // namespace
