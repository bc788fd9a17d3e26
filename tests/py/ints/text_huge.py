# Decimal text of numbers of 10^4 to 10^5 digits, deep in the split
# methods, and long integer literals compiled from source.
# tallow-test: no-gc-stress
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

def digest(s):
    h = 0
    for c in s:
        h = (h * 31 + ord(c)) & 0xFFFFFFF
    return h

for x in (3 ** 100000, -(7 ** 80000) - 1, 10 ** 60000 - 1, (1 << 250000) + 12345, 10 ** 73728, 10 ** 73728 - 10 ** 36864):
    s = str(x)
    print(len(s), s[:20], s[-20:], digest(s), int(s) == x)

t = "8" + "0123456789" * 15000 + "7"
y = int(t)
print(y % 1000000007, y.bit_length(), hex(y)[-16:], str(y) == t, int(t[::-1]) % 998244353)

src = "v = " + "4" * 6000 + "\nw = -" + "1_2" * 1500 + "\n"
g = {}
exec(src, g)
print(g["v"] % 1000003, str(g["v"]) == "4" * 6000, g["w"] % 1000003, g["w"] == -int("12" * 1500))
