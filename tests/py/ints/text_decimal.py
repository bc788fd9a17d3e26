# Decimal text of big integers in both directions, at sizes on both sides
# of every change of method: chunk by chunk, split in halves by powers of
# 10^9, divisions through a reciprocal. Numbers next to the powers 10^(9 2^j)
# check the split points and the zero padding of the lower halves.
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

# irregular digits: n digits of a power of 3 scrambled by a product
def rand_digits(n):
    return str(10 ** (n - 1) + 3 ** (4 * n) * 0x9E3779B97F4A7C15 % (9 * 10 ** (n - 1)))

def show(x):
    s = str(x)
    print(len(s), s[:24], s[-24:], [s.count(d) for d in "0123456789"],
          str(-x) == "-" + s, int(s) == x, int("-" + s) == -x)

# values from one digit to well past the first split
for n in [1, 9, 10, 18, 19, 100, 299, 300, 900, 1200, 1234, 1300, 2400, 2500, 4700, 7400, 9000, 12000, 20000]:
    show(int(rand_digits(n)))

# the powers of the split and their neighbours: runs of zeros and nines
for j in range(9):
    p = 10 ** (9 * 2 ** j)
    for x in (p - 1, p, p + 1, p * 7 + 3, p * p - 1, p * (p - 1)):
        show(x)

# long values of few significant digits, and all ones in binary
for k in (1000, 4321, 9999):
    show(10 ** k + 1)
    show(7 * 10 ** k)
    show((1 << (k * 3)) - 1)

# text read at lengths around the split of the reader, with the value
# checked through its hexadecimal text (a separate, bit-copying path)
for n in (1500, 4609, 7999, 8000, 8001, 8100, 9217, 16001, 20000):
    s = rand_digits(n)
    x = int(s)
    print(n, hex(x)[-20:], x % 1000000007, x.bit_length(), str(x) == s)
