# Byte searches (find, rfind, index, count, in, split, replace, partition)
# over haystacks where the needle's first byte is dense, sparse or absent,
# matches at both ends, and len() of texts built at run time.
long_run = 'x' * 100
cases = [
    ('abcabc', 'c'), ('abcabc', 'bc'), ('abcabc', 'x'), ('aaaa', 'aa'), ('abc', 'abc'),
    ('ab', 'abc'), ('', 'a'), (long_run + 'yz', 'yz'), (long_run + 'yz', 'y'),
    ('yz' + long_run, 'yz'), (long_run, 'xy'), ('yx' * 40 + 'xxyz', 'xyz'),
    ('w1,w2,w10,w1', 'w1,'), ('a\u00e9b\u00e9', '\u00e9'), ('\u00e9t\u00e9', 't'),
]
for hay, n in cases:
    print(repr(n), hay.find(n), hay.rfind(n), hay.count(n), n in hay, hay.split(n),
          hay.rsplit(n, 1), hay.replace(n, '-'), hay.partition(n), hay.rpartition(n))
    b, nb = hay.encode(), n.encode()
    print(b.find(nb), b.rfind(nb), b.count(nb), nb in b, b.split(nb), b.replace(nb, b'-'))

for hay in ['', 'abc', long_run]:
    print(hay.find(''), hay.rfind(''), hay.count(''), '' in hay)

print('abc'.find('c', 1, 2), 'abcabc'.rfind('abc', 0, 5), 'abcabc'.index('ca'), 'abcabc'.rindex('ab'))
for f in ('index', 'rindex'):
    try:
        getattr(long_run, f)('y')
    except ValueError as e:
        print(f, e)

# len counts characters of texts made in every way: literals, joins,
# concatenation, slices, repetition
wide = 'ab\u00e9c\u20acd\U0001F600e'
for t in [wide, wide * 9, ''.join([wide] * 20), wide + 'x' * 70, (wide * 20)[3:150],
          'x' * 200, ''.join(['a' * 50, 'b' * 50]), '\u00e9' * 65, long_run + '\u00e9']:
    print(len(t), len(t.encode()), t[-1], t[len(t) // 2])

# texts and needles over a small alphabet, where near matches are common
seed = 12345
def rand(n):
    global seed
    seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
    return seed % n

for trial in range(60):
    hay = ''.join('abc,'[rand(4)] for _ in range(rand(300)))
    n = ''.join('abc,'[rand(4)] for _ in range(1 + rand(5)))
    print(trial, n, hay.find(n), hay.rfind(n), hay.count(n), len(hay.split(n)), len(hay.replace(n, '--')),
          hay.find(n, 70), hay.rfind(n, 0, 200))
