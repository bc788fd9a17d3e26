def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))
print(f(1, c=3), f(1, 5, 6, 7, c=8, e=9, d=0), f(*[1, 2, 3], **{"c": 1, "z": 2}), f(c=0, a=9))
for call in [lambda: f(), lambda: f(1), lambda: f(1, c=2, a=3), lambda: (lambda x: x)(1, 2), lambda: (lambda *, k: k)(1)]:
    try:
        call()
    except TypeError:
        print("TypeError")
def defaults(x, acc=[]):
    acc.append(x)
    return acc
print(defaults(1), defaults(2), defaults(3, []))
def kwonly(*, a, b=1): return a, b
print(kwonly(a=0), kwonly(b=5, a=6))
def make_counter():
    n = 0
    def inc(step=1):
        nonlocal n
        n += step
        return n
    return inc
c1, c2 = make_counter(), make_counter()
print(c1(), c1(), c1(10), c2())
fs = [lambda: i for i in range(3)]
gs = [lambda i=i: i for i in range(3)]
print([h() for h in fs], [h() for h in gs])
def outer():
    x = "outer"
    def mid():
        def inner():
            return x
        return inner
    x = "changed"
    return mid()()
print(outer())
g = 10
def read_g(): return g
def write_g():
    global g
    g = 20
write_g(); print(read_g())
def shadow():
    try:
        print(g)
        g = 1
    except NameError as e:
        print("NameError", isinstance(e, NameError))
shadow()
x = 5
print([x for x in range(3)], x, {x: x * x for x in range(2)}, x)
class K:
    v = 3
    try:
        lst = [v * 2 for _ in range(2)]
    except NameError:
        lst = "class names are not visible in a comprehension"
    def m(self): return K.v
print(K().m(), K.lst)
def star(*a, **k): return a, k
args = (1, 2); kws = {"x": 1}
print(star(*args, 3, *args), sorted(star(**kws, y=2)[1].items()), star(*range(3), **{"q": 0}))
def rec(n): return 1 if n <= 1 else n * rec(n - 1)
print(rec(30))
deco_log = []
def deco(tag):
    def wrap(fn):
        def inner(*a, **k):
            deco_log.append(tag)
            return fn(*a, **k)
        return inner
    return wrap
@deco("outer")
@deco("inner")
def add(a, b): return a + b
print(add(2, 3), deco_log)
def gen_closure():
    vals = []
    for i in range(3):
        def cap(j=i): return j * 10
        vals.append(cap)
    return [v() for v in vals]
print(gen_closure())
print((lambda *a: len(a))(*"abc"), (lambda **k: sorted(k))(a=1, b=2))
def annotated(a: int, b: "x" = 3) -> int: return a + b
print(annotated(1))
print(sorted([(1, "b"), (1, "a"), (0, "z")]), list(map(lambda t: t[1], sorted({"b": 2, "a": 1}.items()))))
nested = [[i * j for j in range(3)] for i in range(3)]
print(nested, [y for row in nested for y in row if y], [(a, b) for a in range(3) for b in range(a)])
def cell_in_loop():
    out = []
    for k in range(3):
        out.append(lambda: k)
    return [f() for f in out]
print(cell_in_loop())
