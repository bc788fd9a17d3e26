# Writing until the drive is full: OSError ENOSPC, and the files already
# there keep their contents.
# tallow-test: fsck
import os
import storage

storage.remount("/", readonly=False)
with open("/keep.txt", "w") as f:
    f.write("kept\n" * 100)
before = os.listdir("/")

chunk = b"\xa5" * 4096
written = 0
try:
    with open("/big.bin", "wb") as f:
        while True:
            written += f.write(chunk)
except OSError as e:
    print("full:", e.args[0])
bsize, _, blocks, free = os.statvfs("/")[:4]
print("free clusters left:", free)
print("file fills the rest:", os.stat("/big.bin")[6] >= written, written > (blocks - 20) * bsize)

with open("/keep.txt") as f:
    print("other file intact:", f.read() == "kept\n" * 100)
print(open("/code.py").read(), end="")
try:
    with open("/another.txt", "w") as f:
        f.write("x" * 600)
except OSError as e:
    print("still full:", e.args[0])

# space comes back when the file goes
os.remove("/big.bin")
print("freed:", os.statvfs("/")[3] > blocks - 20)
with open("/after.txt", "w") as f:
    f.write("after")
print(sorted(os.listdir("/")) == sorted(before + ["after.txt", "another.txt"]), open("/after.txt").read())
