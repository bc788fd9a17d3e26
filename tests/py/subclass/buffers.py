# Instances of classes derived from bytearray and array.array: methods,
# subscription and slice stores, buffers and views, and the in-memory files
# StringIO and BytesIO, whose stream operations reach the native part.
import array
import io


def show(label, f):
    try:
        r = f()
        print(label, repr(r), type(r).__name__)
    except Exception as e:
        print(label, 'raised', type(e).__name__)


class BA(bytearray):
    def first(self):
        return self[0]


class AR(array.array):
    pass


class SIO(io.StringIO):
    def shout(self, text):
        self.write(text.upper())


class BIO(io.BytesIO):
    pass


def stored(obj, key, value):
    obj[key] = value
    return obj


def appended(obj):
    obj.append(33)
    obj.extend(b'..' if isinstance(obj, bytearray) else [5, 6])
    return obj


cases = [
    ('bytearray', lambda: (len(BA(b'xyz')), BA(b'xyz').first(), BA(b'xyz')[0], bytes(BA(b'abc')[1:]), list(BA(b'ab')))),
    ('bytearray store', lambda: (bytes(stored(BA(b'xyz'), 0, 65)), bytes(stored(BA(b'abc'), slice(0, 1), b'ZZ')))),
    ('store a derived source', lambda: stored(bytearray(b'abc'), slice(0, 1), BA(b'QQ'))),
    ('bytearray growth', lambda: bytes(appended(BA(b'xyz')))),
    ('bytearray methods', lambda: (BA(b'xyz').find(b'z'), BA(b'hi').decode(), BA(b' a ').strip(), BA(b'ab').upper())),
    ('bytearray operators', lambda: (BA(b'a') + b'!', b'!' + BA(b'a'), BA(b'a') == b'a', b'a' == BA(b'a'))),
    ('bytearray copies', lambda: (bytes(BA(b'qq')), bytearray(BA(b'q')), bytes(memoryview(BA(b'mv'))))),
    ('bytearray classmethod', lambda: bytes(BA.fromhex('41'))),
    ('write through a view', lambda: bytes((lambda x: (stored(memoryview(x), 0, 90), x)[1])(BA(b'ab')))),
    ('array', lambda: (len(AR('i', [1, 2, 3])), AR('i', [1, 2, 3])[1], list(AR('i', [1, 2, 3])[1:]))),
    ('array store', lambda: list(stored(AR('i', [1, 2, 3]), 1, 9))),
    ('array growth', lambda: list(appended(AR('i', [1])))),
    ('array operators', lambda: (list(AR('i', [1]) + array.array('i', [2])), AR('b', [1]) == array.array('b', [1]))),
    ('array view', lambda: list(memoryview(AR('i', [7, 8])))),
    ('StringIO', lambda: (lambda f: (f.write('hello'), f.shout('!x'), f.getvalue())[2])(SIO())),
    ('StringIO reading', lambda: (SIO('abc').read(), SIO('a\nb\n').readline(), list(SIO('a\nb\n')))),
    ('StringIO seek', lambda: (lambda f: (f.write('abc'), f.seek(1), f.read(), f.tell()))(SIO())),
    ('StringIO closed', lambda: (lambda f: (f.close(), f.read())[1])(SIO('x'))),
    ('StringIO as file', lambda: (lambda f: (print('x', 1, file=f), f.getvalue())[1])(SIO())),
    ('StringIO context', lambda: (lambda f: f.__enter__() is f)(SIO())),
    ('BytesIO', lambda: ((lambda f: (f.write(b'hey'), f.getvalue())[1])(BIO()), BIO(b'abc').read(2))),
    ('BytesIO readinto', lambda: (lambda f, b: (f.readinto(b), b)[1])(BIO(b'abc'), bytearray(2))),
]
for case in cases:
    show(*case)
