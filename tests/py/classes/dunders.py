class N:
    def __init__(self, v): self.v = v
    def __add__(self, o):
        if isinstance(o, N): return N(self.v + o.v)
        if isinstance(o, int): return N(self.v + o)
        return NotImplemented
    def __radd__(self, o): return N(o + self.v) if isinstance(o, int) else NotImplemented
    def __rsub__(self, o): return N(o - self.v)
    def __rmul__(self, o): return N(o * self.v)
    def __repr__(self): return "N(%d)" % self.v
    def __eq__(self, o): return NotImplemented if not isinstance(o, N) else self.v == o.v
    def __hash__(self): return self.v
print(N(1) + N(2), N(1) + 5, 5 + N(1), 10 - N(3), 3 * N(4), sum([N(1), N(2)], N(0)), sum([N(1), N(2)]))
try:
    N(1) + "s"
except TypeError:
    print("TypeError add")
print(N(1) == N(1), N(1) == 1, N(1) != N(2), 1 == N(1), N(1) in [N(0), N(1)], [N(2)].count(N(2)))
class Bag:
    def __init__(self, *items): self.items = list(items)
    def __iter__(self):
        for i in self.items:
            yield i
    def __len__(self): return len(self.items)
print(3 in Bag(1, 2, 3), 4 in Bag(1), list(Bag(5, 6)), bool(Bag()), bool(Bag(0)), sorted(Bag(3, 1, 2)), sorted(dict(zip(Bag("a", "b"), Bag(1, 2))).items()), len(Bag(1, 2)))
a, b, c = Bag(7, 8, 9); print(a, b, c)
first, *rest = Bag(1, 2, 3); print(first, rest)
class E(Exception):
    def __str__(self): return "custom " + str(self.args)
try:
    raise E(1, 2)
except E as e:
    print(str(e), e.args)
class Ctx:
    def __enter__(self): return self
    def __exit__(self, *a):
        print("exit args", a[0].__name__ if a[0] else None)
        return False
def gen_with():
    with Ctx():
        yield 1
        yield 2
g = gen_with(); print(next(g)); g.close(); print("closed")
g = gen_with(); next(g)
try:
    g.throw(KeyError("k"))
except KeyError:
    print("KeyError out of generator")
class Prop:
    def __init__(self): self._x = 0
    @property
    def x(self): return self._x
    @x.setter
    def x(self, v):
        if v < 0: raise ValueError("neg")
        self._x = v
    @x.deleter
    def x(self): print("deleting"); self._x = None
p = Prop(); p.x = 5; print(p.x)
try: p.x = -1
except ValueError as e: print(e)
del p.x; print(p.x)
class RO:
    @property
    def r(self): return 1
try:
    RO().r = 5
except AttributeError:
    print("AttributeError ro")
class Cnt:
    n = 0
    def __init__(self): Cnt.n += 1; self.id = Cnt.n
    def __lt__(self, o): return self.id > o.id
print([c.id for c in sorted([Cnt(), Cnt(), Cnt()])], min(Cnt(), Cnt()).id)
class Desc:
    def __get__(self, inst, owner): return ("get", inst is None, owner.__name__)
    def __set__(self, inst, v): print("set", v)
class HasD:
    d = Desc()
h = HasD(); print(h.d); h.d = 3
class Callable:
    def __call__(self, *a, **k): return a, sorted(k.items())
print(Callable()(1, x=2), callable(Callable()), callable(5), callable(len))
print(isinstance(3, (str, int)), isinstance(True, int), issubclass(bool, int), isinstance([], (tuple, dict)), type(None).__name__)
class Base:
    def __init_subclass__(cls): pass
    def hello(self): return "hi from " + type(self).__name__
class Der(Base): pass
print(Der().hello(), Der.hello(Der()), Base.hello(Der()))
