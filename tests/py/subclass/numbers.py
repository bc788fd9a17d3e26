# Instances of classes derived from int, float and complex take part in
# arithmetic on either side of an operator, compare, hash and convert like
# the numbers they carry. A reflected method of the class itself is tried
# before its native part.
def show(label, f):
    try:
        r = f()
        print(label, repr(r), type(r).__name__)
    except Exception as e:
        print(label, 'raised', type(e).__name__)


class I(int):
    def double(self):
        return self * 2


class F(float):
    pass


class C(complex):
    pass


class Counted(int):
    def __radd__(self, other):
        return 'radd of ' + str(other)


i = I(7)
big = I(2**40)
f = F(1.5)
c = C(1, 2)
cases = [
    ('own method', lambda: i.double()),
    ('left operand', lambda: (i + 1, i - 1, i * 3, i // 2, i % 4, i ** 2, i / 2, i << 2, i & 3)),
    ('right operand', lambda: (1 + i, 10 - i, 100 // i, 2 ** i, 1 << i, 3 & i, 14 / i)),
    ('both derived', lambda: (i + i, i * I(2), i - I(10))),
    ('unary', lambda: (-i, abs(I(-3)), ~i, +i, bool(I(0)))),
    ('compare', lambda: (i < 8, 8 < i, i == 7, 7 == i, i >= I(7), max(I(1), I(5), 3))),
    ('divmod', lambda: (divmod(i, 2), divmod(20, i))),
    ('hash and keys', lambda: (hash(i) == hash(7), {7: 'x'}[i], hash(big) == hash(2**40))),
    ('conversions', lambda: (int(i), float(i), str(i), '%d %x' % (i, i), round(i))),
    ('big', lambda: (big + 1, 1 + big, big * big, big > 5, 5 < big)),
    ('methods', lambda: (i.to_bytes(2, 'little'), big.to_bytes(6, 'big'), I(255).bit_length())),
    ('classmethod', lambda: I.from_bytes(b'\x01\x02', 'big')),
    ('as index', lambda: ([1, 2, 3, 4, 5, 6, 7, 8][i], list(range(I(3))), 'ab' * I(2))),
    ('constructors', lambda: (I(), I('12'), I('ff', 16), isinstance(i, int))),
    ('own reflected method', lambda: 5 + Counted(1)),
    ('float left', lambda: (f + 1, f * 2, f - 0.5, f ** 2, f % 1, -f, abs(F(-2.0)))),
    ('float right', lambda: (1 + f, 2.0 * f, 3 / f, 4 - f)),
    ('float both', lambda: (f + f, f * F(2.0))),
    ('float compare', lambda: (f < 2, 2 < f, f == 1.5, 1.5 == f, f < i, i > f)),
    ('float conversions', lambda: (int(f), str(f), hash(f) == hash(1.5), round(F(2.5)), '%.2f' % f, bool(F(0.0)))),
    ('float divmod', lambda: divmod(f, 1)),
    ('mixed', lambda: (i + f, f + i)),
    ('float constructors', lambda: (F(), F('2.5'), F(I(3)))),
    ('complex', lambda: (c + 1, 1 + c, c * c, c == complex(1, 2), abs(C(3, 4)), -c, 1.0 * c, c - c)),
    ('complex hash', lambda: hash(c) == hash(complex(1, 2))),
    ('complex of derived', lambda: complex(c)),
]
for case in cases:
    show(*case)
print(i, big, f, c)
