# Scans the bus, then reads and writes registers through I2CDevice.
import board
from mossgate_bus_device.i2c_device import I2CDevice

i2c = board.I2C()
while not i2c.try_lock():
    pass
print("found", [hex(a) for a in i2c.scan()])
i2c.unlock()

regs = I2CDevice(i2c, 0x3c)
buf = bytearray(2)
with regs:
    regs.write(bytes([0x04, 0x10, 0x20]))
    regs.write_then_readinto(bytes([0x00]), buf)
    print("id", hex(buf[0]))
    regs.write(bytes([0x00, 0xFF]))          # read-only: ignored
    regs.write_then_readinto(bytes([0x04]), buf)
    print("regs 4-5", list(buf))
    regs.readinto(buf)                       # the pointer went on to 6
    print("regs 6-7", list(buf))
sensor = I2CDevice(i2c, 0x48)
data = bytearray(4)
with sensor:
    sensor.write(bytes([0x01, 0x01]))
    sensor.write_then_readinto(bytes([0x03]), data)
print("sensor", (data[0] << 8 | data[1]) / 100, (data[2] << 8 | data[3]) / 100)
