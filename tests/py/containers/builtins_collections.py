from collections import namedtuple, OrderedDict, deque
P = namedtuple("P", "x y")
Q = namedtuple("Q", ["a", "b", "c"])
p = P(1, y=2)
print(p, p.x, p[1], p + (3,), p == (1, 2), tuple(p), len(p))
a, b = p; print(a, b, Q(*range(3)), Q(c=3, b=2, a=1).c)
for bad in [lambda: P(1), lambda: P(1, 2, 3), lambda: P(1, z=2)]:
    try: bad()
    except TypeError: print("TypeError")
try: p.x = 5
except AttributeError: print("AttributeError")
od = OrderedDict()
for k in "zyx": od[k] = ord(k)
od["a"] = 0; del od["y"]
print(list(od), list(od.values()), od.popitem(), list(od.items()))
od2 = OrderedDict([("b", 1), ("a", 2)]); od2.move_to_end("b"); print(list(od2)); od2.move_to_end("b", False); print(list(od2))
d = deque((), 5)
for i in range(7): d.append(i)
print(list(d), d.popleft(), d.pop(), len(d), list(d))
d.appendleft(-1); print(list(d), bool(deque((), 2)))
print(list(enumerate([])), list(enumerate("abc", -1)), list(zip()), list(zip("ab", "cde", "f")), list(map(pow, [2, 3], [3, 2])), list(filter(lambda v: v > 1, [0, 1, 2, 3])))
print(list(reversed(range(5))), list(reversed("abc")), list(reversed([])), list(range(10, 0, -3)), range(0, 10, 3)[-1], len(range(-5)), list(range(5)[1:3]), 3 in range(0, 10, 3), 4 in range(0, 10, 3))
class R:
    def __len__(self): return 3
    def __getitem__(self, i): return i * 10
print(list(reversed(R())))
print(min([3, 1, 2]), max("hello"), min([], default="empty"), max([(1, "b"), (1, "a")]), min("bca", key=lambda c: -ord(c)), max(1, 5, 3), min(4, 2, key=lambda v: -v))
try: min([])
except ValueError: print("ValueError min")
print(any([]), all([]), any(x > 2 for x in range(4)), all(x < 2 for x in range(4)), sum([], 10), sum(range(5), -10))
dd = {"b": 1, "a": 2}
ks = dd.keys(); vs = dd.values(); its = dd.items()
dd["c"] = 3
print(sorted(ks), sorted(vs), sorted(its), len(ks), "a" in ks, ("a", 2) in its if True else True, 2 in vs)
print(abs(-5), abs(-2**70), divmod(17, 5), hex(-255), oct(-8), bin(-5), chr(65), ord("A"), repr(None))
print(sorted([5, 2, 8, 1], reverse=True), sorted(["bb", "a", "ccc"], key=len), sorted([]), sorted((3, 1)), sorted({"b": 0, "a": 1}))
z = zip([1, 2], [3, 4]); print(list(z), list(z))
m = map(lambda x: x * 2, [1, 2]); print(next(m), list(m))
e = enumerate("xy"); print(next(e), list(e))
print(list(iter([1, 2, 3])), isinstance(iter(range(3)), object))
