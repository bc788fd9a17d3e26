# tallow-test: args --pystack 2000000
# Calling a class: __init__ with every argument shape, what it may return,
# __new__ and native bases, super().__init__, exceptions, and construction
# and bound-method calls nested far deeper than the native stack allows.
import sys
if hasattr(sys, 'setrecursionlimit'):
    sys.setrecursionlimit(30000)


class P:
    def __init__(self, a, b=2, *, c=3):
        self.v = (a, b, c)


print(P(1).v, P(1, 5).v, P(1, c=9).v, P(b=7, a=0).v, P(*(4, 5)).v, P(**{'a': 6}).v)


class NoInit:
    pass


class Star:
    def __init__(self, *args, **kw):
        self.v = (args, sorted(kw.items()))


class Lam:
    __init__ = lambda self, x: setattr(self, 'x', x)


print(type(NoInit()).__name__, Star().v, Star(1, 2, k=3).v, Lam(8).x)

for make in (lambda: P(), lambda: P(1, 2, 3), lambda: P(1, d=4), lambda: P(1, a=1)):
    try:
        make()
    except TypeError:
        print('TypeError')


class Returns:
    def __init__(self, r):
        self.r = r
        return r


print(Returns(None).r)
for r in (0, 'x', []):
    try:
        Returns(r)
    except TypeError as e:
        print(e)


class Fails:
    made = 0

    def __init__(self, n):
        Fails.made += 1
        if n < 0:
            raise ValueError(n)
        self.n = n


def build(ns):
    out = []
    for n in ns:
        try:
            out.append(Fails(n).n)
        except ValueError as e:
            out.append(('ValueError', e.args[0]))
    return out


print(build([1, -2, 3]), Fails.made)


# super().__init__ makes __init__ a closure over the class cell
class Base:
    def __init__(self, v):
        self.base = v


class Derived(Base):
    def __init__(self, v, w=0):
        super().__init__(v * 10)
        self.w = w


d = Derived(2, w=3)
print(d.base, d.w, isinstance(d, Base))


# __new__ of its own: __init__ runs only for an instance of the class
class Pooled:
    pool = {}

    def __new__(cls, key):
        if key in cls.pool:
            return cls.pool[key]
        o = super().__new__(cls)
        cls.pool[key] = o
        return o

    def __init__(self, key):
        self.key = key
        self.inits = getattr(self, 'inits', 0) + 1


class Other:
    def __new__(cls, x):
        return x * 2

    def __init__(self, x):
        raise AssertionError('not reached')


a, b = Pooled('k'), Pooled('k')
print(a is b, a.key, a.inits, Other(21))


# native bases: the built-in part is made around __init__
class Tagged(list):
    def __init__(self, items, tag):
        super().__init__(items)
        self.tag = tag


class MyError(Exception):
    def __init__(self, code):
        super().__init__('code', code)
        self.code = code


t = Tagged([1, 2], 'x')
print(t, len(t), t.tag)
try:
    raise MyError(5)
except MyError as e:
    print(e.args, e.code)


# an __init__ replaced on the class, or wrapped in a closure, still runs
def late_init(self, q):
    self.q = q


def logged(f):
    def wrapper(self, *args, **kw):
        self.log = ('init', args)
        return f(self, *args, **kw)
    return wrapper


class Late:
    pass


Late.__init__ = late_init


class Wrapped:
    @logged
    def __init__(self, z, y=1):
        self.z = z + y


w = Wrapped(5, y=2)
print(Late(4).q, w.z, w.log)


# construction nested 5000 deep: every __init__ constructs the next
class Chain:
    def __init__(self, n):
        self.next = Chain(n - 1) if n > 0 else None


def length(c):
    n = 0
    while c is not None:
        n += 1
        c = c.next
    return n


print(length(Chain(5000)))


# bound-method objects are called like the functions they wrap
class Walker:
    def __init__(self):
        self.step = self.walk

    def walk(self, n, acc=0):
        return acc if n == 0 else self.step(n - 1, acc + n)


walker = Walker()
m = walker.walk
print(m(3), m(5000), m(n=2, acc=1))
