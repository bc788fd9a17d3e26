# special methods behind operators, subscripts, iteration and calls
class V:
    def __init__(self, x, y):
        self.x, self.y = x, y
    def __add__(self, o):
        return V(self.x + o.x, self.y + o.y)
    def __sub__(self, o):
        return V(self.x - o.x, self.y - o.y)
    def __mul__(self, k):
        if not isinstance(k, int):
            return NotImplemented
        return V(self.x * k, self.y * k)
    def __rmul__(self, k):
        return self * k
    def __neg__(self):
        return V(-self.x, -self.y)
    def __eq__(self, o):
        return isinstance(o, V) and (self.x, self.y) == (o.x, o.y)
    def __lt__(self, o):
        return (self.x, self.y) < (o.x, o.y)
    def __repr__(self):
        return 'V(' + str(self.x) + ', ' + str(self.y) + ')'
    def __len__(self):
        return 2
    def __bool__(self):
        return bool(self.x or self.y)
    def __getitem__(self, i):
        return (self.x, self.y)[i]
    def __contains__(self, v):
        return v in (self.x, self.y)
    def __iadd__(self, o):
        self.x += o.x
        self.y += o.y
        return self
    def __call__(self, *a):
        return ('called', a)

a, b = V(1, 2), V(3, 4)
print(a + b, b - a, a * 3, 3 * a, -a, a == V(1, 2), a != b, a < b, not (b < a))
print(len(a), bool(V(0, 0)), bool(a), a[0], a[-1], list(a), 2 in a, 5 in a, a(1, 2))
c = a
c += b
print(c, a is c)
try:
    a * 'x'
except TypeError:
    print('NotImplemented gives TypeError')
try:
    hash(a)
except TypeError:
    print('__eq__ without __hash__ is unhashable')

class H:
    def __init__(self, k):
        self.k = k
    def __hash__(self):
        return hash(self.k)
    def __eq__(self, o):
        return self.k == o.k
print(len({H(1), H(1), H(2)}), {H('a'): 1}[H('a')])

class Ident:
    pass
i = Ident()
print(hash(i) == hash(i), {i: 1}[i])

# container protocol
class Store:
    def __init__(self):
        self.d = {}
    def __getitem__(self, k):
        return self.d[k]
    def __setitem__(self, k, v):
        self.d[k] = v
    def __delitem__(self, k):
        del self.d[k]
    def __iter__(self):
        return iter(sorted(self.d))
s = Store()
s['b'] = 2
s['a'] = 1
print(s['a'], list(s), [k for k in s])
del s['a']
print(list(s))
try:
    s['a']
except KeyError:
    print('missing key')

# __getitem__ alone gives iteration
class Seq:
    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * i
print(list(Seq()), 4 in Seq())

# an empty container is false through __len__
class Empty:
    def __len__(self):
        return 0
print(bool(Empty()), 'yes' if Empty() else 'no')

# __int__ and __float__ style conversions and __abs__
class Num:
    def __int__(self):
        return 7
    def __abs__(self):
        return 'abs'
print(int(Num()), abs(Num()))

# comparison fall-back order and sorting
vs = [V(3, 1), V(1, 2), V(2, 0)]
print(sorted(vs))
