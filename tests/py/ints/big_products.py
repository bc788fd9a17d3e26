# Products, squares and powers of numbers long enough for the split
# multiplication (balanced and unbalanced operands, zero halves, carries
# through all-ones digits), and conversions to and from the power-of-two
# bases, checked against each other and against the schoolbook identity.
seed = 12345
def rand_bits(n):
    global seed
    v = 0
    for _ in range((n + 29) // 30):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        v = (v << 30) | (seed >> 1)
    return v >> ((n + 29) // 30 * 30 - n) | (1 << (n - 1))

sizes = [600, 700, 1000, 1300, 2100, 4096, 9000, 20000]
for a_bits in sizes:
    for b_bits in (640, 1000, a_bits // 3 + 1, a_bits):
        a, b = rand_bits(a_bits), rand_bits(b_bits)
        p = a * b
        # (a b) mod small primes agree with the product of the residues
        print(a_bits, b_bits, p % 1000003 == (a % 1000003) * (b % 1000003) % 1000003,
              p // a == b, p % a, p.bit_length(), (-a) * b == -p, a * (-b) * -1 == p)
    sq = a * a
    print(a_bits, sq == a ** 2, sq % 998244353, (a - 1) * (a + 1) == sq - 1)

ones = (1 << 5000) - 1          # every digit 0xFFFF: carries run the whole way
print(ones * ones == (1 << 10000) - (1 << 5001) + 1, (ones * ones).bit_length())
half_zero = (1 << 4000) * rand_bits(900)    # the low half of one operand is zero
print(half_zero * rand_bits(3000) % 1000000007)
print(pow(3, 20000) % 10**30, len(str(3 ** 5000)), str(7 ** 3000)[:40], str(7 ** 3000)[-40:])

x = rand_bits(12345)
for base, conv in ((16, hex), (8, oct), (2, bin)):
    text = conv(x)
    print(base, len(text), text[:20], text[-20:], int(text, 0) == x, int(text[2:], base) == x,
          conv(-x) == "-" + text, int("-" + text[2:], base) == -x)
print(hex(0), bin(1), oct(8), hex(-255), int("ff_ff", 16), int("1_0_1", 2), int("ZZ", 36), int("vv", 32))
print("{:x}".format(x)[:16], "{:_x}".format(2**64 - 1), "{:#b}".format(37), "{:o}".format(x)[-10:])
