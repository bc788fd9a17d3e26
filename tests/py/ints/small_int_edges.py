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
