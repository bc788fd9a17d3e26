l = list(range(10))
for sl in [(None, None, None), (2, 8, None), (-3, None, None), (None, None, -1), (8, 2, -2), (100, -100, -3), (-100, 100, 3), (5, 5, None), (None, -11, -1), (1, None, 4)]:
    print(sl, l[slice(*sl)], slice(*sl).indices(10))
for sl in [(2, 8), (-3, None), (5, 5), (8, 2), (-100, 100), (None, -11)]:
    print(tuple(l)[slice(*sl)], "abcdefghij"[slice(*sl)], b"abcdefghij"[slice(*sl)])
for target, val in [((2, 5, None), [0]), ((None, None, None), []), ((1, 1, None), [7, 8, 9]), ((-2, None, None), [1, 2, 3, 4])]:
    m = list(range(10)); m[slice(*target)] = val; print(m)
m = list(range(10)); del m[2:-2]; print(m)
m = list(range(5)); m[1:3] = m; print(m)
m = [3, 1, 2]; m.extend(m); print(m)
m = [1, 2, 3]; m *= 2; print(m, m * 0, [0] * -1, 2 * [m[0]])
m = [5, 3, 8, 1]
print(m.index(8), m.count(3), m.pop(), m.pop(0), m, m.insert(-10, 9), m, m.insert(100, 0), m)
m.remove(3); print(m); m.reverse(); print(m); m.sort(); print(m); m.sort(reverse=True); print(m)
try: m.remove(42)
except ValueError: print("VE remove")
try: [].pop()
except IndexError: print("IE pop")
print([1, 2] < [1, 2, 0], [1, 3] > [1, 2, 9], (1, 2) == (1, 2), [] == [], (1,) + (2, 3), (1, 2) * 2, 3 in (1, 2, 3))
print(sorted([3, 1, 2], key=lambda x: -x), sorted("hello"), list(reversed([1, 2, 3])), list(reversed((4, 5))))
d = {"a": 1, "b": 2}
d["c"] = 3; del d["a"]; d.update(x=9); d.update([("y", 8)]); d.update({"b": 20})
print(sorted(d.items()), len(d), sorted(d.keys()), sorted(d.values()), d.get("z"), d.get("z", 0), d.setdefault("q", 5), d.setdefault("q", 6), sorted(d))
q = d.pop("q"); it = d.popitem()
print(q, d.pop("q", "gone"), it[0] not in d, len(d), sorted(dict.fromkeys("ab", 0).items()), sorted(dict(zip("xy", [1, 2])).items()))
try: d.pop("nope")
except KeyError as e: print("KE", e.args)
dd = {}
for i in range(200): dd[i] = i * i
for i in range(0, 200, 2): del dd[i]
print(len(dd), sum(dd), dd.get(199), dd.get(198), sorted(dd)[:5])
dd2 = dd.copy(); dd2.clear(); print(len(dd), dd2, {1: 2} == {1: 2}, {1: 2} != {1: 3})
k = {1: "int", 1.0: "float", True: "bool"}; print(k)
s = {1, 2, 3}
t = {3, 4}
print(sorted(s | t), s & t, sorted(s - t), sorted(s ^ t), s <= {1, 2, 3, 4}, s < s, s.isdisjoint({9}), s.issuperset({1}), frozenset(s) == s)
s.add(10); s.discard(99); s.remove(1); print(sorted(s)); s |= {7}; s -= {2}; s &= {3, 7, 10}; s ^= {3, 11}; print(sorted(s))
try: s.remove(99)
except KeyError: print("KE set")
print(sorted(set("mississippi")), len({(1, 2), (1, 2)}), {frozenset({1}): 1}[frozenset({1})])
big = set(range(100)); big.difference_update(range(50)); print(len(big), min(big), max(big))
print(sorted({x % 7 for x in range(50)}), sorted({x: x * 2 for x in range(4)}.items()), [x for x in range(10) if x % 3 if x > 2])
t = (1, [2, 3]); t[1].append(4); print(t, t.count(1), t.index([2, 3, 4]))
a, *b, c = range(6); print(a, b, c)
(x, y), z = (1, 2), 3; print(x, y, z)
print(list(enumerate("ab", 5)), list(zip([1, 2, 3], "ab")), list(map(lambda p, q: p + q, [1, 2], [10, 20, 30])), list(filter(None, [0, 1, "", "a"])))
