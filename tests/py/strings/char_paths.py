# One-character strings, comparisons, `in` and slices on every kind of text:
# interned literals, names interned at run time, text objects (short and
# long, ASCII and not) and instances of a class derived from str.
class S(str):
    pass

long_ascii = 'abc-xyz_' * 40
long_wide = 'a\u00e9\u20ac' * 40
texts = ['', 'a', 'hello', 'a b\tc\n', long_ascii, long_wide, ''.join(['jo', 'ined']), S('derived'), 'x' * 70 + 'y']
for t in texts:
    n = len(t)
    picks = [t[i] for i in (0, n // 2, -1) if n]
    print(n, picks, t[1:4], t[-3:], t[:], t[::2][:5], t[5:2], list(t[:6]), t[-1000:2])
    for i in (n, -n - 1, 1000):
        try:
            t[i]
        except IndexError as e:
            print('IndexError', e)
    try:
        t['0']
    except TypeError:
        print('TypeError')

# every ASCII character: indexing, iteration and ordering agree
chars = ''.join(chr(c) for c in range(128))
print([chars[i] == chr(i) for i in range(128)].count(True), ''.join(c for c in chars) == chars)
order = sorted(chars[::-1])
print(order == list(chars), min(chars), repr(max(chars)))

# comparisons between characters, names and objects of equal and unequal
# text; ' ', '/', '*', '_' and '\n' are interned differently from the rest
values = ['a', 'b', 'z', 'A', ' ', '/', '*', '_', '\n', '0', '9', 'ab', 'a' * 2, ''.join(['b', 'a']),
          'name_made_' + str(7), 'name_made_7', S('b'), '', '\u00e9', long_ascii]
for x in values:
    row = []
    for y in values:
        row.append((x < y) * 1 + (x <= y) * 2 + (x == y) * 4 + (x != y) * 8 + (x > y) * 16 + (x >= y) * 32)
    print(row)

# `in` with one character, longer needles and the empty string
for hay in [' \n\t', '-0123456789', 'abc', '', long_ascii, long_wide, S('xyz')]:
    print([n in hay for n in ['', ' ', '\t', '-', '5', 'b', 'bc', '\u20ac', 'yz', 'xyz_a', S('c')]])
try:
    1 in 'abc'
except TypeError:
    print('TypeError')

# slices of bytes, and assignments through stack slices of a byte array
b = bytes(range(10))
ba = bytearray(b)
ba[2:4] = b'xy'
print(b[2:5], b[-3:], b[::3], b[5:1], ba, ba[1:3])
