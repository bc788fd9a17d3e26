"""The raw prompt and raw paste, driven by the project's raw-paste client."""
import os
import select
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from boardsession import PRESS_ANY_KEY, PROMPT, Board, make_drive  # noqa: E402
from rawpaste import RawClient  # noqa: E402

failures = 0


def check(name, got, expected):
    global failures
    if got != expected:
        failures += 1
        print("FAIL %s:\n  expected %r\n  got      %r" % (name, expected, got))


def client_for(board):
    def read(n, timeout):
        if board.buf:
            out, board.buf = board.buf[:n], board.buf[n:]
            return out
        r, _, _ = select.select([board.fd], [], [], timeout)
        return os.read(board.fd, n) if r else b""
    return RawClient(read, board.send)


def main():
    tallow = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        make_drive(tallow, flash, remove=["code.py"])
        with Board(tallow, flash) as b:
            b.read_until(PRESS_ANY_KEY)
            b.send(b"\r")
            b.read_until(PROMPT)
            c = client_for(b)
            c.enter_raw()

            # units that end normally, raise, print to stderr
            check("normal end", c.exec_raw(b"print(1+1)"), (b"2\r\n", b""))
            out, err = c.exec_raw(b"print('a')\n1/0")
            check("raise: output", out, b"a\r\n")
            check("raise: error", err, b'Traceback (most recent call last):\r\n  File "<stdin>", line 2, in <module>\r\n'
                                       b"ZeroDivisionError: division by zero\r\n")
            check("stderr", c.exec_raw(b"import sys\nsys.stderr.write('e\\n')"), (b"e\r\n", b""))
            check("syntax error", c.exec_raw(b"1 +"),
                  (b"", b'Traceback (most recent call last):\r\n  File "<stdin>", line 1\r\nSyntaxError: invalid syntax\r\n'))
            # Ctrl-C empties the buffer without a new prompt
            b.send(b"print(9)\x03")
            check("Ctrl-C clears the buffer", c.exec_raw(b"print(8)"), (b"8\r\n", b""))

            # raw paste: flow control over several windows
            code = b"".join(b"x%d = %d\n" % (i, i) for i in range(200)) + b"print(x199 + x1)\n"
            out, err, grants = c.exec_paste(code)
            check("paste: result", (out, err), (b"200\r\n", b""))
            if grants < len(code) // 128 - 1:
                failures_note = "only %d window grants for %d bytes" % (grants, len(code))
                check("paste: windows", failures_note, "")
            out, err, _ = c.exec_paste(b"raise ValueError('v')")
            check("paste: raise", (out, err.endswith(b"\r\nValueError: v\r\n")), (b"", True))
            # a compile error part-way: the board ends the upload early
            bad = b"1 +\n" + b"#" * 2000 + b"\n"
            out, err, _ = c.exec_paste(bad)
            check("paste: compile error", err.endswith(b"SyntaxError: invalid syntax\r\n"), True)
            # Ctrl-C during the upload
            out, err, _ = c.exec_paste(b"x = 1\n" * 100, interrupt_after=130)
            check("paste: interrupted upload", err.endswith(b"KeyboardInterrupt: \r\n"), True)
            # the prompt stays usable
            check("after paste", c.exec_raw(b"print(x199)"), (b"199\r\n", b""))

            # Ctrl-C while a unit runs
            # (the interrupt character is armed once the unit runs: it prints first)
            b.send(b"print('go')\nwhile True: pass\x04")
            c.read_exact(2)
            c.read_until(b"go\r\n")
            b.send(b"\x03")
            out, err = c._results(10)
            check("Ctrl-C mid-run", err.endswith(b"KeyboardInterrupt: \r\n"), True)

            # raw paste refused for another letter
            b.send(b"\x05B\x01")
            check("refused", c.read_exact(3), b"R\x00>")

            # SystemExit: a soft reboot that comes back to the raw prompt
            b.send(b"raise SystemExit(3)\x04")
            check("SystemExit", c.read_until(b"raw REPL; CTRL-B to exit\r\n>"),
                  b"OK\x04\x04soft reboot\r\nraw REPL; CTRL-B to exit\r\n>")
            # Ctrl-D on an empty buffer: OK, a soft reboot, the raw prompt again
            b.send(b"\x04")
            check("empty Ctrl-D", c.read_until(b"raw REPL; CTRL-B to exit\r\n>"),
                  b"OK\r\nsoft reboot\r\nraw REPL; CTRL-B to exit\r\n>")
            # Ctrl-A with a buffer: the banner again
            b.send(b"junk\x01")
            check("Ctrl-A banner", c.read_until(b">"), b"raw REPL; CTRL-B to exit\r\n>")
            # Ctrl-B: back to the friendly prompt
            b.send(b"\x02")
            out = b.read_until(PROMPT)
            check("Ctrl-B", out.startswith(b"\r\n\r\nMossgate Tallow"), True)
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
