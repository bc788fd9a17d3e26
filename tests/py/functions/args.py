# positional, default, keyword, *args, **kwargs and keyword-only parameters
def f(a, b=2, *args, c, d=4, **kw):
    return (a, b, args, c, d, sorted(kw.items()))

print(f(1, c=3))
print(f(1, 5, 6, 7, c=3, e=8, d=9))
print(f(c=1, a=2))
print(f(*[1, 2, 3], **{'c': 4, 'z': 5}))

def g(*args):
    return args
print(g(), g(1), g(*range(3)), g(*'ab', *[1]))

def h(**kw):
    return sorted(kw)
print(h(), h(x=1, y=2), h(**{'a': 1}, b=2))

def defaults(a, b=[]):
    b.append(a)
    return b
print(defaults(1), defaults(2), defaults(3, []))

def kwonly(*, k, m=1):
    return k, m
print(kwonly(k=2), kwonly(m=3, k=4))

# argument errors are TypeErrors
def two(a, b):
    return a + b

for call in (lambda: two(1), lambda: two(1, 2, 3), lambda: two(1, a=2), lambda: two(1, 2, c=3),
             lambda: kwonly(), lambda: kwonly(1), lambda: kwonly(m=1), lambda: defaults()):
    try:
        call()
    except TypeError:
        print('TypeError')

# calls with many arguments and nested calls
def many(a, b, c, d, e, f, g, h):
    return a + b + c + d + e + f + g + h
print(many(*range(8)), many(1, 2, 3, 4, *[5, 6], g=7, h=8))

# lambdas, recursion, functions as values
sq = lambda x: x * x
print(list(map(sq, [1, 2, 3])), (lambda *a, **k: (a, k))(1, x=2))

def fact(n):
    return 1 if n <= 1 else n * fact(n - 1)
print(fact(10), fact(20))

def apply(fn, *a, **k):
    return fn(*a, **k)
print(apply(two, 3, b=4), apply(f, 0, c=0))

# decorators
def deco(fn):
    def wrapper(*a, **k):
        return ('wrapped', fn(*a, **k))
    return wrapper

@deco
def plain(x):
    return x + 1
print(plain(1))

# function attributes
print(f.__name__, plain.__name__, sq.__name__)
print(f.__globals__ is globals())
print(type(f).__name__)

# global and module-level state
counter = 0
def bump():
    global counter
    counter += 1
    return counter
bump(); bump()
print(counter)
