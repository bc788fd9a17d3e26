from collections import OrderedDict
d = {}
for r in range(5):
    for i in range(300):
        d[(r * 7 + i) % 211] = i
    for k in list(d):
        if k % 3 == r % 3:
            del d[k]
print(len(d), sum(d), sorted(d)[:10])
s = set()
for i in range(1000):
    s.add(i * 7919 % 1009)
    if i % 3 == 0: s.discard((i * 31) % 1009)
print(len(s), sum(s))
fs = frozenset(range(0, 100, 3)); print(len(fs & set(range(0, 100, 2))), sorted(fs ^ frozenset(range(10)))[:8], hash(fs) == hash(frozenset(sorted(fs))))
od = OrderedDict()
for i in range(50): od[i] = i
for i in range(0, 50, 3): del od[i]
od.move_to_end(1); od.move_to_end(49, False)
print(list(od)[:5], list(od)[-3:], od.popitem(), len(od))
for i in range(100, 140): od[i] = 0
print(list(od)[:3], list(od)[-2:], len(od))
od3 = OrderedDict([("a", None), ("b", None), ("c", None)])
print(list(od3))
l = [(i * 37) % 101 for i in range(500)]
l.sort(); print(l[:5], l[-5:], all(l[i] <= l[i + 1] for i in range(len(l) - 1)))
l.sort(key=lambda v: -v); print(l[:3])
words = ("w%d" % (i * 13 % 97) for i in range(200))
joined = ",".join(words); print(len(joined), joined[:20])
big = "x" * 10000 + "y"; print(big.find("y"), big.count("x"), len(big.replace("x", "ab")), big.split("y"), len(big[5000:]) if True else 0)
parts = []
for i in range(300): parts.append(str(i))
print(len("".join(parts)), sum(len(p) for p in parts))
dd = dict((str(i), i) for i in range(500))
for i in range(0, 500, 2): del dd[str(i)]
print(len(dd), dd["499"], "498" in dd, sorted(dd.values())[:3])
dd.clear(); dd["a"] = 1; print(dd)
m = {}
m.update((i, i) for i in range(64)); print(len(m), m.pop(63), m.popitem() is not None, len(m))
lst = list(range(1000))
while len(lst) > 3: lst.pop(len(lst) // 2)
print(lst)
lst2 = []
for i in range(100): lst2.insert(i % 5, i)
print(lst2[:10], len(lst2))
del lst2[10:90]; print(lst2)
