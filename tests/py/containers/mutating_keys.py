# Keys whose __eq__ or __hash__ changes the very table being searched: the
# lookup must finish on the rebuilt table and never read the old one.
armed = None   # (table, how many entries the next comparison adds)

class K:
    def __init__(self, v):
        self.v = v
    def __hash__(self):
        return self.v % 4
    def __eq__(self, other):
        global armed
        if armed is not None:
            table, n = armed
            armed = None
            for i in range(n):
                if isinstance(table, dict):
                    table[1000 + i] = i
                else:
                    table.add(1000 + i)
        return isinstance(other, K) and self.v == other.v

d = {K(i): i for i in range(6)}
armed = (d, 50)
print(d.get(K(5)), len(d))
armed = (d, 100)
d[K(4)] = "four"
print(d[K(4)], len(d))
armed = (d, 200)
print(K(9) in d, len(d), armed)
print(len([k for k in d if isinstance(k, K)]))

s = {K(i) for i in range(6)}
armed = (s, 60)
print(K(2) in s, len(s))
armed = (s, 20)
s.discard(K(1))
print(len([k for k in s if isinstance(k, K)]), len(s))

class H:
    # a hash that empties the table while it is being computed
    def __init__(self, table):
        self.table = table
    def __hash__(self):
        self.table.clear()
        return 1
    def __eq__(self, other):
        return self is other
d2 = {i: i for i in range(20)}
d2[H(d2)] = "h"
print(len(d2), list(d2.values()))
