#!/usr/bin/env python3
"""The board's control channel, black-box: a program on the simulated board
(control_prog.py) waits for what this test does through the channel
(buttons, pins, UART bytes, sensor values, attached devices), and the
channel's answers and the program's output are checked. A second run
checks that a UART read that waits forever is ended by Ctrl-C, a third
that the reset command restarts the board, and a fourth talks to the
program through a pseudo-terminal attached to the UART.

Prints one line per check group and a closing "N passed, N failed" line.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


class Board:
    def __init__(self, tallow, tmp, program, devices=None, extra=()):
        self.sock_path = os.path.join(tmp, "control.sock")
        cmd = [tallow, "--control", self.sock_path, "--log", os.devnull, "--flash", os.path.join(tmp, "flash.bin")]
        cmd += list(extra)
        if devices:
            cmd += ["--devices", devices]
        cmd += ["run", program]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._reader, daemon=True)
        self.reader.start()
        deadline = time.time() + 20
        while not os.path.exists(self.sock_path):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("the control socket did not appear")
            time.sleep(0.01)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.sock_path)
        self.file = self.sock.makefile("rw", encoding="utf-8", newline="\n")

    def _reader(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self.cond.notify_all()

    def send(self, command):
        self.file.write(command + "\n")
        self.file.flush()
        return self.file.readline().rstrip("\n")

    def wait_line(self, text, timeout=20):
        deadline = time.time() + timeout
        with self.cond:
            while text not in self.lines:
                left = deadline - time.time()
                if left <= 0:
                    raise RuntimeError("no line %r; output so far: %r" % (text, self.lines))
                self.cond.wait(left)

    def finish(self, timeout=20):
        try:
            self.proc.wait(timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout)   # the last lines of the output
        self.sock.close()


def expect(problems, label, got, want):
    if got != want:
        problems.append("%s: got %r, want %r" % (label, got, want))


def check_commands(tallow, tmp):
    problems = []
    b = Board(tallow, tmp, os.path.join(HERE, "control_prog.py"), os.path.join(HERE, "devices.txt"))
    try:
        b.wait_line("waiting for the button True")
        expect(problems, "socket for its owner only", oct(os.stat(b.sock_path).st_mode & 0o077), oct(0))
        expect(problems, "get released", b.send("get USER_SW7"), "USER_SW7 1")
        expect(problems, "press", b.send("press USER_SW7"), "ok")
        b.wait_line("pressed")
        expect(problems, "get pressed", b.send("get USER_SW7"), "USER_SW7 0")
        expect(problems, "led pin", b.send("get LED"), "LED 1")
        expect(problems, "led", b.send("led").split()[-1], "on")
        expect(problems, "release", b.send("release USER_SW7"), "ok")
        expect(problems, "sensor", b.send("i2c 0x48 temperature 30.25"), "ok")
        expect(problems, "uart send", b.send("uart send temperature\\n"), "ok")
        b.wait_line("temperature 30.25")
        expect(problems, "attach", b.send("attach i2c 0x22 regs"), "ok")
        expect(problems, "register", b.send("i2c 0x22 set 3 0x7f"), "ok")
        expect(problems, "register read", b.send("i2c 0x22 get 3"), "0x7f")
        b.send("uart send-hex 7363616e0a")   # "scan\n"
        b.wait_line("scan ['0x22', '0x3c', '0x48']")
        expect(problems, "detach", b.send("detach i2c 0x22"), "ok")
        expect(problems, "nack", b.send("i2c 0x3c nack on"), "ok")
        b.send("uart send scan\\n")
        b.wait_line("scan ['0x48']")
        expect(problems, "pin drive", b.send("pin USER_SW7 low"), "ok")
        b.send("uart send button\\n")
        b.wait_line("button False")
        expect(problems, "float", b.send("pin USER_SW7 float"), "ok")
        b.send("uart send button\\n")
        b.wait_line("button True")   # floating, pulled up by the program
        expect(problems, "usb", b.send("usb unplug"), "ok")
        expect(problems, "usb state", b.send("usb"), "usb unplugged")
        expect(problems, "usb", b.send("usb plug"), "ok")
        expect(problems, "usb state", b.send("usb"), "usb plugged")
        for bad in ("frobnicate", "get NOPIN", "press", "attach i2c 0x99 regs", "attach spi cs=NOPIN",
                    "detach i2c 0x23", "i2c 0x48 temperature warm", "usb sideways", "pin D2 steps 10:1 5:0"):
            reply = b.send(bad)
            if not reply.startswith("error: "):
                problems.append("%r answered %r" % (bad, reply))
        if not b.send("help").startswith("commands:"):
            problems.append("no help")
        b.send("uart send bye\\n")
        b.wait_line("done")
    finally:
        b.finish()
    expect(problems, "exit status", b.proc.returncode, 0)
    return problems


def check_interrupt(tallow, tmp):
    """A read with no timeout keeps waiting, and Ctrl-C ends it."""
    problems = []
    prog = os.path.join(tmp, "wait.py")
    with open(prog, "w") as f:
        f.write("import board\nu = board.UART()\nu.timeout = None\nprint('reading')\nprint(u.read(1))\n")
    b = Board(tallow, tmp, prog)
    try:
        b.wait_line("reading")
        time.sleep(0.3)
        if b.proc.poll() is not None:
            problems.append("the read did not wait")
        b.proc.send_signal(signal.SIGINT)
        b.finish()
    finally:
        if b.proc.poll() is None:
            b.proc.kill()
    expect(problems, "status after Ctrl-C", b.proc.returncode, 1)
    if "KeyboardInterrupt: " not in b.lines:
        problems.append("no KeyboardInterrupt in %r" % b.lines)
    return problems


def check_reset(tallow, tmp):
    """reset restarts the simulator with its command line: the program runs again."""
    problems = []
    prog = os.path.join(tmp, "loop.py")
    with open(prog, "w") as f:
        f.write("print('started')\nwhile True:\n    pass\n")
    trace = os.path.join(tmp, "trace.txt")
    b = Board(tallow, tmp, prog, extra=["--trace", trace])
    try:
        b.wait_line("started")
        expect(problems, "usb", b.send("usb unplug"), "ok")
        expect(problems, "reset", b.send("reset"), "ok")
        deadline = time.time() + 20
        while b.lines.count("started") < 2 and time.time() < deadline:
            time.sleep(0.05)
        expect(problems, "runs after reset", b.lines.count("started"), 2)
        b.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)   # the restarted board's channel
        b.sock.connect(b.sock_path)
        b.file = b.sock.makefile("rw", encoding="utf-8", newline="\n")
        expect(problems, "usb after reset", b.send("usb plug"), "ok")
    finally:
        b.proc.kill()
        b.finish()
    with open(trace) as f:
        events = [line.split(" ", 1)[1] for line in f]
    expect(problems, "trace across the reset", events, ["usb unplug\n", "usb plug\n"])
    return problems


def check_pty(tallow, tmp):
    """What is typed at the pseudo-terminal reaches the program, and back."""
    problems = []
    prog = os.path.join(tmp, "echo.py")
    with open(prog, "w") as f:
        f.write("import board\nu = board.UART()\nu.timeout = None\nprint('ready')\n"
                "line = u.readline()\nu.write(line.upper())\nprint('echoed', line)\nu.readline()\n")
    b = Board(tallow, tmp, prog)
    fd = None
    try:
        b.wait_line("ready")
        link = os.path.join(tmp, "uart")
        expect(problems, "attach", b.send("attach uart pty link=" + link), "ok")
        name = b.send("uart pty")
        expect(problems, "link", os.path.realpath(link), name)
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        os.write(fd, b"hello pty\n")
        b.wait_line("echoed b'hello pty\\n'")
        got = b""
        deadline = time.time() + 10
        while not got.endswith(b"\n") and time.time() < deadline:
            got += os.read(fd, 64)
        expect(problems, "echo", got, b"HELLO PTY\n")
        os.write(fd, b"bye\n")
        b.finish()
    finally:
        if fd is not None:
            os.close(fd)
        if b.proc.poll() is None:
            b.proc.kill()
    expect(problems, "exit status", b.proc.returncode, 0)
    return problems


def check_paths(tallow, tmp):
    """The channel and the pseudo-terminal link replace only what they made."""
    problems = []
    keep = os.path.join(tmp, "keep.txt")
    with open(keep, "w") as f:
        f.write("data")
    p = subprocess.run([tallow, "--control", keep, "--flash", os.path.join(tmp, "flash.bin"), "-c", "print(1)"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    expect(problems, "control on a file", p.returncode, 2)
    prog = os.path.join(tmp, "idle.py")
    with open(prog, "w") as f:
        f.write("print('idle')\nwhile True:\n    pass\n")
    b = Board(tallow, tmp, prog)
    try:
        b.wait_line("idle")
        reply = b.send("attach uart pty link=" + keep)
        if not reply.startswith("error: uart: cannot link"):
            problems.append("link over a file answered %r" % reply)
    finally:
        b.proc.kill()
        b.finish()
    with open(keep) as f:
        expect(problems, "file kept", f.read(), "data")
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=os.path.join(HERE, "..", "..", "build", "host", "tallow"))
    args = ap.parse_args()
    passed = failed = 0
    for check in (check_commands, check_interrupt, check_reset, check_pty, check_paths):
        with tempfile.TemporaryDirectory() as tmp:
            try:
                problems = check(args.tallow, tmp)
            except Exception as e:   # a hung or dead board
                problems = [repr(e)]
        if problems:
            failed += 1
            print("FAIL", check.__name__)
            for p in problems:
                print("  " + p)
        else:
            passed += 1
            print("pass", check.__name__)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
