# Instances of classes derived from tuple, list, dict, set, frozenset and
# deque: their own methods, the inherited ones, subscription, operators,
# len, iteration, equality and hashing.
from collections import deque


def show(label, f):
    try:
        r = f()
        print(label, repr(r), type(r).__name__)
    except Exception as e:
        print(label, 'raised', type(e).__name__)


class T(tuple):
    def first(self):
        return self[0]


class L(list):
    def total(self):
        return sum(self)


class DI(dict):
    pass


class SE(set):
    pass


class FS(frozenset):
    pass


class D(deque):
    def both_ends(self):
        return self[0], self[-1]


def stored(obj, key, value):
    obj[key] = value
    return obj


def deleted(obj, key):
    del obj[key]
    return obj


def grown(d, items):
    d.extend(items)
    return list(d)


cases = [
    ('tuple', lambda: (T((1, 2)).first(), len(T((1, 2))), T((1, 2))[1], T((1, 2, 3))[1:], list(T((1, 2))))),
    ('tuple operators', lambda: (T((1,)) + (2,), (2,) + T((1,)), T((1,)) == (1,), (1,) == T((1,)), (1,) < T((2,)), 2 in T((1, 2)))),
    ('tuple hash', lambda: hash(T((1, 2))) == hash((1, 2))),
    ('tuple methods', lambda: (T((1, 1)).count(1), T((1, 2)).index(2))),
    ('tuple unpacking', lambda: ((lambda a, b: a + b)(*T((1, 2))), '%d-%d' % T((1, 2)))),
    ('list', lambda: (L([1, 2]).total(), len(L([1, 2])), L([1, 2, 3])[1:], sorted(L([2, 1])))),
    ('list mutation', lambda: (stored(L([1, 2]), 0, 9), deleted(L([1, 2]), 0), (lambda l: (l.sort(), l.append(5), l)[2])(L([3, 1])))),
    ('list operators', lambda: (L([1]) + [0], [1] == L([1]), 2 * L([1]), L([1]) * 2)),
    ('list extend', lambda: (lambda l: (l.extend(L([2])), l)[1])([1])),
    ('dict', lambda: (DI(a=1)['a'], DI(a=1).get('a'), list(DI(a=1).keys()), len(DI(a=1, b=2)), 'a' in DI(a=1), list(DI(a=1)))),
    ('dict mutation', lambda: (stored(DI(), 'k', 1), deleted(DI(a=1, b=2), 'a'), DI(a=1).pop('a'))),
    ('dict equality', lambda: ({'a': 1} == DI(a=1), DI(a=1) == {'a': 1})),
    ('dict keywords', lambda: (lambda **k: k)(**DI(a=1))),
    ('set', lambda: (sorted(SE([2, 1])), 1 in SE([1]), len(SE([1, 2])), SE([1]) <= {1, 2}, {1} == SE([1]))),
    ('set operators', lambda: (sorted(SE([1]) | {2}), sorted(SE([1, 2]) & {2}), sorted(SE([1, 2]) - {2}))),
    ('set mutation', lambda: ((lambda s: (s.add(3), sorted(s))[1])(SE([1])), (lambda s: (s.update(SE([5])), sorted(s))[1])({1}))),
    ('frozenset', lambda: (sorted(FS([1, 2])), hash(FS([1])) == hash(frozenset([1])), sorted(set(FS([3]))))),
    ('deque', lambda: (list(D([1, 2], 5)), len(D([1, 2, 3], 5)), D([1, 2, 3], 5)[1], D([1, 2, 3], 5).both_ends(), bool(D([], 5)))),
    ('deque ends', lambda: (lambda d: (d.append(3), d.appendleft(0), d.pop(), d.popleft(), list(d)))(D([1, 2], 5))),
    ('deque store', lambda: list(stored(D([1, 2], 5), 0, 7))),
    ('deque bounded', lambda: (grown(D([1], 5), [8, 9]), grown(D([], 3), range(10)))),
]
for case in cases:
    show(*case)
print(T((1,)), L([1]), DI(a=1), D([1], 2).pop())
