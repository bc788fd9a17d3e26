a = 1
b = c = a + 2
x, y = y, x
p, *q, r = [1, 2, 3, 4]
(s, t), u = (1, 2), 3
o.attr = 5
d[1:2] = e[::2]
n: int = 4
m: str
a += 1; b -= 2; c *= 3; a //= 2; b **= 2; c %= 7; a @= b
a |= 1; a ^= 3; a &= 7; a <<= 2; a >>= 1; a /= 2.0
del a, o.attr, d[0]
