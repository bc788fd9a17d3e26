# Files on the drive in every mode, text and binary.
# tallow-test: fsck
import os
import storage

# As on the board after start-up, the USB side owns the drive.
for mode in ("w", "wb", "a", "x", "r+"):
    try:
        open("/t.txt", mode)
    except OSError as e:
        print("before remount", mode, e.args[0])
storage.remount("/", readonly=False)

with open("/t.txt", "w") as f:
    print(type(f).__name__, f.write("line one\n"), f.write("line two\nlast"))

with open("/t.txt") as f:
    print(repr(f.readline()), repr(f.readline()), repr(f.readline()), repr(f.readline()))
with open("/t.txt", "rt") as f:
    print(f.readlines())
with open("/t.txt") as f:
    print([line for line in f])
with open("/t.txt", "rb") as f:
    print(type(f).__name__, f.read(4), f.tell(), f.read())

# lines longer than any read piece, a limit, and a last line without "\n"
with open("/long.txt", "w") as f:
    f.write("x" * 150 + "\n\n" + "y" * 70 + "\nend")
with open("/long.txt") as f:
    print([len(line) for line in f])
with open("/long.txt", "rb") as f:
    print(len(f.readline(100)), len(f.readline()), f.readline(0), f.readline(), f.readline(3), f.tell())
    print(f.seek(0, 2), f.readline(), f.readlines())

# seek from the start, the current position and the end
with open("/t.txt", "rb") as f:
    print(f.seek(5), f.read(3), f.seek(-3, 1), f.read(3), f.seek(-4, 2), f.read(), f.tell())
    print(f.seek(-100, 1), f.read(4))
    buf = bytearray(6)
    print(f.readinto(buf), buf)

# reading a file opened only for writing and the other way round
with open("/t3.txt", "w") as f:
    for op in (f.read, lambda: f.read(2), f.readline):
        try:
            op()
        except OSError as e:
            print("read on w:", e.args[0])
with open("/t3.txt") as f:
    try:
        f.write("x")
    except OSError as e:
        print("write on r:", e.args[0])

# append, exclusive create, read-write
with open("/t.txt", "a") as f:
    f.write("!")
print(open("/t.txt").read()[-6:])
with open("/new.bin", "xb") as f:
    f.write(b"\x00\x01\x02\xff")
try:
    open("/new.bin", "x")
except OSError as e:
    print("x on existing", e.args[0])
with open("/new.bin", "r+b") as f:
    f.seek(1)
    f.write(b"AB")
    f.seek(0)
    print(f.read())
with open("/new.bin", "w+b") as f:
    print(f.read(), f.write(b"fresh"), f.seek(0), f.read())
with open("/new.bin", "a+b") as f:
    f.write(b"+")
    f.seek(0)
    print(f.read())

# writing past the end fills the gap with zeros
with open("/gap.bin", "wb") as f:
    f.seek(4)
    f.write(b"x")
print(open("/gap.bin", "rb").read())

# a text read counts characters, not bytes
with open("/u.txt", "w") as f:
    f.write("h\u00e9llo \u20ac!")
with open("/u.txt") as f:
    print(f.read(2), f.read(4), f.read())
with open("/u.txt", "rb") as f:
    print(len(f.read()))

# modes the parser refuses
for mode in ("rw", "", "rr", "r++", "rbt", "q", "wbb"):
    try:
        open("/t.txt", mode)
    except ValueError as e:
        print(repr(mode), e)

# a closed file
f = open("/t.txt")
f.close()
f.close()
for op in (f.read, f.readline, lambda: f.write("x"), f.tell):
    try:
        op()
    except ValueError as e:
        print(e)

# missing files and directories
for path, mode in (("/nope.txt", "r"), ("/nodir/x.txt", "w"), ("/nodir/x.txt", "r")):
    try:
        open(path, mode)
    except OSError as e:
        print(path, mode, e.args)

# a NUL inside a path would cut it short: refused
for op in (lambda: open("/t.txt\x00.py"), lambda: os.stat("/code.py\x00"), lambda: os.listdir(b"/\x00lib")):
    try:
        op()
    except OSError as e:
        print("NUL in path:", e.args[0])

# the path is normalised before it reaches the drive
with open("/lib/../sd/./../t2.txt", "w") as f:
    f.write("normalised")
print(open("/t2.txt").read(), "t2.txt" in os.listdir("/"))
os.chdir("/lib")
with open("mod.py", "w") as f:
    f.write("X = 1\n")
print(os.listdir("/lib"), open("../lib/mod.py").read().strip())
os.chdir("/")

import io
print(io.open("/t2.txt").read())
print(repr(open("/t2.txt"))[:20])
