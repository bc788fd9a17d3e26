# Slices with a step on every sequence that has them, and list slice
# assignment and deletion with a step.
from array import array

steps = [(None, None, None), (None, None, 2), (None, None, -1), (1, None, 2), (5, 0, -2), (-1, -8, -3),
         (10, -10, -1), (0, 100, 3), (3, 3, -1), (None, None, 7), (None, None, -7)]
samples = ["abcdef", "aé€😀xyz", b"abcdef", (1, 2, 3, 4, 5, 6), [1, 2, 3, 4, 5, 6], array("i", [1, 2, 3, 4, 5]),
           bytearray(b"abcdef"), ""]
for seq in samples:
    print([seq[slice(*s)] for s in steps])
print("".join(reversed("abc")) == "abc"[::-1], "abc"[::-1] is not None)
try:
    "abc"[::0]
except ValueError:
    print("zero step")

for s, new in [((None, None, 2), [10, 20, 30]), ((None, None, -2), "xyz"), ((1, 5, 3), (7, 8)), ((None, None, -1), range(6))]:
    l = [0, 1, 2, 3, 4, 5]
    l[slice(*s)] = new
    print(l)
l = [0, 1, 2, 3, 4, 5]
l[::-1] = l   # the items are taken before any is stored
print(l)
for s in [(None, None, 2), (None, None, -2), (1, None, 3), (None, None, -1), (4, 0, -3), (10, 20, 2)]:
    l = list(range(8))
    del l[slice(*s)]
    print(l)
l = [0, 1, 2, 3]
try:
    l[::2] = [1, 2, 3]
except ValueError as e:
    print("ValueError", l)
