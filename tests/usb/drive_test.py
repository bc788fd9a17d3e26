"""The drive tool on flash files and disk images, checked against the
standard FAT tools both ways (fsck.fat, mtools, fatlabel), its errors, the
lock a running board holds, and power cuts during its writes."""
import os
import re
import shutil
import subprocess
import unittest

import common
from common import Board, ScratchTest

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0", LC_ALL="C")

NAMES = [
    "a.txt",
    "MixedCase.Py",
    "A long name with spaces.txt",
    "x" * 120 + ".data",
    "two.dots.in.name",
]


def content(i):
    return bytes((i * 31 + k * 7) % 256 for k in range(300 + 1500 * i))


class DriveTool(ScratchTest):
    def setUp(self):
        super().setUp()
        self.flash = self.path("flash.bin")

    def tool(self, *args, flash=None, image=None, check=True):
        cmd = [common.tallow(), "drive"]
        cmd += ["--image", image] if image else ["--flash", flash or self.flash]
        p = subprocess.run(cmd + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, env=ENV)
        if check and p.returncode != 0:
            self.fail("%s failed (%d): %s" % (args, p.returncode, p.stderr.decode()))
        return p

    def m(self, *args, image=None):
        p = subprocess.run(list(args[:1]) + ["-i", image or self.flash] + list(args[1:]), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60, env=ENV)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return p.stdout

    def fsck_clean(self, image=None):
        p = subprocess.run(["fsck.fat", "-n", image or self.flash], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout.decode())

    def test_tool_writes_what_the_standard_tools_read(self):
        self.tool("format")
        self.fsck_clean()
        self.assertEqual(subprocess.run(["fatlabel", self.flash], capture_output=True).stdout.strip(), b"TALLOW")
        df = self.tool("df").stdout.decode()
        serial = re.search(r"serial: (\S+)", df).group(1)
        self.assertIn("Volume Serial Number is %s" % serial, self.m("mdir", "::/").decode())
        self.tool("mkdir", "/Sub Dir")
        for i, name in enumerate(NAMES):
            local = self.write("in%d" % i, "")
            with open(local, "wb") as f:
                f.write(content(i))
            self.tool("put", local, "/Sub Dir/" + name)
        self.fsck_clean()
        listing = self.m("mdir", "-b", "::/Sub Dir").decode().split("\n")
        for i, name in enumerate(NAMES):
            self.assertIn("::/Sub Dir/" + name, listing)
            self.assertEqual(self.m("mtype", "::/Sub Dir/" + name), content(i))
        # rename, remove, and a file over an existing one
        self.tool("mv", "/Sub Dir/a.txt", "/b.txt")
        self.tool("rm", "/Sub Dir/MixedCase.Py")
        local = self.write("short", "short now\n")
        self.tool("put", local, "/Sub Dir/two.dots.in.name")
        self.fsck_clean()
        self.assertEqual(self.m("mtype", "::/b.txt"), content(0))
        self.assertEqual(self.m("mtype", "::/Sub Dir/two.dots.in.name"), b"short now\n")
        self.assertNotIn("MixedCase.Py", self.m("mdir", "-b", "::/Sub Dir").decode())
        self.assertEqual(self.tool("fsck").returncode, 0)

    def test_tool_reads_what_the_standard_tools_write(self):
        self.tool("format")
        subprocess.run(["fatlabel", self.flash, "MYLABEL"], check=True, capture_output=True)
        self.m("mmd", "::/Deep")
        self.m("mmd", "::/Deep/Er Still")
        for i, name in enumerate(NAMES):
            local = self.path("in%d" % i)
            with open(local, "wb") as f:
                f.write(content(i))
            self.m("mcopy", local, "::/Deep/Er Still/" + name)
        ls = self.tool("ls", "/Deep/Er Still").stdout.decode().splitlines()
        self.assertEqual(sorted(l.split(None, 2)[2] for l in ls), sorted(NAMES))
        for i, name in enumerate(NAMES):
            self.assertEqual(self.tool("get", "/Deep/Er Still/" + name, "-").stdout, content(i))
        self.assertIn("label: MYLABEL", self.tool("df").stdout.decode())
        self.assertEqual(self.tool("ls", "/Deep").stdout, b"d          0 Er Still/\n")
        out = self.path("copy")
        self.tool("get", "/Deep/Er Still/" + NAMES[2], out)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), content(2))

    def test_images_made_by_mkfs_fat(self):
        for fat, kib in ((12, 1440), (16, 20000), (32, 40000)):
            with self.subTest(fat=fat):
                img = self.path("fat%d.img" % fat)
                subprocess.run(["mkfs.fat", "-F", str(fat), "-C", "-n", "IMG%d" % fat, "-i", "1234ABC%d" % (fat % 10),
                                img, str(kib)], check=True, capture_output=True)
                self.m("mmd", "::/dir", image=img)
                local = self.path("data")
                with open(local, "wb") as f:
                    f.write(content(3))
                self.m("mcopy", local, "::/dir/Long Name %d.bin" % fat, image=img)
                df = self.tool("df", image=img).stdout.decode()
                self.assertIn("type: FAT%d" % fat, df)
                self.assertIn("label: IMG%d" % fat, df)
                self.assertIn("serial: 1234-ABC%d" % (fat % 10), df)
                self.assertEqual(self.tool("get", "/dir/Long Name %d.bin" % fat, "-", image=img).stdout, content(3))
                self.tool("put", local, "/dir/back.bin", image=img)
                self.assertEqual(self.tool("fsck", image=img).returncode, 0)
                self.fsck_clean(img)
                self.assertEqual(self.m("mtype", "::/dir/back.bin", image=img), content(3))

    def test_errors_are_messages_and_leave_the_volume_intact(self):
        p = self.tool("ls", check=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"no flash file", p.stderr)
        self.assertFalse(os.path.exists(self.flash))
        self.tool("format")
        self.tool("mkdir", "/d")
        local = self.write("f", "x")
        self.tool("put", local, "/d/f")
        cases = [
            (("get", "/missing"), b"no such file"),
            (("put", self.path("nothere"), "/x"), b"No such file"),
            (("put", local, "/nodir/x"), b"no such directory"),
            (("rm", "/d"), b"directory not empty"),
            (("rm", "/"), b"root directory"),
            (("mkdir", "/d"), b"already exists"),
            (("mv", "/missing", "/y"), b"no such file"),
            (("ls", "/missing"), b"no such file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                p = self.tool(*args, check=False)
                self.assertEqual(p.returncode, 1)
                self.assertIn(message, p.stderr)
                self.assertEqual(p.stdout, b"")
        self.assertEqual(self.tool("bogus", check=False).returncode, 2)
        self.assertEqual(self.tool("put", "onlyone", check=False).returncode, 2)
        self.fsck_clean()
        self.assertEqual(self.tool("get", "/d/f", "-").stdout, b"x")

    def test_fsck_finds_damage(self):
        self.tool("format")
        local = self.path("big")
        with open(local, "wb") as f:
            f.write(content(4))
        self.tool("put", local, "/big")
        self.assertEqual(self.tool("fsck").returncode, 0)
        # free the second cluster of the file's chain behind the tool's back
        with open(self.flash, "rb") as f:
            img = bytearray(f.read())
        reserved = img[14] | img[15] << 8
        fat = reserved * 512
        first = None
        for c in range(2, 40):
            off = fat + c + c // 2
            v = img[off] | img[off + 1] << 8
            v = v >> 4 if c & 1 else v & 0xFFF
            if v not in (0, 0xFFF) and first is None:
                first = v
        self.assertIsNotNone(first)
        off = fat + first + first // 2
        if first & 1:
            img[off] &= 0x0F
            img[off + 1] = 0
        else:
            img[off] = 0
            img[off + 1] &= 0xF0
        with open(self.flash, "wb") as f:
            f.write(img)
        p = self.tool("fsck", check=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"/big", p.stdout)

    def test_volume_of_the_older_drive_size_keeps_working(self):
        # A flash file whose volume ends at the scratch page (the drive's
        # size before the journal page): it is used at that size until a
        # format makes the smaller volume.
        old_sectors = (0x1E0000 - 4096) // 512
        subprocess.run(["mkfs.fat", "-C", "-g", "1/8", "-n", "OLDVOL", self.flash, str(old_sectors // 2)], check=True,
                       capture_output=True)
        # a file that fills the volume to its last cluster, with room left
        # before it
        gap = self.write("gap", "x" * 8192)
        self.m("mcopy", gap, "::/gap")
        free = int(re.search(r"free: (\d+)", self.tool("df").stdout.decode()).group(1))
        big = self.path("big")
        data = (content(7) * 200)[:free]
        with open(big, "wb") as f:
            f.write(data)
        self.m("mcopy", big, "::/before.bin")
        self.m("mdel", "::/gap")
        local = self.path("data")
        with open(local, "wb") as f:
            f.write(content(4))
        self.tool("put", local, "/after.bin")
        self.fsck_clean()
        self.assertEqual(self.tool("get", "/before.bin", "-").stdout, data)
        self.assertEqual(self.m("mtype", "::/before.bin"), data)
        self.assertEqual(self.m("mtype", "::/after.bin"), content(4))
        self.assertIn("label: OLDVOL", self.tool("df").stdout.decode())
        self.tool("format")
        self.fsck_clean()
        total = int(re.search(r"total: (\d+)", self.tool("df").stdout.decode()).group(1))
        with open(self.flash, "rb") as f:
            boot = f.read(512)
        self.assertEqual(int.from_bytes(boot[19:21], "little"), old_sectors - 8)
        self.assertLess(total, (old_sectors - 8) * 512)

    def test_refuses_a_flash_file_a_running_board_holds(self):
        self.tool("format")
        with Board(common.tallow(), flash=self.flash, usb_disk=self.path("u.sock")) as b:
            sock = b.wait_usb_disk()
            p = self.tool("ls", check=False)
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"in use by a running board", p.stderr)
            # the board's disk is the way in while it runs
            ls = subprocess.run([common.tallow(), "drive", "--board", sock, "ls"], capture_output=True, timeout=60)
            self.assertEqual(ls.returncode, 0, ls.stderr)
        self.assertEqual(self.tool("ls").returncode, 0)


class PowerCut(ScratchTest):
    """A cut at every flash write of a sequence of tool operations."""

    def tool(self, flash, *args, env=None):
        e = dict(ENV)
        e.update(env or {})
        return subprocess.run([common.tallow(), "drive", "--flash", flash] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60, env=e)

    def test_cut_reports_failure(self):
        # Whatever a cut leaves behind, the tool never reports success for
        # an operation it could not finish.
        flash = self.path("f.bin")
        self.tool(flash, "format")
        data = self.path("data")
        with open(data, "wb") as f:
            f.write(content(5))
        p = self.tool(flash, "put", data, "/d", env={"TALLOW_DRIVE_POWER_CUT": "0"})
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"I/O error", p.stderr)

    def test_synced_files_survive_a_cut_at_every_write(self):
        # A cut at every flash write and every erase of each operation.
        # After each cut the board starts again (the flash layer finishes an
        # interrupted page write-back from its journal), and only then do
        # the standard tools look at the flash. Files the operation does not
        # touch must read back intact; the one it moves must be intact under
        # one of its names, and the one it removes intact or gone.
        flash = self.path("f.bin")
        self.tool(flash, "format")
        files = {}
        for i in range(3):
            files["/f%d" % i] = content(i + 1)
            with open(self.path("f%d" % i), "wb") as f:
                f.write(files["/f%d" % i])
        ops = [("put", self.path("f0"), "/f0"), ("mkdir", "/d"), ("put", self.path("f1"), "/d/f1"),
               ("mv", "/f0", "/d/g0"), ("put", self.path("f2"), "/f2"), ("rm", "/d/f1")]
        synced = {}
        problems = []
        for op in ops:
            snap = self.path("snap.bin")
            shutil.copy(flash, snap)
            p = self.tool(flash, *op, env={"TALLOW_DRIVE_FLASH_STATS": "1"})
            self.assertEqual(p.returncode, 0, p.stderr)
            counts = re.search(rb"flash: (\d+) writes, (\d+) erases", p.stderr)
            cuts = ["%d:100" % k for k in range(int(counts.group(1)))]
            cuts += ["e%d:1000" % k for k in range(int(counts.group(2)))]
            moved = (op[1], op[2]) if op[0] == "mv" else ()
            for where in cuts:
                cut = self.path("cut.bin")
                shutil.copy(snap, cut)
                self.assertNotEqual(self.tool(cut, *op, env={"TALLOW_DRIVE_POWER_CUT": where}).returncode, 0)
                p = self.tool(cut, "df")
                self.assertEqual(p.returncode, 0, p.stderr)
                f = subprocess.run(["fsck.fat", "-n", cut], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                report = "\n".join(l for l in f.stdout.decode().splitlines()[1:]
                                   if l.strip() and "unused cluster" not in l and "Leaving filesystem" not in l
                                   and not l.startswith(cut))
                if moved:
                    # A move to another directory writes the new entry
                    # before it removes the old one: a cut in between
                    # leaves both names on the same clusters.
                    old, new = (re.escape(m.upper()) for m in moved)
                    both = (r"%s\s+and\s+%s\s+share clusters\.(\s+Truncating second to 0 bytes\.)?"
                            r"(\s+%s\s+File size is \d+ bytes, cluster chain length is 0 bytes\."
                            r"\s+Truncating file to 0 bytes\.)?" % (old, new, new))
                    report = re.sub(both, "", report).strip()
                if report:
                    problems.append((op[0], where, report.splitlines()[:3]))
                got = {path: self.tool(cut, "get", path, "-").stdout for path in set(synced) | set(moved)}
                for path, data in synced.items():
                    if op[0] == "rm" and path == op[1]:
                        ok = got[path] in (data, b"")
                    elif path in moved:
                        ok = data in (got[op[1]], got[op[2]])
                    else:
                        ok = got[path] == data
                    if not ok:
                        problems.append((op[0], where, path))
            # what the completed operation synced
            if op[0] == "put":
                synced[op[2]] = files["/" + os.path.basename(op[1])]
            elif op[0] == "mv":
                synced[op[2]] = synced.pop(op[1])
            elif op[0] == "rm":
                synced.pop(op[1])
        self.maxDiff = None
        self.assertEqual(problems, [])

if __name__ == "__main__":
    common.main()
