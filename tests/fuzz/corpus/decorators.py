@a
@b.c
@d(1, k=2)
def f():
    pass

@vellum.bytecode
def g():
    pass

@dec
class K:
    @dec2(x)
    def m(self): pass
