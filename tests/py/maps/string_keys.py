# Dictionaries and sets keyed by strings in both forms (interned names and
# texts built at run time), bytes, and keys that equal each other across
# types. Large tables, deletion churn and absent keys.
built = ['k%d' % i for i in range(3000)]
d = {}
for i, k in enumerate(built):
    d[k] = i
print(len(d), d['k0'], d['k2999'], d.get('k3000'), 'k1500' in d, 'nope' in d)
# the same texts met in another form: literals are interned, joins are not
print(d['k12'], d[''.join(['k', '1', '2'])], d['k' + str(12)])
lit = {'alpha': 1, 'beta': 2}
print(lit[''.join(['al', 'pha'])], lit.get('be' + 'ta'), lit.get('gamma'))

# deletion churn: remove half, add new ones, every lookup still right
for i in range(0, 3000, 2):
    del d['k%d' % i]
for i in range(3000, 4500):
    d['k%d' % i] = i
ok = all(d['k%d' % i] == i for i in range(1, 3000, 2)) and all(d['k%d' % i] == i for i in range(3000, 4500))
print(len(d), ok, 'k0' in d, 'k2' in d, sum(1 for i in range(0, 3000, 2) if ('k%d' % i) in d))

# str, bytes, int and float keys that look alike stay apart or meet as
# Python says
m = {'1': 'str', b'1': 'bytes', 1: 'int'}
m[1.0] = 'float'
m[True] = 'bool'
print(sorted((repr(k), v) for k, v in m.items()))
print(m['1'], m[b'1'], m[1], len(m))

# hash(): equal texts hash alike whatever their form
t = ''.join(['ab', 'c'])
print(hash('abc') == hash(t), hash(b'abc') == hash(bytes([97, 98, 99])), hash('') == hash(''.join([])))

# a subclass of str finds the plain str key and the other way round
class S(str):
    pass
sd = {'key': 1, S('other'): 2}
print(sd[S('key')], sd['other'], S('key') in sd)

# sets of strings
s = set(built)
print(len(s), 'k7' in s, ('k' + '7') in s, 'k3000' in s)
for k in built[:2000]:
    s.discard(k)
print(len(s), min(s), sorted(s)[:3])
fs = frozenset(['a', 'b', ''.join(['a'])])
print(len(fs), 'a' in fs)

# keys whose __eq__ and __hash__ are Python code
class K:
    def __init__(self, v):
        self.v = v
    def __hash__(self):
        return self.v % 5
    def __eq__(self, other):
        return isinstance(other, K) and other.v == self.v
kd = {K(i): i for i in range(50)}
print(len(kd), kd[K(17)], K(99) in kd, sum(kd[K(i)] for i in range(50)))
