import struct
print(struct.calcsize("<bi"), struct.calcsize(">qH"), struct.calcsize("<3s2x"))
print(struct.pack("<hHiI", -2, 65535, -1, 7))
print(struct.pack(">bq", -1, -1), struct.pack("<3s", b"abcde"), struct.pack("<3s", b"a"))
print(struct.unpack("<hH", b"\xfe\xff\x01\x00"), struct.unpack(">Q", b"\xff" * 8))
print(struct.unpack_from("<h", b"\x00\x01\x02", 1), struct.unpack_from(">h", b"\x00\x01\x02", offset=-2))
print(struct.pack("<e", 1.0), struct.pack(">e", 65504.0), struct.unpack("<e", b"\x01\x00")[0] == 2.0 ** -24)
buf = bytearray(6)
struct.pack_into("<hh", buf, 2, 1, -1)
print(buf)
for fmt, v in [("b", 128), ("<I", -1), ("<H", 65536)]:
    try:
        struct.pack(fmt, v)
    except Exception:   # struct.error in CPython, OverflowError here
        print("refused")
