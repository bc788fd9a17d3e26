# Modules and packages found on the drive.
# tallow-test: fsck
import os
import storage
import sys

storage.remount("/", readonly=False)


def put(path, text):
    parts = path.split("/")
    for i in range(2, len(parts)):
        d = "/".join(parts[:i])
        try:
            os.mkdir(d)
        except OSError:
            pass
    with open(path, "w") as f:
        f.write(text)


put("/lib/plain.py", "print('running plain', __name__)\nVALUE = 7\ndef double(x):\n    return 2 * x\n")
put("/lib/top/__init__.py", "print('init top', __name__, __path__)\nT = 'top'\n")
put("/lib/top/mid/__init__.py", "print('init mid', __name__)\n")
put("/lib/top/mid/leaf.py", "print('leaf', __name__)\nL = 3\n")
put("/lib/bare/inner.py", "I = 'inner of a package without __init__'\n")
# a file and a directory of the same name: the file wins unless the
# directory is a package
put("/lib/both.py", "WHO = 'file'\n")
put("/lib/both/other.py", "")
put("/lib/pkgwins.py", "WHO = 'file'\n")
put("/lib/pkgwins/__init__.py", "WHO = 'package'\n")
# an extensible built-in gives way to a file, a fixed one never does
put("/lib/json.py", "WHO = 'json from the drive'\n")
put("/lib/struct.py", "raise RuntimeError('never imported')\n")

import plain
print(plain, plain.VALUE, plain.double(4), plain.__name__, plain.__file__)
import plain as again
print(again is plain, sys.modules["plain"] is plain)

import top.mid.leaf
print(top.T, top.mid.leaf.L, top.mid.leaf.__name__, "mid" in dir(top), "leaf" in dir(top.mid))
print(top.__path__, top.mid.__path__)
from top.mid import leaf
print(leaf is top.mid.leaf)
from top import mid as m
print(m is top.mid)

import bare.inner
print(bare, bare.inner.I, bare.__path__)
import both
import pkgwins
print(both.WHO, pkgwins.WHO, hasattr(both, "__path__"), hasattr(pkgwins, "__path__"))

import json
import struct
print(json.WHO, struct.pack("<H", 258))

from plain import *
print(VALUE, double(5))
try:
    from plain import missing
except ImportError as e:
    print(e)
try:
    import plain.sub
except ImportError as e:
    print(e)
try:
    import top.nothing
except ImportError as e:
    print(e)
try:
    from top import nothing
except ImportError as e:
    print(e)
print(sorted(k for k in sys.modules if not k.startswith("_")))
