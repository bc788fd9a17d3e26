a = 2**30
b = 2**29 * 2
c = (2**31) - (2**30)
d = {a: "x"}
print(d[b], d[c], a == b == c, hash(a) == hash(b), {a, b, c}, len({a, b, c}))
e = 2**70 - 2**70 + 5
print(e, type(e).__name__, {5: 1}[e], e in {5}, [5].index(e), e == 5, hash(e) == hash(5))
f = -(2**30)
g = -(2**30) - 1
print(f, g, g + 1 == f, {f: 1}[g + 1], {g: 2}[-(2**30) - 1])
for x in [2**30 - 1, 2**30, -(2**30), -(2**30) - 1, 2**31, 2**32, 2**63, -(2**63)]:
    print(x, x + 1, x - 1, x * -1, -x, x // 2, x >> 1, x << 1, x & 0xFFFF, x | 1, abs(x), hash(x) == hash(x + 0), str(x) == repr(x), int(str(x)) == x)
print(True == 1, {True: "a", 1: "b"}, {1: "a"}[True], 1.0 == 1, {1: "i"}.get(1.0))
print(sorted({2**40, 3, -2**40, 0}), max(2**64, 2**63), sum([2**62] * 8))
m = {}
for i in range(-5, 5):
    m[i * 2**31] = i
print(sorted(m.items())[:3], m[0], m[2**31 * 4])
print(divmod(-7, 2), divmod(7, -2), divmod(-7, -2), -7 // 2, 7 % -3, -2**65 // 2**33, -2**65 % (2**33 + 1))
print(int("0"), int("-0"), int("+5"), int(" -0x10 ", 16), int("0x10", 0), int(True), int(-3.0) if True else 0, int("  12\n"))
print(2**64 == 2.0**64, 10**18 * 10**18 // 10**18, (1 << 100) >> 99, -1 >> 100, -1 << 100, ~(2**80), (-(2**80)) & 0xFF, (2**80) ^ -1)
