# Modules that fail while they load, and modules that import each other.
# tallow-test: fsck
import os
import storage
import sys

storage.remount("/", readonly=False)


def put(path, text):
    with open(path, "w") as f:
        f.write(text)


put("/lib/flaky.py", "import counter\ncounter.n += 1\nprint('flaky run', counter.n)\n"
    "if counter.n < 3:\n    raise ValueError('attempt %d' % counter.n)\nREADY = True\n")
put("/lib/counter.py", "n = 0\n")
for attempt in range(4):
    try:
        import flaky
        print("imported", flaky.READY, "flaky" in sys.modules)
    except ValueError as e:
        print("failed:", e, "flaky" in sys.modules)

put("/lib/broken.py", "x = (1,\n")
for attempt in range(2):
    try:
        import broken
    except SyntaxError as e:
        print(type(e).__name__, "broken" in sys.modules)

# a package whose submodule fails: the package stays, the submodule goes
os.mkdir("/lib/half")
put("/lib/half/__init__.py", "")
put("/lib/half/bad.py", "raise ValueError('inside')\n")
try:
    import half.bad
except ValueError as e:
    print("ValueError", e, "half" in sys.modules, "half.bad" in sys.modules, hasattr(sys.modules["half"], "bad"))

# circular imports see the half-made module
put("/lib/ping.py", "import pong\nPING = 'ping'\ndef both():\n    return PING + pong.PONG\n")
put("/lib/pong.py", "import ping\nPONG = 'pong'\nSEEN = hasattr(ping, 'PING')\n")
import ping
print(ping.both(), ping.pong.SEEN, ping.pong.ping is ping)

put("/lib/cyc_a.py", "from cyc_b import B\nA = 'a'\n")
put("/lib/cyc_b.py", "from cyc_a import A\nB = 'b'\n")
try:
    import cyc_a
except ImportError as e:
    print(e, "cyc_a" in sys.modules, "cyc_b" in sys.modules)
