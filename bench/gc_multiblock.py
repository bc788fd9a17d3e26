# Allocations of several blocks into a heap full of live data: 100 000
# strings of ten copies kept in a list.
def fill(n):
    out = []
    for i in range(n):
        out.append(str(i) * 10)
    return out


items = fill(100000)
print(len(items), sum(len(s) for s in items))
