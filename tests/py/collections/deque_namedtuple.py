from collections import deque, namedtuple, OrderedDict
d = deque((), 2)
for i in range(1, 4):
    d.append(i)
print(list(d), len(d))
d.appendleft(0)
print(list(d), d.pop(), d.popleft(), bool(d))
try:
    d.pop()
except IndexError:
    print("IndexError")
P = namedtuple("P", "x y")
p = P(1, y=2)
print(p, p.x, p[1], p == (1, 2), len(p))
for bad in [lambda: P(1), lambda: P(1, x=2)]:
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    p.x = 3
except AttributeError:
    print("AttributeError")
o = OrderedDict()
o["b"] = 1
o["a"] = 2
print(list(o.keys()))
