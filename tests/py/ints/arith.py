vals = [0, 1, -1, 7, -7, 2**31-1, -2**31, 2**62+3, -(2**62)-5, 10**30+7, -(10**25)-3, 2**100]
divs = [1, -1, 3, -3, 7, 2**33+1, -(2**40)-9, 10**20]
for a in vals:
    for b in divs:
        print(a, b, a // b, a % b, divmod(a, b), a * b, a - b, a + b)
for a in vals:
    for s in [0, 1, 5, 31, 32, 33, 63, 64, 65, 100]:
        print(a, s, a << s, a >> s)
for a in vals:
    for b in [0, 1, -1, 0xFF, -256, 2**40-1, -(2**70), 2**65+12345]:
        print(a & b, a | b, a ^ b, ~a)
for a in vals:
    print(str(a), repr(a), hex(a), oct(a), bin(a), int(str(a)), a == int(hex(a), 16), -a, abs(a))
for s, b in [("ff", 16), ("-0x1f", 16), ("0o17", 0), ("0b101", 0), ("z", 36), ("  42  ", 10), ("1_000", 10), ("-123456789012345678901234567890", 10), ("7fffffffffffffffffff", 16)]:
    print(int(s, b))
for bad in ["", "1.5", "0x", "12a"]:
    try:
        int(bad)
    except ValueError:
        print("ValueError", repr(bad))
print(pow(3, 200), pow(-2, 63), (-7) ** 3)
print(2**64 // 3, -(2**64) // 3, (2**64) % -7, (-(2**64)) % 7)
print((10**40) // (10**20 + 1), (10**40) % (10**20 + 1))
print(hash(5) == hash(5), 2**100 == 2**100, 2**100 > 2**99, -2**100 < 5, 2**31 == 2147483648)
for a, b in [(1, 0), (2**70, 0)]:
    for op in ["//", "%"]:
        try:
            eval("a %s b" % op)
        except ZeroDivisionError:
            print("ZDE", op)
print(int.from_bytes(b"\x01\x02\x03", "big"), int.from_bytes(b"\x01\x02\x03", "little"), (258).to_bytes(4, "big"), (2**70).bit_length())
print(sum(range(1000)) * 10**15, max(2**80, 3), min(-2**80, 3), round(12345, -2), round(-15, -1))
print(True + True, True * 10, -True, 3 * False)
