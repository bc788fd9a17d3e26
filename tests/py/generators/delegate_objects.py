# yield from an object that is not a generator: its __next__, send, throw
# and close methods answer the delegation
class Echo:
    def __init__(self):
        self.log = []
    def __iter__(self):
        return self
    def __next__(self):
        self.log.append('next')
        if len(self.log) > 4:
            raise StopIteration('echo done')
        return len(self.log)
    def send(self, v):
        self.log.append(('send', v))
        return v
    def throw(self, e):
        self.log.append(('throw', type(e).__name__ if isinstance(e, BaseException) else e.__name__))
        return 'thrown'
    def close(self):
        self.log.append('close')

def outer(it):
    r = yield from it
    yield ('result', r)

e = Echo()
g = outer(e)
print(next(g), g.send('x'), g.throw(ValueError), next(g))
g.close()
print(e.log)

e2 = Echo()
g2 = outer(e2)
print(list(g2), e2.log)

# an iterator without send: sending a value fails with AttributeError
class Plain:
    def __iter__(self):
        return self
    def __next__(self):
        return 1
g3 = outer(Plain())
next(g3)
try:
    g3.send('v')
except AttributeError:
    print('no send method')

# an iterator without throw: the exception is raised in the delegating frame
g4 = outer(Plain())
next(g4)
try:
    g4.throw(KeyError('k'))
except KeyError:
    print('KeyError raised in the delegator')

# native iterators delegate through their step function
def over_native():
    r = yield from iter([1, 2])
    yield r
    yield from {'a': 1}
print(list(over_native()))
