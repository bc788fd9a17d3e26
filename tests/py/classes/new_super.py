# __new__ reached through super(): object.__new__ takes only the class, and a
# __new__ that itself uses super() (a closure over __class__) stays static.
class A:
    def __new__(cls, *a):
        print("A.__new__", cls.__name__, a)
        return super().__new__(cls)
    def __init__(self, v):
        self.v = v
class B(A):
    def __new__(cls, v):
        o = super().__new__(cls, v)
        o.tag = "b"
        return o
b = B(5)
print(b.v, b.tag, type(b).__name__, isinstance(b, A))
class C:
    def __new__(cls):
        return super().__new__(cls)
print(type(C()).__name__, type(object.__new__(A)).__name__)
class S:
    def __new__(cls):
        return 42
print(S())
try:
    object.__new__(int)
except TypeError:
    print("TypeError")
