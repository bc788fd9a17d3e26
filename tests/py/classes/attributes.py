# properties, descriptors, __getattr__, __setattr__ and __delattr__
class Temp:
    def __init__(self):
        self._c = 0
    @property
    def c(self):
        return self._c
    @c.setter
    def c(self, v):
        print('set c', v)
        self._c = v
    @c.deleter
    def c(self):
        print('del c')
        self._c = None
    @property
    def ro(self):
        return 'read only'

t = Temp()
t.c = 5
print(t.c, t.ro)
del t.c
print(t.c)
try:
    t.ro = 1
except AttributeError:
    print('read-only property')

class Desc:
    def __set_name__(self, owner, name):
        print('set_name', owner.__name__, name)
        self.name = '_' + name
    def __get__(self, obj, objtype=None):
        return ('got', getattr(obj, self.name, None))
    def __set__(self, obj, value):
        setattr(obj, self.name, value * 2)

class UsesDesc:
    d = Desc()

u = UsesDesc()
print(u.d)
u.d = 4
print(u.d, u._d)

class Dyn:
    present = 1
    def __getattr__(self, name):
        return 'dynamic ' + name
d = Dyn()
print(d.present, d.missing, getattr(d, 'other'))

class Guard:
    def __init__(self):
        object.__setattr__(self, 'log', [])
    def __setattr__(self, name, value):
        self.log.append(name)
        object.__setattr__(self, name, value * 10)
    def __delattr__(self, name):
        self.log.append('del ' + name)
        object.__delattr__(self, name)
g = Guard()
g.a = 1
g.b = 2
print(g.a, g.b, g.log)
del g.a
print(g.log, hasattr(g, 'a'))

# hasattr, getattr with a default, setattr, delattr
class Bag:
    pass
bag = Bag()
setattr(bag, 'x', 1)
print(hasattr(bag, 'x'), getattr(bag, 'y', 'dflt'), bag.x)
delattr(bag, 'x')
print(hasattr(bag, 'x'))
try:
    bag.nothing
except AttributeError:
    print('AttributeError')

# methods are bound on each read; equal but not identical
class M:
    def m(self):
        return self
o = M()
print(o.m == o.m, hash(o.m) == hash(o.m), o.m() is o, M.m(o) is o)
bound = o.m
print(bound() is o)
