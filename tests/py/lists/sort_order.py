# list.sort and sorted: stability in both directions, keys computed once
# per item, worst-case inputs, and errors from keys and comparisons.

def shuffle(v, seed):
    for i in range(len(v) - 1, 0, -1):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        j = seed % (i + 1)
        v[i], v[j] = v[j], v[i]

recs = [(i % 5, (i * 37) % 11, i) for i in range(200)]
a = sorted(recs, key=lambda r: r[1])
a.sort(key=lambda r: r[0])          # by first, ties by second: stability
print(a[:6], a == sorted(recs, key=lambda r: (r[0], r[1])))
b = sorted(recs, key=lambda r: r[0], reverse=True)
print(b[:4], [r[2] for r in b if r[0] == 4][:5])   # equal keys keep their order
print(sorted([3, 1, 2], reverse=True), sorted('hello'), sorted([]), sorted([1]))

calls = [0]
def key(x):
    calls[0] += 1
    return -x
data = list(range(3000))
shuffle(data, 5)
data.sort(key=key)
print(calls[0], data[:3], data[-3:])

# inputs that defeat simple quicksorts, and runs
n = 2000
cases = [
    ('sorted', list(range(n))),
    ('reversed', list(range(n, 0, -1))),
    ('equal', [7] * n),
    ('organ', [i if i < n // 2 else n - i for i in range(n)]),
    ('sawtooth', [i % 37 for i in range(n)]),
    ('floats', [((i * 7919) % 1000) / 7 for i in range(n)]),
    ('strings', ['s%d' % ((i * 7919) % 1000) for i in range(n)]),
]
for name, v in cases:
    for rev in (False, True):
        s = sorted(v, reverse=rev)
        ok = all((s[i] <= s[i + 1]) if not rev else (s[i] >= s[i + 1]) for i in range(len(s) - 1))
        print(name, rev, ok, len(s) == len(v))

# a failing key or comparison leaves every item in the list once
for bad in (lambda x: 1 / (x - 1500), lambda x: 'x' if x == 1777 else x):
    v = list(range(3000))
    shuffle(v, 9)
    try:
        v.sort(key=bad)
    except (ZeroDivisionError, TypeError) as e:
        print(type(e).__name__)
    print(sorted(v) == list(range(3000)))

class Lt:
    def __init__(self, v):
        self.v = v
    def __lt__(self, other):
        return self.v < other.v
print([o.v for o in sorted([Lt(3), Lt(1), Lt(2), Lt(1)])])
try:
    [1, 'a', 2].sort()
except TypeError:
    print('TypeError')
try:
    [3, 1].sort(1)
except TypeError:
    print('TypeError positional')
