# tallow-test: args --pystack 16384
# Frames of Python-to-Python calls share the Python stack: an exception
# caught part way up, or in the frame that raised it, releases only the
# frames it left, so frames made after the catch go above the catching
# frame and never over its locals, and every frame is released again, or a
# small Python stack runs out.
def deep_raise(n):
    if n == 0:
        raise ValueError('deep')
    return deep_raise(n - 1)


def sum3(a, b, c):
    return a + b + c


def keeper(a, b, c):
    x = [a, b, c]
    try:
        x += {}[a]   # raised and caught in this frame, before it calls
    except KeyError:
        pass
    y = sum3(a, b, c)
    try:
        deep_raise(40)
    except ValueError:
        pass
    y += sum3(10, 20, 30) + sum3(a, b, c)
    return x, y, a, b, c


def outer(k):
    return keeper(k, k + 1, k + 2)


for i in range(3000):
    r = outer(i)
print(r)


# the same through a method, a constructor and a closure
class Box:
    def __init__(self, v):
        try:
            deep_raise(20)
        except ValueError:
            self.v = sum3(v, v, v)

    def get(self, extra=0):
        try:
            deep_raise(10)
        except ValueError:
            return self.v + sum3(extra, 0, 0)


def make(k):
    def inner(d):
        try:
            deep_raise(5)
        except ValueError:
            return Box(k).get(extra=d)
    return inner


print([make(k)(1) for k in range(2000)][-3:])


# captured parameters become cells whichever way they were bound
def capture(a, b=1):
    return lambda: (a, b)


print(capture(1)(), capture(1, 5)(), capture(b=3, a=4)(), capture(2, b=6)())


# calls with * and ** arguments: the flattened arguments go with the frame,
# also when flattening or binding fails
def spread(*args, **kw):
    return len(args) + len(kw)


def failing():
    yield 1
    raise KeyError('in the iterable')


def star_calls(k):
    out = spread(*range(k % 7), **{'a': 1}) + spread(k, *[k])
    try:
        spread(*failing())
    except KeyError:
        out += 1
    try:
        sum3(*[1, 2])
    except TypeError:
        out += 1
    try:
        sum3(1, **{'b': 2, 'z': 3})
    except TypeError:
        out += 1
    return out


print(sum(star_calls(k) for k in range(2000)))
