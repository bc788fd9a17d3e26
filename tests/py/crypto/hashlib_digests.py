# SHA-1 and SHA-256 against CPython's hashlib: the FIPS 180-4 example
# messages, messages around the block and padding boundaries, and updates
# in pieces; digest() leaves the object usable.
import hashlib

messages = [b"", b"abc", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnomnopnopq",
            b"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopq"
            b"klmnopqrlmnopqrsmnopqrstnopqrstu"]
messages += [bytes(range(256))[:n] for n in (55, 56, 63, 64, 65, 119, 120, 128)]
for name in ("sha1", "sha256"):
    for m in messages:
        h = hashlib.new(name, m)
        print(name, len(m), h.digest().hex(), h.digest_size)
    # one million times "a", fed in uneven pieces
    h = hashlib.new(name)
    chunk = b"a" * 999
    for _ in range(1001):
        h.update(chunk)
    h.update(b"a" * (1000000 - 999 * 1001))
    print(name, "million", h.digest().hex())
    # digest twice, then go on updating
    h = hashlib.new(name, b"ab")
    d1 = h.digest()
    print(d1 == h.digest())
    h.update(b"c")
    print(h.digest() == hashlib.new(name, b"abc").digest(), h.digest() != d1)
    # any readable buffer
    for data in (bytearray(b"abc"), memoryview(b"xabcx")[1:4]):
        print(hashlib.new(name, data).digest() == hashlib.new(name, b"abc").digest())
    print(len(hashlib.new(name).digest()))
