# Lists, dicts and sets: building, lookup, sorting.
d = {}
for i in range(1200000):
    d[i * 7 % 1009] = d.get(i * 7 % 1009, 0) + i
keys = sorted(d)
s = set()
for k in keys:
    s.add(k * k % 97)
lst = [x * 2 for x in range(1200000) if x % 3]
lst.sort(key=lambda v: -v)
print(len(d), sum(keys), len(s), lst[0], lst[-1])
