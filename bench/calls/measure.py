#!/usr/bin/env python3
"""Instructions per call of each kind of Python call, from callgrind counts
(stable on a busy machine).

Each kind is a loop in a function that makes one call per iteration; the
program runs at two sizes, so start-up and compiling cancel out, and the
count of the same loop without the call is taken off. What remains is the
call: loading the callable, binding, the frame, the callee's own return
and, for a class call, making the instance and running __init__.

    python3 bench/calls/measure.py [--tallow build/host/tallow] [KIND ...]
"""
import argparse
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TALLOW = os.path.join(HERE, "..", "..", "build", "host", "tallow")

# kind: (definitions, the loop body)
KINDS = {
    "loop": ("", "x = i"),
    "plain": ("def f(a):\n    return a\n", "x = f(i)"),
    "default": ("def f(a, b=1):\n    return a\n", "x = f(i)"),
    "keyword": ("def f(a, b=1):\n    return a\n", "x = f(i, b=2)"),
    "closure": ("def mk(c):\n    def f(a):\n        return a\n    return f\nf = mk(1)\n", "x = f(i)"),
    "method": ("class C:\n    def m(self, a):\n        return a\nc = C()\n", "x = c.m(i)"),
    "method keyword": ("class C:\n    def m(self, k=1):\n        return k\nc = C()\n", "x = c.m(k=i)"),
    "class with __init__": ("class C:\n    def __init__(self, a):\n        self.a = a\n", "x = C(i)"),
    "class without __init__": ("class C:\n    pass\n", "x = C()"),
}


def program(kind, n):
    defs, body = KINDS[kind]
    return defs + "def main():\n    for i in range(%d):\n        %s\nmain()\n" % (n, body)


def count(tallow, kind, n, tmp):
    path = os.path.join(tmp, "kind.py")
    with open(path, "w") as f:
        f.write(program(kind, n))
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", tallow,
                          "--flash", os.path.join(tmp, "flash.bin"), "run", path],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600).stderr.decode()
    return int(re.search(r"Collected : (\d+)", out).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=TALLOW)
    ap.add_argument("--small", type=int, default=10000)
    ap.add_argument("--large", type=int, default=110000)
    ap.add_argument("kinds", nargs="*")
    args = ap.parse_args()
    kinds = args.kinds or [k for k in KINDS if k != "loop"]
    with tempfile.TemporaryDirectory() as tmp:
        def per_iteration(kind):
            return (count(args.tallow, kind, args.large, tmp) - count(args.tallow, kind, args.small, tmp)) / (
                args.large - args.small)
        loop = per_iteration("loop")
        print("| call | instructions |")
        print("|---|---|")
        for kind in kinds:
            print("| %s | %.0f |" % (kind, per_iteration(kind) - loop))


if __name__ == "__main__":
    main()
