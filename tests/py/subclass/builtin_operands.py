# Instances of subclasses of built-in types where a built-in value is
# expected: as dictionary keys, in formatting, as right operands, in place.
class S(str):
    pass


class I(int):
    pass


class F(float):
    pass


class L(list):
    pass


class St(set):
    pass


class BA(bytearray):
    pass


d = {"a": 1, "b": 2}   # every key interned
print(d.get(S("a")), S("b") in d, d[S("a")])
print("{:5d}|{:x}|{:>4}|{:.1f}".format(I(7), I(255), S("ab"), F(2.75)))
print([0] + L([1]), L([1]) + [0], (1,) + (2,))
print(sorted({2} | St([1])), sorted({1, 2} & St([1])), sorted({1, 2} - St([1])), sorted({1} ^ St([2])))
b = BA(b"ab")
b += b"c"
l = L([1])
l += [2]
print(type(b).__name__, bytes(b), type(l).__name__, list(l))
z = 1 + 2j
print(z.real, z.imag, (3j).imag, (2 + 0j).real)
try:
    z.real = 5
except AttributeError:
    print("read-only")
for bad in (b"\xc0\x80", b"\xc1\xbf", b"\xe0\x80\x80", b"\xed\xa0\x80", b"\xf0\x80\x80\x80", b"\xf4\x90\x80\x80",
            b"\xc2\x80", b"\xed\x9f\xbf", b"\xf4\x8f\xbf\xbf"):
    try:
        print(len(bad.decode()))
    except UnicodeError:
        print("UnicodeError", bad)
