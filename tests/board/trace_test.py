#!/usr/bin/env python3
"""Runs programs on the simulated board with the devices of devices.txt and
compares what they print and the board's trace with the expectations next
to them: <name>.out.exp and <name>.trace.exp. The trace's time column is
checked to run forward and is then left out of the comparison, since it is
the real uptime of the run; every other field must match exactly.

A bad line in a devices file stops the simulator before the program runs,
with the file, the line number and what is wrong (the table below).

Prints one line per case and a closing "N passed, N failed" line.
"""
import argparse
import difflib
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = ["blink", "i2c", "uart"]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def events(trace_text):
    """The trace without its time column; raises ValueError when time goes back."""
    out = []
    last = -1.0
    times = []
    for line in trace_text.splitlines():
        time, _, event = line.partition(" ")
        t = float(time)
        if t < last:
            raise ValueError("time goes back at: " + line)
        last = t
        times.append(t)
        out.append(event + "\n")
    return out, times


def run_case(tallow, name, update):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace.txt")
        cmd = [tallow, "--devices", os.path.join(HERE, "devices.txt"), "--trace", trace,
               "--log", os.devnull, "--flash", os.path.join(tmp, "flash.bin"), "run", os.path.join(HERE, name + ".py")]
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        out = p.stdout.decode("utf-8", "replace")
        got_events, times = events(read(trace))
    problems = []
    if p.returncode != 0:
        problems.append("exit status %d" % p.returncode)
    out_exp = os.path.join(HERE, name + ".out.exp")
    trace_exp = os.path.join(HERE, name + ".trace.exp")
    if update:
        with open(out_exp, "w", encoding="utf-8") as f:
            f.write(out)
        with open(trace_exp, "w", encoding="utf-8") as f:
            f.writelines(got_events)
    for label, want, got in (("output", read(out_exp).splitlines(True), out.splitlines(True)),
                             ("trace", read(trace_exp).splitlines(True), got_events)):
        if want != got:
            problems.append(label + ":\n" + "".join(difflib.unified_diff(want, got, "expected", "tallow")))
    if name == "blink":
        # D12 follows D2, which the devices file raises 30 ms after start-up
        follow = [t for t, e in zip(times, got_events) if e.startswith("pin PGPIO9_30 1")]
        if not follow or follow[0] < 30.0:
            problems.append("D12 rose before D2 did: %r" % follow)
    return problems


BAD_LINES = [
    ("pin D99 high", "pin: unknown pin D99"),
    ("pin D2 sideways", "pin: expected high, low, float or steps, not sideways"),
    ("pin D2 steps 10:1 5:0", "pin: bad step 5:0"),
    ("i2c 0x80 regs", "i2c: expected an address 0x00-0x7f and a kind (regs, thsensor)"),
    ("i2c 0x10 gizmo", "i2c: unknown kind gizmo (regs, thsensor)"),
    ("i2c 0x10 regs size=300", "i2c: bad option size=300"),
    ("i2c 0x10 regs ro=5-2", "i2c: bad option ro=5-2"),
    ("i2c 0x10 thsensor ro=1", "i2c: bad option ro=1"),
    ("i2c 0x10 regs init=0:abc", "i2c: bad init 0:abc (REG:HEXBYTES)"),
    ("uart peer /nonexistent/file", "uart: cannot open /nonexistent/file"),
    ("spi on zz reply 00", "spi: bad bytes in on zz reply 00"),
    ("button D2 upside", "button: expected active-low or active-high, not upside"),
    ("widget 3", "unknown device kind widget"),
]


def bad_devices(tallow):
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        devices = os.path.join(tmp, "devices.txt")
        for line, message in BAD_LINES:
            with open(devices, "w") as f:
                f.write("# a good line first\nuart loopback\n" + line + "\n")
            p = subprocess.run([tallow, "--devices", devices, "--flash", os.path.join(tmp, "flash.bin"),
                                "-c", "print('ran')"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            err = p.stderr.decode("utf-8", "replace")
            want = "tallow: %s:3: %s\n" % (devices, message)
            if p.returncode != 2 or not err.startswith(want) or p.stdout:
                problems.append("%r: status %d, stdout %r, stderr %r" % (line, p.returncode, p.stdout, err))
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=os.path.join(HERE, "..", "..", "build", "host", "tallow"))
    ap.add_argument("--update", action="store_true", help="rewrite the expectations from this run")
    ap.add_argument("cases", nargs="*")
    args = ap.parse_args()
    passed = failed = 0
    for name in args.cases or CASES + ["bad_devices"]:
        problems = bad_devices(args.tallow) if name == "bad_devices" else run_case(args.tallow, name, args.update)
        if problems:
            failed += 1
            print("FAIL", name)
            for p in problems:
                print(p)
        else:
            passed += 1
            print("pass", name)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
