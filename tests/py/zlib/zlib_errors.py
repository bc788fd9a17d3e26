# zlib.decompress errors: ValueError with zlib's status, and the result type.
import zlib

Z = bytes.fromhex("789ccb48cdc9c957c8402701680308b1")
G = bytes.fromhex("1f8b0800000000000203cb48cdc9c957c84090008088f9e511000000")
cases = [
    ("bad adler-32", bytes.fromhex("789ccb48cdc9c957c8402701680308b0"), 0),
    ("bad crc-32", bytes.fromhex("1f8b0800000000000203cb48cdc9c957c84090008188f9e511000000"), 31),
    ("bad gzip length", bytes.fromhex("1f8b0800000000000203cb48cdc9c957c84090008088f9e511000001"), 31),
    ("corrupt blocks", bytes.fromhex("789cffffffc9c957c8402701680308b1"), 0),
    # 2 KiB of output before the check fails: the error comes after the
    # output buffer has grown
    ("bad adler-32 after 2 KiB", bytes.fromhex(
        "789c6360646266616563e7e0e4e2e6e1e5e3171014121611151397909492969195935750545256515553d7d0d4d2d6d1d5d3"
        "3730343236313533b7b0b4b2b6b1b5b37770747276717573f7f0f4f2f6f1f5f30f080c0a0e090d0b8f888c8a8e898d8b4f48"
        "4c4a4e494d4bcfc8cccacec9cdcb2f282c2a2e292d2bafa8acaaaea9adab6f686c6a6e696d6befe8eceaeee9edeb9f3071d2"
        "e42953a74d9f3173d6ec3973e7cd5fb070d1e2254b972d5fb172d5ea356bd7addfb071d3e62d5bb76ddfb173d7ee3d7bf7ed"
        "3f70f0d0e123478f1d3f71f2d4e93367cf9dbf70f1d2e52b57af5dbf71f3d6ed3b77efdd7ff0f0d1e3274f9f3d7ff1f2d5eb"
        "376fdfbdfff0f1d3e72f5fbf7dfff1f3d7ef3f7ffffd6718f5ffa8ff47fd3feaff51ff8ffa7f04fa1f004138fc2f"), 0),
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
