calls = []
def t(v):
    calls.append(v)
    return v
print(t(1) < t(2) < t(3), calls); calls.clear()
print(t(3) < t(2) < t(5), calls); calls.clear()
print(t(0) or t("") or t("x"), t(1) and t(0) and t(2), calls); calls.clear()
print(1 if t(0) else 2, not t([]), calls); calls.clear()
class O:
    def __init__(self): self.v = 1; self.l = [0, 0]
o = O()
def get(): calls.append("get"); return o
def idx(): calls.append("idx"); return 1
get().v += 5; get().l[idx()] += 3; print(o.v, o.l, calls); calls.clear()
d = {"k": [1]}; d["k"] += [2]; d.setdefault("z", []).append(3); print(sorted(d.items()))
def many(a, b, c, d, e, f, g, *rest, h=0, i=1, **kw):
    return a + b + c + d + e + f + g + sum(rest) + h + i + sum(kw.values())
print(many(1, 2, 3, 4, 5, 6, 7), many(*range(10), h=5, i=6, j=7, k=8), many(1, 2, 3, 4, 5, 6, 7, 8, **{"i": 0, "x": 100}))
def mk():
    a, b, c, d, e, f = range(6)
    def inner(x):
        return a + b + c + d + e + f + x
    return inner
print(mk()(10))
def cls_in_func(base):
    class C:
        val = base * 2
        def get(self): return base + self.val
    return C
print(cls_in_func(3)().get(), cls_in_func(4).val)
def nl():
    x = 0
    def a():
        def b():
            nonlocal x
            x += 1
        b(); b()
    a()
    return x
print(nl())
def delete_local():
    v = 1
    del v
    try:
        return v
    except NameError:
        return "deleted"
print(delete_local())
class ExitRaise:
    def __enter__(self): return self
    def __exit__(self, *a): raise ValueError("from exit")
try:
    with ExitRaise():
        raise KeyError("body")
except ValueError as e:
    print("exit exc", e.args)
def gen_args(*a): return a
print(gen_args(*(x for x in range(3))), gen_args(1, *{3: 0}))
x = [1, 2, 3]
x[1:2] = [7, 8]; x[0], x[-1] = x[-1], x[0]; print(x)
a = b = c = [0]; a.append(1); print(b, c is a)
i, x[i] = 1, 99; print(x)
s = "abc"; s += "d"; s *= 2; print(s)
t2 = (1,); t2 += (2,); print(t2)
n = 10; n //= 3; n **= 3; n %= 7; n <<= 2; n |= 1; n ^= 3; n &= 0xF; n >>= 1; print(n)
def ret_multi(): return 1, [2], {3}
a, (b,), s2 = ret_multi()[0], ret_multi()[1], ret_multi()[2]
print(a, b, s2)
g = 1
def uses_global_then_local():
    global g
    g += 1
    return g
print(uses_global_then_local(), g)
lam = lambda x, y=2, *a, **k: (x, y, a, sorted(k))
print(lam(1), lam(1, 3, 4, z=5))
print((lambda: (yield))() is not None)
import sys
print(type(sys.argv).__name__, sys.maxsize > 0)
print(eval("1 + 2 * 3"), eval("[x * 2 for x in range(3)]"))
ns = {}
exec("def f(q): return q * 3\nr = f(4)", ns)
print(ns["r"])
