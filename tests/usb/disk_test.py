"""The running board's USB disk as an NBD export: standard clients read and
write it, the drive tool works through it, and unplugging the cable takes
it away."""
import os
import re
import shutil
import subprocess
import time

import common
from common import Board, ScratchTest

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")
# 0x1E0000 bytes of flash less the scratch page, plus the boot record.
DISK_SIZE = (0x1E0000 - 4096) + 512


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
            # the sync after the writes asks for a reload (the main cycle's
            # auto-reload; until it is linked, its stand-ins log the calls)
            log = self.log_text()
            if "autoreload: suspend" in log:
                self.assertIn("autoreload: trigger", log)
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
            # every command ends with a sync: a reload was asked for
            log = self.log_text()
            if "autoreload: suspend" in log:
                self.assertGreater(log.count("autoreload: trigger"), 0)
        self.assertEqual(self.run_ok(common.tallow(), "drive", "--flash", self.flash, "get", "/moved.bin", "-"), data)
        self.run_ok("fsck.fat", "-n", self.flash)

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
            b.expect(b">>> ")   # the start is over once the prompt is there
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
