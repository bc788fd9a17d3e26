# The forms of integer text around long digit strings: every base from 2
# to 36, signs, leading zeros, underscores, surrounding whitespace, the
# base prefixes of base 0, separators on output, and the errors.
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

digits = "0123456789abcdefghijklmnopqrstuvwxyz"
seed = 77
def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed

def text(base, n):
    return digits[1 + rnd() % (base - 1)] + "".join(digits[rnd() % base] for _ in range(n - 1))

for base in range(2, 37):
    for n in (30, 700, 2100):
        s = text(base, n)
        x = int(s, base)
        print(base, n, x % 1000000007, x.bit_length(), int(s.upper(), base) == x, int("-" + s, base) == -x)

s = text(10, 3000)
x = int(s)
forms = ["+" + s, "-" + s, "000000" + s, " \t" + s + " \n", "-00" + s + "  ",
         "_".join(s[i:i + 3] for i in range(0, len(s), 3)), "  -" + "_".join(s[i:i + 1] for i in range(len(s)))]
for f in forms:
    print(int(f) == (-x if "-" in f else x), int(f, 0) == (-x if "-" in f else x) if not f.strip("+- \t\n").startswith("0") else "zero-led")
print(int("0x" + "f" * 900, 0) == 16 ** 900 - 1, int("0o" + "7" * 900, 0) == 8 ** 900 - 1, int("0b" + "1" * 3000, 0) == 2 ** 3000 - 1)
print(int("0" * 5000), int("-" + "0" * 5000), int("0" * 4000 + "1"), int("1" + "0" * 4000) == 10 ** 4000)

# separators counted from the last digit, never at either end
for v in (10 ** 20, 10 ** 300 - 1, -(10 ** 3001 + 12345), 7 ** 3000):
    a, b = "{:,}".format(v), "{:_}".format(v)
    print(len(a), a[:14], a[-14:], b[:14], b[-14:], a.replace(",", "") == str(v), "{:>40,}".format(v)[:10])

for bad in ("1" * 3000 + "x", "-" + "2" * 2000 + "a1", "9" * 2500 + " 1", "--" + "5" * 2000, "1" * 2000 + "."):
    try:
        int(bad)
        print("accepted", len(bad))
    except ValueError:
        print("ValueError", len(bad))
try:
    int("z" * 3000, 35)
except ValueError:
    print("ValueError base 35")
