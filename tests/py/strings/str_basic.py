# Indexing, slicing, length and iteration count characters; repr picks its
# quotes; operators on str values.
s = 'h\u00e9llo w\u00f6rld \U0001f600!'
print(len(s), len(s.encode()))
print(s[0], s[1], s[-1], s[-2], s[13])
print(s[1:4], s[:3], s[-3:], s[5:100], s[100:], repr(s[4:2]))
print(list('a\u00e9\u20ac'))
for i in range(-len(s), len(s)):
    assert s[i] == list(s)[i]
try:
    s[len(s)]
except IndexError:
    print('IndexError')
try:
    s[-len(s) - 1]
except IndexError:
    print('IndexError')
try:
    s['x']
except TypeError:
    print('TypeError')

for t in ["it's", 'say "hi"', 'both \' and "', 'tab\there', 'nl\n', 'bs\\', '\x00\x1f\x7f',
          '\u00e9', '\u00a0', '\u00ad', '\u2028', '\u2029', '\u200b', '\uffff', '\U0001f600', '']:
    print(repr(t))
print(repr(b'a\x80\'b'), repr(b'\xc3\xa9"'), repr(b'\t\n\r\\'))

a = 'ab'
print(a + '' is a, '' + a is a, a * 0 == '', a * -1, a * 3, 3 * a, b'ab' * 2)
print('ab' < 'b', 'a' < '\u00e9', 'abc' <= 'abc', 'b' > 'ab', 'x' >= 'y')
print('\u00e9' in 'caf\u00e9', '' in 'x', 'fe' in 'cafe', 'ef' in 'cafe')
print(b'bc' in b'abc', 98 in b'abc', 99 in b'ab')
print(str(), str(12), str('x'), str(b'ab'), str(b'ab', 'utf-8'), str([1, 'a']))
print(bool(''), bool('a'), hash('abc') == hash('ab' + 'c'))
d = {}
d['k' + 'ey'] = 1
print(d['key'], 'key' in d)
x = ''
for i in range(5):
    x += str(i)
print(x)
print('abc'[:10**20], 'abc'[-10**20:2], b'abc'[:10**20])
try:
    'abc'[10**20]
except IndexError:
    print('IndexError')
print('%d-%s' % (3, 'x'), '{}!'.format(5), b'%s' % b'z')
