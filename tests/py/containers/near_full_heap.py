# Operations retried at every level of a nearly full heap: a MemoryError in
# the middle of one must leave no damage, and the results must be complete.
# Expected output in the .exp file (CPython's output with HOG = False): CPython
# would grow until the host runs out of memory.
# tallow-test: no-gc-stress
base = list(range(50))
def slice_assign():
    base[10:20] = list(range(100))
ops = [
    ("slice assign", lambda: slice_assign()),
    ("extend", lambda: base.extend(range(30))),
    ("join", lambda: "-".join(str(i) for i in range(200))),
    ("format", lambda: "{:>40}|{}".format("x", list(range(40)))),
    ("percent", lambda: "%s %r" % (list(range(40)), "q" * 50)),
    ("sorted", lambda: sorted(range(300), key=lambda v: -v)),
    ("dict comp", lambda: {i: i for i in range(100)}),
    ("set ops", lambda: set(range(100)) | set(range(50, 150))),
    ("bigint", lambda: 3 ** 2000),
    ("str repeat", lambda: "ab" * 500),
    ("tuple", lambda: tuple(range(200))),
    ("exception", lambda: [1][5]),
    ("generator", lambda: list(x * 2 for x in range(200))),
    ("closure", lambda: [(lambda j=i: j)() for i in range(50)]),
    ("split", lambda: ("a b " * 100).split()),
    ("class", lambda: type("X", (), {"a": 1})),
]
results = {}
name = r = op = None
tries = 0
hog = []
HOG = True   # False gives the plain run used to check the expected output
try:
    while HOG:
        hog.append([None] * 256)
except MemoryError:
    pass
try:
    while HOG:
        hog.append([None] * 4)
except MemoryError:
    pass
for name, op in ops:
    tries = 0
    while True:
        try:
            r = op()
            break
        except MemoryError:
            tries += 1
            n = 0
            while hog and n < 40:
                hog.pop()
                n += 1
        except IndexError:
            r = "IndexError"
            break
    results[name] = r
hog = None
print(base[:12], len(base) == 170, all(isinstance(v, int) for v in base))
print(results["join"][:20], len(results["join"]), results["format"][:45], results["percent"][:20])
print(results["sorted"][:3], len(results["dict comp"]), len(results["set ops"]), results["bigint"] % 1000, len(results["str repeat"]), len(results["tuple"]))
print(results["exception"], results["generator"][-1], results["closure"][-1], len(results["split"]), results["class"]().a)
