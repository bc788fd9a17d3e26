"""A simulated board for black-box tests.

    from board import Board
    with Board(tallow, "run", script, console="pty", flash=path) as b:
        b.expect(b"ready")
        b.send(b"hello\\r")
        b.expect(b"hello")

Board starts build/host/tallow with the given simulator options and command,
collects its standard error (the printed console, data and USB disk paths,
the log unless --log is given), and opens the console pseudo-terminal as a
terminal in raw mode. Every wait has a time-out and fails with what arrived
so far.
"""
import os
import re
import select
import signal
import subprocess
import threading
import time
import termios
import tty

DEFAULT_TIMEOUT = 20.0


class TimeoutError_(AssertionError):
    pass


class Board:
    def __init__(self, tallow, *command, console="pty", flash=None, usb_disk=None, log=None,
                 unplugged=False, extra=(), env=None, stdin=None):
        args = [tallow]
        if flash is not None:
            args += ["--flash", flash]
        if usb_disk is not None:
            args += ["--usb-disk", usb_disk]
        if log is not None:
            args += ["--log", log]
        if unplugged:
            args.append("--usb-unplugged")
        if console is not None:
            args += ["--console", console]
        args += list(extra)
        args += list(command)
        self.args = args
        self.console_path = None
        self.data_path = None
        self.usb_disk_path = None
        self.fd = None
        self._stderr = b""
        self._stderr_lock = threading.Condition()
        self._out = b""
        self.proc = subprocess.Popen(args, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self._reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._reader.start()
        if console == "pty":
            self.console_path = self.wait_stderr(rb"tallow: console on (\S+)\n").decode()
            self.fd = self.open_terminal(self.console_path)

    # --- standard error ---------------------------------------------------------

    def _read_stderr(self):
        while True:
            chunk = self.proc.stderr.read1(4096) if hasattr(self.proc.stderr, "read1") else os.read(
                self.proc.stderr.fileno(), 4096)
            with self._stderr_lock:
                if not chunk:
                    self._stderr_lock.notify_all()
                    return
                self._stderr += chunk
                self._stderr_lock.notify_all()

    @property
    def stderr(self):
        with self._stderr_lock:
            return self._stderr

    def wait_stderr(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Waits until standard error matches the pattern; the first group
        (or the whole match)."""
        rx = re.compile(pattern)
        end = time.monotonic() + timeout
        with self._stderr_lock:
            while True:
                m = rx.search(self._stderr)
                if m:
                    return m.group(1) if m.groups() else m.group(0)
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise TimeoutError_("no %r on stderr; got:\n%s" % (pattern, self._stderr.decode("utf-8", "replace")))
                self._stderr_lock.wait(min(left, 0.1))

    def wait_usb_disk(self, timeout=DEFAULT_TIMEOUT):
        self.usb_disk_path = self.wait_stderr(rb"tallow: USB disk on (\S+)\n", timeout).decode()
        # the socket exists once the device is enabled
        end = time.monotonic() + timeout
        while not os.path.exists(self.usb_disk_path):
            if time.monotonic() > end:
                raise TimeoutError_("USB disk socket %s never appeared" % self.usb_disk_path)
            time.sleep(0.02)
        return self.usb_disk_path

    def wait_data_port(self, timeout=DEFAULT_TIMEOUT):
        self.data_path = self.wait_stderr(rb"tallow: data on (\S+)\n", timeout).decode()
        return self.data_path

    # --- terminals --------------------------------------------------------------

    @staticmethod
    def open_terminal(path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        # TCSANOW: a flushing change would drop what the board printed
        # before the terminal was opened.
        tty.setraw(fd, termios.TCSANOW)
        return fd

    def send(self, data, fd=None):
        fd = self.fd if fd is None else fd
        view = memoryview(data)
        while view:
            n = os.write(fd, view)
            view = view[n:]

    def read_available(self, fd=None, timeout=0.0):
        fd = self.fd if fd is None else fd
        r, _, _ = select.select([fd], [], [], timeout)
        if not r:
            return b""
        try:
            return os.read(fd, 65536)
        except OSError:
            return b""

    def expect(self, needle, timeout=DEFAULT_TIMEOUT, fd=None):
        """Reads the console until `needle` (bytes or a compiled regex)
        has arrived; returns everything read up to and including it and
        keeps the rest for the next expect."""
        end = time.monotonic() + timeout
        while True:
            if isinstance(needle, bytes):
                i = self._out.find(needle)
                if i >= 0:
                    got, self._out = self._out[:i + len(needle)], self._out[i + len(needle):]
                    return got
            else:
                m = needle.search(self._out)
                if m:
                    got, self._out = self._out[:m.end()], self._out[m.end():]
                    return got
            left = end - time.monotonic()
            if left <= 0:
                raise TimeoutError_("no %r on the console; got:\n%r\nexit status: %s\nstderr:\n%s" % (
                    needle, self._out, self.proc.poll(), self.stderr.decode("utf-8", "replace")))
            self._out += self.read_available(fd, min(left, 0.1))

    PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"

    def enter_prompt(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the main program to end and the board to wait, then
        presses a key and waits for the friendly prompt."""
        self.expect(self.PRESS_ANY_KEY, timeout)
        self.send(b"\r")
        return self.expect(b">>> ", timeout)

    # --- the process ------------------------------------------------------------

    def signal(self, sig):
        self.proc.send_signal(sig)

    def unplug(self):
        self.signal(signal.SIGUSR1)

    def plug(self):
        self.signal(signal.SIGUSR2)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError_("the board did not stop; stderr:\n%s" % self.stderr.decode("utf-8", "replace"))

    def stdout(self):
        return self.proc.stdout.read()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        self._reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
