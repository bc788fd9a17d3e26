# Blinks the LED and drives D13 through its modes.
import board
import digitalio

led = digitalio.DigitalInOut(board.LED)
led.direction = digitalio.Direction.OUTPUT
for _ in range(3):
    led.value = True
    led.value = False
led.value = False            # no change, no trace line

d13 = digitalio.DigitalInOut(board.D13)
d13.switch_to_output(value=True, drive_mode=digitalio.DriveMode.OPEN_DRAIN)
d13.value = False
d13.drive_mode = digitalio.DriveMode.PUSH_PULL
d13.value = True
d13.switch_to_input(pull=digitalio.Pull.DOWN)

# D2 goes high 30 ms after start-up; D12 follows it
d2 = digitalio.DigitalInOut(board.D2)
d12 = digitalio.DigitalInOut(board.D12)
d12.switch_to_output(False)
n = 0
while not d2.value:
    n += 1
d12.value = True
print("D2 went high")
