# generator errors and pend_throw
def g():
    yield 1

def show(fn):
    try:
        fn()
    except Exception as e:
        print(type(e).__name__, e)

x = g()
show(lambda: x.send(1))

def selfish():
    yield next(me)
me = selfish()
show(lambda: next(me))

def leaky():
    yield 1
    raise StopIteration
show(lambda: list(leaky()))

def stubborn():
    while True:
        try:
            yield 1
        except GeneratorExit:
            pass
s = stubborn()
next(s)
show(s.close)

def waiting():
    try:
        yield 'first'
    except KeyError:
        yield 'pended KeyError arrived'

w = waiting()
print(next(w))
print(w.pend_throw(KeyError()))
print(next(w))

p = waiting()
next(p)
print(p.pend_throw(ValueError()))
print(type(p.pend_throw(KeyError())).__name__)
print(p.send('ignored'))
print(repr(g()).startswith("<generator object 'g' at"))
