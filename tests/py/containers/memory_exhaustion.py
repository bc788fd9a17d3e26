# Running out of heap raises MemoryError and leaves the container that was
# growing intact and usable.
# Expected output in the .exp file: the heap here is the board's fixed-size one,
# while CPython would grow until the host runs out of memory.
l = []
try:
    while True:
        l.append(len(l))
except MemoryError:
    print("list MemoryError", l[-1] == len(l) - 1, all(l[i] == i for i in range(0, len(l), 97)))
l = None
d = {}
try:
    i = 0
    while True:
        d[i] = i
        i += 1
except MemoryError:
    print("dict MemoryError", all(d[k] == k for k in range(0, len(d), 101)), len(d) in (i, i + 1))
d = None
s = "x"
try:
    while True:
        s = s + s
except MemoryError:
    print("str MemoryError", len(s) > 0, set(s) == {"x"})
s = None
st = set()
try:
    i = 0
    while True:
        st.add(i); i += 1
except MemoryError:
    print("set MemoryError", len(st) in (i, i + 1), 0 in st)
st = None
def rec_alloc(n):
    return [rec_alloc(n + 1), [0] * 50] if n < 100000 else []
try:
    rec_alloc(0)
except (MemoryError, RuntimeError) as e:
    print("nested alloc", type(e).__name__ in ("MemoryError", "RuntimeError"))
big = 3
try:
    while True:
        big = (big << 4000000) + 1
except MemoryError:
    print("int MemoryError", big > 0)
big = None
print(sum(range(1000)), [i * i for i in range(5)], {str(i): i for i in range(3)} == {"0": 0, "1": 1, "2": 2})
