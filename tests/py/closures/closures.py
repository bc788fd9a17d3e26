# closures share cells with their defining scope
def make_counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    def get():
        return n
    return inc, get

inc, get = make_counter()
inc(); inc()
print(get(), inc(), get())

# every call of the outer function gets new cells
a_inc, a_get = make_counter()
a_inc()
print(a_get(), get())

# late binding: the cell is read when the inner function runs
def late():
    fns = []
    for i in range(3):
        fns.append(lambda: i)
    return [f() for f in fns]
print(late())

def early():
    return [(lambda i=i: i)() for i in range(3)]
print(early())

# a captured parameter keeps its bound value
def outer(x, y=10):
    def inner(z):
        return x + y + z
    x += 1
    return inner
print(outer(1)(100), outer(1, 2)(3))

# three levels of nesting
def l1():
    a = 1
    def l2():
        b = 2
        def l3():
            nonlocal a
            a += b
            return a
        return l3
    return l2()
print(l1()(), l1()())

# closures with many cells and many arguments
def many_cells():
    p, q, r = 1, 2, 3
    def use(s, t, u):
        return p + q + r + s + t + u
    return use
print(many_cells()(4, 5, 6))

def kw_closure():
    base = 'b'
    def f(a, *rest, sep='-', **kw):
        return sep.join([base, a] + list(rest) + sorted(kw))
    return f
print(kw_closure()('x', 'y', sep='+', z=1))

# closures in comprehensions and generator expressions
def comp(k):
    return [x * k for x in range(3)], list(x + k for x in range(3)), {x: k for x in range(2)}
print(comp(5))

# class bodies see enclosing function variables
def class_in_function(v):
    class C:
        attr = v
        def m(self):
            return v * 2
    return C
C = class_in_function(4)
print(C.attr, C().m())

# deleting a captured variable
def deleter():
    x = 1
    def read():
        return x
    del x
    try:
        read()
    except NameError:
        return 'unbound'
print(deleter())
