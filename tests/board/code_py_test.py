#!/usr/bin/env python3
"""A device driver program that runs under `tallow run` runs unchanged as
code.py on the booted board: the temperature/humidity sensor driver of
tests/py/hardware/ on a fresh drive, with the same devices attached. Its
output is what `tallow run` prints (tests/py/hardware/thsensor_driver.py.exp)
with the console's line ends; the trace shows its I2C transactions and the
status indicator on the LED's pin.

Prints a closing "N passed, N failed" line.
"""
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from boardsession import PRESS_ANY_KEY, Board, make_drive  # noqa: E402

HARDWARE = os.path.join(HERE, "..", "py", "hardware")


def main():
    tallow = sys.argv[1]
    problems = []
    with open(os.path.join(HARDWARE, "thsensor_driver.py"), "rb") as f:
        driver = f.read()
    with open(os.path.join(HARDWARE, "thsensor_driver.py.exp"), "rb") as f:
        expected = f.read().replace(b"\n", b"\r\n")
    with tempfile.TemporaryDirectory() as tmp:
        flash = os.path.join(tmp, "flash.bin")
        trace = os.path.join(tmp, "trace.txt")
        make_drive(tallow, flash, files={"code.py": driver})
        b = Board(tallow, flash, args=("--devices", os.path.join(HARDWARE, "devices.txt"), "--trace", trace))
        try:
            out = b.read_until(PRESS_ANY_KEY)
        finally:
            b.close()
        if b"code.py output:\r\n" + expected not in out:
            problems.append("output: %r" % out)
        with open(trace) as f:
            events = [line.split(" ", 1)[1].rstrip("\n") for line in f]
        if "i2c 0x48 write 01 01" not in events or "i2c 0x48 write 03 restart read 09 15 15 ae" not in events:
            problems.append("no measurement in the trace: %r" % events)
        if not any(e.startswith("pin PGPIO9_03 ") for e in events):
            problems.append("the status indicator never drove the LED's pin: %r" % events)
    for p in problems:
        print("FAIL", p)
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
