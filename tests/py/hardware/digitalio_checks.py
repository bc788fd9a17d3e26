# tallow-test: args --devices {dir}/devices.txt
# DigitalInOut: its state, the rules tied to the direction, argument checks
# and deinitialised objects. D2 is held high and D4 low by the devices
# file; USER_SW7 is a released button (high).
import board
import digitalio
from digitalio import DigitalInOut, Direction, DriveMode, Pull


def attempt(label, fn):
    try:
        r = fn()
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


print(Direction.INPUT, Direction.OUTPUT, DriveMode.PUSH_PULL, DriveMode.OPEN_DRAIN, Pull.UP, Pull.DOWN)

d = DigitalInOut(board.D13)
print(d.direction, d.pull, d.value)
# no claim records: the same pin twice is fine
d_again = DigitalInOut(board.D13)
d.switch_to_output(True)
print(d.direction, d.value, d.drive_mode)
d.value = 0
print(d.value)
d.switch_to_output(value=True, drive_mode=DriveMode.OPEN_DRAIN)
print(d.value, d.drive_mode)
d.drive_mode = DriveMode.PUSH_PULL
print(d.drive_mode)

# outside levels, pulls
for name, pin in (("D2", board.D2), ("D4", board.D4), ("SW7", board.USER_SW7), ("D7", board.D7)):
    p = DigitalInOut(pin)
    p.switch_to_input(pull=Pull.UP)
    up = p.value
    p.pull = Pull.DOWN
    print(name, up, p.value, p.pull)
    p.pull = None
    print(name, p.pull)

# the direction rules
attempt("value while input", lambda: setattr(d_again, "value", True))
attempt("drive_mode read while input", lambda: d_again.drive_mode)
attempt("drive_mode write while input", lambda: setattr(d_again, "drive_mode", DriveMode.OPEN_DRAIN))
attempt("pull read while output", lambda: d.pull)
attempt("pull write while output", lambda: setattr(d, "pull", Pull.UP))

# argument checks
attempt("no pin", lambda: DigitalInOut())
attempt("two pins", lambda: DigitalInOut(board.D2, board.D4))
attempt("pin keyword", lambda: DigitalInOut(pin=board.D2))
attempt("int pin", lambda: DigitalInOut(5))
attempt("direction int", lambda: setattr(d_again, "direction", 1))
attempt("pull int", lambda: setattr(d_again, "pull", 1))
attempt("pull wrong enum", lambda: d_again.switch_to_input(pull=Direction.INPUT))
attempt("drive_mode int", lambda: d.switch_to_output(drive_mode=0))
attempt("drive_mode setter int", lambda: setattr(d, "drive_mode", 1))
attempt("extra positional", lambda: d.switch_to_output(True, DriveMode.PUSH_PULL, 3))
attempt("unknown keyword", lambda: d.switch_to_input(pulls=None))

d_again.direction = Direction.OUTPUT
print(d_again.direction, d_again.value, d_again.drive_mode)
d_again.direction = Direction.INPUT
print(d_again.direction, d_again.pull)

# deinit: every member raises, a second deinit does nothing
d.deinit()
d.deinit()
for label, fn in (("value", lambda: d.value), ("direction", lambda: d.direction),
                  ("switch_to_input", lambda: d.switch_to_input()), ("switch_to_output", lambda: d.switch_to_output()),
                  ("pull", lambda: d.pull), ("drive_mode", lambda: d.drive_mode),
                  ("set value", lambda: setattr(d, "value", 1)), ("enter", lambda: d.__enter__())):
    attempt(label, fn)

# with releases the pin and lets the body's exception through
try:
    with DigitalInOut(board.D5) as w:
        w.switch_to_output()
        raise KeyError("body")
except KeyError as e:
    print("KeyError", e)
attempt("after with", lambda: w.value)
