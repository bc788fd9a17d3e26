# Behaviour that is Tallow's own: the messages of string errors, rsplit
# without a separator, bounds clamped to the text, and
# in-memory file positions counted in bytes.
def attempt(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__ + ':', e)

attempt(lambda: 'a b'.rsplit(None, 1))
attempt(lambda: 'a b'.rsplit(None))
attempt(lambda: 'abc'.find('', 4))
attempt(lambda: 'abc'.endswith('', 5))
attempt(lambda: 'ab'.strip(None))
attempt(lambda: 'abc'[3])
attempt(lambda: 'abc'['1'])
attempt(lambda: b'abc'[3])
attempt(lambda: 'abc'.index('x'))
attempt(lambda: 'abc'.split(''))
attempt(lambda: 'abc' + 1)
attempt(lambda: 'abc'.find(b'a'))
attempt(lambda: b'abc'.find('a'))
attempt(lambda: 1 in 'abc')
attempt(lambda: ','.join(['a', 1]))
attempt(lambda: bytes('a'))
attempt(lambda: bytes([300]))
attempt(lambda: bytes(1, 2))
attempt(lambda: bytes.fromhex('1'))
attempt(lambda: str(b'\xff', 'utf-8'))
attempt(lambda: str(sep=1))
attempt(lambda: b'\xc3\xa9'.center(4))
attempt(lambda: '\u00e9'.center(4))
attempt(lambda: b'ab'.hex(''))
import io
f = io.StringIO('\u00e9abc')
attempt(lambda: f.read(2))
attempt(lambda: f.tell())
attempt(lambda: f.seek(-1))
f.close()
attempt(lambda: f.read())
attempt(lambda: io.StringIO(None))
print(io.StringIO().__class__, io.BytesIO)
