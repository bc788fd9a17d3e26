# method resolution, attributes, class and static methods, super
class A:
    x = 'A.x'
    def f(self):
        return 'A'
    def who(self):
        return 'A.who ' + self.f()

class B(A):
    pass

class C(A):
    x = 'C.x'
    def f(self):
        return 'C'

class D(B, C):
    pass

print(isinstance(D(), A), isinstance(D(), C), issubclass(D, B), issubclass(B, C))
print(isinstance(5, object), issubclass(int, object), isinstance(D(), (int, C)))
try:
    issubclass(5, int)
except TypeError:
    print('issubclass arg 1')

class P:
    count = 0
    def __init__(self, v):
        self.v = v
        P.count += 1
    @classmethod
    def make(cls, v):
        return cls(v * 10)
    @staticmethod
    def helper(a, b):
        return a + b
    def __repr__(self):
        return 'P(' + repr(self.v) + ')'

p = P.make(2)
print(p, p.v, P.count, P.helper(1, 2), p.helper(3, 4), type(p).__name__)
class Q(P):
    pass
print(type(Q.make(1)).__name__, Q.count)

# instance attributes shadow class attributes
p.count = 'mine'
print(p.count, P.count)
del p.count
print(p.count)

# super in methods, also with several levels
class Base:
    def __init__(self):
        self.log = ['Base']
    def greet(self):
        return 'base'
class Mid(Base):
    def __init__(self):
        super().__init__()
        self.log.append('Mid')
    def greet(self):
        return 'mid+' + super().greet()
class Leaf(Mid):
    def __init__(self):
        super().__init__()
        self.log.append('Leaf')
    def greet(self):
        return 'leaf+' + super().greet()
l = Leaf()
print(l.log, l.greet(), super(Mid, l).greet())

class Plain:
    def __init__(self):
        print('object init gives', super().__init__())
Plain()

# __init__ must return None
class Bad:
    def __init__(self):
        return 0
try:
    Bad()
except TypeError:
    print('__init__ returned a value')

# type() with three arguments
X = type('X', (), {'k': 1, 'm': lambda self: self.k + 1})
print(X.__name__, X.__bases__ == (object,), X().m(), X.k)
Y = type('Y', (X,), {})
print(Y.__bases__ == (X,), Y().m(), D.__bases__ == (B, C))
print(type(X()) is X, type(X) is type)

# __dict__ of instances and classes
class Z:
    a = 1
    def __init__(self):
        self.b = 2
z = Z()
print(z.__dict__, 'a' in Z.__dict__)

# class attributes can be added and removed later
Z.c = 3
print(z.c)
del Z.c
try:
    z.c
except AttributeError:
    print('c gone')

# __new__
class Single:
    inst = None
    def __new__(cls):
        if cls.inst is None:
            cls.inst = object.__new__(cls)
            cls.inst.created = True
        return cls.inst
    def __init__(self):
        self.inits = getattr(self, 'inits', 0) + 1
print(Single() is Single(), Single().inits)

class Other:
    def __new__(cls, v):
        return v
    def __init__(self, v):
        print('not called')
print(Other(42))

# printing
class NoRepr:
    pass
print('NoRepr object at' in repr(NoRepr()))
class StrOnly:
    def __str__(self):
        return 'str!'
print(str(StrOnly()), [str(StrOnly())])
