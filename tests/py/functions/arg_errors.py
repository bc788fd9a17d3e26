# the binding errors and their texts
def f(a, b=2):
    pass
def g(a, b, c):
    pass
def k(*, k):
    pass
def km(*, k, m=1):
    pass
def kw(a, **kw):
    pass

def show(fn):
    try:
        fn()
    except TypeError as e:
        print(e)

show(lambda: f())
show(lambda: f(1, 2, 3))
show(lambda: g(c=3))
show(lambda: k())
show(lambda: k(x=1))
show(lambda: km(m=2))
show(lambda: kw(1, a=2))
show(lambda: f(1, b=2, b=3))
show(lambda: f(1, 2, b=3))
show(lambda: f(1, z=3))
