#!/usr/bin/env python3
"""Start-up of the simulated board to the first line code.py prints,
measured as a callgrind instruction count (stable on a busy machine).

The board boots on a fresh drive whose code.py prints one line; its console
input is empty, so it stops at the first pass of the wait after the program
("Press any key ..."). The count therefore covers power-up, the start-up
script's log, the interpreter start, compiling and running code.py, the
tear-down and the first wait pass. The one-second start-up window sleeps
and adds no instructions.

    python3 bench/startup/measure.py [--tallow build/host/tallow]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TALLOW = os.path.join(HERE, "..", "..", "build", "host", "tallow")


def boot(cmd):
    return subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=600)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=TALLOW)
    args = ap.parse_args()
    tallow = os.path.abspath(args.tallow)
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        log = os.path.join(tmp, "log.txt")
        base = [tallow, "--flash", flash, "--log", log]
        boot(base)  # makes the fresh drive
        src = os.path.join(tmp, "code.py")
        with open(src, "w") as f:
            f.write("print('first line')\n")
        subprocess.run(["mcopy", "-o", "-i", flash, src, "::code.py"], check=True)
        boot(base)  # writes boot_out.txt once, so that the measured boot leaves it alone
        p = boot(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + base)
        if b"first line" not in p.stdout:
            sys.exit("the board did not run code.py: %r" % p.stdout[-400:])
        m = re.search(r"Collected : (\d+)", p.stderr.decode(errors="replace"))
        print("start-up to code.py's first line: %s instructions" % ("{:,}".format(int(m.group(1))) if m else "?"))


if __name__ == "__main__":
    main()
