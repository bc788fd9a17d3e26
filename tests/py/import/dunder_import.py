# __import__ with every argument, and builtins.__import__ replaced.
# tallow-test: fsck
import builtins
import os
import storage

storage.remount("/", readonly=False)
os.mkdir("/lib/dpkg")
os.mkdir("/lib/dpkg/sub")
for path in ("/lib/dpkg/__init__.py", "/lib/dpkg/sub/__init__.py"):
    with open(path, "w") as f:
        f.write("")
with open("/lib/dpkg/sub/m.py", "w") as f:
    f.write("M = 'm'\n")
with open("/lib/dpkg/n.py", "w") as f:
    f.write("N = 'n'\n")

print(__import__("dpkg.sub.m").__name__)
print(__import__("dpkg.sub.m", None, None, None).__name__)
print(__import__("dpkg.sub.m", None, None, ["M"]).__name__)
print(__import__("dpkg.sub.m", globals(), locals(), ("M",), 0).M)
print(__import__("math").__name__, __import__("math", None, None, ["floor"]).floor(1.5))

# level: relative to the given globals
ctx = {"__name__": "dpkg.sub.m"}
print(__import__("", ctx, None, ["m"], 1).__name__)
print(__import__("n", ctx, None, ["N"], 2).N)
print(__import__("sub", {"__name__": "dpkg", "__path__": "/lib/dpkg"}, None, None, 1).__name__)

for args, exc in (((("x", None, None, None, -1)), ValueError), (("",), ValueError),
                  (("m", [1], None, None, 1), TypeError), (("m", {"__name__": "top"}, None, None, 1), ImportError)):
    try:
        __import__(*args)
    except exc as e:
        print(type(e).__name__, e)

# a replacement __import__ sees every import statement
seen = []
real = builtins.__import__


def spy(name, globals=None, locals=None, fromlist=None, level=0):
    seen.append((name, fromlist, level))
    return real(name, globals, locals, fromlist, level)


builtins.__import__ = spy
import dpkg.n
from dpkg.sub import m
import math
builtins.__import__ = real
import dpkg
print(seen)
