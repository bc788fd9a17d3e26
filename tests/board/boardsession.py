"""A simulated board on a pseudo-terminal, for black-box tests.

Board(tallow, flash) is the harness's board (tests/harness/board.py) with
the console on a pseudo-terminal; read_until() collects console bytes up to
a pattern and send() types bytes. The status bar's window-title sequences
are left out of what is read unless strip_titles is false. make_drive()
prepares a flash file: a fresh drive made by the board itself, then files
put and removed with mtools.
"""
import os
import re
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import board as harness  # noqa: E402


# The terminal title the status bar sends: ESC ] 0 ; text ESC backslash.
TITLE = re.compile(rb"\x1b\]0;[^\x1b]*\x1b\\")


class Timeout(Exception):
    pass


class Board(harness.Board):
    def __init__(self, tallow, flash, log=None, args=(), strip_titles=True, env=None):
        self.log = log or flash + ".log"
        self.strip_titles = strip_titles
        full_env = dict(os.environ)
        full_env.update(env or {})
        super().__init__(tallow, console="pty", flash=flash, log=self.log, extra=args, env=full_env)
        self.buf = b""

    def _fill(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            raise EOFError("the board's console closed; so far: %r" % self.buf)
        self.buf += data
        if self.strip_titles:
            # the status bar's window titles: complete ones go, a partial one waits
            self.buf = TITLE.sub(b"", self.buf)
        return True

    def read_until(self, pattern, timeout=20):
        """Bytes up to and including pattern (bytes, or a compiled regex)."""
        end = time.monotonic() + timeout
        while True:
            if isinstance(pattern, bytes):
                i = self.buf.find(pattern)
                j = i + len(pattern) if i >= 0 else -1
            else:
                m = pattern.search(self.buf)
                j = m.end() if m else -1
            if j >= 0:
                out, self.buf = self.buf[:j], self.buf[j:]
                return out
            left = end - time.monotonic()
            if left <= 0 or not (self._fill(left) or time.monotonic() < end):
                raise Timeout("waiting for %r; got %r" % (pattern, self.buf))

    def read_for(self, seconds):
        """Everything that arrives within the given time."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self._fill(max(0.0, end - time.monotonic()))
        out, self.buf = self.buf, b""
        return out

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()


PROMPT = b">>> "
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


def make_drive(tallow, flash, files=None, remove=()):
    """A fresh drive in flash with files ({name: bytes}) put and names removed."""
    if os.path.exists(flash):
        os.remove(flash)
    # the board creates its drive at start-up and stops when its input ends
    subprocess.run([tallow, "--flash", flash, "--log", flash + ".log"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
    for name in remove:
        subprocess.run(["mdel", "-i", flash, "::" + name], check=False, stderr=subprocess.DEVNULL)
    for name, data in (files or {}).items():
        put_file(flash, name, data)


def put_file(flash, name, data):
    src = flash + ".put"
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run(["mcopy", "-o", "-i", flash, src, "::" + name], check=True)
    os.remove(src)


def get_file(flash, name):
    p = subprocess.run(["mtype", "-i", flash, "::" + name], stdout=subprocess.PIPE)
    return p.stdout if p.returncode == 0 else None


def banner_re():
    return re.compile(rb"Mossgate Tallow \S+ on \d{4}-\d\d-\d\d; MIMXRT1170-EVK with mimxrt1176")
