# A big-integer power and its hexadecimal and binary text: squaring of
# numbers of tens of thousands of digits, then bit copies into text.
x = 3 ** 2500000
h = hex(x)
b = bin(x >> 1000000)
y = int(h, 16)
z = (x >> 2000000) * (x >> 2100000)
print(len(h), len(b), y == x, z.bit_length())
