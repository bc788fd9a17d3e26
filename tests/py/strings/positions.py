# Character positions in texts that are all ASCII and in texts with wider
# characters, interned or built at run time: indexing, slicing, len, find
# and count with bounds, and iteration.
texts = [
    'abc',                                  # interned
    ''.join(['ab', 'cdef', 'ghij']) * 30,   # built, ASCII
    ''.join(['h\u00e9', 'llo \u20ac', 'x\U0001f600y']) * 7,   # built, 1-4 byte characters
    'caf\u00e9',
    '',
]
for t in texts:
    n = len(t)
    picks = [i for i in (0, 1, n // 2, n - 1, -1, -n) if -n <= i < n]
    print(n, [t[i] for i in picks], t[1:4], t[-3:], t[n // 2:], t[-1000:2], t[5:1], t[2:1000] == t[2:])
    for i in (n, -n - 1):
        try:
            t[i]
        except IndexError as e:
            print('IndexError', e)
    print(t.find('l'), t.find('l', 3), t.rfind('y', 0, n // 2), t.count('a', 2, -2), t.count('', 0, 3),
          t.find('', n), t.rfind(''), t.startswith('h', 0), t.endswith('y', 0, -1))
    print(list(t[:6]), sum(1 for _ in t), [c for c in t if c > '\u00ff'][:3])
built = ''.join(chr(97 + i % 26) for i in range(100000))
print(len(built), built[99999], built[-100000], built[54321], built.index('z', 50000), built.count('q'))
print('abc'[True], 'abc'[-True])

# ordering and equality of interned characters and names, and of heap texts
names = ['a', 'b', 'ab', '', 'z', 'A', '\u00e9', '\u20ac', 'abc', 'abd', 'ab' + 'c', ''.join(['a', 'b'])]
print([(x < y, x <= y, x > y, x >= y, x == y, x != y) for x in names for y in names][::7])
print(sorted(names), min(names), max(names))
print([c for c in built[:30] if 'a' <= c <= 'f'], [c for c in 'h\u00e9llo\u20ac' if c > 'l'])
