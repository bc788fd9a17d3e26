errs = (KeyError, IndexError)
for exc in [KeyError, IndexError(3), ValueError]:
    try:
        try:
            raise exc
        except errs as e:
            print("caught", type(e).__name__, e.args)
    except Exception as e:
        print("outer", type(e).__name__)
for bad in [5, "s", object, None]:
    try:
        raise bad
    except TypeError:
        print("TypeError raising", type(bad).__name__)
try:
    try:
        raise ValueError(1)
    except ValueError:
        raise KeyError(2) from None
except KeyError as e:
    print(e.__cause__, e.__suppress_context__)
e = ValueError("a", 2)
print(e.args, len(e.args), str(ValueError()), str(ValueError(5)), str(KeyError("k")) != "", isinstance(e, BaseException))
class Custom(ValueError):
    def __init__(self, code):
        self.code = code
        super().__init__("code %d" % code)
try:
    raise Custom(7)
except ValueError as c:
    print(c.code, c.args, str(c))
def f():
    try:
        return "try"
    finally:
        print("cleanup")
print(f())
def g():
    try:
        raise ValueError
    except ValueError:
        return "from except"
    finally:
        print("finally after except-return")
print(g())
def h():
    while True:
        try:
            break
        finally:
            print("finally on break")
    return "after loop"
print(h())
def nested_finally():
    out = []
    try:
        try:
            out.append(1)
            raise IndexError
        finally:
            out.append(2)
    except IndexError:
        out.append(3)
    finally:
        out.append(4)
    return out
print(nested_finally())
def exc_var_scope():
    try:
        raise ValueError("v")
    except ValueError as err:
        saved = err
    return saved.args
print(exc_var_scope())
try:
    {}["missing"]
except LookupError as e:
    print("LookupError", type(e).__name__)
try:
    [][0]
except LookupError as e:
    print("LookupError", type(e).__name__)
try:
    int("x")
except (TypeError, ValueError) as e:
    print("multi", type(e).__name__)
try:
    undefined_name
except NameError:
    print("NameError")
try:
    None.attr
except AttributeError:
    print("AttributeError")
try:
    1 + "a"
except TypeError:
    print("TypeError add")
try:
    [1, 2, 3][1:2] = 5
except TypeError:
    print("TypeError slice assign")
def generator_exc():
    yield 1
    1 / 0
gen = generator_exc()
next(gen)
try:
    next(gen)
except ZeroDivisionError:
    print("ZDE from gen")
try:
    next(gen)
except StopIteration:
    print("gen finished after exception")
try:
    raise SystemExit(3)
except SystemExit as e:
    print("SystemExit", e.args)
try:
    exit_code = 0
    assert False
except AssertionError as e:
    print("assert no msg", e.args)
print(issubclass(IndentationError, SyntaxError), issubclass(OSError, Exception), issubclass(KeyboardInterrupt, Exception), issubclass(KeyboardInterrupt, BaseException))
