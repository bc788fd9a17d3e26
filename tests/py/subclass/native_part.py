# Behaviour of derived instances that is this system's own: the native part
# printed for the built-in part, a native method used before the native
# part exists, a view that follows a derived byte array's storage, and
# classes derived from range and slice.
class S(str):
    def __init__(self, text):
        # __init__ runs before the native part is made from the arguments
        try:
            self.upper()
        except NotImplementedError as e:
            print('early:', e)


s = S('late')
print(s.upper(), len(s))


class L(list):
    def __init__(self):
        pass


print(len(L()), L().count(0))


class BA(bytearray):
    pass


print(BA(b'xyz'), repr(BA(b'q')))

# the view reads the native part's storage at every access, also after a
# resize moved it
b = BA(b'ab')
m = memoryview(b)
b.extend(b'0123456789' * 20)
print(bytes(m[:4]), len(m))


class R(range):
    def total(self):
        return sum(self)


r = R(2, 10, 3)
print(r, len(r), r[0], r[-1], r[1:], list(r), r.total(), 5 in r, r.start, r.step, bool(R(0)))


# unbound native methods given a receiver of another type refuse it
for f, arg in ((str.upper, 5), (bytearray.append, b'x'), (int.bit_length, 'x')):
    try:
        f(arg) if f is not bytearray.append else f(arg, 1)
    except TypeError:
        print('refused', type(arg).__name__)
