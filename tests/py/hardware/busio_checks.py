# tallow-test: args --devices {dir}/devices.txt
# busio: the constructors that check and then raise, the lock rules, the
# buffer slices and lengths, and the error numbers. The devices file puts a
# register map at 0x3c (registers 0-1 read-only, 0x0f write-only), the
# sensor at 0x48, a device that never acknowledges at 0x50 and a UART
# loopback.
import array
import board
import busio


def attempt(label, fn):
    try:
        r = fn()
        print(label, "->", r)
    except Exception as e:
        print(label, "->", type(e).__name__, e)


attempt("I2C pins", lambda: busio.I2C(board.D15, board.D14))
attempt("I2C keywords", lambda: busio.I2C(board.D15, board.D14, frequency=400000, timeout=10))
attempt("I2C scl int", lambda: busio.I2C(1, board.D14))
attempt("I2C sda None", lambda: busio.I2C(board.D15, None))
attempt("I2C one pin", lambda: busio.I2C(board.D15))
attempt("SPI clock only", lambda: busio.SPI(board.D13))
attempt("SPI MOSI", lambda: busio.SPI(board.D13, board.D11))
attempt("SPI MISO keyword", lambda: busio.SPI(board.D13, MISO=board.D12, half_duplex=True))
attempt("SPI bad MISO", lambda: busio.SPI(board.D13, None, 3))
attempt("SPI bad clock", lambda: busio.SPI("D13", board.D11))
attempt("UART", lambda: busio.UART(board.D1, board.D0, baudrate=9600))

i2c = board.I2C()
for label, fn in (("probe", lambda: i2c.probe(0x3c)), ("scan", lambda: i2c.scan()),
                  ("readfrom_into", lambda: i2c.readfrom_into(0x3c, bytearray(1))),
                  ("writeto", lambda: i2c.writeto(0x3c, b"\x00")),
                  ("writeto_then_readfrom", lambda: i2c.writeto_then_readfrom(0x3c, b"\x00", bytearray(1)))):
    attempt(label + " unlocked", fn)

print(i2c.try_lock(), i2c.try_lock())   # the holder may take it again
print(i2c.scan())
print(i2c.probe(0x3c), i2c.probe(0x3c + 256), i2c.probe(0x50), i2c.probe(0x07))

buf = bytearray(4)
i2c.writeto(0x3c, b"\x00")
i2c.readfrom_into(0x3c, buf)
print(buf)   # auto-increment from 0: a1 b2 then zeros
attempt("readfrom_into empty", lambda: i2c.readfrom_into(0x3c, bytearray(0)))
attempt("readfrom_into empty slice", lambda: i2c.readfrom_into(0x3c, buf, start=3, end=3))
attempt("readfrom_into read-only buffer", lambda: i2c.readfrom_into(0x3c, b"xx"))
attempt("writeto empty", lambda: i2c.writeto(0x3c, b""))
attempt("writeto nack", lambda: i2c.writeto(0x50, b"\x00"))
attempt("readfrom_into absent", lambda: i2c.readfrom_into(0x51, buf))
attempt("writeto_then_readfrom empty in", lambda: i2c.writeto_then_readfrom(0x3c, b"\x00", bytearray(2), in_start=2))
attempt("writeto_then_readfrom empty out", lambda: i2c.writeto_then_readfrom(0x3c, b"", buf))
print(buf)
attempt("too long", lambda: i2c.writeto(0x3c, bytes(5000)))
attempt("address keyword", lambda: i2c.writeto(address=0x3c, buffer=b"\x02\x10"))
attempt("start positional", lambda: i2c.writeto(0x3c, b"\x02", 0))

# slices: start/end in items of the buffer's type, negative from the end
i2c.writeto(0x3c, b"\x02\x11\x22\x33\x44\x55", start=-5, end=-1)   # 22 33 44 to register 1 (pointer 0x11 mod 16)
i2c.writeto(0x3c, b"\x02\x11\x22\x33\x44\x55", start=0, end=4)     # 11 22 33 to registers 2-4
out = bytearray(8)
i2c.writeto_then_readfrom(0x3c, b"\x00", out)
print(out)
words = array.array("H", [0, 0, 0, 0])
i2c.writeto_then_readfrom(0x3c, b"\x02", words, in_start=1, in_end=3)
print(words)
def regs_8_9():
    got = bytearray(2)
    i2c.writeto_then_readfrom(0x3c, b"\x08", got)
    i2c.writeto(0x3c, b"\x08\x00\x00")
    return bytes(got)


# the slice of b"\x09\x01\x02" that is written: the register pointer, then data
for start, end in ((-20, 3), (8, 4), (2, 2147483647), (1, -1), (-2147483647, 2147483647), (2147483647, -2147483647)):
    i2c.writeto(0x3c, b"\x09\x01\x02", start=start, end=end)
    print("bounds", start, end, regs_8_9())
# write-only register reads as 0, read-only register keeps its value
i2c.writeto(0x3c, b"\x0f\x99")
i2c.writeto(0x3c, b"\x00\x77")
r = bytearray(1)
i2c.writeto_then_readfrom(0x3c, b"\x0f", r)
print(r)
i2c.writeto_then_readfrom(0x3c, b"\x00", r)
print(r)
i2c.unlock()
i2c.unlock()
attempt("after unlock", lambda: i2c.scan())
with i2c as same:
    print(same is i2c)
print(i2c.try_lock())   # not deinitialised by with
i2c.unlock()

uart = board.UART()
attempt("UART bad timeout", lambda: setattr(uart, "timeout", -1))
attempt("UART timeout str", lambda: setattr(uart, "timeout", "1"))
for t in (0.5, None, 0, 2.25, 1e-5):
    uart.timeout = t
    print("timeout", t, uart.timeout)
uart.write_timeout = 1
print(uart.write_timeout)
uart.write_timeout = None
print(uart.write_timeout)
uart.timeout = 0.05
print(uart.read(1), uart.in_waiting)
uart.write(b"hello\n")
print(uart.readline(), uart.in_waiting)
# more than the 128-byte queue: the first 128 stay, the rest is dropped
uart.write(bytes(range(200)))
print(uart.in_waiting)
data = uart.read(200)
print(len(data), data[:3], data[-3:])
uart.write(b"after")
print(uart.read(10))
uart.write(bytes(130))
uart.reset_input_buffer()
print(uart.in_waiting)
uart.write(b"xy")
print(uart.read(2))
b = bytearray(3)
uart.write(b"abc")
print(uart.readinto(b), b)
