# class errors and their texts
def show(fn):
    try:
        fn()
    except Exception as e:
        print(type(e).__name__, e)

class Bad:
    def __init__(self):
        return 0
show(Bad)

class A:
    pass
class B(A):
    pass
def add_property():
    A.p = property(lambda self: 1)
show(add_property)
# a class without subclasses takes the property
B.q = property(lambda self: 'q')
print(B().q)

show(lambda: super(1, 2))
show(lambda: type('X', ()))
show(lambda: issubclass(5, int))
show(lambda: issubclass(int, 5))
show(lambda: object.__new__(int))
show(lambda: object.__setattr__(5, 'x', 1))
show(lambda: object.__delattr__(A(), 'nothing'))
show(lambda: A()())
show(lambda: type('Y', (5,), {}))

class Early(list):
    def __init__(self):
        self.m()
    def m(self):
        return len(self)
show(Early)

class WithSlot:
    @property
    def v(self):
        return 1
def set_v():
    WithSlot().v = 2
show(set_v)

print(repr(super(B, B())).startswith('<super: '))
