# tallow-test: no-gc-stress
# A sort with a key needs room for the keys beside the items: when the heap
# cannot give it, MemoryError comes before any key is computed and the list
# is left as it was.
# Expected output in the .exp file: the heap here is the board's fixed-size
# one, while CPython would grow until the host runs out of memory.
items = list(range(3000, 0, -1))
calls = [0]
def key(x):
    calls[0] += 1
    return x
hog = []
for size in (65536, 4096, 256, 16):
    try:
        while True:
            hog.append(bytearray(size))
    except MemoryError:
        pass
try:
    items.sort(key=key)
    print('sorted')
except MemoryError:
    print('MemoryError')
hog = None
print(calls[0], items[0], items[-1], len(items))
items.sort(key=key)
print(calls[0], items[0], items[-1])
