# send, throw, close and the return value of a generator
def g():
    yield 1
    return 5

print(list(g()))
x = g()
print(x.send(None))
try:
    x.send(None)
except StopIteration as e:
    print('stop with', e.args, e.value)
try:
    x.send(None)
except StopIteration as e:
    print('stop again', e.args)

y = g()
try:
    y.send(1)
except TypeError:
    print('cannot send to a just-started generator')

def echo():
    received = []
    try:
        while True:
            v = yield len(received)
            received.append(v)
    except GeneratorExit:
        received.append('exit')
        print('closing with', received)
        raise

e = echo()
print(next(e), e.send('a'), e.send('b'))
e.close()
e.close()   # closing again does nothing

def catcher():
    while True:
        try:
            yield 'ready'
        except ValueError as err:
            print('caught', err.args)

c = catcher()
next(c)
print(c.throw(ValueError, ValueError('a')))
print(c.throw(ValueError))
try:
    c.throw(KeyError('k'))
except KeyError:
    print('KeyError came out')
try:
    next(c)
except StopIteration:
    print('finished after uncaught throw')

def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield 2
s = stubborn()
next(s)
try:
    s.close()
except RuntimeError:
    print('ignored GeneratorExit')

def polite():
    try:
        yield 1
    except GeneratorExit:
        return
p = polite()
next(p)
print('polite close', p.close())

# a StopIteration escaping the body becomes RuntimeError
def leaky():
    yield 1
    raise StopIteration
try:
    list(leaky())
except RuntimeError:
    print('StopIteration became RuntimeError')

# a generator resuming itself
def selfish():
    yield next(me)
me = selfish()
try:
    next(me)
except ValueError:
    print('already executing')

# finally blocks run when a suspended generator is closed
def with_finally():
    try:
        yield 1
        yield 2
    finally:
        print('cleanup')
w = with_finally()
next(w)
w.close()
print(list(with_finally()))

# generator state survives between resumptions
def fib():
    a, b = 0, 1
    while True:
        yield a
        a, b = b, a + b
f = fib()
print([next(f) for _ in range(10)])

# generator expressions and arguments
print(sum(x * x for x in range(5)), list(i for i in 'ab' if i != 'a'))
def gen_args(a, *rest, k=1):
    yield a
    yield rest
    yield k
print(list(gen_args(1, 2, 3, k=4)))
print(type(g()).__name__)
