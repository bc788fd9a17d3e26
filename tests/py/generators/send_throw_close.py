def echo():
    got = []
    try:
        while True:
            try:
                x = yield len(got)
                got.append(x)
            except ValueError as e:
                got.append("VE:" + str(e))
                yield "handled"
    except GeneratorExit:
        print("closing with", got)
        raise
g = echo()
print(next(g), g.send("a"), g.send("b"), g.throw(ValueError("boom")), next(g), g.send(None))
g.close()
try:
    next(g)
except StopIteration:
    print("exhausted")
def ret():
    yield 1
    return 42
g = ret(); next(g)
try:
    next(g)
except StopIteration as e:
    print("value", e.value, e.args)
def inner():
    x = yield "i1"
    print("inner got", x)
    y = yield "i2"
    return x, y
def outer():
    r = yield from inner()
    print("outer got", r)
    yield from [10, 20]
    yield from range(2)
    return "done"
g = outer()
print(next(g), g.send("A"), g.send("B"), next(g), next(g), next(g))
try: next(g)
except StopIteration as e: print(e.value)
def thrower():
    try:
        yield from inner()
    except KeyError as e:
        yield "caught " + repr(e.args)
g = thrower(); next(g); print(g.throw(KeyError("kk")))
g = echo()
try:
    g.send(5)
except TypeError:
    print("TypeError on send to fresh")
def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield 2
g = stubborn(); next(g)
try:
    g.close()
except RuntimeError:
    print("RuntimeError ignoring exit")
def running():
    yield g2.send(None)
g2 = running()
try:
    next(g2)
except ValueError:
    print("ValueError already executing")
gen = (x * x for x in range(5) if x % 2 == 0)
print(list(gen), list(gen), sum(x for x in range(10)), max((len(w), w) for w in "a bb ccc".split()))
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(15)])
def unpack():
    x, y = yield
    yield x + y
u = unpack(); next(u); print(u.send((3, 4)))
def early():
    return
    yield
print(list(early()))
def throw_fresh():
    yield 1
g = throw_fresh()
try:
    g.throw(ValueError("fresh"))
except ValueError as e:
    print("fresh throw propagates", e.args)
print(list(g))
def gen_raise():
    yield 1
    raise IndexError("in gen")
try:
    for v in gen_raise(): print(v)
except IndexError as e:
    print(e.args)
it = iter([1, 2, 3])
print(next(it), list(it))
def counter():
    n = 0
    while n < 3:
        n += 1
        yield n
print(list(zip(counter(), counter())), sorted(dict(enumerate(counter())).items()), list(map(str, counter())))
