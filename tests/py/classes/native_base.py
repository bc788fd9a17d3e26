# classes derived from built-in types carry a native part
class L(list):
    def total(self):
        return sum(self)

l = L([1, 2])
l.append(3)
print(len(l), l.total(), l[0], l[1:], list(l), isinstance(l, list), 2 in l)


class WithSuper(list):
    def __init__(self, a, b):
        super().__init__([a, b, a + b])
w = WithSuper(1, 2)
print(len(w), w[2])

class D(dict):
    def get2(self, k):
        return self[k] * 2
d = D(a=1)
d['b'] = 2
print(d['a'], d['b'], d.get2('b'), len(d), sorted(d.keys()))

class MyExc(ValueError):
    pass
try:
    raise MyExc('bad', 1)
except ValueError as e:
    print(type(e).__name__, e.args, isinstance(e, MyExc), repr(e))
print(str(MyExc('text')))

class Code(Exception):
    def __init__(self, code):
        super().__init__('code ' + str(code))
        self.code = code
try:
    raise Code(3)
except Code as e:
    print(e.code, e.args, str(e))
