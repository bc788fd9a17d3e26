class Awaitable:
    def __init__(self, v): self.v = v
    def __await__(self):
        got = yield ("req", self.v)
        return got * 2
async def inner(x):
    r = await Awaitable(x)
    return r + 1
async def outer():
    a = await inner(1)
    b = await inner(10)
    return a, b
def run(coro):
    val = None
    try:
        while True:
            req = coro.send(val)
            print("request", req)
            val = req[1] * 100
    except StopIteration as e:
        return e.value
print(run(outer()))
class AIter:
    def __init__(self, n): self.i, self.n = 0, n
    def __aiter__(self): return self
    async def __anext__(self):
        if self.i >= self.n: raise StopAsyncIteration
        self.i += 1
        return self.i
class ACtx:
    async def __aenter__(self): print("aenter"); return "ctx"
    async def __aexit__(self, *a): print("aexit", a[0]); return False
async def use():
    out = []
    async for v in AIter(3):
        out.append(v)
    async with ACtx() as c:
        out.append(c)
    return out
print(run(use()))
c = outer(); c.send(None)
try:
    c.throw(ValueError("into coro"))
except ValueError as e:
    print("thrown", e.args)
