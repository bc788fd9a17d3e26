"""A host-side client of the board's raw prompt and its raw-paste upload.

The client works over any pair of byte functions: read(n, timeout) returning
up to n bytes (b"" on timeout) and write(data).

  Ctrl-A at the friendly prompt enters the raw prompt, which answers
  "raw REPL; CTRL-B to exit\\r\\n>".
  exec_raw(code): the code, then Ctrl-D; the board answers "OK", the output,
  0x04, the error text, 0x04, ">".
  exec_paste(code): Ctrl-E "A" Ctrl-A asks for raw paste; the board answers
  "R" 0x01, the window size (16-bit little-endian) and, as it takes the
  data, one 0x01 per window the host may send. The host ends the data with
  Ctrl-D, which the board acknowledges with 0x04; then output, 0x04, error
  text, 0x04 and ">" follow as for exec_raw.
"""
import time


class ProtocolError(Exception):
    pass


class RawClient:
    def __init__(self, read, write):
        self._read = read
        self._write = write
        self._pending = b""

    def read_exact(self, n, timeout=10):
        end = time.monotonic() + timeout
        while len(self._pending) < n:
            left = end - time.monotonic()
            if left <= 0:
                raise ProtocolError("timeout waiting for %d bytes, have %r" % (n, self._pending))
            self._pending += self._read(4096, left)
        out, self._pending = self._pending[:n], self._pending[n:]
        return out

    def read_until(self, marker, timeout=10):
        end = time.monotonic() + timeout
        while marker not in self._pending:
            left = end - time.monotonic()
            if left <= 0:
                raise ProtocolError("timeout waiting for %r, have %r" % (marker, self._pending))
            self._pending += self._read(4096, left)
        i = self._pending.index(marker) + len(marker)
        out, self._pending = self._pending[:i], self._pending[i:]
        return out

    def enter_raw(self):
        self._write(b"\r\x03\x03\x01")
        self.read_until(b"raw REPL; CTRL-B to exit\r\n>")

    def exit_raw(self):
        self._write(b"\x02")
        self.read_until(b"\r\n")

    def _results(self, timeout):
        out = self.read_until(b"\x04", timeout)[:-1]
        err = self.read_until(b"\x04", timeout)[:-1]
        self.read_until(b">", timeout)
        return out, err

    def exec_raw(self, code, timeout=10):
        self._write(code + b"\x04")
        ok = self.read_exact(2, timeout)
        if ok != b"OK":
            raise ProtocolError("expected OK, got %r" % ok)
        return self._results(timeout)

    def exec_paste(self, code, timeout=10, interrupt_after=None):
        """Uploads code with flow control. Returns (output, error, grants),
        grants being the number of window grants received during the upload.
        interrupt_after: send Ctrl-C instead of Ctrl-D once that many bytes
        have gone (the upload is cut off)."""
        self._write(b"\x05A\x01")
        head = self.read_exact(2, timeout)
        if head != b"R\x01":
            raise ProtocolError("raw paste refused: %r" % head)
        size = self.read_exact(2, timeout)
        window = size[0] | (size[1] << 8)
        if self.read_exact(1, timeout) != b"\x01":
            raise ProtocolError("no first window")
        credit = window
        grants = 0
        sent = 0
        while sent < len(code):
            if interrupt_after is not None and sent >= interrupt_after:
                break
            # take every grant and any early end without waiting
            while credit == 0 or self._pending:
                b = self.read_exact(1, timeout)
                if b == b"\x01":
                    credit += window
                    grants += 1
                elif b == b"\x04":
                    # the board stopped taking data (a compile error): end the upload
                    self._write(b"\x04")
                    out, err = self._results(timeout)
                    return out, err, grants
                else:
                    raise ProtocolError("unexpected byte during upload: %r" % b)
            n = min(credit, len(code) - sent)
            self._write(code[sent:sent + n])
            sent += n
            credit -= n
        self._write(b"\x03" if interrupt_after is not None else b"\x04")
        while True:
            b = self.read_exact(1, timeout)
            if b == b"\x04":
                break
            if b == b"\x01":
                grants += 1
                continue
            raise ProtocolError("expected the end acknowledgement, got %r" % b)
        out, err = self._results(timeout)
        return out, err, grants
