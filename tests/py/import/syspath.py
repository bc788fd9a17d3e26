# sys.path: its entries in order, the working directory for "", and an
# empty path.
# tallow-test: fsck
import os
import storage
import sys

storage.remount("/", readonly=False)


def put(path, text):
    with open(path, "w") as f:
        f.write(text)


print(sys.path)
put("/where.py", "W = 'root'\n")
put("/lib/where.py", "W = 'lib'\n")
put("/lib/onlylib.py", "W = 'lib only'\n")
os.mkdir("/alt")
put("/alt/where.py", "W = 'alt'\n")
put("/alt/altonly.py", "W = 'alt only'\n")

import where
import onlylib
print(where.W, where.__file__, onlylib.W)

# "" is the working directory
os.chdir("/alt")
import altonly
print(altonly.W, altonly.__file__)
os.chdir("/")

# entries are searched in order
del sys.modules["where"]
sys.path.insert(0, "/alt")
import where
print(where.W)
del sys.modules["where"]
sys.path = ["/lib"]
import where
print(where.W, sys.path)

# an empty sys.path finds only built-in modules, also for names loaded
# before from files
sys.path = []
try:
    import where
except ImportError as e:
    print(e)
import math
print(math.floor(2.5))

# a candidate path longer than the fixed path buffer
sys.path = ["/" + "d" * 100]
try:
    import anything
except RuntimeError as e:
    print("RuntimeError")
sys.path = ["", "/", "/lib"]
