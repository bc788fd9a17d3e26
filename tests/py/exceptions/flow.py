log = []
def f(mode):
    try:
        log.append("try")
        if mode == 1: raise ValueError("v")
        if mode == 2: return "ret-try"
        if mode == 3: raise KeyError("k")
    except ValueError as e:
        log.append("except " + str(e))
        return "ret-except"
    else:
        log.append("else")
    finally:
        log.append("finally")
        if mode == 4: return "ret-finally"
    return "end"
for m in range(5):
    log.clear()
    try:
        r = f(m)
    except KeyError as e:
        r = "KeyError"
    print(m, r, log)

def g():
    for i in range(5):
        try:
            if i == 1: continue
            if i == 3: break
        finally:
            print("fin", i)
    return i
print(g())

def h():
    try:
        try:
            raise ValueError("inner")
        except ValueError:
            raise TypeError("outer")
    except TypeError as e:
        print(type(e.__context__).__name__, e.__context__.args, e.__cause__)
    try:
        try:
            raise ValueError(1)
        except ValueError as e:
            raise RuntimeError(2) from e
    except RuntimeError as e:
        print(repr(e.__cause__.args), e.__suppress_context__)
    try:
        try:
            raise ValueError("x")
        except ValueError:
            raise
    except ValueError as e:
        print("reraised", e.args)
h()

def nested():
    try:
        raise IndexError(5)
    except (KeyError, IndexError) as e:
        try:
            raise ValueError
        except ValueError:
            pass
        print("still", repr(e.args))
        try:
            raise
        except IndexError as e2:
            print("bare raise gives", e2 is e)
nested()
e_name = "kept"
try:
    raise ValueError
except ValueError as e_name:
    pass
try:
    e_name
except NameError:
    print("e_name deleted")

class MyErr(Exception):
    def __init__(self, a, b):
        super().__init__(a + b)
        self.a = a
class Sub(MyErr): pass
try:
    raise Sub(1, 2)
except MyErr as e:
    print(type(e).__name__, e.args, e.a, isinstance(e, Exception), issubclass(Sub, MyErr), str(e))

class CM:
    def __init__(self, name, swallow=False):
        self.name, self.swallow = name, swallow
    def __enter__(self):
        print("enter", self.name); return self.name.upper()
    def __exit__(self, t, v, tb):
        print("exit", self.name, t.__name__ if t else None, type(v).__name__)
        return self.swallow
with CM("a") as x, CM("b", True) as y:
    print("body", x, y)
    raise ValueError("in body")
print("after with")
def wr():
    with CM("r"):
        return "from with"
print(wr())
for i in range(3):
    with CM("loop%d" % i):
        if i == 1: continue
        if i == 2: break
try:
    with CM("c"):
        1 // 0
except ZeroDivisionError:
    print("ZDE propagated")
try:
    assert 1 == 2, "msg"
except AssertionError as e:
    print("assert", e.args)
def gen_exc():
    try:
        yield 1
        yield 2
    finally:
        print("gen finally")
gi = gen_exc()
for v in gi:
    print(v)
    break
gi.close()
gi.close()
try:
    raise StopIteration
except Exception as e:
    print(type(e).__name__)
print(issubclass(KeyError, LookupError), issubclass(ZeroDivisionError, ArithmeticError), issubclass(StopIteration, Exception), issubclass(GeneratorExit, Exception))
try:
    try:
        raise ValueError("a")
    finally:
        print("finally runs before propagation")
except ValueError:
    print("caught after finally")
def deep(n):
    if n == 0: raise ValueError("bottom")
    try:
        deep(n - 1)
    finally:
        print("unwind", n)
try: deep(3)
except ValueError as e: print(e)
