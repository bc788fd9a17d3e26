# Driven from the control channel by control_test.py: each step waits for
# something the test does to the board.
import board
import digitalio
from mossgate_bus_device.i2c_device import I2CDevice

button = digitalio.DigitalInOut(board.USER_SW7)
button.switch_to_input(pull=digitalio.Pull.UP)
led = digitalio.DigitalInOut(board.LED)
led.switch_to_output(False)
uart = board.UART()
uart.timeout = None
i2c = board.I2C()

print("waiting for the button", button.value)
while button.value:
    pass
led.value = True
print("pressed")

while True:
    line = uart.readline()
    print("uart:", line)
    if line == b"temperature\n":
        sensor = I2CDevice(i2c, 0x48)
        data = bytearray(2)
        with sensor:
            sensor.write(bytes([0x01, 0x01]))
            sensor.write_then_readinto(bytes([0x03]), data)
        print("temperature", (data[0] << 8 | data[1]) / 100)
    elif line == b"scan\n":
        while not i2c.try_lock():
            pass
        print("scan", [hex(a) for a in i2c.scan()])
        i2c.unlock()
    elif line == b"button\n":
        print("button", button.value)
    elif line == b"bye\n":
        break
print("done")
