# Attribute loads and stores on instances while the instance, its class and
# its bases change between the accesses.
class Base:
    kind = 'base'
    def who(self):
        return 'Base.who'

class Mid(Base):
    pass

class Leaf(Mid):
    def __init__(self):
        self.n = 0
    def step(self):
        self.n += 1
        return self.n

x = Leaf()
for _ in range(3):
    x.step()
print(x.n, x.kind, x.who())

# the class and its bases change: every later load sees the change
Base.kind = 'changed'
Mid.who = lambda self: 'Mid.who'
print(x.kind, x.who())
del Mid.who
print(x.who())
Leaf.step = lambda self: 'replaced'
print(x.step())

# an instance member shadows the class, deleting it uncovers the class again
x.kind = 'mine'
x.who = 'not a method'
print(x.kind, x.who)
del x.kind, x.who
print(x.kind, x.who())
try:
    del x.kind
except AttributeError:
    print('AttributeError on a second delete')

# many members: the members table grows while it is being read
for i in range(40):
    setattr(x, 'a%d' % i, i)
print(sum(getattr(x, 'a%d' % i) for i in range(40)), x.n)

# a name built at run time, stored and read through both forms
name = ''.join(['dy', 'n'])
setattr(x, name, 7)
print(x.dyn, getattr(x, 'dyn'), 'dyn' in x.__dict__)
object.__setattr__(x, ''.join(['ob', 'j']), 8)
print(x.obj)

# classes that need the full rules: several bases, a native base, a property
# added later to a class without subclasses, __getattr__, class-level methods
class Other:
    def who(self):
        return 'Other.who'
    tag = 'other'

class Both(Other, Base):
    pass

b = Both()
print(b.who(), b.tag, b.kind)

class Items(list):
    def first(self):
        return self[0]

it = Items([5, 6])
it.extra = 1
print(it.first(), it.extra, len(it), it.count(5))

class Late:
    def __init__(self):
        self.v = 1

late = Late()
print(late.v)
Late.w = property(lambda self: self.v * 100)
print(late.w)

class Fallback(Leaf):
    def __getattr__(self, name):
        return 'fallback ' + name

f = Fallback()
print(f.n, f.kind, f.missing)

class Methods:
    @staticmethod
    def s(a):
        return ('static', a)
    @classmethod
    def c(cls, a):
        return (cls.__name__, a)
    native = len

m = Methods()
print(m.s(1), m.c(2), m.native('abc'), m.__class__.__name__)
try:
    m.absent
except AttributeError as e:
    print('AttributeError', e)
