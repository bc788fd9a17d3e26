# Long division at its rare steps: operands whose quotient digit estimate
# is one too large after the two-digit check (the divisor added back) or
# is capped at the largest digit, both signs, and the identity checked.
cases = [
    (0x80000000ffffffff000000000000000280000001, 0x80000000ffffffff80000000),
    (0x80000001ffffffff000000017fffffff, 0xfffffffffffffffeffffffff),
    (0x8000000080000000800000000000000080000001, 0xffffffff00000002ffffffff),
    (0xfffffffffffffffe0000000280000000fffffffeffffffff, 0x7fffffffffffffff7fffffff),
    (0x8000000100000002800000017fffffffffffffff, 0x8000000100000002ffffffff80000001),
    (0x80000000ffffffff00000002fffffffe7fffffff, 0xfffffffffffffffe800000017fffffff),
    (0x2fffffffefffffffeffffffff80000000ffffffff7fffffff, 0xfffffffffffffffe8000000100000002),
    (0xffffffff0000000280000000ffffffff800000008000000100000000, 0xffffffffffffffff8000000080000000),
    (0x80000001fffffffe800000017fffffff00000002fffffffe, 0xfffffffffffffffefffffffe),
    ((1 << 640) - 1, (1 << 320) - 1),
    ((1 << 640), (1 << 320) + 1),
    (10 ** 400, 10 ** 200 + 7),
]
for a, b in cases:
    for sa, sb in ((1, 1), (-1, 1), (1, -1), (-1, -1)):
        x, y = sa * a, sb * b
        q, r = divmod(x, y)
        print(hex(q), hex(r), q * y + r == x, x // y == q, x % y == r)
