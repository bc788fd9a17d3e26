# The built-in functions with their edge cases.
print(abs(-3), abs(2.5), abs(-(2 ** 40)))
print(max(1, 1.0), min(1.0, 1), max([3, 9, 2]), min("bca"))
print(max([3, -9, 2], key=abs), min(4, -4, 2, key=abs), max(-4, 4, key=abs))
print(min([], default=5), max((), default=None))
try:
    min([])
except ValueError:
    print("ValueError")
print(round(25, -1), round(35, -1), round(-25, -1), round(26, -1), round(7, 2))
print(round(2.5), round(3.5), round(-2.5), round(0.4))
print(round(150000000000, -11), round(10 ** 20 + 5, -1))
print(ord("a"), ord("é"), ord(b"A"), chr(97), chr(233) == "é")
for bad in (lambda: ord("ab"), lambda: ord("")):
    try:
        bad()
    except TypeError:
        print("TypeError")
try:
    chr(0x110000)
except ValueError as e:
    print("ValueError", e)
print(pow(2, 10), pow(2, -1), divmod(-7, 2), divmod(7.5, 2))
print(sum([1, 2, 3]), sum([1], 10), sum([]), sum([[1], [2]], []))
print(all([]), all([1, 0]), any([]), any([0, 3]))
print(sorted([3, 1, 2]), sorted((3, 1, 2), reverse=True), sorted([-3, 1, 2], key=abs))
print(sorted("cab"), sorted({3: 0, 1: 0}))
print(callable(len), callable(1), callable(int), callable(lambda: 0))
print(repr("a"), repr([1, "b"]), len([1, 2]), len("héllo"))
print(hash(7) == hash(7), isinstance(hash("x"), int))
print(isinstance(5, object), isinstance(True, bool), isinstance(5, (str, int)), isinstance(5, str))
print(issubclass(int, object), issubclass(KeyError, LookupError), issubclass(int, bool))
try:
    issubclass(5, int)
except TypeError:
    print("TypeError")
try:
    isinstance(5, 5)
except TypeError:
    print("TypeError")


class A:
    x = 1

    def m(self):
        return "m"


a = A()
print(hasattr(a, "x"), hasattr(a, "y"), getattr(a, "x"), getattr(a, "y", 9), getattr(a, "m")())
setattr(a, "y", 5)
print(a.y)
delattr(a, "y")
print(hasattr(a, "y"))
try:
    getattr(a, "zz")
except AttributeError:
    print("AttributeError")

it = iter([1])
print(next(it))
try:
    next(it)
except StopIteration:
    print("StopIteration")


def gen():
    yield 1
    return 7


g = gen()
next(g)
try:
    next(g)
except StopIteration as e:
    print("StopIteration", e.value)

print(id(a) == id(a), id(a) != id(A()))
print(type(globals()), "A" in globals())

