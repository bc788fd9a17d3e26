#!/usr/bin/env python3
"""Black-box tests of the simulated board's start-up: safe mode requested
across a restart of the simulator with each reason and its explanation, the
one-second window's indicator timeline, and the settings file on the drive
(sizes of the heap and the Python stack, supervisor.get_setting).

    startup_test.py --tallow build/host/tallow
"""
import argparse
import os
import subprocess
import sys
import tempfile

OWN = {
    1: "Power dipped. Make sure you are providing enough power.",
    8: "TALLOW drive could not be found or created.",
    10: "The `microcontroller` module was used to boot into safe mode.",
    13: "Stack overflow. Increase stack size.",
    14: "Boot device must be first (interface #0).",
    15: "USB devices need more endpoints than are available.",
    16: "USB devices specify too many interface names.",
    17: "You pressed the reset button during boot.",
    18: "Internal watchdog timer expired.",
}
CRASH = {
    2: "Failed to write internal flash.",
    3: "Heap allocation when VM not running.",
    4: "Hard fault: memory access or instruction error.",
    5: "Interrupt error.",
    7: "NLR jump failed. Likely memory corruption.",
    9: "Unable to allocate to the heap.",
    12: "Third-party firmware fatal error.",
}
TRACKER = "https://tallow.example/issues"


def explanation(reason):
    text = "Running in safe mode! Not running saved code.\r\n"
    text += "\r\nYou are in safe mode because:\r\n"
    if reason in OWN:
        text += OWN[reason]
    else:
        text += "Tallow core code crashed hard. Whoops!\r\n"
        text += CRASH.get(reason, "Unknown reason.")
        text += "\r\nPlease file an issue with your program at " + TRACKER + "."
    return text + "\r\nPress reset to exit safe mode.\r\n"


class Board:
    def __init__(self, tallow, workdir):
        self.tallow = tallow
        self.flash = os.path.join(workdir, "flash.bin")
        self.log = os.path.join(workdir, "log.txt")
        self.indicator = os.path.join(workdir, "indicator.txt")

    def run(self, *args, stdin=b""):
        cmd = [self.tallow, "--flash", self.flash, "--log", self.log, "--indicator-log", self.indicator]
        p = subprocess.run(cmd + list(args), input=stdin, stdout=subprocess.PIPE, timeout=60)
        return p.returncode, p.stdout.decode("utf-8", "replace")

    def put(self, name, data):
        path = os.path.join(os.path.dirname(self.flash), name)
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-o", "-i", self.flash, path, "::" + name], check=True,
                       stderr=subprocess.DEVNULL)

    def timeline(self):
        events = []
        with open(self.indicator) as f:
            for line in f:
                parts = line.split()
                events.append((int(parts[0]), parts[1], parts[2] if len(parts) > 2 else None))
        return events


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def test_explanations(board):
    # A fresh drive first, so that only safe mode keeps programs from running.
    board.run("startup")
    for reason in list(range(1, 19)) + [19, 200]:
        rc, out = board.run("reset-into-safe-mode", str(reason))
        check(rc == 0, "reason %d: status %d" % (reason, rc))
        check(out == explanation(reason), "reason %d: got %r" % (reason, out))
    # the request is used up by the start that honoured it
    rc, out = board.run("startup")
    check(out == "", "start after a safe-mode start: %r" % out)


# On at 0-124, 250-374, 500-624, 750-874 ms, dark otherwise, released at
# 1000 ms; one supervisor tick (1/1024 s, about 10 RTOS ticks) of tolerance.
TICK = 10


def window_errors(events):
    changes = [(t, what) for t, what, _ in events if what in ("on", "off", "release")]
    if not changes:
        return ["no indicator changes"], []
    first = next((i for i, (t, what) in enumerate(changes) if what == "on"), None)
    if first is None:
        return ["never lit"], []
    start = changes[first][0]
    changes = changes[first:]
    expected = []
    for k in range(4):
        expected.append((k * 2500, "on"))
        expected.append((k * 2500 + 1250, "off"))
    expected.append((10000, "release"))
    got = [(t - start, what) for t, what in changes]
    if [w for _, w in got] != [w for _, w in expected]:
        return ["pattern %r" % got], []
    early, late = [], []
    for (t, what), (want, _) in zip(got, expected):
        if t < want - TICK:
            early.append("%s at %.1f ms, expected %.1f ms" % (what, t / 10, want / 10))
        elif t > want + TICK:
            late.append("%s at %.1f ms, expected %.1f ms" % (what, t / 10, want / 10))
    colours = {c for _, what, c in events if what == "on"}
    if colours != {"303000"}:
        early.append("colours %r" % colours)
    return early, late


def test_window(board):
    # A change too early is a fault of the pattern. One too late can be the
    # host's scheduling on a loaded machine: such a run is measured again.
    for attempt in range(5):
        rc, out = board.run("startup")
        check(out == "", "window: output %r" % out)
        wrong, late = window_errors(board.timeline())
        if wrong:
            check(False, "window timeline: " + "; ".join(wrong))
            return
        if not late:
            return
    check(False, "window timeline, late in every run: " + "; ".join(late))


def vm_sizes(board):
    """The sizes of the last interpreter the board started, from its log."""
    with open(board.log, encoding="utf-8", errors="replace") as f:
        lines = [l for l in f if l.startswith("interpreter: heap ")]
    words = lines[-1].split()
    return int(words[2]), int(words[6])


def test_settings(board):
    board.put("settings.toml", b"TALLOW_HEAP_START_SIZE = 65536\nTALLOW_PYSTACK_SIZE = 0x1000\n"
              b"NAME = \"caf\\u00e9\"\nN = 010\n[t]\nHIDDEN = 1\n")
    rc, out = board.run(stdin=b"")
    heap, pystack = vm_sizes(board)
    check(pystack == 4096, "pystack from settings: %d" % pystack)
    check(heap == 65536, "heap from settings: %d" % heap)
    rc, out = board.run("--pystack", "3072", stdin=b"")
    check(vm_sizes(board)[1] == 3072, "--pystack wins: %r" % (vm_sizes(board),))

    rc, out = board.run("-c", "import supervisor\n"
                        "print(supervisor.get_setting('NAME'), supervisor.get_setting('N'))\n"
                        "print(supervisor.get_setting('HIDDEN', 'gone'))\n")
    check(out == "caf\u00e9 8\ngone\n", "get_setting: %r" % out)

    board.put("settings.toml", b"TALLOW_HEAP_START_SIZE = \"65536\"\nTALLOW_PYSTACK_SIZE = 1234567890123456\n")
    rc, out = board.run(stdin=b"")
    check("An error occurred while retrieving 'TALLOW_PYSTACK_SIZE':\r\nInternal error\n"
          "An error occurred while retrieving 'TALLOW_HEAP_START_SIZE':\r\nInvalid format\n" in out,
          "reports: %r" % out)
    check(vm_sizes(board) == (8192, 2048), "default sizes: %r" % (vm_sizes(board),))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", required=True)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        board = Board(os.path.abspath(args.tallow), d)
        test_explanations(board)
        test_window(board)
        test_settings(board)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
