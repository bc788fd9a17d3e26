# zlib.decompress errors: ValueError with zlib's status, and the result type.
import zlib

Z = bytes.fromhex("789ccb48cdc9c957c8402701680308b1")
G = bytes.fromhex("1f8b0800000000000203cb48cdc9c957c84090008088f9e511000000")
cases = [
    ("bad adler-32", bytes.fromhex("789ccb48cdc9c957c8402701680308b0"), 0),
    ("bad crc-32", bytes.fromhex("1f8b0800000000000203cb48cdc9c957c84090008188f9e511000000"), 31),
    ("bad gzip length", bytes.fromhex("1f8b0800000000000203cb48cdc9c957c84090008088f9e511000001"), 31),
    ("corrupt blocks", bytes.fromhex("789cffffffc9c957c8402701680308b1"), 0),
    ("truncated", Z[:-6], 0),
    ("header only", Z[:2], 0),
    ("empty", b"", 0),
    ("gzip as zlib", G, 0),
    ("zlib as gzip", Z, 31),
    ("zlib as raw", Z, -15),
    ("window too small", Z, 8),
    ("wbits 5", Z, 5),
    ("wbits -100", Z, -100),
    ("wbits -7", Z, -7),
]
for name, data, wbits in cases:
    try:
        zlib.decompress(data, wbits)
        print(name, "decompressed")
    except ValueError as e:
        print(name, "ValueError", e.args, e.args[0] < 0)
out = zlib.decompress(Z)
print(type(out).__name__, out)
out.append(33)
print(out[-1], zlib.decompress(data=Z, wbits=15) == out[:-1])
try:
    zlib.decompress("text")
except (TypeError, ValueError) as e:
    print(type(e).__name__)
try:
    zlib.decompress(5)
except TypeError as e:
    print("TypeError:", e)
