# Decimal text of big integers in both directions: str() of a number of
# about 130 000 digits and int() of a text of 280 000 digits, negative
# signs and separators included.
import sys

# python3 refuses long conversions unless told otherwise
if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)

x = 7 ** 154000
s = str(x)
t = "-" + "31415926535897932384626433832795" * 8750
y = int(t)
print(len(s), s[:12], s[-12:], y % 1000000007, (y + x) % 998244353)
