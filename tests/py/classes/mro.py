# Method lookup is depth first, left to right (not the C3 order): for
# D(B, C) with B(A) and C(A), A is searched before C.
class A:
    x = 'A.x'
    def f(self):
        return 'A'

class B(A):
    pass

class C(A):
    x = 'C.x'
    def f(self):
        return 'C'
    def only_c(self):
        return 'only C'

class D(B, C):
    pass

print(D().f(), D().x, D().only_c(), D.x)

class E(C, B):
    pass
print(E().f(), E.x)

# super() follows the same order from the class it names
class F(D):
    def f(self):
        return 'F+' + super().f()
print(F().f())
