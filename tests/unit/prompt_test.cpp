// The prompt's pieces in-process: the raw prompt on a heap that cannot
// grow, the continuation rule, the history, and the console helpers. The
// console is scripted: input comes from a string, output is collected.
#include <string>
#include <thread>

#include <unistd.h>

#include "py/repl.h"
#include "py/vlhal.h"
#include "py/vlstate.h"
#include "shared/readline/readline.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/cycle.h"
#include "tests/unit/vm_fixture.h"

namespace {

// The console's input is the process's standard input (the simulator's early
// console): a pipe that each test writes its script into from a thread; the
// output is standard output, captured.
int script_fd = -1;
// A thread is needed because a pipe holds a limited amount: a long script blocks in write until
// the prompt reads, and on the test's own thread that would deadlock.
std::thread writer;
bool capturing = false;
std::string captured;

// Ends the capture and waits for the writer. The text is cached, so a test may call this several
// times and get the same output until the next script starts.
const std::string &out() {
    if (capturing) {
        fflush(stdout);
        captured = testing::internal::GetCapturedStdout();
        capturing = false;
    }
    if (writer.joinable()) {
        writer.join();
    }
    return captured;
}

void script(const std::string &in) {
    // Finishes the previous script first: assigning to a joinable std::thread terminates the
    // process, and googletest allows one stdout capture at a time.
    out();
    // The pipe replaces standard input once for the whole process. Its write end stays open, so
    // the prompt sees no end of file, and bytes one script leaves unread reach the next.
    if (script_fd < 0) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        script_fd = p[1];
    }
    captured.clear();
    testing::internal::CaptureStdout();
    capturing = true;
    // Copies the script, since the caller's string may be gone before the thread has written it
    // all.
    writer = std::thread([in] {
        size_t done = 0;
        while (done < in.size()) {
            ssize_t n = write(script_fd, in.data() + done, in.size() - done);
            if (n <= 0) {
                return;
            }
            done += size_t(n);
        }
    });
}

// Takes every port-allocator block, so that the collected heap keeps the
// size it was given.
void exhaust_port_allocator() {
    // Goes from 64 MiB down to 16 bytes, halving, and repeats each size until it is refused, so
    // smaller requests fill the gaps larger ones leave.
    for (size_t size = size_t(1) << 26; size >= 16; size >>= 1) {
        while (port_malloc(size, false) != nullptr) {
        }
    }
}

class PromptTest : public vmtest::VmTest {
protected:
    void TearDown() override {
        out();
        vmtest::VmTest::TearDown();
    }
    void SetUp() override {
        // The blocks are not given back, so one pass serves all tests of the process.
        static bool exhausted = false;
        if (!exhausted) {
            exhaust_port_allocator();
            exhausted = true;
        }
        // Replaces the base SetUp, to start the VM with a heap of only 16 KiB.
        vmtest::vm_start(16 * 1024);
        readline_init0();
    }
};

TEST_F(PromptTest, RawUnitLargerThanTheHeapEndsInMemoryErrorAndThePromptStaysUsable) {
    std::string big(64 * 1024, '#');
    script(big + "\x04" + "print(6*7)\x04" + "\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    EXPECT_EQ(out(), "raw REPL; CTRL-B to exit\r\n>OK\x04MemoryError: \n\x04>OK42\n\x04\x04>\r\n");
    EXPECT_EQ(pyexec_mode_kind, PYEXEC_MODE_FRIENDLY_REPL);
}

TEST_F(PromptTest, PasteLargerThanTheHeapIsDroppedWithMemoryError) {
    std::string big(64 * 1024, '#');
    // The literals are joined with + because a hex escape takes every hex digit after it: "\x046"
    // would be one escape.
    script("\x05" + big + "\x04" + "6*7\r" + "\x04");
    EXPECT_EQ(pyexec_friendly_repl(), PYEXEC_FORCED_EXIT);
    size_t end_of_paste = out().find(big + "\r\n");
    ASSERT_NE(end_of_paste, std::string::npos);
    // The paste is echoed, so the comparison starts right after its text. The later 42 shows that
    // the prompt still evaluates input.
    EXPECT_EQ(out().substr(end_of_paste + big.size()), "\r\nMemoryError: \n>>> 42\n>>> \r\n");
}

TEST_F(PromptTest, RawUnitResults) {
    // The low byte carries the exit status: 3 gives 0x103, a message is printed and counts as 1,
    // and no argument gives 0.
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
        EXPECT_EQ(out(), std::string("raw REPL; CTRL-B to exit\r\n>") + c.out) << c.unit;
    }
    script("\x04");
    EXPECT_EQ(pyexec_raw_repl(), 0x100);
    EXPECT_EQ(out(), "raw REPL; CTRL-B to exit\r\n>OK\r\n");
}

TEST_F(PromptTest, RawPasteGrantsAWindowEvery128Bytes) {
    std::string code = "x = 1\n";
    // Ends at exactly 300 bytes, 6 + 42 * 7; the print line makes it 309.
    while (code.size() < 300) {
        code += "x += 1\n";
    }
    code += "print(x)\n";
    script("\x05" "A\x01" + code + "\x04\x02");
    EXPECT_EQ(pyexec_raw_repl(), 0);
    // Takes off the first and last lines, 6 + 9 bytes: (309 - 15) / 7 + 1 = 43, the value x ends
    // with.
    size_t lines = (code.size() - 15) / 7 + 1;
    std::string expected = "raw REPL; CTRL-B to exit\r\n>R\x01\x80";
    // Added as a character because a NUL inside the literal would end the string. With the \x80
    // before it, it forms the window size 128, low byte first.
    expected += '\0';
    expected += '\x01';
    // One more grant for each full 128 bytes received: 309 / 128 = 2.
    expected += std::string(code.size() / 128, '\x01');
    expected += "\x04" + std::to_string(lines) + "\n\x04\x04>\r\n";
    EXPECT_EQ(out(), expected);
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
    // Points into the VM state, so the same pointer shows each later push and the clearing by
    // readline_init0.
    const char *const *h = VL_STATE_VM(readline_hist);
    readline_push_history("");
    EXPECT_EQ(h[0], nullptr);
    for (int i = 0; i < 10; i++) {
        std::string s = "line" + std::to_string(i);
        readline_push_history(s.c_str());
        readline_push_history(s.c_str());
    }
    // Ten distinct lines were pushed, so line0 and line1 have dropped out. The source strings are
    // gone by now, so the history must hold copies.
    EXPECT_STREQ(h[0], "line9");
    EXPECT_STREQ(h[1], "line8");
    EXPECT_STREQ(h[7], "line2");
    readline_init0();
    EXPECT_EQ(h[0], nullptr);
}

TEST_F(PromptTest, CursorBack) {
    script("");
    vl_hal_move_cursor_back(0);
    vl_hal_move_cursor_back(3);
    vl_hal_move_cursor_back(4);
    vl_hal_move_cursor_back(5);
    vl_hal_move_cursor_back(1234);
    // Zero prints nothing, 3 and 4 together give seven backspaces, and from 5 on one escape
    // sequence is used.
    EXPECT_EQ(out(), "\b\b\b\b\b\b\b\x1b[5D\x1b[1234D");
}

}  // namespace
