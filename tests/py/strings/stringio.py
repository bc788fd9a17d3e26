# io.StringIO and io.BytesIO.
import io
f = io.StringIO('abc')
print(f.read(2), f.write('Z'), f.getvalue(), f.read(), f.tell())
f = io.BytesIO()
print(f.seek(5), f.write(b'x'), f.getvalue())
print(f.seek(-10, 1), f.seek(0, 2), f.seek(-2, 2), f.read())
try:
    f.seek(-1)
except (OSError, ValueError):
    print('negative seek refused')
f.close()
try:
    f.getvalue()
except ValueError as e:
    print('ValueError')
f = io.StringIO('\u00e9ab\u20ac\ncd\n\nlast')
print(repr(f.read(3)), repr(f.readline()), f.readlines())
f.seek(0)
print([line for line in f])
with io.StringIO() as g:
    for i in range(200):
        g.write(str(i))
    print(len(g.getvalue()), g.getvalue()[-10:])
try:
    g.read()
except ValueError:
    print('closed')
b = io.BytesIO(b'hello world')
buf = bytearray(5)
print(b.readinto(buf), buf, b.read(1), b.readline(), b.read(), b.read(5))
print(io.BytesIO(bytearray(b'xy')).read())
s = io.StringIO()
print('to a file', 1, 2, sep='-', file=s)
print(repr(s.getvalue()))
