def f(a, b=2, *args, c, d=4, **kw):
    return a + b + c + d

def g(*, k):
    pass

def h(a, /, b) if 0 else None
