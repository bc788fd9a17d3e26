#!/usr/bin/env python3
"""Runs the Python-level tests.

Every tests/py/<area>/<name>.py is run on the simulator
(build/host/tallow run FILE). Its output is compared with
<name>.py.exp when that file exists (behaviour that differs from CPython by
design: single-precision floats, the language level, the system's own
messages), otherwise with the output of python3 on the same script.

Each script runs on a fresh simulated drive of its own (a new flash file,
with the board's log sent to a file beside it). A script with the line
"# tallow-test: fsck" also has the drive image it leaves behind checked
with fsck.fat -n.

A script with the line "# tallow-test: no-gc-stress" is skipped when
--gc-stress is given (the collector-stress build collects at every
allocation, which makes scripts that build huge structures far too slow).
A line "# tallow-test: args OPTION ..." passes simulator options before
"run" ({dir} is the script's directory), e.g. a devices file:
    # tallow-test: args --devices {dir}/devices.txt

Prints one line per failing script and a closing line
"N passed, N failed"; exits non-zero when any failed.
"""
import argparse
import concurrent.futures
import difflib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, timeout):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "TIMEOUT\n"


def expected_for(script, python, timeout):
    exp = script + ".exp"
    if os.path.exists(exp):
        with open(exp, encoding="utf-8") as f:
            return f.read()
    code, out = run([python, script], timeout)
    return out


def marked(path, marker):
    with open(path, encoding="utf-8", errors="replace") as f:
        return "# tallow-test: " + marker in f.read()


def sim_args(script):
    with open(script, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("# tallow-test: args "):
                words = line[len("# tallow-test: args "):].split()
                return [w.replace("{dir}", os.path.dirname(os.path.abspath(script))) for w in words]
    return []


def check(script, tallow, python, timeout):
    want = expected_for(script, python, timeout)
    with tempfile.TemporaryDirectory(prefix="tallow-py-") as tmp:
        flash = os.path.join(tmp, "flash.bin")
        code, got = run([tallow, "--flash", flash, "--log", os.path.join(tmp, "log")] + sim_args(script) + ["run", script],
                        timeout)
        if code is None:
            return script, False, "timed out"
        if got != want:
            diff = "".join(difflib.unified_diff(want.splitlines(True), got.splitlines(True), "expected", "tallow"))
            return script, False, diff
        if marked(script, "fsck"):
            fsck, report = run(["fsck.fat", "-n", flash], timeout)
            if fsck != 0:
                return script, False, "fsck.fat -n reports the drive image damaged:\n" + report
    return script, True, ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=os.path.join(HERE, "..", "..", "build", "host", "tallow"))
    ap.add_argument("--python", default="python3")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--verbose", "-v", action="store_true")
    ap.add_argument("--gc-stress", action="store_true", help="skip scripts marked no-gc-stress")
    ap.add_argument("scripts", nargs="*")
    args = ap.parse_args()

    scripts = args.scripts
    if not scripts:
        for area in sorted(os.listdir(HERE)):
            d = os.path.join(HERE, area)
            if os.path.isdir(d):
                for name in sorted(os.listdir(d)):
                    if name.endswith(".py"):
                        scripts.append(os.path.join(d, name))

    if args.gc_stress:
        scripts = [s for s in scripts if not marked(s, "no-gc-stress")]

    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for script, ok, detail in pool.map(lambda s: check(s, args.tallow, args.python, args.timeout), scripts):
            rel = os.path.relpath(script, HERE)
            if ok:
                passed += 1
                if args.verbose:
                    print("pass", rel)
            else:
                failed += 1
                print("FAIL", rel)
                print(detail)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
