# tallow-test: args --devices {dir}/devices.txt
# The device wrappers call the bus's methods by name: a recording bus
# shows exactly what they pass, the board's I2C bus shows them working.
import board
import digitalio
import mossgate_bus_device
from mossgate_bus_device.i2c_device import I2CDevice
from mossgate_bus_device.spi_device import SPIDevice


class RecordingBus:
    def __init__(self, locks_after=0, answer=True):
        self.calls = []
        self.locks_after = locks_after
        self.answer = answer

    def _record(self, name, *args, **kw):
        self.calls.append((name, args, sorted(kw.items())))

    def try_lock(self):
        self._record("try_lock")
        self.locks_after -= 1
        return self.locks_after < 0

    def unlock(self):
        self._record("unlock")

    def probe(self, addr):
        self._record("probe", addr)
        return self.answer

    def readfrom_into(self, *args, **kw):
        self._record("readfrom_into", *args, **kw)

    def writeto(self, *args, **kw):
        self._record("writeto", *args, **kw)

    def writeto_then_readfrom(self, *args, **kw):
        self._record("writeto_then_readfrom", *args, **kw)

    def configure(self, **kw):
        self._record("configure", **kw)

    def write(self, buf):
        self._record("write", bytes(buf))

    def show(self):
        for c in self.calls:
            print(" ", c)
        self.calls = []


print(mossgate_bus_device.i2c_device.I2CDevice is I2CDevice, mossgate_bus_device.spi_device.SPIDevice is SPIDevice)

bus = RecordingBus(locks_after=2)
dev = I2CDevice(bus, 0x1C5)   # the low 8 bits
print("probe at construction")
bus.show()
buf = bytearray(4)
with dev as same:
    print(same is dev)
    dev.readinto(buf)
    dev.readinto(buf, start=1, end=3)
    dev.write(b"ab", end=2147483647)
    dev.write(b"ab", start=-1, end=-2147483647)
    dev.write_then_readinto(b"o", buf)
    dev.write_then_readinto(b"o", buf, out_start=1, in_end=2)
    dev.write_then_readinto(b"o", buf, out_end=1, in_start=2)
bus.show()
I2CDevice(bus, 0x10, probe=False)
I2CDevice(bus, 0x10, False)
print("no probe", bus.calls)

try:
    I2CDevice(RecordingBus(answer=False), 0x21)
except ValueError as e:
    print(e)
try:
    I2CDevice(board.I2C(), 0x77)
except ValueError as e:
    print(e)
for bad in ((), (bus,), (bus, "x")):
    try:
        I2CDevice(*bad)
    except TypeError as e:
        print("TypeError", e)

# on the board's bus: a register read through the wrapper
i2c = board.I2C()
sensor = I2CDevice(i2c, 0x48)
ident = bytearray(1)
with sensor:
    sensor.write_then_readinto(bytes([0x00]), ident)
print(hex(ident[0]), i2c.try_lock())   # unlocked after the with block
i2c.unlock()

# SPIDevice
spi = RecordingBus(locks_after=1)
cs = digitalio.DigitalInOut(board.D10)
dev = SPIDevice(spi, cs, baudrate=250000, polarity=1, phase=1, extra_clocks=9)
print(cs.direction, cs.value, cs.drive_mode)
with dev as bound:
    print(bound is spi, cs.value)
print(cs.value)
spi.show()
dev = SPIDevice(spi, cs, cs_active_value=True)
with dev:
    print(cs.value)
print(cs.value)
spi.show()
with SPIDevice(spi, extra_clocks=16):
    pass
spi.show()
try:
    SPIDevice(spi, board.D10)
except TypeError as e:
    print("TypeError", e)
cs.deinit()
try:
    SPIDevice(spi, cs)
except ValueError as e:
    print("ValueError", e)
