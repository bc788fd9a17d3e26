#!/usr/bin/env python3
"""Command-line robustness of the simulator: bad sizes are refused, closed
standard descriptors never become the flash image, and a run that does not
use the drive leaves no files behind.

Usage: cli_test.py PATH/TO/tallow. Prints "N passed, N failed".
"""
import os
import subprocess
import sys
import tempfile

TALLOW = os.path.abspath(sys.argv[1])
results = []


def check(name, ok, detail=""):
    results.append(ok)
    if not ok:
        print("FAIL", name, detail)


def run(args, cwd=None, timeout=30, **kw):
    return subprocess.run([TALLOW] + args, cwd=cwd, timeout=timeout, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, **kw)


# Heaps smaller than one 16-byte block are refused like other bad sizes;
# one block is enough to start (the heap grows from the port allocator).
for size in ("1", "8", "15", "0", "x"):
    p = run(["--heap", size, "-c", "print(1)"])
    check("--heap " + size, p.returncode == 2 and b"--heap" in p.stderr, (p.returncode, p.stderr))
p = run(["--heap", "16", "-c", "print(sum(range(10)))"])
check("--heap 16", p.returncode == 0 and p.stdout == b"45\n", (p.returncode, p.stdout, p.stderr))

with tempfile.TemporaryDirectory() as tmp:
    flash = os.path.join(tmp, "flash.bin")
    with open(flash, "wb") as f:
        f.write(b"\xff" * 4096)

    # standard output closed: the output must not land in the flash file
    p = subprocess.run([TALLOW, "--flash", flash, "-c", "print('CONSOLE' * 50)"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=30, preexec_fn=lambda: os.close(1))
    check("stdout closed: clean exit", p.returncode == 0, (p.returncode, p.stderr))
    data = open(flash, "rb").read()
    check("stdout closed: no console output in the flash", b"CONSOLE" not in data)

    # standard input closed: the prompt sees end of input, not the flash
    p = subprocess.run([TALLOW, "--flash", flash], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30, preexec_fn=lambda: os.close(0))
    check("stdin closed: prompt ends", p.returncode == 0, (p.returncode, p.stderr))
    check("stdin closed: no flash bytes run", b"Error" not in p.stdout, p.stdout[-300:])

    # standard error closed too: still runs
    p = subprocess.run([TALLOW, "-c", "print(2)"], stdout=subprocess.PIPE, timeout=30,
                       preexec_fn=lambda: (os.close(0), os.close(2)))
    check("all but stdout closed", p.returncode == 0 and p.stdout == b"2\n", (p.returncode, p.stdout))

    # a run that never touches the drive creates nothing where it is run
    work = os.path.join(tmp, "work")
    os.mkdir(work)
    with open(os.path.join(work, "t.py"), "w") as f:
        f.write("print('hi')\n")
    p = run(["run", "t.py"], cwd=work)
    p2 = run(["-c", "print(3)"], cwd=work)
    check("no files left behind", p.returncode == 0 and p2.returncode == 0 and os.listdir(work) == ["t.py"],
          os.listdir(work))

failed = results.count(False)
print("%d passed, %d failed" % (len(results) - failed, failed))
sys.exit(1 if failed else 0)
