# tallow-test: args --devices {dir}/devices.txt
# A register-level driver for the board's temperature and humidity sensor,
# written as such drivers are: an I2CDevice, a few register helpers and
# properties. It runs unchanged on the simulated board (sensor at 0x48).
import struct

import board
from mossgate_bus_device.i2c_device import I2CDevice

_ID = 0x00
_CTRL = 0x01
_STATUS = 0x02
_TEMP = 0x03
_ID_VALUE = 0x5A
_MEASURE = 0x01
_RESET = 0x80
_READY = 0x01


class THSensor:
    def __init__(self, i2c, address=0x48):
        self._device = I2CDevice(i2c, address)
        self._buf = bytearray(4)
        if self._read_u8(_ID) != _ID_VALUE:
            raise RuntimeError("not a temperature/humidity sensor")
        self.reset()

    def _read_u8(self, reg):
        with self._device as dev:
            dev.write_then_readinto(bytes([reg]), self._buf, in_end=1)
        return self._buf[0]

    def _write_u8(self, reg, value):
        with self._device as dev:
            dev.write(bytes([reg, value]))

    def reset(self):
        self._write_u8(_CTRL, _RESET)

    def measure(self):
        self._write_u8(_CTRL, _MEASURE)
        for _ in range(100):
            if self._read_u8(_STATUS) & _READY:
                break
        else:
            raise RuntimeError("no data")
        with self._device as dev:
            dev.write_then_readinto(bytes([_TEMP]), self._buf)
        temp, hum = struct.unpack(">hH", self._buf)
        return temp / 100, hum / 100

    @property
    def temperature(self):
        return self.measure()[0]

    @property
    def relative_humidity(self):
        return self.measure()[1]


sensor = THSensor(board.I2C())
print("status before a measurement:", sensor._read_u8(_STATUS))
t, h = sensor.measure()
print("temperature %.2f C, humidity %.2f %%" % (t, h))
print(sensor.temperature, sensor.relative_humidity)
try:
    THSensor(board.I2C(), 0x3c)
except RuntimeError as e:
    print("at 0x3c:", e)
