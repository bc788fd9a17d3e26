def gen():
    yield 1
    x = yield
    yield from range(3)
    return x

def gen2(n):
    while n:
        n -= 1
        yield n

lg = lambda: (yield)
