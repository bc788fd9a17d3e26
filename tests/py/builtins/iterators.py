# enumerate, filter, map, zip and reversed over lists, strings and user
# classes, including the objects that only have __getitem__.
print(list(enumerate(["a", "b"], 5)))
print(list(enumerate("xy", start=1073741823)))
print(list(enumerate(iterable=(1, 2))))
print(list(filter(None, [0, 1, "", "s", None, [], [0], False])))
print(list(filter(lambda x: x % 2, range(7))))

it = iter([1, 2, 3, 4])
print(list(map(lambda a, b: a * b, it, [10, 20])))
print(next(it))
print(list(map(str, range(3))))

print(list(zip()))
print(list(zip([1, 2], [])))
print(list(zip("abc", range(10), (True, False, None))))

print(list(reversed([1, 2, 3])))
print(list(reversed("abc")))
print(list(reversed(range(1, 10, 3))))


class Rev:
    def __reversed__(self):
        return "custom"


print(reversed(Rev()))


class Seq:
    def __len__(self):
        return 3

    def __getitem__(self, i):
        if i >= 3:
            raise IndexError
        return i * 11


print(list(reversed(Seq())))
print(list(Seq()))
print(list(enumerate(Seq())))


class Stops:
    def __getitem__(self, i):
        if i == 2:
            raise StopIteration
        return i


print(list(Stops()))


class Broken:
    def __getitem__(self, i):
        raise KeyError(i)


try:
    list(Broken())
except KeyError as e:
    print("KeyError", e)

for bad in (lambda: enumerate(5), lambda: filter(None, 5), lambda: map(str, [], 5), lambda: zip([], 5)):
    try:
        bad()
    except TypeError:
        print("TypeError")

# the iterators are their own iterators
e = enumerate([7])
print(iter(e) is e, next(e))
try:
    next(e)
except StopIteration:
    print("done")
