# bytes: constructors, indexing and slicing, methods, hex text, decoding.
print(bytes(), bytes(3), bytes([1, 255]), bytes(range(65, 70)), bytes(b'ab'), bytes('h\u00e9', 'utf-8'))
for bad in ([256], [-1], 'a', -1, None):
    try:
        bytes(bad)
    except Exception as e:
        print(type(e).__name__)
try:
    bytes(1, 2)
except TypeError:
    print('TypeError')
class B:
    def __bytes__(self):
        return b'from bytes'
print(bytes(B()))
b = b'abc\xffdef'
print(len(b), b[0], b[-1], b[3], b[1:3], b[:-1], b[10:], list(b[:3]))
for x in b'\x00\x7f\x80':
    print(x)
print(b.find(b'c'), b.rfind(b'd'), b.count(b''), b.split(b'\xff'), b.replace(b'c', b'CC'), b.upper())
print(b' a b '.split(), b'a,b'.partition(b','), b'xxaxx'.strip(b'x'), b'ab'.center(6))
print(b''.hex(), b'\x01\xff'.hex(), b'\x01\xff\x10'.hex(':'), bytes.fromhex('01 ff  a0'), bytes.fromhex(''))
for bad in ('1', 'zz', '1 2'):
    try:
        bytes.fromhex(bad)
    except ValueError:
        print('ValueError')
print(b'h\xc3\xa9'.decode(), 'h\u00e9'.encode(), b'x'.decode('utf-8'), 'x'.encode('utf-8'))
try:
    b'\xff'.decode()
except UnicodeError:
    print('UnicodeError')
print(b'-'.join([b'a', b'b']), b'a' + b'b', b'' + b'x', b'ab' < b'b', b'a' == b'a', b'a' == 'a')
try:
    b'a'.find('a')
except TypeError:
    print('TypeError')
try:
    'a' in b'abc'
except TypeError:
    print('TypeError')
try:
    b'-'.join(['a'])
except TypeError:
    print('TypeError')
print(b'abc'.startswith(b'ab'), b'abc'.endswith((b'x', b'c')), b'12'.isdigit(), b'Ab'.isalpha())
