# Loads search the instance's own members before the class, so an instance
# attribute shadows even a property of the class; stores to a property's
# name go through its setter, so such an attribute only arises through
# object.__setattr__.
class A:
    @property
    def p(self):
        return 'property'
    @p.setter
    def p(self, v):
        print('setter', v)

a = A()
print(a.p)
a.p = 1
print(a.p)
object.__setattr__(a, 'p', 'own')
print(a.p)
object.__delattr__(a, 'p')
print(a.p)

# the accessors flag is inherited: a subclass's stores still find the setter
class B(A):
    pass
b = B()
b.p = 2
print(b.p)

# a descriptor's __get__ receives the instance and its class
class D:
    def __get__(self, obj, cls):
        return (type(obj).__name__, cls.__name__)
class H:
    d = D()
class K(H):
    pass
print(H().d, K().d)
