# The time module's own errors and forms.
import time
import rainbowio

print(time.localtime(946684800))
for bad in (946684799, 0, -1, 2**40, 1e20, -5.0):
    try:
        time.localtime(bad)
    except OverflowError as e:
        print("OverflowError:", e)
for call in (lambda: time.localtime(), lambda: time.localtime(None), lambda: time.time()):
    try:
        call()
    except RuntimeError as e:
        print("RuntimeError:", e)
for t in ((1999, 12, 31, 23, 59, 59, 0, 0, 0), (2000, 0, 1, 0, 0, 0, 0, 0, 0), (2000, 1, 1)):
    try:
        print(time.mktime(t))
    except (OverflowError, TypeError) as e:
        print(type(e).__name__ + ":", e)
for t in ([2000, 1, 1, 0, 0, 0, 0, 0, 0], 5):
    try:
        time.mktime(t)
    except TypeError as e:
        print("TypeError:", e)
try:
    time.struct_time((1, 2))
except ValueError as e:
    print("ValueError:", e)
print(time.localtime(4294967295))
print(time.mktime((2106, 2, 6, 6, 28, 15, 0, 0, 0)))
try:
    time.sleep(-1)
except ValueError as e:
    print("ValueError:", e)
print(type(time.monotonic()).__name__, type(time.monotonic_ns()).__name__)

# colour wheel
for n in (0, 1, 42, 84, 85, 127, 169, 170, 200, 255, 256, 512 + 85, -1, -85, 42.5, 1000.25):
    print(n, "%06x" % rainbowio.colorwheel(n))

# struct_time is a read-only tuple with named fields
t = time.localtime(946684800)
print(t == tuple(t), t == time.struct_time(tuple(t)), t[:3], t[-1], len(t), hash(t) == hash(tuple(t)))
try:
    t.tm_year = 2001
except AttributeError as e:
    print("AttributeError:", e)
