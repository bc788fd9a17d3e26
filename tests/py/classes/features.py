class Base:
    count = 0
    def __init__(self, x):
        self.x = x
        Base.count += 1
    def who(self): return "Base"
    def describe(self): return "%s(%r)" % (self.who(), self.x)
    @classmethod
    def make(cls, x): return cls(x)
    @staticmethod
    def helper(a, b=2): return a * b
    @property
    def double(self): return self.x * 2
    @double.setter
    def double(self, v): self.x = v // 2
class Mid(Base):
    def who(self): return "Mid:" + super().who()
class Other:
    def who(self): return "Other"
    def only_other(self): return "oo"
class Leaf(Mid, Other):
    def __init__(self, x, y):
        super().__init__(x)
        self.y = y
    def who(self): return "Leaf:" + super().who()
l = Leaf(3, 4)
print(l.describe(), l.only_other(), l.double, Base.helper(5), l.helper(3, 3), Base.count, isinstance(l, Other), issubclass(Leaf, Base))
l.double = 20; print(l.x, type(Mid.make(7)).__name__, Mid.make(7).describe())
try:
    l.missing
except AttributeError:
    print("AttributeError")
print(getattr(l, "missing", "dflt"), hasattr(l, "y"))
class Vec:
    def __init__(self, *c): self.c = c
    def __repr__(self): return "Vec%r" % (self.c,)
    def __str__(self): return "<" + ",".join(map(str, self.c)) + ">"
    def __add__(self, o): return Vec(*[a + b for a, b in zip(self.c, o.c)])
    def __sub__(self, o): return Vec(*[a - b for a, b in zip(self.c, o.c)])
    def __mul__(self, k): return Vec(*[a * k for a in self.c])
    def __neg__(self): return self * -1
    def __eq__(self, o): return isinstance(o, Vec) and self.c == o.c
    def __hash__(self): return hash(self.c)
    def __lt__(self, o): return self.c < o.c
    def __len__(self): return len(self.c)
    def __getitem__(self, i): return self.c[i]
    def __contains__(self, v): return v in self.c
    def __bool__(self): return any(self.c)
    def __call__(self, i=0): return self.c[i] * 100
    def __iadd__(self, o): self.c = (self + o).c; return self
a, b = Vec(1, 2), Vec(3, 4)
print(a + b, repr(a - b), a * 3, -a, a == Vec(1, 2), a != b, len(a), a[1], 2 in a, 9 in a, bool(Vec(0, 0)), a(1), a())
print(sorted([b, a]), {a: "x"}[Vec(1, 2)], len({a, Vec(1, 2), b}), list(a), str([a]), "%s %r" % (a, a), f"{a} {a!r}")
c = a; a += b; print(c, c is a)
class It:
    def __init__(self, n): self.n = n; self.i = 0
    def __iter__(self): return self
    def __next__(self):
        if self.i >= self.n: raise StopIteration
        self.i += 1
        return self.i
print(list(It(3)), [x * 2 for x in It(4)], sum(It(10)), tuple(It(2)))
class Seq:
    def __getitem__(self, i):
        if i >= 4: raise IndexError
        return i * i
print(list(Seq()), 9 in Seq(), 5 in Seq())
class Slots:
    def __getitem__(self, k): return k
    def __setitem__(self, k, v): print("set", k, v)
    def __delitem__(self, k): print("del", k)
s = Slots(); print(s[1:3], s["k"], s[1, 2]); s[0] = 5; del s[2:]
class Eq:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return self.v == getattr(o, "v", o)
    __hash__ = None
print(Eq(1) == Eq(1), Eq(1) == 1, Eq(2) != Eq(2), Eq(3) in [Eq(1), Eq(3)], [Eq(1)].index(Eq(1)) if True else 0)
try: hash(Eq(1))
except TypeError: print("unhashable")
class Attr:
    def __getattr__(self, name): return name.upper()
    def __setattr__(self, name, v): object.__setattr__(self, name, v * 2)
t = Attr(); t.q = 4; print(t.q, t.zzz)
class Counter:
    instances = []
    def __new__(cls, *a):
        inst = super().__new__(cls)
        cls.instances.append(a)
        return inst
    def __init__(self, v): self.v = v
Counter(1); Counter(2); print(Counter.instances, type(Counter(3)).__name__)
class D(dict):
    def __missing__(self, k): return "miss"
class L(list):
    def total(self): return sum(self)
ll = L([1, 2, 3]); ll.append(4); print(ll.total(), len(ll), ll[1:], isinstance(ll, list))
print(type(l).__name__, type(type(l)).__name__, Leaf.__name__, l.__class__ is Leaf, Base.__dict__["helper"].__class__.__name__)
class WithClassVar:
    items = []
    def add(self, v): self.items.append(v)
w1, w2 = WithClassVar(), WithClassVar(); w1.add(1); w2.add(2); print(WithClassVar.items)
def outside(self): return "bound " + str(self.x)
Base.extra = outside
print(l.extra(), Base(9).extra())
m = l.describe; print(m(), m() == l.describe())
