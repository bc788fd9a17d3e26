# AES against the FIPS 197 appendix C and NIST SP 800-38A (F.1, F.2, F.5)
# vectors, the mode rules (CBC chaining across calls, a fresh CTR keystream
# block per call) and every argument check.
import aesio

PT = bytes.fromhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710")
KEYS = {
    128: "2b7e151628aed2a6abf7158809cf4f3c",
    192: "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
    256: "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
}
CBC_IV = bytes(range(16))
CTR_IV = bytes(range(0xF0, 0x100))
SP800_38A = [
    (aesio.MODE_ECB, 128, "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                          "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"),
    (aesio.MODE_ECB, 192, "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
                          "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"),
    (aesio.MODE_ECB, 256, "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
                          "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"),
    (aesio.MODE_CBC, 128, "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"),
    (aesio.MODE_CBC, 192, "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
                          "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"),
    (aesio.MODE_CBC, 256, "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                          "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"),
    (aesio.MODE_CTR, 128, "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                          "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"),
    (aesio.MODE_CTR, 192, "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
                          "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"),
    (aesio.MODE_CTR, 256, "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
                          "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"),
]


def cipher(mode, bits):
    iv = CBC_IV if mode == aesio.MODE_CBC else CTR_IV if mode == aesio.MODE_CTR else None
    return aesio.AES(bytes.fromhex(KEYS[bits]), mode, iv)


for mode, bits, want in SP800_38A:
    want = bytes.fromhex(want)
    enc = cipher(mode, bits)
    dec = cipher(mode, bits)
    got = bytearray(64)
    back = bytearray(64)
    step = 16 if mode == aesio.MODE_ECB else 64
    for i in range(0, 64, step):
        enc.encrypt_into(PT[i:i + step], memoryview(got)[i:i + step])
        dec.decrypt_into(want[i:i + step], memoryview(back)[i:i + step])
    print(mode, bits, got == want, back == PT)

# FIPS 197 appendix C, one block each, with bytearray and memoryview keys
for key, ct in (("000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"),
                ("000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"),
                ("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                 "8ea2b7ca516745bfeafc49904b496089")):
    a = aesio.AES(memoryview(bytearray.fromhex(key)))
    out = bytearray(16)
    a.encrypt_into(bytes.fromhex("00112233445566778899aabbccddeeff"), out)
    print(out.hex() == ct)

# CBC carries its chaining block from one call to the next
a = cipher(aesio.MODE_CBC, 128)
out = bytearray(64)
for i in range(0, 64, 16):
    a.encrypt_into(PT[i:i + 16], memoryview(out)[i:i + 16])
print(out == bytes.fromhex(SP800_38A[3][2]))

# CTR: every call starts a new keystream block, so two 8-byte calls use two
a = cipher(aesio.MODE_CTR, 128)
first, second = bytearray(8), bytearray(8)
a.encrypt_into(PT[:8], first)
a.encrypt_into(PT[8:16], second)
whole = bytes.fromhex(SP800_38A[6][2])
ks2 = bytes(x ^ y for x, y in zip(whole[16:24], PT[16:24]))
print(first == whole[:8], second == whole[8:16], second == bytes(x ^ y for x, y in zip(ks2, PT[8:16])))
# any length, in place, and the same call decrypts
a = cipher(aesio.MODE_CTR, 256)
buf = bytearray(PT[:37])
a.encrypt_into(buf, buf)
b = cipher(aesio.MODE_CTR, 256)
b.decrypt_into(buf, buf)
print(buf == PT[:37])
# long buffers: in place at an odd offset, and through overlapping views,
# the result is what a separate destination gets
data = bytes((i * 7 + 3) & 0xFF for i in range(16 * 300 + 5))
for mode, n in ((aesio.MODE_CTR, len(data)), (aesio.MODE_CBC, 16 * 300)):
    want = bytearray(n)
    cipher(mode, 192).encrypt_into(data[:n], want)
    buf = bytearray(1) + data[:n]
    view = memoryview(buf)[1:]
    cipher(mode, 192).encrypt_into(view, view)
    back = bytearray(n)
    cipher(mode, 192).decrypt_into(view, back)
    shifted = bytearray(1) + data[:n]
    cipher(mode, 192).encrypt_into(memoryview(shifted)[1:], memoryview(shifted)[:-1])
    print(mode, view == want, back == data[:n], shifted[:-1] == want)
# the counter block carries into higher bytes
a = aesio.AES(bytes(16), aesio.MODE_CTR, b"\x00" * 14 + b"\xff\xff")
out = bytearray(32)
a.encrypt_into(bytes(32), out)
e = aesio.AES(bytes(16))
ks = bytearray(16)
e.encrypt_into(b"\x00" * 13 + b"\x01\x00\x00", ks)
print(out[16:] == ks)

# no IV means a zero block; rekey resets the chaining block
a = aesio.AES(bytes(16), aesio.MODE_CBC)
z = aesio.AES(bytes(16), aesio.MODE_CBC, bytes(16))
x, y = bytearray(16), bytearray(16)
a.encrypt_into(PT[:16], x)
z.encrypt_into(PT[:16], y)
print(x == y)
a.encrypt_into(PT[:16], y)
print(x == y)
a.rekey(bytes(16))
a.encrypt_into(PT[:16], y)
print(x == y)
a.rekey(bytes.fromhex(KEYS[128]), IV=CBC_IV)
a.encrypt_into(PT[:16], y)
print(y.hex() == SP800_38A[3][2][:32])

# the mode property
a = aesio.AES(bytes(16))
print(a.mode, aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)
a.mode = aesio.MODE_CTR
print(a.mode)
a.encrypt_into(bytes(5), bytearray(5))

# checks
AES = aesio.AES
for args in ((bytes(15),), (bytes(33),), (b"",), (bytes(16), 3), (bytes(16), 0), (bytes(16), 2, bytes(15)),
             (bytes(16), 2, bytes(17)), (16,)):
    try:
        AES(*args)
        print(len(args), "made")
    except (ValueError, NotImplementedError, TypeError) as err:
        print(type(err).__name__ + ":", err)
print(aesio.AES(bytes(16), 2, None).mode, aesio.AES(bytes(16), 2, 5, counter=7, segment_size=128).mode)
for mode, src, dst in ((1, 32, 32), (1, 15, 15), (2, 24, 24), (2, 16, 32), (6, 3, 4), (6, 0, 0), (2, 0, 0)):
    a = aesio.AES(bytes(16), mode)
    dest = bytearray(b"\xaa" * dst)
    for fn in (a.encrypt_into, a.decrypt_into):
        try:
            fn(bytes(src), dest)
            print(mode, src, dst, "ok")
        except ValueError as err:
            print(mode, src, dst, "ValueError:", err, dest == b"\xaa" * dst)
try:
    aesio.AES(bytes(16)).encrypt_into(bytes(16), bytes(16))
except TypeError:
    print("TypeError: read-only destination")
for bad in (3, 0):
    try:
        a.mode = bad
    except NotImplementedError as err:
        print("NotImplementedError:", err, a.mode)
for bad in ((bytes(8),), (bytes(16), bytes(3))):
    try:
        a.rekey(*bad)
    except ValueError as err:
        print("ValueError:", err)
