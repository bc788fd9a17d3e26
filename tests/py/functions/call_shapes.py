# Every kind of callable, called with every argument shape: positional,
# keyword, *, ** and both. A method load that finds no self must not pass one.
import struct
import sys


def plain(a, b=0, **k):
    return ("plain", a, b, sorted(k.items()))


class C:
    def m(self, a, b=0, **k):
        return ("m", a, b, sorted(k.items()))

    @staticmethod
    def s(a, b=0, **k):
        return ("s", a, b, sorted(k.items()))

    @classmethod
    def c(cls, a, b=0, **k):
        return ("c", cls.__name__, a, b, sorted(k.items()))


class K:
    def __init__(self, a, b=0, **k):
        self.v = ("K", a, b, sorted(k.items()))


c = C()
c.f = lambda a, b=0, **k: ("f", a, b, sorted(k.items()))

targets = [
    ("plain", plain),
    ("bound", c.m),
    ("on instance", c.f),
    ("static via class", C.s),
    ("static via instance", c.s),
    ("classmethod", C.c),
    ("classmethod via instance", c.c),
    ("class call", lambda *a, **k: K(*a, **k).v),
]

for name, f in targets:
    print(name, f(1, 2), f(1, b=2), f(*(1, 2)), f(**{"a": 1, "b": 2}), f(*[1], **{"b": 2, "x": 3}))

# the same shapes written as method calls, so the compiler emits a method load
print(c.f(1, 2), c.f(*(1, 2)), c.f(**{"a": 1}), c.f(*(1,), **{"b": 5}))
print(C.s(*(1, 2)), C.s(**{"a": 1}), c.s(*(1,), **{"b": 5}))
print(C.c(*(1, 2)), c.c(**{"a": 1}))
print(c.m(*(1, 2)), c.m(**{"a": 1}), c.m(*(1,), **{"b": 5}))
print(struct.calcsize(*("<hh",)), struct.calcsize("<i", *()))

# native functions and methods
print(struct.pack(*("<h", 1)), struct.pack("<h", *(2,)))
print(len(*("abc",)), max(*(3, 9, 4)), sorted(*([3, 1, 2],), **{"reverse": True}))
l = [3, 1]
l.append(*(2,))
l.sort(**{"reverse": True})
print(l, "-".join(*(["a", "b"],)), "{a}{b}".format(**{"a": 1, "b": 2}))
print(sorted(dict(*([(1, 2)],), **{"z": 3}).items(), key=str), int(*("ff", 16)))
try:
    sys.exit(*())
except SystemExit as e:
    print("exit", e.args)
try:
    sys.exit(*(3,))
except SystemExit as e:
    print("exit", e.args)
