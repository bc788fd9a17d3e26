#!/usr/bin/env python3
"""Runs the Python benchmarks on the simulator and on python3.

Each bench/*.py is a self-contained program, sized so that python3 needs
about half a second. A first line of the form

    # tallow: --pystack 4000000

gives options that are passed to `tallow run` before the file. Both
interpreters run the program in one session, alternating, --repeat times
each; the median time of each is reported with the ratio tallow/python3,
and at the end the geometric mean of the ratios. The ratio is what to
compare between versions, since the absolute times depend on the machine.
With --callgrind the simulator's instruction count is measured as well
(valgrind's counts are stable on a busy machine). Prints a Markdown table.
A program that fails or runs past --timeout is reported as such.
"""
import argparse
import glob
import math
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TALLOW = os.path.join(HERE, "..", "build", "host", "tallow")


def tallow_options(path):
    with open(path) as f:
        first = f.readline()
    m = re.match(r"#\s*tallow:\s*(.*)", first)
    return m.group(1).split() if m else []


def run_once(cmd, timeout):
    t0 = time.perf_counter()
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "timeout"
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        return None, (p.stdout + p.stderr).decode(errors="replace").strip().splitlines()[-1:]
    return dt, p.stdout


def instructions(cmd, timeout):
    try:
        out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             timeout=timeout).stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None
    m = re.search(r"Collected : (\d+)", out)
    return int(m.group(1)) if m else None


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=TALLOW)
    ap.add_argument("--python", default="python3")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--callgrind", action="store_true")
    ap.add_argument("benches", nargs="*")
    args = ap.parse_args()
    benches = args.benches or sorted(glob.glob(os.path.join(HERE, "*.py")))
    # bigint_bench.py is the python3 side of the native bigint_bench program
    benches = [b for b in benches if os.path.basename(b) not in ("run.py", "bigint_bench.py")]
    print("| benchmark | tallow s | python3 s | ratio |" + (" tallow instructions |" if args.callgrind else ""))
    print("|---|---|---|---|" + ("---|" if args.callgrind else ""))
    ratios = []
    for b in benches:
        tcmd = [args.tallow, "run"] + tallow_options(b) + [b]
        pcmd = [args.python, b]
        tt, pt, failure = [], [], None
        for _ in range(args.repeat):
            t, out_t = run_once(tcmd, args.timeout)
            p, out_p = run_once(pcmd, args.timeout)
            if t is None:
                failure = out_t
                break
            if p is None:
                raise RuntimeError("%s failed on python3: %s" % (b, out_p))
            if out_t != out_p:
                failure = "output differs from python3"
                break
            tt.append(t)
            pt.append(p)
        name = os.path.basename(b)
        if failure is not None:
            print("| %s | failed: %s | | | |" % (name, failure))
            continue
        t, p = median(tt), median(pt)
        ratios.append(t / p)
        row = "| %s | %.3f | %.3f | %.2f |" % (name, t, p, t / p)
        if args.callgrind:
            n = instructions(tcmd, args.timeout * 100)
            row += " %s |" % (format(n, ",") if n else "?")
        print(row)
        sys.stdout.flush()
    if ratios:
        gm = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("\ngeometric mean of the ratios over %d programs: %.2f" % (len(ratios), gm))


if __name__ == "__main__":
    main()
