class E:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return self.v == o.v
print(E(1) != E(1), E(1) != E(2), E(1) == E(1))
class Only:
    def __repr__(self): return "R"
print(str(Only()), "%s" % Only(), [Only()], f"{Only()}")
class Base:
    @classmethod
    def create(cls): return cls.__name__
    def __repr__(self): return "<%s>" % type(self).__name__
class Child(Base):
    @classmethod
    def create(cls): return "child:" + super().create()
print(Child.create(), Child().create(), repr(Child()), Base.create())
def add_repr(cls):
    cls.tag = "decorated"
    return cls
@add_repr
class Dec: pass
print(Dec.tag, Dec().tag)
T = type("T", (Base,), {"x": 5, "m": lambda self: self.x * 2})
print(T().m(), T.__name__, T.__bases__ == (Base,), isinstance(T(), Base), repr(T()))
class A:
    def who(self): return "A"
class B(A): pass
class C(A):
    def who(self): return "C"
class D(B, C): pass
print(D().who() in ("A", "C"))
class P:
    def __init__(self): self._v = 1
    @property
    def v(self): return self._v
class PC(P):
    @property
    def v(self): return super().v * 10
print(PC().v)
class G:
    def __getattr__(self, n):
        if n.startswith("x"): return n * 2
        raise AttributeError(n)
g = G()
print(g.xa, hasattr(g, "y"), getattr(g, "y", "default"))
class Cnt:
    def __init__(self): self.calls = 0
    def __call__(self, *a):
        self.calls += 1
        return sum(a)
c = Cnt(); print(list(map(c, [1, 2], [3, 4])), c.calls)
class Inst:
    cv = "class"
i = Inst(); i.cv = "inst"; print(i.cv, Inst.cv); del i.cv; print(i.cv)
try:
    del i.cv
except AttributeError:
    print("AttributeError del")
class Meth:
    def m(self): return self
mm = Meth(); bm = mm.m
print(bm() is mm, Meth.m(mm) is mm, bm == mm.m)
class Num:
    def __init__(self, v): self.v = v
    def __int__(self): return self.v
    def __len__(self): return 2
    def __bool__(self): return self.v != 0
    def __neg__(self): return Num(-self.v)
    def __abs__(self): return Num(abs(self.v))
    def __invert__(self): return ~self.v
    def __pos__(self): return "pos"
print(int(Num(4)), len(Num(0)), bool(Num(0)), bool(Num(3)), (-Num(5)).v, abs(Num(-3)).v, ~Num(1), +Num(1))
if Num(0): print("bad")
else: print("falsy via __bool__")
class Ops:
    def __init__(self, v): self.v = v
    def __floordiv__(self, o): return "fd"
    def __truediv__(self, o): return "td"
    def __mod__(self, o): return "mod"
    def __pow__(self, o): return "pow"
    def __lshift__(self, o): return "ls"
    def __rshift__(self, o): return "rs"
    def __and__(self, o): return "and"
    def __or__(self, o): return "or"
    def __xor__(self, o): return "xor"
    def __matmul__(self, o): return "mm"
    def __lt__(self, o): return "lt"
    def __le__(self, o): return "le"
    def __gt__(self, o): return "gt"
    def __ge__(self, o): return "ge"
o = Ops(1)
print(o // 1, o / 1, o % 1, o ** 1, o << 1, o >> 1, o & 1, o | 1, o ^ 1, o < 1, o <= 1, o > 1, o >= 1)
class InPlace:
    def __init__(self): self.log = []
    def __iadd__(self, o): self.log.append(("iadd", o)); return self
    def __isub__(self, o): self.log.append(("isub", o)); return self
    def __add__(self, o): return "plain add"
ip = InPlace(); ref = ip; ip += 1; ip -= 2; print(ref is ip, ip.log)
class OnlyAdd:
    def __add__(self, o): return "add used"
oa = OnlyAdd(); oa += 1; print(oa)
class Hashy:
    def __init__(self, k): self.k = k
    def __hash__(self): return hash(self.k)
    def __eq__(self, o): return isinstance(o, Hashy) and o.k == self.k
s = {Hashy(1), Hashy(1), Hashy(2)}; print(len(s), Hashy(2) in s, {Hashy("a"): 1}[Hashy("a")])
