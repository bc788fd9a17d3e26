# Arithmetic and comparisons of small ints at the edges of their range,
# where a sum or difference needs a big integer, in the plain and the
# augmented forms.
top = 2 ** 30 - 1
bottom = -2 ** 30
vals = [0, 1, -1, 7, -7, top, bottom, top - 1, bottom + 1, 12345, -99999]
for a in vals:
    row = []
    for b in vals:
        x = a
        x += b
        y = a
        y -= b
        z = a
        z &= b
        z |= 3
        z ^= b
        row.append((a + b, a - b, a & b, a | b, a ^ b, x, y, z,
                    a < b, a <= b, a > b, a >= b, a == b, a != b))
    print(a, row)
i = top - 2
n = 0
while i < top + 3:    # crosses into big integers and compares with them
    i += 1
    n += 1
print(i, n, i - 1 == top + 2, -i + 1 < bottom)

# products, floor quotients, remainders and shifts: the signs of floor
# division, results that leave the small-int range, and the errors
for a in vals:
    row = []
    for b in vals:
        x = a
        x *= b
        row.append((a * b, x))
        if b != 0:
            q = a
            q //= b
            r = a
            r %= b
            row.append((a // b, a % b, q, r, (a // b) * b + a % b == a))
    print(a, row)
for a in [0, 1, -1, 3, -3, top, bottom]:
    print(a, [(a << s, a >> s) for s in (0, 1, 2, 29, 30, 31, 32, 40)], a >> 1000)
    s = a
    s <<= 3
    t = a
    t >>= 3
    print(s, t)
for a, b in [(1, 0), (0, 0), (-5, 0)]:
    for f in (lambda: a // b, lambda: a % b):
        try:
            f()
        except ZeroDivisionError:
            print('ZeroDivisionError', a, b)
for f in (lambda: 1 << -1, lambda: 1 >> -1):
    try:
        f()
    except ValueError:
        print('ValueError')
print(bottom // -1, bottom * -1, top * top, bottom * bottom, 46341 * 46341, -46341 * 46341)
one = 1
print(None is None, vals is vals, one is not None, one is one, vals is [])
