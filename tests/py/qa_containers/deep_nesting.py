# Hashing, printing and comparing containers nested far deeper than the native
# stack allows must raise RuntimeError, not overflow the stack.
# (The expected output is kept in the .exp file: CPython itself overflows its
# stack when it frees such a structure at exit.)
def nest(make, depth):
    v = make(())
    for _ in range(depth):
        v = make(v)
    return v
for name, op in [("hash", lambda: hash(nest(lambda x: (x,), 200000))),
                 ("hash key", lambda: {nest(lambda x: (x, 1), 200000): 0}),
                 ("repr", lambda: repr(nest(lambda x: [x], 200000))),
                 ("eq", lambda: nest(lambda x: [x], 200000) == nest(lambda x: [x], 200000)),
                 ("tuple eq", lambda: nest(lambda x: (x,), 200000) == nest(lambda x: (x,), 200000))]:
    try:
        op()
        print(name, "no error")
    except RuntimeError:
        print(name, "RuntimeError")
print(hash(nest(lambda x: (x,), 50)) == hash(nest(lambda x: (x,), 50)), nest(lambda x: (x,), 3))
