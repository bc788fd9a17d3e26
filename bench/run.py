#!/usr/bin/env python3
"""Runs the Python benchmarks on the simulator and on python3.

Each bench/*.py is a self-contained program. It is timed on
build/host/tallow (run FILE) and on python3 in the same run, best of
--repeat runs each; the ratio tallow/python3 is what to compare between
versions, since the absolute times depend on the machine. With --callgrind
the simulator's instruction count is measured as well (valgrind's counts
are stable on a busy machine). Prints a Markdown table.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TALLOW = os.path.join(HERE, "..", "build", "host", "tallow")


def best_time(cmd, repeat):
    best = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        p = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        dt = time.perf_counter() - t0
        if p.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), p.stderr.decode(errors="replace")[-400:]))
        best = dt if best is None else min(best, dt)
    return best


def instructions(cmd):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode(errors="replace")
    m = re.search(r"Collected : (\d+)", out)
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=TALLOW)
    ap.add_argument("--python", default="python3")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("benches", nargs="*")
    args = ap.parse_args()
    benches = args.benches or sorted(glob.glob(os.path.join(HERE, "*.py")))
    # bigint_bench.py is the python3 side of the native bigint_bench program
    benches = [b for b in benches if os.path.basename(b) not in ("run.py", "bigint_bench.py")]
    print("| benchmark | tallow s | python3 s | ratio |" + (" tallow instructions |" if args.callgrind else ""))
    print("|---|---|---|---|" + ("---|" if args.callgrind else ""))
    for b in benches:
        t = best_time([args.tallow, "run", b], args.repeat)
        p = best_time([args.python, b], args.repeat)
        row = "| %s | %.3f | %.3f | %.2f |" % (os.path.basename(b), t, p, t / p)
        if args.callgrind:
            n = instructions([args.tallow, "run", b])
            row += " %s |" % (format(n, ",") if n else "?")
        print(row)
        sys.stdout.flush()


if __name__ == "__main__":
    main()
