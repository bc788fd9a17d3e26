from array import array
a = array("h", [1, -2])
a.append(3)
a.extend([4])
print(a, len(a), a[-1], a[1:3])
b = bytearray(b"abcd")
b[1:3] = b"XYZ"
print(b, b + b"!", b * 2, b"YZ" in b)
b[0:0] = b
print(b)
m = memoryview(bytearray(6))
print(len(m.cast("h")), m[2:4][0])
print(bytearray(b"ab") < bytearray(b"b"), array("B", [97]) == bytearray(b"a"))
try:
    array("x")
except ValueError:
    print("ValueError")
try:
    memoryview(b"ab")[0] = 1
except TypeError:
    print("TypeError")
