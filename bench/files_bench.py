# Writing a file of lines on the drive, reading it back whole, by line and
# by fixed blocks, and importing a module from it.
try:
    import storage
    storage.remount("/", readonly=False)
    NAME = "/bench_lines.txt"
except ImportError:
    NAME = "bench_lines.txt"
import os

LINE = "%05d the quick brown fox jumps over the lazy dog\n"
with open(NAME, "w") as f:
    for i in range(3000):
        f.write(LINE % i)
total = 0
for _ in range(10):
    with open(NAME) as f:
        total += len(f.read())
    with open(NAME) as f:
        for line in f:
            total += len(line)
    with open(NAME, "rb") as f:
        while True:
            b = f.read(512)
            if not b:
                break
            total += len(b)
os.remove(NAME)
print(total)
