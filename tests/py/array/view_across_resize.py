# A view of a byte array stays usable when the array grows or shrinks: it
# reads the array's current storage (CPython refuses the resize instead).
b = bytearray(b"abcdef")
v = memoryview(b)[2:6]
b.extend(b"0123456789" * 10)
v[0] = 67
print(b[:6], v[1], len(v))
b[3:] = b""
print(len(v), bytes(v))
b[:] = b""
print(len(v), bytes(v))
b += b"xyz"
print(bytes(v))
