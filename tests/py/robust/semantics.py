# Core semantics that once differed: del of an unbound name, lengths from
# __len__, and the truth of what __eq__ returns inside containers.
def del_global():
    global never_bound
    del never_bound


for f in (lambda: exec("del never_bound", {}), del_global):
    try:
        f()
    except NameError:
        print("NameError")


class L:
    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n


for n in (-1, 2**100, 5, True, 0, "3"):
    for name, op in (("len", len), ("bool", bool)):
        try:
            print(name, repr(n), op(L(n)))
        except (ValueError, OverflowError, TypeError) as e:
            print(name, repr(n), type(e).__name__)


class Bad:
    def __bool__(self):
        raise ValueError("truth")


class Yes:
    def __bool__(self):
        return True


class E:
    def __init__(self, r):
        self.r = r

    def __eq__(self, other):
        return self.r


for r in (Bad(), Yes(), 0, "x"):
    for name, test in (("in", lambda: 1 in [E(r)]), ("index", lambda: [E(r)].index(1)),
                       ("count", lambda: [E(r)].count(1)), ("tuple in", lambda: 1 in (E(r),))):
        try:
            print(name, type(r).__name__, test())
        except ValueError as e:
            print(name, type(r).__name__, "ValueError", str(e) == "truth")
