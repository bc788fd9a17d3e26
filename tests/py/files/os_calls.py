# The os module on the drive.
# tallow-test: fsck
import os
import storage

print(os.sep, os.getcwd())
print(sorted(os.listdir()))
print(os.stat("/"), os.stat("/lib")[0], os.stat("/code.py")[:7])
st = os.statvfs("/")
print(st[0] == st[1], st[2] > st[3] > 0, st[3] == st[4], st[5:])
print(os.statvfs("/lib") == st)

u = os.uname()
print(u.sysname, u.nodename, u.machine, u[0] == u.sysname, len(u), u.version.startswith(u.release + " on "))
r = os.urandom(16)
print(type(r).__name__, len(r), os.urandom(0))
print(os.getenv("NO_SUCH_KEY"), os.getenv("NO_SUCH_KEY", "fallback"), os.getenv(key="NO_SUCH_KEY", default=3))

# changes need write access
try:
    os.mkdir("/d")
except OSError as e:
    print("read-only:", e.args[0])
storage.remount("/", readonly=False)

# getenv reads the settings file as it is now
with open("/settings.toml", "w") as f:
    f.write('GREETING = "hi there"\nCOUNT = 3\n')
print(repr(os.getenv("GREETING")), repr(os.getenv("COUNT")), os.getenv("MISSING", "fallback"))

os.mkdir("/d")
os.mkdir("/d/e/")
with open("/d/e/f.txt", "w") as f:
    f.write("12345")
print(sorted(os.listdir("/d")), os.listdir("/d/e"), os.stat("/d/e/f.txt")[6])
for path in ("/", "/lib", "/d", "/d/e/"):
    try:
        os.mkdir(path)
    except OSError as e:
        print("mkdir", path, e.args[0])

# working directory: relative paths, "..", and a failed change keeps it
os.chdir("/d")
print(os.getcwd(), os.listdir(), os.stat("e/f.txt")[6])
os.chdir("e/")
print(os.getcwd(), os.listdir("."), os.listdir(".."))
try:
    os.chdir("/no/such/dir")
except OSError as e:
    print("chdir failed:", e.args[0], os.getcwd(), os.listdir())
os.chdir("../../..")
print(os.getcwd())
os.chdir("/d/e")
os.chdir("/")
print(os.getcwd(), "code.py" in os.listdir())

# rename: plain, onto an existing file, into a directory, and failures
os.rename("/d/e/f.txt", "/d/g.txt")
with open("/d/h.txt", "w") as f:
    f.write("old")
os.rename("/d/g.txt", "/d/h.txt")
print(sorted(os.listdir("/d")), open("/d/h.txt").read())
os.rename("/d/h.txt", "/d/e/h.txt")
print(os.listdir("/d/e"))
for old, new in (("/d/missing", "/d/x"), ("/d/e/h.txt", "/d")):
    try:
        os.rename(old, new)
    except OSError as e:
        print("rename", old, new, e.args[0])

# remove / unlink / rmdir and their kind checks
for name, path in (("remove", "/d"), ("rmdir", "/d/e/h.txt"), ("remove", "/d/none"), ("rmdir", "/d/e")):
    try:
        getattr(os, name)(path)
    except OSError as e:
        print(name, path, e.args[0])
os.unlink("/d/e/h.txt")
os.rmdir("/d/e/")
os.rmdir("/d")
print("d" in os.listdir("/"))

# utime sets the modification time (FAT keeps even seconds)
with open("/stamp.txt", "w") as f:
    f.write("t")
os.utime("/stamp.txt", (1700000000, 1700000000))
print(os.stat("/stamp.txt")[7:])
os.utime("/stamp.txt", (315532800, 0))
print(os.stat("/stamp.txt")[8])
for times in ([1, 2], (1,), (1, "x")):
    try:
        os.utime("/stamp.txt", times)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
os.sync()
for name in ("stat", "listdir", "remove", "rmdir", "utime"):
    try:
        if name == "utime":
            os.utime("/nothing/here", (0, 0))
        else:
            getattr(os, name)("/nothing/here")
    except OSError as e:
        print(name, e.args[0])
