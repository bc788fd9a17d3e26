#!/usr/bin/env python3
"""Rotary encoders on the simulated board, black-box: one turned by a
script of the devices file (repeating, so that it does not matter when
the program starts counting), one turned through the control channel.
The program reports the positions it counts from the pin interrupts.

Prints one line per check and a closing "N passed, N failed" line.
"""
import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from control_test import Board, expect  # noqa: E402

PROGRAM = r'''
import board, rotaryio, supervisor
scripted = rotaryio.IncrementalEncoder(board.D2, board.D6)
knob = rotaryio.IncrementalEncoder(board.D5, board.D4, divisor=2)
print("ready")

def wait_for(enc, pred, what):
    start = supervisor.ticks_ms()
    while not pred(enc.position):
        if (supervisor.ticks_ms() - start) & 0x1fffffff > 20000:
            print("timed out waiting for", what, enc.position)
            raise SystemExit(1)
    print(what)

# two detents forward, one back, a bounce, every 20 ms: +1 a round
wait_for(scripted, lambda p: p >= 5, "scripted forward")
wait_for(knob, lambda p: p == 6, "knob 6")
knob.position = 0
print("zeroed")
wait_for(knob, lambda p: p == -2, "knob -2")
scripted.deinit()
knob.deinit()
print("done")
'''


def check(tallow, tmp):
    problems = []
    devices = os.path.join(tmp, "devices.txt")
    with open(devices, "w") as f:
        f.write("encoder scripted D2 D6 script 0:+2 5:-1 10:=2,0,2,0 repeat 20\n")
        f.write("encoder knob D5 D4 state=3\n")
    prog = os.path.join(tmp, "prog.py")
    with open(prog, "w") as f:
        f.write(PROGRAM)
    b = Board(tallow, tmp, prog, devices)
    try:
        b.wait_line("ready")
        b.wait_line("scripted forward")
        # divisor 2: three detents are six half-detent steps
        expect(problems, "turn", b.send("encoder knob turn +3"), "ok")
        b.wait_line("knob 6")
        expect(problems, "get", b.send("encoder knob get"), "knob state 3")
        for bad in ("encoder nobody turn +1", "encoder knob turn 3", "encoder knob states 4",
                    "attach encoder x D5", "attach encoder y D5 D5", "attach encoder z D5 D4 script 5"):
            reply = b.send(bad)
            if not reply.startswith("error: "):
                problems.append("%r answered %r" % (bad, reply))
        b.wait_line("zeroed")
        expect(problems, "turn back", b.send("encoder knob turn -1"), "ok")
        b.wait_line("knob -2")
        b.wait_line("done")
    finally:
        b.finish()
    expect(problems, "exit status", b.proc.returncode, 0)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", default=os.path.join(HERE, "..", "..", "build", "host", "tallow"))
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        try:
            problems = check(args.tallow, tmp)
        except Exception as e:   # a hung or dead board
            problems = [repr(e)]
    for p in problems:
        print("  " + p)
    print("%s encoder" % ("FAIL" if problems else "pass"))
    print("%d passed, %d failed" % (0 if problems else 1, 1 if problems else 0))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
