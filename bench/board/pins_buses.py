# The hot paths of hardware programs on the simulated board: toggling an
# output, reading an input, and register reads through I2CDevice.
# Run with the devices file beside it:
#   build/host/tallow --devices bench/board/devices.txt run bench/board/pins_buses.py [SCALE]
# SCALE (default 1) multiplies the loop counts; comparing instruction
# counts at two scales gives the cost of one operation.
import sys

import board
import digitalio
from mossgate_bus_device.i2c_device import I2CDevice

SCALE = int(sys.argv[1]) if len(sys.argv) > 1 else 1
N_PIN = 20000 * SCALE
N_I2C = 2000 * SCALE

led = digitalio.DigitalInOut(board.D13)
led.switch_to_output()
for i in range(N_PIN):
    led.value = not led.value

button = digitalio.DigitalInOut(board.D2)
count = 0
for i in range(N_PIN):
    if button.value:
        count += 1

dev = I2CDevice(board.I2C(), 0x3c)
out = bytes([0])
buf = bytearray(2)
for i in range(N_I2C):
    with dev:
        dev.write_then_readinto(out, buf)
print(count, buf)
