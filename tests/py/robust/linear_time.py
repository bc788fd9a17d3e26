# Programs that once took quadratic time in the core: each must end within
# the test runner's time limit (and then prints what it built).
# tallow-test: no-gc-stress
import gc

# the growable byte buffer: one long text, one wide field
print(len(str(list(range(400000)))))
print(len('%4000000d' % 1))

# the parser's stacks: deep nesting and a long expression
for src in ("(" * 150000 + ")" * 150000, "+".join(["1"] * 500000)):
    try:
        print(type(eval(compile(src, "deep", "eval"))).__name__)
    except (RuntimeError, SyntaxError, MemoryError) as e:
        print(type(e).__name__)

# marking a long chain: nested closures, collected while alive
f = lambda: 0
for i in range(200000):
    f = (lambda g: lambda: g)(f)
gc.collect()
n = 0
while f != 0:
    f = f()
    n += 1
print(n)

# allocations of several blocks into a heap of live data
items = []
for i in range(100000):
    items.append(str(i) * 10)
print(len(items), len(items[-1]))
items = None

# appends to arrays and byte arrays
from array import array
a = array("i")
b = bytearray()
for i in range(300000):
    a.append(i)
    b.append(i & 255)
print(len(a), len(b), a[-1], b[-1])
