# The class statement through __build_class__: bodies with their own
# dictionary, bases, and a failing body leaving the module scope intact.
class P:
    v = 1

    def who(self):
        return "P"


class C(P):
    def who(self):
        return "C" + super().who()


print(C().who(), C.v, C.__name__)
try:
    class Bad:
        inner = 1
        raise ValueError("body")
except ValueError as e:
    print("ValueError", e)
print("inner" in globals())
after = 2
print(after)

K = __build_class__(lambda: None, "K")
print(type(K), K.__name__)
