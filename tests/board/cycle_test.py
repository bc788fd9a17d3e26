"""The main cycle on prepared drives: the start-up script and its log, the
search order of the main program, errors and the saved traceback, the next
program, and the wait with its texts."""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "usb"))
from disk_test import RawNbd  # noqa: E402
from boardsession import PRESS_ANY_KEY, PROMPT, Board, get_file, make_drive, put_file  # noqa: E402

failures = 0


def check(name, ok, detail=""):
    global failures
    if not ok:
        failures += 1
        print("FAIL %s %s" % (name, detail))


WAIT_TEXT = (b"\x1b[2K\x1b[0GAuto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
             b"\r\n" + PRESS_ANY_KEY)


def boot(tallow, flash, until=PRESS_ANY_KEY):
    b = Board(tallow, flash, args=("--indicator-log", flash + ".led"))
    return b, b.read_until(until)


def blinks(flash):
    """(time in ms, colour) of each time the indicator came on."""
    with open(flash + ".led") as f:
        return [(int(w[0]) / 10, w[2]) for w in (line.split() for line in f) if w[1] == "on"]


def main():
    tallow = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")

        # boot.py's output is captured into boot_out.txt; unchanged output
        # leaves the file (and the flash) alone
        make_drive(tallow, flash, files={"boot.py": b"print('from boot')\n", "code.py": b"print('from code')\n"})
        b, out = boot(tallow, flash)
        b.close()
        check("boot.py runs first", out.find(b"boot.py output:\r\nfrom boot\r\n") < out.find(b"code.py output:\r\n"
                                                                                          b"from code\r\n"), repr(out))
        check("code done", (b"from code\r\n\r\nCode done running.\r\n" + WAIT_TEXT) in out, repr(out))
        log = get_file(flash, "boot_out.txt")
        check("boot_out.txt", log is not None and re.match(
            rb"Mossgate Tallow \S+ on [\d-]+; MIMXRT1170-EVK with mimxrt1176\r\nBoard ID:nxp_mimxrt1170_evk\r\n"
            rb"UID:[0-9A-F]{64}\r\nboot.py output:\r\nfrom boot\r\n\Z", log) is not None, repr(log))
        with open(flash, "rb") as f:
            before = f.read()
        b, out = boot(tallow, flash)
        b.close()
        with open(flash, "rb") as f:
            check("unchanged boot output is not rewritten", f.read() == before)

        # output beyond the limit: exactly 512 bytes ending with the note
        put_file(flash, "boot.py", b"for i in range(40):\n    print('line %02d of the start-up output' % i)\n")
        b, out = boot(tallow, flash)
        b.close()
        log = get_file(flash, "boot_out.txt")
        check("boot_out.txt is cut at 512 bytes", log is not None and len(log) == 512 and
              log.endswith(b"[truncated due to length]\n"), repr(log[-60:] if log else log))
        check("the console shows all of it", b"line 39 of the start-up output" in out)

        # search order: code.py before main.py; a doubled extension warns
        make_drive(tallow, flash, files={"code.py": b"print('C')\n", "main.py": b"print('M')\n"})
        b, out = boot(tallow, flash)
        b.close()
        check("code.py before main.py", b"code.py output:\r\nC\r\n" in out and b"main.py output" not in out)
        b = Board(tallow, flash, args=("--indicator-log", flash + ".led"))
        b.read_until(PRESS_ANY_KEY)
        b.read_for(0.3)
        b.close()
        check("success pattern: green", [c for _, c in blinks(flash)][-1:] == ["003000"], repr(blinks(flash)))
        make_drive(tallow, flash, files={"code.py.txt": b"print('double')\n"}, remove=["code.py"])
        b, out = boot(tallow, flash)
        b.close()
        check("doubled extension", b"code.py.txt output:\r\ndouble\r\nWARNING: Your code filename has two "
                                   b"extensions\r\n\r\nCode done running.\r\n" in out, repr(out))
        make_drive(tallow, flash, remove=["code.py"])
        b, out = boot(tallow, flash)
        b.close()
        check("no program", b"output:" not in out and b"\r\nCode done running.\r\n" in out, repr(out))

        # an error: traceback, the error pattern, and the saved text next run
        make_drive(tallow, flash, files={
            "code.py": b"import supervisor\nprint('prev', repr(supervisor.get_previous_traceback()))\n"
                       b"print(supervisor.runtime.run_reason)\n1/0\n"})
        b, out = boot(tallow, flash)
        tb = (b'Traceback (most recent call last):\r\n  File "code.py", line 4, in <module>\r\n'
              b"ZeroDivisionError: division by zero\r\n")
        check("first run", b"prev None\r\nsupervisor.RunReason.STARTUP\r\n" + tb in out, repr(out))
        b.read_for(1.0)
        red = [t for t, c in blinks(flash) if c == "300000"]
        check("error pattern: two red blinks 400 ms apart", len(red) == 2 and 250 < red[1] - red[0] < 600,
              repr(blinks(flash)))
        b.close()
        b = Board(tallow, flash, strip_titles=False)
        titled = b.read_until(PRESS_ANY_KEY)
        check("status texts", b"\x1b]0;\xf0\x9f\x90\x8dcode.py | " in titled and
              b"\x1b]0;\xf0\x9f\x90\x8d4@code.py ZeroDivisionError | " in titled, repr(titled))
        b.send(b"\x04")  # Ctrl-D in the wait: run again
        out = b.read_until(PRESS_ANY_KEY)
        check("saved traceback", b"soft reboot\r\n" in out and
              re.search(rb"prev 'Traceback \(most recent call last\):(\\r)?\\n  File \"code.py\", line 4, in <module>"
                        rb"(\\r)?\\nZeroDivisionError: division by zero(\\r)?\\n'", out) and
              b"supervisor.RunReason.REPL_RELOAD" in out, repr(out))
        b.close()

        # a key typed during the wait's 5-second pause wakes it at once (not at
        # the end of the pause)
        make_drive(tallow, flash)
        b, out = boot(tallow, flash)
        time.sleep(1.5)
        b.send(b"k")
        t0 = time.monotonic()
        b.read_until(PROMPT, timeout=10)
        waited = time.monotonic() - t0
        b.close()
        check("input wakes the wait", waited < 2.5, "%.2f s" % waited)

        # sys.exit: straight to the prompt, no wait message
        make_drive(tallow, flash, files={"code.py": b"import sys\nprint('bye')\nsys.exit()\n"})
        b, out = boot(tallow, flash, until=PROMPT)
        b.close()
        check("sys.exit goes to the prompt", b"bye\r\n\r\nCode done running.\r\n\r\nMossgate" in out and
              PRESS_ANY_KEY not in out, repr(out))

        # the next program: used once, or kept with a sticky option
        make_drive(tallow, flash, files={
            "code.py": b"import supervisor\nprint('main')\n"
                       b"supervisor.set_next_code_file('other.py', sticky_on_success=%s)\nsupervisor.reload()\n",
            "other.py": b"print('other')\n"})
        for sticky, runs_after in ((b"False", b"code.py output:\r\nmain"),
                                   (b"True", b"soft reboot\r\n\x1b[2K\x1b[0Gother.py output:\r\nother")):
            put_file(flash, "code.py", b"import supervisor\nprint('main')\nsupervisor.set_next_code_file("
                     b"'other.py', sticky_on_success=" + sticky + b")\nsupervisor.reload()\n")
            b, out = boot(tallow, flash)
            check("reload runs the next program (sticky %s)" % sticky,
                  b"main\r\n\r\nCode done running.\r\nsoft reboot\r\n\x1b[2K\x1b[0Gother.py output:\r\nother\r\n" in out,
                  repr(out))
            b.send(b"\x04")
            out = b.read_until(PRESS_ANY_KEY)
            b.close()
            check("after a normal end (sticky %s)" % sticky, runs_after in out and
                  (sticky == b"False") == (b"code.py output" in out), repr(out))

        # each option: which programs run before the first wait, and after Ctrl-D
        chooser = (b"import supervisor\n"
                   b"if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                   b"    supervisor.set_next_code_file(%s)\n    supervisor.reload()\n")
        ok_prog, bad_prog = b"print('other')\n", b"print('other')\n1/0\n"
        for args, prog, first, after in (
                (b"'other.py', reload_on_success=True", ok_prog, ["code.py", "other.py", "code.py"], ["code.py"]),
                (b"'other.py', reload_on_error=True", bad_prog, ["code.py", "other.py", "code.py"], ["code.py"]),
                (b"'other.py', sticky_on_error=True", bad_prog, ["code.py", "other.py"], ["other.py"]),
                (b"'other.py'", bad_prog, ["code.py", "other.py"], ["code.py"]),
                (b"'/sub/other.py', working_directory='/sub'", b"import os\nprint(os.getcwd())\n",
                 ["code.py", "/sub/other.py"], ["code.py"])):
            make_drive(tallow, flash, files={"code.py": chooser % args})
            if b"/sub" in args:
                subprocess.run(["mmd", "-i", flash, "::sub"], check=True)
                put_file(flash, "sub/other.py", prog)
            else:
                put_file(flash, "other.py", prog)
            b, out = boot(tallow, flash)
            b.send(b"\x04")
            out2 = b.read_until(PRESS_ANY_KEY)
            b.close()
            runs = [m.decode() for m in re.findall(rb"\x1b\[0G(\S+) output:", out)]
            runs2 = [m.decode() for m in re.findall(rb"\x1b\[0G(\S+) output:", out2)]
            check("next code %s" % args.decode(), (runs, runs2) == (first, after), repr((runs, runs2)))
            if b"/sub" in args:
                check("working directory", b"/sub/other.py output:\r\n/sub\r\n" in out, repr(out))

        # auto-reload: a file written through the USB disk while code.py runs
        # stops it; the new code.py runs 750 ms after the last write. Writing
        # only the boot sector triggers nothing.
        make_drive(tallow, flash, files={"code.py": b"print('v1')\nwhile True:\n    pass\n"})
        b, out = boot(tallow, flash, until=b"v1\r\n")
        sock = flash + ".usb.sock"
        new = os.path.join(tmp, "new_code.py")
        with open(new, "wb") as f:
            f.write(b"print('v2')\n")
        subprocess.run([tallow, "drive", "--board", sock, "put", new, "/code.py"], check=True,
                       stdout=subprocess.DEVNULL, timeout=60)
        written = time.monotonic()
        out = b.read_until(b"\r\nCode stopped by auto-reload. Reloading soon.\r\n", timeout=10)
        out = b.read_until(b"code.py output:\r\nv2\r\n", timeout=10)
        rerun_after = time.monotonic() - written
        check("reload waits for the writes to settle", rerun_after >= 0.7 and out.startswith(b"soft reboot\r\n"),
              "%.2f s %r" % (rerun_after, out))
        b.read_until(PRESS_ANY_KEY)
        raw = RawNbd(sock)
        err, sector0 = raw.request(0, 0, 512)
        check("boot sector read", err == 0)
        check("boot sector write", raw.request(1, 0, 512, sector0)[0] == 0 and raw.request(3, 0, 0)[0] == 0)
        raw.close()
        quiet = b.read_for(1.5)
        b.close()
        check("boot sector only: no reload", b"soft reboot" not in quiet, repr(quiet))

        # runtime properties; auto-reload switched off shows in the wait
        make_drive(tallow, flash, files={"code.py": b"import supervisor\nr = supervisor.runtime\n"
                   b"print(r.serial_connected, r.usb_connected, r.autoreload, r.ble_workflow, r.serial_bytes_available)\n"
                   b"for f in (lambda: r.safe_mode_reason, lambda: setattr(r, 'ble_workflow', True)):\n"
                   b"    try:\n        f()\n    except NotImplementedError:\n        print('not implemented')\n"
                   b"r.autoreload = False\n"})
        b, out = boot(tallow, flash)
        b.close()
        check("runtime", b"True False True False 0\r\nnot implemented\r\nnot implemented\r\n" in out and
              b"\x1b[2K\x1b[0GAuto-reload is off.\r\n\r\n" + PRESS_ANY_KEY in out, repr(out))

        # argument errors of set_next_code_file
        make_drive(tallow, flash, files={"code.py": b"import supervisor\n"
                   b"for f in (lambda: supervisor.set_next_code_file(5), lambda: supervisor.set_next_code_file('nope.py'),\n"
                   b"          lambda: supervisor.set_next_code_file('code.py', working_directory='/nodir')):\n"
                   b"    try:\n        f()\n"
                   b"    except Exception as e:\n        print(type(e).__name__, e)\n"})
        b, out = boot(tallow, flash)
        b.close()
        check("set_next_code_file errors", b"TypeError filename must be of type str or None, not int\r\n"
                                           b"ValueError File not found\r\n"
                                           b"ValueError Invalid working_directory\r\n" in out, repr(out))
        # a traceback whose text grows between its two printings is saved cut
        # to the length measured first; one whose printing raises is printed
        # as far as it goes, and the board carries on
        make_drive(tallow, flash, files={"code.py": b"import supervisor\n"
                   b"print('prev', repr(supervisor.get_previous_traceback()))\n"
                   b"class G:\n    n = 0\n    def __repr__(self):\n"
                   b"        G.n += 1\n"
                   b"        return 'x' * (10 * G.n)\n"
                   b"raise ValueError([G()])\n"})
        b, out = boot(tallow, flash)
        check("printed once", b"ValueError: [" + b"x" * 10 + b"]\r\n" in out, repr(out))
        b.send(b"\x04")
        out = b.read_until(PRESS_ANY_KEY)
        b.close()
        m = re.search(rb"prev '(Traceback[^']*)'", out)
        # counted with 20 x's and "]\n", printed with 30 x's: cut after 22
        check("grown traceback is cut", m is not None and m.group(1).endswith(b"ValueError: [" + b"x" * 22), repr(out))
        put_file(flash, "code.py", b"class G:\n    def __repr__(self):\n        raise OSError('no repr')\n"
                 b"raise ValueError([G()])\n")
        b, out = boot(tallow, flash)
        b.close()
        check("a raising repr is printed as far as it goes",
              b"\r\nValueError: [\r\n\r\nCode done running.\r\n" in out, repr(out))

        # safe mode: the saved programs are not run and the wait says why
        make_drive(tallow, flash, files={"boot.py": b"print('from boot')\n", "repl.py": b"print('from repl')\n"})
        b = Board(tallow, flash, env={"TALLOW_SIM_RETAINED_WORD": "AD000AAF"})
        out = b.read_until(PRESS_ANY_KEY)
        b.send(b"\r")
        out += b.read_until(PROMPT)
        b.close()
        check("safe mode runs nothing saved", b"output:" not in out, repr(out))
        check("safe mode wait text", (b"\x1b[2K\x1b[0GAuto-reload is off.\r\n"
                                      b"Running in safe mode! Not running saved code.\r\n\r\n"
                                      b"You are in safe mode because:\r\n"
                                      b"The `microcontroller` module was used to boot into safe mode.\r\n"
                                      b"Press reset to exit safe mode.\r\n\r\n" + PRESS_ANY_KEY) in out, repr(out))
        b = Board(tallow, os.path.join(tmp, "no-such-dir", "flash.bin"), log=os.path.join(tmp, "nodrive.log"))
        out = b.read_until(PRESS_ANY_KEY)
        b.close()
        check("no drive: safe mode", b"TALLOW drive could not be found or created." in out and b"output:" not in out,
              repr(out))
    print("%d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
