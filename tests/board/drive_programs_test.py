#!/usr/bin/env python3
"""Programs and modules stored on the simulated drive.

Puts files on a fresh drive image with mtools, as a USB host would, then
runs the simulator on it: precompiled .vly modules made by vly-cross,
a program run from the drive itself (`tallow run --drive`), a host file
that imports from the drive, and `tallow -c`. The image must stay clean
for fsck.fat.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, **kw)


class DriveProgramsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tallow-drive-")
        self.dir = self.tmp.name
        self.flash = os.path.join(self.dir, "flash.bin")
        # a first run creates the fresh volume
        self.assertEqual(self.tallow("-c", "pass").returncode, 0)

    def tearDown(self):
        fsck = run(["fsck.fat", "-n", self.flash])
        self.tmp.cleanup()
        self.assertEqual(fsck.returncode, 0, fsck.stdout.decode())

    def tallow(self, *args):
        return run([ARGS.tallow, "--flash", self.flash, "--log", os.path.join(self.dir, "log")] + list(args))

    def host_file(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def put(self, host_path, drive_path):
        p = run(["mcopy", "-o", "-i", self.flash, host_path, "::" + drive_path])
        self.assertEqual(p.returncode, 0, p.stderr.decode())

    def put_text(self, drive_path, text):
        self.put(self.host_file(os.path.basename(drive_path), text), drive_path)

    def compile(self, name, text, out_name=None):
        src = self.host_file(name, text)
        out = os.path.join(self.dir, out_name or name[:-3] + ".vly")
        p = run([ARGS.vly_cross, src, "-o", out])
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return out

    def test_precompiled_modules(self):
        self.put(self.compile("vmod.py", "def f(x):\n    return x * 3\nNAME = __name__\n"), "/lib/vmod.vly")
        # .py is preferred to .vly of the same name
        self.put(self.compile("both.py", "WHO = 'vly'\n"), "/lib/both.vly")
        self.put_text("/lib/both.py", "WHO = 'py'\n")
        # a package whose initialiser is precompiled
        run(["mmd", "-i", self.flash, "::/lib/vpkg"])
        self.put(self.compile("init.py", "from . import part\nP = part.Q\n", "__init__.vly"), "/lib/vpkg/__init__.vly")
        self.put_text("/lib/vpkg/part.py", "Q = 'part'\n")
        # a damaged file is refused and not left in sys.modules
        damaged = os.path.join(self.dir, "damaged.vly")
        with open(damaged, "wb") as f:
            f.write(b"C\x06\x03\x1f" + b"\xff" * 40)
        self.put(damaged, "/lib/damaged.vly")
        p = self.tallow("-c", "import sys, vmod, both, vpkg\n"
                        "print(vmod.f(14), vmod.NAME, vmod.__file__, both.WHO, vpkg.P)\n"
                        "try:\n    import damaged\nexcept Exception as e:\n"
                        "    print(type(e).__name__, 'damaged' in sys.modules)\n")
        self.assertEqual(p.returncode, 0, p.stdout.decode() + p.stderr.decode())
        lines = p.stdout.decode().splitlines()
        self.assertEqual(lines[0], "42 vmod /lib/vmod.vly py part")
        self.assertTrue(lines[1].endswith(" False"), lines)
        self.assertNotIn("Traceback", p.stdout.decode())

    def test_program_on_the_drive(self):
        self.put_text("/lib/helper.py", "def greet(who):\n    return 'hello ' + who\n")
        self.put_text("/prog.py", "import sys, os, helper\nprint(helper.greet(sys.argv[1]), sys.argv[0])\n"
                      "print(os.getcwd(), sys.path)\nraise SystemExit(3)\n")
        p = self.tallow("run", "--drive", "/prog.py", "board")
        self.assertEqual(p.returncode, 3, p.stderr.decode())
        self.assertEqual(p.stdout.decode().splitlines(),
                         ["hello board /prog.py", "/ ['', '/', '/lib']"])
        p = self.tallow("run", "--drive", "/missing.py")
        self.assertEqual(p.returncode, 1)
        self.assertIn("OSError", p.stdout.decode())

    def test_host_file_imports_from_the_drive(self):
        self.put_text("/lib/helper.py", "VALUE = 'from the drive'\n")
        script = self.host_file("host_script.py",
                                "import helper\nprint(helper.VALUE)\nprint(open('/code.py').read(), end='')\n")
        p = self.tallow("run", script)
        self.assertEqual(p.returncode, 0, p.stdout.decode() + p.stderr.decode())
        self.assertEqual(p.stdout.decode(), "from the drive\nprint(\"Hello World!\")\n")

    def test_erase_filesystem_recreates_the_drive_and_restarts(self):
        self.put_text("/marker.txt", "gone after the erase\n")
        self.put_text("/erase.py", "import storage\nprint('erasing')\nstorage.erase_filesystem()\n"
                      "print('not reached')\n")
        # the restart runs the same command again, which now finds no file
        p = self.tallow("run", "--drive", "/erase.py")
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 1, out)
        self.assertEqual(out.count("erasing"), 1, out)
        self.assertNotIn("not reached", out)
        listing = run(["mdir", "-b", "-i", self.flash, "::/"]).stdout.decode().split()
        self.assertEqual(sorted(n[len("::"):] for n in listing),
                         sorted(["/.fseventsd/", "/.metadata_never_index", "/.Trashes", "/.Trash-1000", "/sd/",
                                 "/settings.toml", "/code.py", "/lib/"]))
        label = run(["mlabel", "-s", "-i", self.flash, "::"]).stdout.decode()
        self.assertIn("TALLOW", label)

    def test_written_files_reach_the_host(self):
        p = self.tallow("-c", "import storage\nstorage.remount('/', readonly=False)\n"
                        "with open('/out.txt', 'w') as f:\n    f.write('written on the board\\n')\n")
        self.assertEqual(p.returncode, 0, p.stdout.decode() + p.stderr.decode())
        t = run(["mtype", "-i", self.flash, "::/out.txt"])
        self.assertEqual(t.stdout.decode(), "written on the board\n")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", required=True)
    ap.add_argument("--vly-cross", required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
