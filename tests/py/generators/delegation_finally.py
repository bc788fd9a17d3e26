def g1():
    try:
        yield 1
        return "r"
    finally:
        print("g1 finally")
def g2():
    r = yield from g1()
    print("g2 got", r)
    try:
        yield from g1()
    except GeneratorExit:
        print("g2 exit")
        raise
print(list(g2()))
x = g2(); next(x); next(x)
x.close()
print("---")
def g3():
    try:
        yield 1
    except ValueError:
        return "handled"
def g4():
    v = yield from g3()
    yield v
x = g4(); next(x); print(x.throw(ValueError))
class Sub:
    def __init__(self): self.n = 0
    def __iter__(self): return self
    def __next__(self):
        self.n += 1
        if self.n > 2: raise StopIteration(99)
        return self.n
def g5():
    r = yield from Sub()
    yield ("ret", r)
print(list(g5()))
def g6():
    yield from g6_inner()
def g6_inner():
    yield 1
    raise RuntimeError("inner fail")
try:
    list(g6())
except RuntimeError as e:
    print("propagated", e)
def count_up():
    i = 0
    while True:
        cmd = yield i
        if cmd == "reset": i = 0
        elif cmd == "stop": return i
        else: i += 1
c = count_up(); print(next(c), c.send(None), c.send(None), c.send("reset"), c.send(None))
try: c.send("stop")
except StopIteration as e: print("stopped", e.value)
def loop_gen():
    for i in range(3):
        try:
            yield i
        finally:
            print("fin", i)
print([v for v in loop_gen()])
def comp_exc():
    return [1 // (i - 2) for i in range(4)]
try:
    comp_exc()
except ZeroDivisionError:
    print("ZDE in comp")
def gen_in_gen():
    return list((a, b) for a in range(2) for b in (a * 10 for _ in range(2)))
print(gen_in_gen())
g = (i for i in range(3))
print(next(g), list(g))
def send_gen():
    total = 0
    while True:
        x = yield total
        if x is None: break
        total += x
s = send_gen(); next(s)
for v in [1, 2, 3]: r = s.send(v)
print(r)
def yield_expr():
    a = (yield 1) + (yield 2)
    yield a
y = yield_expr(); print(next(y), y.send(10), y.send(20))
def deep_gen(n):
    if n == 0:
        yield "bottom"
    else:
        yield from deep_gen(n - 1)
print(list(deep_gen(20)))
def fin_return():
    try:
        return 1
    finally:
        print("finally before return")
print(fin_return())
def fin_override():
    for i in range(3):
        try:
            return i
        finally:
            if i == 0:
                continue
print(fin_override())
def try_in_loop():
    out = []
    for i in range(4):
        try:
            if i % 2: raise ValueError(i)
            out.append(i)
        except ValueError as e:
            out.append(-e.args[0])
            continue
        finally:
            out.append("f")
    return out
print(try_in_loop())
def exc_in_finally():
    try:
        try:
            raise KeyError("a")
        finally:
            raise ValueError("b")
    except ValueError as e:
        return type(e.__context__).__name__
print(exc_in_finally())
def while_else():
    n = 0
    while n < 3:
        n += 1
    else:
        print("while else", n)
    for i in range(3):
        if i == 1: break
    else:
        print("not printed")
    for i in []:
        pass
    else:
        print("for else on empty")
while_else()
