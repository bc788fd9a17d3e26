"""The friendly prompt through a pty: scripted sessions compared byte for
byte with what the board echoes and prints."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from boardsession import PRESS_ANY_KEY, PROMPT, Board, banner_re, make_drive  # noqa: E402

TB = b'Traceback (most recent call last):\r\n  File "<stdin>", line 1, in <module>\r\n'

# (name, [(typed bytes, expected console bytes), ...]); each session starts
# at a fresh ">>> " and is ended with Ctrl-C.
SESSIONS = [
    ("expression value", [(b"1+2\r", b"1+2\r\n3\r\n>>> ")]),
    ("left arrow then insert", [(b"12\x1b[D3\r", b"12\b32\b\r\n132\r\n>>> ")]),
    ("home, delete, end", [(b"abc\x01\x1b[3~\x05d\r",
                            b"abc\b\b\b\x1b[Kbc\b\bbcd\r\n" + TB + b"NameError: name 'bcd' isn't defined\r\n>>> ")]),
    ("history older and newer", [(b"7*6\r", b"7*6\r\n42\r\n>>> "),
                                 (b"8\r", b"8\r\n8\r\n>>> "),
                                 (b"\x1b[A\x1b[A\x1b[B\r", b"8\b7*6\b\b\b\x1b[K8\r\n8\r\n>>> ")]),
    ("same line twice is stored once", [(b"5\r", b"5\r\n5\r\n>>> "), (b"5\r", b"5\r\n5\r\n>>> "),
                                        (b"6\r", b"6\r\n6\r\n>>> "),
                                        (b"\x1b[A\x1b[A\x1b[A\r", b"6\b5\b8\r\n8\r\n>>> ")]),
    ("auto-indent until two blank lines", [(b"if 1:\r", b"if 1:\r\n...     "),
                                           (b"print(5)\r", b"print(5)\r\n...     "),
                                           (b"\r", b"\r\n...     "),
                                           (b"\r", b"\r\n... "),
                                           (b"\r", b"\r\n5\r\n>>> ")]),
    ("own indentation cancels one level", [(b"def f():\r", b"def f():\r\n...     "),
                                           (b" return 3\r", b"\b\b\breturn 3\r\n... "),
                                           (b"\r", b"\r\n>>> "),
                                           (b"f()\r", b"f()\r\n3\r\n>>> ")]),
    ("a space after an unindented continuation is typed", [
        (b"if 1:\r", b"if 1:\r\n...     "), (b"print(5)\r", b"print(5)\r\n...     "),
        (b"\r", b"\r\n...     "), (b"\r", b"\r\n... "), (b" ", b" ")]),
    ("backspace over indentation takes 4, else 1", [(b"        \x08", b"        \b\b\b\b\x1b[K"),
                                                    (b"  a\x08", b"  a\b\x1b[K")]),
    ("open brackets and strings continue", [(b"(1,\r", b"(1,\r\n... "), (b"2)\r", b"2)\r\n(1, 2)\r\n>>> "),
                                            (b'"""a\r', b'"""a\r\n... '),
                                            (b'b"""\r', b'b"""\r\n\'a\\nb\'\r\n>>> ')]),
    ("one digit of an escape sequence", [(b"1\x1b[1;5C\r", b"15C\r\nTraceback (most recent call last):\r\n"
                                          b'  File "<stdin>", line 1\r\n'
                                          b"SyntaxError: invalid syntax for integer with base 10\r\n>>> ")]),
    ("completion of import and of attributes", [(b"impo\t", b"import "), (b"sys\r", b"sys\r\n>>> "),
                                                (b"sys.vers\t", b"sys.version"),
                                                (b"_i\t", b"_info")]),
    ("completion of module names after import", [(b"import ma\t", b"import math"),
                                                 (b"\r", b"\r\n>>> ")]),
    ("completion lists candidates in columns", [(b"zq_a = 1\r", b"zq_a = 1\r\n>>> "),
                                                (b"zq_bb = 2\r", b"zq_bb = 2\r\n>>> "),
                                                (b"zq_\t", b"zq_\r\nzq_a            zq_bb\r\n>>> zq_")]),
    ("clear screen redraws the line", [(b"x=1;\x0c", b"x=1;\x1b[;H\x1b[2J>>> x=1;")]),
    ("paste mode", [(b"\x05", b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "),
                    (b"x = 4\rprint(x*2)\r", b"x = 4\r\n=== print(x*2)\r\n=== "),
                    (b"\x04", b"\r\n8\r\n>>> ")]),
    ("paste mode cancelled", [(b"\x05", b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "),
                              (b"print(1)\x03", b"print(1)\r\n>>> ")]),
    # the loop prints first, so the Ctrl-C is sent once the program is running
    # (while it is compiled, a Ctrl-C is an ordinary character)
    ("Ctrl-C during a loop", [(b"\x05", b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== "),
                              (b"print('go')\rwhile True: pass\r",
                               b"print('go')\r\n=== while True: pass\r\n=== "),
                              (b"\x04", b"\r\ngo\r\n"),
                              (b"\x03", TB.replace(b"line 1", b"line 2") + b"KeyboardInterrupt: \r\n>>> ")]),
    ("Ctrl-C discards a continued statement", [(b"for i in ():\r", b"for i in ():\r\n...     "),
                                               (b"\x03", b"\r\n>>> ")]),
    ("input() reads through the editor", [(b"input('? ')\r", b"input('? ')\r\n? "),
                                          (b"ab\x08c\r", b"ab\b\x1b[Kc\r\n'ac'\r\n>>> ")]),
]


def main():
    tallow = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        make_drive(tallow, flash, remove=["code.py"])
        with Board(tallow, flash) as b:
            b.read_until(PRESS_ANY_KEY)
            b.send(b"x")  # any key: the prompt, and the key is not passed on
            head = b.read_until(PROMPT)
            assert banner_re().search(head), head
            assert head.endswith(b"mimxrt1176\r\n>>> ") and b"x" not in head.split(b"\r\n")[-1], head
            for name, steps in SESSIONS:
                for typed, expected in steps:
                    b.send(typed)
                    try:
                        got = b.read_until(expected, timeout=10)
                    except Exception as e:  # noqa: BLE001
                        print("FAIL %s: typed %r: %s" % (name, typed, e))
                        failures += 1
                        b.read_for(0.3)
                        break
                    if got != expected:
                        print("FAIL %s: typed %r\n  expected %r\n  got      %r" % (name, typed, expected, got))
                        failures += 1
                        break
                b.send(b"\x03")
                b.read_until(b"\r\n>>> ")
            # Ctrl-B prints the banner again; Ctrl-D on an empty line reboots softly
            b.send(b"\x02")
            out = b.read_until(PROMPT)
            if not (banner_re().search(out) and out.startswith(b"\r\n\r\nMossgate")):
                print("FAIL Ctrl-B banner: %r" % out)
                failures += 1
            b.send(b"\x04")
            out = b.read_until(PRESS_ANY_KEY)
            if not out.startswith(b"\r\nsoft reboot\r\n"):
                print("FAIL Ctrl-D soft reboot: %r" % out)
                failures += 1
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
