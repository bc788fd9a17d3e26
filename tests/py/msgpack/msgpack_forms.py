# The encoder's fixed choices, the decoder's errors and the callbacks.
import io
import msgpack

pack = msgpack.pack
unpack = msgpack.unpack


def packed(obj, **kw):
    s = io.BytesIO()
    pack(obj, s, **kw)
    return s.getvalue().hex()


def unpacked(hexed, **kw):
    return unpack(io.BytesIO(bytes.fromhex(hexed)), **kw)


for v in (-32, -31, 127, 128, -128, -129, 1.5, "x" * 31, "x" * 32, b"", (), [1, (2,)], {"k": None},
          msgpack.ExtType(5, b"abcd"), msgpack.ExtType(5, b"abc"), msgpack.ExtType(0, b"1234567890123456"),
          bytearray(b"ab"), memoryview(b"cd")):
    print(repr(v), packed(v))

# integers beyond the inline range need a default, which is applied once
for v in (2**40, -(2**31), {1, 2}, object):
    try:
        packed(v)
    except ValueError as e:
        print("ValueError:", e)
print(packed(2**40, default=lambda o: str(o)))
print(packed([{1, 2}, 3], default=lambda o: sorted(o)))
try:
    packed(2**40, default=lambda o: o)
except ValueError as e:
    print("ValueError:", e)


class Holder:
    def conv(self, o):
        return "h"


print(packed({1, 2}, default=Holder().conv))
for bad in (str, Holder, 5, Holder()):
    try:
        packed(1, default=bad)
    except ValueError as e:
        print("ValueError:", e)
    try:
        unpacked("c0", ext_hook=bad)
    except ValueError as e:
        print("ValueError:", e)

# decoding
print(repr(unpacked("a3666f6f")), unpacked("920102"), unpacked("920102", use_list=False),
      unpacked("9192c0c3", use_list=False))
print(unpacked("cc ff cd ffff ce ffffffff".replace(" ", "")[:4]), unpacked("cdffff"), unpacked("ceffffffff"),
      unpacked("cfffffffffffffffff"), unpacked("d0ff"), unpacked("d1fffe"), unpacked("d2fffffffd"),
      unpacked("d38000000000000000"))
print(unpacked("ca3fc00000"), unpacked("cb3ff8000000000000"), unpacked("c403616263"), unpacked("c50003616263"),
      unpacked("c600000003616263"), unpacked("d903616263"), unpacked("da0003616263"), unpacked("db00000003616263"))
print(unpacked("dc0002c0c2"), unpacked("dd00000001c3"), unpacked("de0001a161a162"), unpacked("df00000001c0c0"))
print(unpacked("82a1610101a16102"), unpacked("d4ff01"), unpacked("c70380616263"),
      unpacked("d4ff01", ext_hook=lambda c, d: (c, d)))
for bad in ("", "c1", "92", "92c0", "a3666f", "c403", "c4", "cd00", "d9ff", "c6ffffffff", "dbffffffff41",
            "ddffffffff", "dfffffffff01", "c9ffffffff05", "a2c328", "81", "8192c0c0c0"):
    try:
        print(bad, unpacked(bad))
    except (EOFError, ValueError, UnicodeError, TypeError) as e:
        print(repr(bad), type(e).__name__, e)

# a stream of values is read one at a time
s = io.BytesIO(bytes.fromhex("01a16192c0c2"))
print(unpack(s), unpack(s), unpack(s), repr(s.read()))

# streams without the operation
for call in (lambda: pack(1, 5), lambda: unpack(5), lambda: pack(1, io.StringIO())):
    try:
        call()
    except (OSError, TypeError) as e:
        print(type(e).__name__, e)

# ExtType
e = msgpack.ExtType(1, b"x")
print(e, e.code, e.data, e == msgpack.ExtType(1, b"x"), e == msgpack.ExtType(2, b"x"))
for code in (-1, 128):
    try:
        msgpack.ExtType(code, b"")
    except ValueError as err:
        print("ValueError:", err)
    try:
        e.code = code
    except AttributeError as err:
        print("AttributeError:", err)
e.code = 127
e.data = 5
print(e)
try:
    packed(e)
except TypeError as err:
    print("TypeError")

# a closed stream
s = io.BytesIO(b"\x01")
s.close()
for call in (lambda: unpack(s), lambda: pack(1, s)):
    try:
        call()
    except (OSError, ValueError) as err:
        print(type(err).__name__, err)
