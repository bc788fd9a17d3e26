#!/usr/bin/env python3
"""SD cards on the simulated board, black-box: FAT images made by mkfs.fat
sit in simulated cards (a high-capacity card and a version 1 card) on an
SPI bus routed by the devices file. A program on the board mounts them
with storage.mount(storage.VfsFat(sd), ...), reads a file that mcopy put
into the image and writes files of its own, which mtools then reads back
from the image; fsck.fat checks the volume. A card with an injected fault
cannot be mounted, and a card that starts failing under a mounted volume
gives OSError to the program.

Prints one line per check and a closing "N passed, N failed" line.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

PROGRAM = r'''
import board, busio, os, sdcardio, storage
spi = busio.SPI(board.D13, MOSI=board.D11, MISO=board.D12)

sd = sdcardio.SDCard(spi, board.D10)
storage.mount(storage.VfsFat(sd), "/sd")
with open("/sd/from_host.txt") as f:
    print("read", repr(f.read()))
with open("/sd/from_board.txt", "w") as f:
    f.write("written on the board\n" * 100)
os.mkdir("/sd/logs")
with open("/sd/logs/data.bin", "wb") as f:
    f.write(bytes(range(256)) * 40)
print("listing", sorted(os.listdir("/sd")))
storage.umount("/sd")

old = sdcardio.SDCard(spi, board.D9)
print("v1 blocks", old.count())
storage.mount(storage.VfsFat(old), "/sd")
with open("/sd/v1.txt", "w") as f:
    f.write("version one\n")
storage.umount("/sd")
old.deinit()

for cs in (board.D8, board.D7):
    try:
        card = sdcardio.SDCard(spi, cs)
        storage.mount(storage.VfsFat(card), "/sd")
        print("mounted a failing card")
    except OSError as e:
        print("failing card", type(e).__name__)

# a card whose writes start failing under a mounted volume
flaky = sdcardio.SDCard(spi, board.D6)
storage.mount(storage.VfsFat(flaky), "/sd")
try:
    with open("/sd/lost.txt", "w") as f:
        f.write("x" * 5000)
    print("write reported success")
except OSError as e:
    print("write failed", type(e).__name__)
print("done")
'''


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, **kw)


def check(tallow, tmp):
    problems = []
    images = {}
    for name, kib in (("sdhc", 8192), ("v1", 4096), ("timeout", 1024), ("crc", 1024), ("flaky", 1024)):
        path = os.path.join(tmp, name + ".img")
        r = run(["mkfs.fat", "-C", path, str(kib)])
        if r.returncode != 0:
            return ["mkfs.fat: " + r.stdout.decode()]
        images[name] = path
    host_file = os.path.join(tmp, "from_host.txt")
    with open(host_file, "w") as f:
        f.write("put there by mcopy\n")
    r = run(["mcopy", "-i", images["sdhc"], host_file, "::/from_host.txt"])
    if r.returncode != 0:
        return ["mcopy: " + r.stdout.decode()]
    devices = os.path.join(tmp, "devices.txt")
    with open(devices, "w") as f:
        f.write("spibus clock=D13 mosi=D11 miso=D12\n")
        f.write("sdcard cs=D10 image=%s\n" % images["sdhc"])
        f.write("sdcard cs=D9 image=%s type=v1\n" % images["v1"])
        f.write("sdcard cs=D8 image=%s timeout=17,18\n" % images["timeout"])
        f.write("sdcard cs=D7 image=%s crc=9\n" % images["crc"])
        f.write("sdcard cs=D6 image=%s reject-writes\n" % images["flaky"])
    prog = os.path.join(tmp, "prog.py")
    with open(prog, "w") as f:
        f.write(PROGRAM)
    r = run([tallow, "--flash", os.path.join(tmp, "flash.bin"), "--log", os.path.join(tmp, "log.txt"),
             "--devices", devices, "run", prog])
    out = r.stdout.decode("utf-8", "replace").splitlines()
    want = [
        "read 'put there by mcopy\\n'",
        "listing ['from_board.txt', 'from_host.txt', 'logs']",
        "v1 blocks 8192",
        "failing card OSError",
        "failing card OSError",
        "write failed OSError",
        "done",
    ]
    if out != want or r.returncode != 0:
        problems.append("program output %r (status %d), want %r" % (out, r.returncode, want))

    r = run(["mdir", "-b", "-i", images["sdhc"], "::/"])
    listing = sorted(os.path.basename(p.rstrip("/")) for p in r.stdout.decode().split())
    if listing != ["from_board.txt", "from_host.txt", "logs"]:
        problems.append("mdir of the card: %r" % listing)
    got = os.path.join(tmp, "got.txt")
    r = run(["mcopy", "-n", "-i", images["sdhc"], "::/from_board.txt", got])
    if r.returncode != 0 or open(got).read() != "written on the board\n" * 100:
        problems.append("from_board.txt as mtools reads it differs: %s" % r.stdout.decode())
    got = os.path.join(tmp, "got.bin")
    r = run(["mcopy", "-n", "-i", images["sdhc"], "::/logs/data.bin", got])
    if r.returncode != 0 or open(got, "rb").read() != bytes(range(256)) * 40:
        problems.append("logs/data.bin as mtools reads it differs")
    r = run(["mtype", "-i", images["v1"], "::/v1.txt"])
    if r.stdout.decode() != "version one\n":
        problems.append("v1.txt: %r" % r.stdout.decode())
    for name in ("sdhc", "v1", "flaky"):
        r = run(["fsck.fat", "-n", images[name]])
        if r.returncode != 0:
            problems.append("fsck.fat %s: %s" % (name, r.stdout.decode()))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=os.path.join(HERE, "..", "..", "build", "host", "tallow"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        try:
            problems = check(args.tallow, tmp)
        except Exception as e:
            problems = [repr(e)]
    for p in problems:
        print("  " + p)
    print("%s sdcard_mount" % ("FAIL" if problems else "pass"))
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
