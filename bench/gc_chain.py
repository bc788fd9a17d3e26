# Marking long chains: 200 000 nested closures, each holding the previous
# one, then collections while the whole chain is alive.
import gc


def build(n):
    f = lambda: 0
    for i in range(n):
        f = (lambda g: lambda: g)(f)
    return f


chain = build(200000)
for i in range(3):
    gc.collect()
depth = 0
f = chain
while True:
    g = f()
    if g == 0:
        break
    depth += 1
    f = g
print(depth)
