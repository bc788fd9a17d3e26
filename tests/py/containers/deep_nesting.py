# Hashing, printing and comparing containers nested far deeper than the native
# stack allows must raise RuntimeError, not overflow the stack.
# (The expected output is kept in the .exp file: CPython itself overflows its
# stack when it frees such a structure at exit.)
# tallow-test: no-gc-stress
def nest(make, depth):
    v = make(())
    for _ in range(depth):
        v = make(v)
    return v
for name, op in [("hash", lambda: hash(nest(lambda x: (x,), 50000))),
                 ("hash key", lambda: {nest(lambda x: (x, 1), 50000): 0}),
                 ("repr", lambda: repr(nest(lambda x: [x], 50000))),
                 ("eq", lambda: nest(lambda x: [x], 50000) == nest(lambda x: [x], 50000)),
                 ("tuple eq", lambda: nest(lambda x: (x,), 50000) == nest(lambda x: (x,), 50000)),
                 ("dict eq", lambda: nest(lambda x: {1: x}, 50000) == nest(lambda x: {1: x}, 50000)),
                 ("frozenset hash", lambda: nest(lambda x: frozenset([x, 1]), 50000)),
                 ("map chain", lambda: list(nest(lambda x: map(abs, x if x != () else [1]), 50000)))]:
    try:
        op()
        print(name, "no error")
    except RuntimeError:
        print(name, "RuntimeError")
print(hash(nest(lambda x: (x,), 50)) == hash(nest(lambda x: (x,), 50)), nest(lambda x: (x,), 3))
def deepest(make):
    v = make(0)
    try:
        while True:
            v = make(v)
    except RuntimeError:
        return v
a = deepest(lambda x: frozenset([x]))
b = deepest(lambda x: frozenset([x]))
try:
    print("frozenset eq", a == b)
except RuntimeError:
    print("frozenset eq RuntimeError")
print({1: {2: {3: ()}}} == {1: {2: {3: ()}}}, frozenset([frozenset([1])]) == frozenset([frozenset([1])]))
