"""The running board's USB disk as an NBD export: standard clients read and
write it, the drive tool works through it, and unplugging the cable takes
it away."""
import os
import socket
import struct
import subprocess
import time

import common
from common import Board, ScratchTest

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")
# 0x1E0000 bytes of flash less the journal and scratch pages, plus the boot record.
DISK_SIZE = (0x1E0000 - 2 * 4096) + 512


class RawNbd:
    """Just enough of an NBD client to send what the standard clients would
    refuse to (a write to a disk that has become read-only)."""

    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX)
        self.s.connect(path)
        magic, opt, flags = struct.unpack(">QQH", self.recv(18))
        assert (magic, opt) == (0x4E42444D41474943, 0x49484156454F5054), "not NBD"
        self.s.sendall(struct.pack(">I", 1 | (flags & 2)))
        self.s.sendall(struct.pack(">QII", 0x49484156454F5054, 7, 6) + struct.pack(">IH", 0, 0))
        while True:
            _, _, rtype, n = struct.unpack(">QIII", self.recv(20))
            data = self.recv(n)
            assert rtype < 0x80000000, data
            if rtype == 3 and struct.unpack(">H", data[:2])[0] == 0:
                self.size, self.flags = struct.unpack(">QH", data[2:12])
            if rtype == 1:
                break
        self.handle = 0

    def recv(self, n):
        b = b""
        while len(b) < n:
            c = self.s.recv(n - len(b))
            assert c, "connection closed"
            b += c
        return b

    def request(self, kind, offset, length, data=b""):
        self.handle += 1
        self.s.sendall(struct.pack(">IHHQQI", 0x25609513, 0, kind, self.handle, offset, length) + data)
        magic, error, handle = struct.unpack(">IIQ", self.recv(16))
        assert magic == 0x67446698 and handle == self.handle
        body = self.recv(length) if kind == 0 and error == 0 else b""
        return error, body

    def close(self):
        self.s.sendall(struct.pack(">IHHQQI", 0x25609513, 0, 2, 0, 0, 0))
        self.s.close()


class UsbDisk(ScratchTest):
    def setUp(self):
        super().setUp()
        self.flash = self.path("flash.bin")
        self.log = self.path("log.txt")

    def board(self, **kw):
        return Board(common.tallow(), flash=self.flash, usb_disk=self.path("u.sock"), log=self.log, **kw)

    def uri(self, sock):
        return "nbd+unix:///?socket=" + sock

    def run_ok(self, *cmd):
        p = subprocess.run(list(cmd), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, env=ENV)
        self.assertEqual(p.returncode, 0, "%s: %s %s" % (cmd, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")))
        return p.stdout

    def log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def test_standard_clients_read_and_write_the_disk(self):
        with self.board() as b:
            sock = b.wait_usb_disk()
            info = self.run_ok("nbdinfo", "--json", self.uri(sock)).decode()
            self.assertRegex(info, r'"export-size":\s*%d\b' % DISK_SIZE)
            img = self.path("disk.img")
            self.run_ok("nbdcopy", self.uri(sock), img)
            self.assertEqual(os.path.getsize(img), DISK_SIZE)
            part = self.path("part.img")
            with open(img, "rb") as f, open(part, "wb") as out:
                mbr = f.read(512)
                self.assertEqual(mbr[510:], b"\x55\xaa")
                self.assertEqual(mbr[450], 0x06)
                out.write(f.read())
            self.run_ok("fsck.fat", "-n", part)
            listing = self.run_ok("mdir", "-b", "-i", img + "@@512", "::/").decode()
            self.assertIn("::/code.py", listing.split("\n"))
            self.assertEqual(self.run_ok("mtype", "-i", img + "@@512", "::/code.py"), b'print("Hello World!")\n')
            # a file added to the image and the whole image written back
            new = self.write("new.py", "print('from the host')\n")
            self.run_ok("mcopy", "-i", img + "@@512", new, "::/new.py")
            self.run_ok("nbdcopy", "--flush", img, self.uri(sock))
            back = self.path("back.img")
            self.run_ok("nbdcopy", self.uri(sock), back)
            self.assertEqual(self.run_ok("mtype", "-i", back + "@@512", "::/new.py"), b"print('from the host')\n")
            # and the board sees it
            b.enter_prompt()
            b.send(b"print(open('/new.py').read())\r")
            b.expect(b"print('from the host')\r\n")
        # the board flushed it to its flash
        got = self.run_ok(common.tallow(), "drive", "--flash", self.flash, "get", "/new.py", "-")
        self.assertEqual(got, b"print('from the host')\n")

    def test_drive_tool_through_the_board(self):
        with self.board() as b:
            sock = b.wait_usb_disk()

            def tool(*args):
                return self.run_ok(common.tallow(), "drive", "--board", sock, *args)

            self.assertIn(b"- %10d code.py\n" % 22, tool("ls"))
            data = bytes(range(256)) * 40
            local = self.path("data.bin")
            with open(local, "wb") as f:
                f.write(data)
            tool("mkdir", "/A Directory")
            tool("put", local, "/A Directory/Some Data.bin")
            self.assertEqual(tool("get", "/A Directory/Some Data.bin", "-"), data)
            self.assertEqual(tool("ls", "/A Directory"), b"- %10d Some Data.bin\n" % len(data))
            tool("mv", "/A Directory/Some Data.bin", "/moved.bin")
            tool("rm", "/A Directory")
            self.assertNotIn(b"A Directory", tool("ls"))
            self.assertIn(b"no errors", tool("fsck"))
            # every command ends with a sync: the board runs code.py again
            b.expect(b"soft reboot\r\n")
            b.expect(b"code.py output:\r\n")
        self.assertEqual(self.run_ok(common.tallow(), "drive", "--flash", self.flash, "get", "/moved.bin", "-"), data)
        self.run_ok("fsck.fat", "-n", self.flash)

    def test_python_owns_the_drive_after_remount(self):
        with self.board() as b:
            sock = b.wait_usb_disk()
            early = RawNbd(sock)   # connected while the host may still write
            self.assertFalse(early.flags & 2)
            early_thread_free = early.request(0, 512 * 100, 512)
            self.assertEqual(early_thread_free[0], 0)
            early.close()
            b.enter_prompt()
            b.send(b"import storage\r")
            b.expect(b">>> ")
            b.send(b"storage.remount('/', readonly=False)\r")
            b.expect(b">>> ")
            b.send(b"f = open('/py.txt', 'w'); f.write('written by python'); f.close()\r")
            b.expect(b">>> ")

            def tool(*args):
                return subprocess.run([common.tallow(), "drive", "--board", sock] + list(args), capture_output=True,
                                      timeout=60)

            self.assertIn(b"py.txt", tool("ls").stdout)
            self.assertEqual(tool("get", "/py.txt", "-").stdout, b"written by python")
            p = tool("put", self.write("h.txt", "host"), "/h.txt")
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"write-protected", p.stderr)
            info = self.run_ok("nbdinfo", "--json", self.uri(sock)).decode()
            self.assertRegex(info, r'"is_read_only":\s*true')
            # a client that writes anyway is refused, and nothing changes
            raw = RawNbd(sock)
            err, before = raw.request(0, 0, 512 * 64)
            self.assertEqual(err, 0)
            self.assertEqual(raw.request(1, 512 * 8, 512, b"\xAA" * 512)[0], 1)   # EPERM
            self.assertEqual(raw.request(0, 0, 512 * 64), (0, before))
            raw.close()
            b.send(b"print(open('/py.txt').read())\r")
            b.expect(b"written by python\r\n")

    def test_bad_clients_do_not_stop_the_disk(self):
        with self.board() as b:
            sock = b.wait_usb_disk()
            ihaveopt = struct.pack(">Q", 0x49484156454F5054)
            openings = [
                b"garbage" * 10,
                struct.pack(">I", 0xFFFFFFFF),                      # unknown client flags
                struct.pack(">I", 1) + ihaveopt + struct.pack(">II", 7, 1 << 30),   # huge option
                struct.pack(">I", 1) + ihaveopt + struct.pack(">II", 7, 20) + b"\0" * 3,   # cut short
                struct.pack(">I", 1) + ihaveopt + struct.pack(">II", 7, 6) + struct.pack(">IH", 50, 0),
            ]
            for data in openings:
                s = socket.socket(socket.AF_UNIX)
                s.connect(sock)
                s.recv(18)
                s.sendall(data)
                s.close()
            raw = RawNbd(sock)
            size = raw.size
            cases = [
                (0, 1, 512),              # unaligned read
                (0, size, 512),           # read past the end
                (1, size - 512, 1024),    # write past the end
                (7, 0, 0),                # unknown request
            ]
            for kind, offset, length in cases:
                payload = b"\0" * length if kind == 1 else b""
                err, _ = raw.request(kind, offset, length, payload)
                self.assertIn(err, (22, 28), (kind, offset, length))
            self.assertEqual(raw.request(0, 0, 512)[0], 0)
            raw.close()
            self.assertEqual(int(self.run_ok("nbdinfo", "--size", self.uri(sock))), DISK_SIZE)

    def test_unplug_and_plug(self):
        with self.board(unplugged=True) as b:
            sock = self.path("u.sock")
            b.wait_stderr(rb"tallow: USB disk on")
            time.sleep(0.3)
            self.assertFalse(os.path.exists(sock))
            b.plug()
            b.wait_usb_disk()
            self.run_ok("nbdinfo", "--size", self.uri(sock))
            b.unplug()
            end = time.monotonic() + 10
            while os.path.exists(sock):
                self.assertLess(time.monotonic(), end, "the disk stayed after unplugging")
                time.sleep(0.02)
            p = subprocess.run(["nbdinfo", "--size", self.uri(sock)], capture_output=True, timeout=60)
            self.assertNotEqual(p.returncode, 0)
            b.plug()
            b.wait_usb_disk()
            self.assertEqual(int(self.run_ok("nbdinfo", "--size", self.uri(sock))), DISK_SIZE)

    def test_composition_and_start_up_lines(self):
        with self.board() as b:
            b.wait_usb_disk()
            b.enter_prompt()   # the start is over once the prompt is there
            log = self.log_text()
        for line in ["Initializing USB", "Adding language descriptor", "Adding High-Speed configuration",
                     "Registered MSC class for high speed", "Adding Full-Speed configuration",
                     "Registering Full-Speed cdc_acm class", "Setting self powered", "usbd_init",
                     "USB initialized"]:
            self.assertIn(line + "\n", log)
        self.assertRegex(log, r'usb: host enumerated ef/02/01 "NXP Semiconductors" "MIMXRT1170-EVK" high speed, '
                              r'bus powered: cdc_acm_0 msc_0\n')


if __name__ == "__main__":
    common.main()
