# yield from delegates values, sends and throws, and evaluates to the result
def inner():
    got = yield 'i1'
    print('inner got', got)
    yield 'i2'
    return 'inner result'

def outer():
    r = yield from inner()
    print('outer got', r)
    yield 'o'

o = outer()
print(next(o), o.send('hello'), next(o))
try:
    next(o)
except StopIteration:
    print('outer done')

print(list(outer()))

# yield from any iterable
def flat(xs):
    for x in xs:
        if isinstance(x, list):
            yield from flat(x)
        else:
            yield x
print(list(flat([1, [2, [3, 4]], 5])))

def from_iterables():
    yield from range(3)
    yield from 'ab'
    r = yield from []
    yield r
print(list(from_iterables()))

# throw is forwarded to the inner generator
def inner_catch():
    try:
        yield 1
    except ValueError:
        yield 'inner handled'
    return 'r'

def outer_fwd():
    r = yield from inner_catch()
    yield r

of = outer_fwd()
next(of)
print(of.throw(ValueError))
print(next(of))

# closing the outer closes the inner, and ends with GeneratorExit even
# when the inner catches it and returns
def inner_returns():
    try:
        yield 1
    except GeneratorExit:
        print('inner closed')
        return 'ignored'

def outer_close():
    try:
        yield from inner_returns()
    except GeneratorExit:
        print('outer sees GeneratorExit')
        raise

oc = outer_close()
next(oc)
oc.close()

# StopIteration from the inner iterator ends the delegation with its value
class It:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise StopIteration('val')
        return self.n

def deleg():
    r = yield from It()
    yield r
print(list(deleg()))

# deep delegation chains
def chain(n):
    if n == 0:
        yield 'leaf'
        return 0
    r = yield from chain(n - 1)
    return r + 1

def top():
    r = yield from chain(10)
    yield r
print(list(top()))
