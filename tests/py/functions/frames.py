# tallow-test: args --pystack 2000000
# Calls between Python functions: deep recursion, exceptions crossing many
# frames, arguments of every kind, closures, methods, globals of another
# module, generators and native code in between.
import sys
if hasattr(sys, 'setrecursionlimit'):
    sys.setrecursionlimit(30000)

def down(n):
    return 0 if n == 0 else down(n - 1) + 1
print(down(10000), down(3))

def walk(n, acc=0, step=1):
    if n == 0:
        return acc, step
    return walk(n - step, acc + n, step=step)
print(walk(5000), walk(6, 0, 2), walk(n=4, step=2))

def spread(n, *rest, step=1, **kw):
    if n == 0:
        return rest, step, sorted(kw.items())
    return spread(n - step, *rest, step=step, **kw)
print(spread(6, 'x', step=2, k=1))

# an exception raised deep down is caught part way up; frames below are gone
def fail_at(n, depth):
    if n == depth:
        raise ValueError(n)
    try:
        return fail_at(n + 1, depth)
    finally:
        trail.append(n)
trail = []
def catch_mid(depth):
    try:
        return fail_at(0, depth)
    except ValueError as e:
        return 'caught', e.args[0]
print(catch_mid(7), trail)

def handler_in_middle(n):
    if n == 0:
        raise KeyError('k')
    if n == 3:
        try:
            return handler_in_middle(n - 1)
        except KeyError:
            return 'handled at 3'
    return handler_in_middle(n - 1)
print(handler_in_middle(6))

# running out of Python stack unwinds every frame; calls work again after
def forever(n):
    return forever(n + 1) + 1
try:
    forever(0)
except RuntimeError:
    print('deep recursion stopped')
print(down(100))

# argument errors are raised at the call, in the caller's frame
def two(a, b):
    return a + b
for args, kw in [((1,), {}), ((1, 2, 3), {}), ((1,), {'c': 2}), ((), {'a': 1, 'b': 2})]:
    try:
        print(two(*args, **kw))
    except TypeError:
        print('TypeError', len(args), sorted(kw))

def kwonly(a, *, b, c=3):
    return a, b, c
print(kwonly(1, b=2), kwonly(a=0, b=1, c=2))
try:
    kwonly(1)
except TypeError:
    print('TypeError kwonly')

# closures over cells, with defaults, nested and recursive
def make_counter(start):
    count = start
    def bump(by=1):
        nonlocal count
        count += by
        return count
    return bump
c = make_counter(10)
print(c(), c(5), c(by=2))

def make_fact():
    def fact(n):
        return 1 if n <= 1 else n * fact(n - 1)
    return fact
print(make_fact()(20))

# methods, static and class methods, inheritance and super
class Base:
    scale = 2
    def __init__(self, v):
        self.v = v
    def get(self, extra=0):
        return self.v * self.scale + extra
    @staticmethod
    def st(x):
        return x * 3
    @classmethod
    def cm(cls, x):
        return cls.scale * x
class Derived(Base):
    scale = 5
    def get(self, extra=0):
        return super().get(extra) + 1
d = Derived(4)
print(d.get(), d.get(extra=10), Derived.st(2), d.cm(3), Base(1).get())
m = d.get
print(m(1), [Derived(i).get() for i in range(4)])

# functions of another module see their own globals; ours come back
g = {}
exec('X = 7\ndef other(y):\n    return X + y + helper()\ndef helper():\n    return X * 10', g)
X = 1000
def call_other():
    return g['other'](1), X
print(call_other(), X)

# native code in between: sorted with a key, map, a generator
def key(x):
    return -x
def twice(x):
    return 2 * x
print(sorted([3, 1, 2], key=key), list(map(twice, [1, 2, 3])))

def gen(n):
    for i in range(n):
        yield twice(i)
def consume(n):
    return sum(gen(n))
print(consume(10))

def gen_fail():
    yield 1
    two(1)
def consume_fail():
    out = []
    try:
        for v in gen_fail():
            out.append(v)
    except TypeError:
        out.append('TypeError')
    return out
print(consume_fail())

# return from inside finally and try in a called function
def ret_finally():
    try:
        return 'try'
    finally:
        trail.append('finally ran')
def outer():
    r = ret_finally()
    return r, trail[-1]
print(outer())

# a function of a class body, a lambda, a default evaluated once
f = lambda a, b=[]: (b.append(a), len(b))[1]
print(f(1), f(2), f(3, []))

# calls with * and ** arguments also run without the native stack: a
# recursion through a wrapper that passes everything on, 5000 deep
def passing(f):
    def wrapper(*args, **kw):
        return f(*args, **kw)
    return wrapper

@passing
def count_down(n, acc=0):
    return acc if n == 0 else count_down(n - 1, acc=acc + 1)
print(count_down(5000), count_down(*(3,), **{'acc': 10}))
