# Instances of classes derived from str and bytes behave as their text:
# methods, operators on either side, len, iteration, hashing and printing.
def show(label, f):
    try:
        r = f()
        print(label, repr(r), type(r).__name__)
    except Exception as e:
        print(label, 'raised', type(e).__name__)


class S(str):
    def shout(self):
        return self.upper() + '!'


class B(bytes):
    pass


s = S('hi there')
b = B(b'abc')
cases = [
    ('own method', lambda: s.shout()),
    ('upper', lambda: s.upper()),
    ('len', lambda: len(s)),
    ('add', lambda: s + 'x'),
    ('radd', lambda: 'x' + s),
    ('add both', lambda: s + S('!')),
    ('mul', lambda: (s * 2, 2 * s)),
    ('compare', lambda: (s == 'hi there', 'hi there' == s, s != 'x', s < 'z', 'a' < s)),
    ('hash', lambda: hash(s) == hash('hi there')),
    ('dict key', lambda: {s: 1}['hi there']),
    ('index and slice', lambda: (s[0], s[-1], s[1:3], s[:])),
    ('iterate', lambda: list(S('ab'))),
    ('in', lambda: ('h' in s, s in 'ahi therez', S('i') in s)),
    ('split', lambda: (s.split(), s.split(S(' ')), s.rsplit(' ', 1), S('a\nb').splitlines())),
    ('search', lambda: (s.find('t'), 'abc'.find(S('c')), s.rfind('h'), s.index('e'), s.count('e'))),
    ('prefix', lambda: (s.startswith('hi'), 'hi there'.startswith(S('hi')), s.endswith(('x', S('re'))))),
    ('replace', lambda: (s.replace('hi', 'ho'), s.replace('zz', 'ho'))),
    ('strip', lambda: (S('  a ').strip(), s.strip(), S('xxa').lstrip('x'))),
    ('center', lambda: (s.center(12), s.center(2))),
    ('partition', lambda: (s.partition(' '), s.partition('q'), s.rpartition('e'))),
    ('join', lambda: (s.join(['a', 'b']), ','.join([s, S('q')]))),
    ('classes', lambda: (s.isspace(), S('ab').isalpha(), S('12').isdigit(), s.isupper(), s.islower())),
    ('encode', lambda: s.encode()),
    ('format', lambda: (S('{}-{}').format(1, 2), '{}'.format(s), S('%d') % 3, '%s|%s' % (s, S('k')))),
    ('conversions', lambda: (int(S('12')), float(S('1.5')), ord(S('a')), bytes(S('ab'), 'utf-8'))),
    ('getattr by derived name', lambda: getattr(s, S('upper'))()),
    ('sorted and min', lambda: (sorted([S('b'), S('a')]), min(S('b'), 'a'))),
    ('constructors', lambda: (S(), S(12), isinstance(s, str))),
    ('bytes len and hash', lambda: (len(b), bool(B(b'')), hash(b) == hash(b'abc'), {b'abc': 1}[b])),
    ('bytes items', lambda: (b[1], b[1:], list(b), 98 in b, b'b' in b)),
    ('bytes methods', lambda: (b.find(b'c'), b.decode(), b.hex(), B(b'a b').split(), b'-'.join([b, B(b'q')]))),
    ('bytes operators', lambda: (b + b'd', b'd' + b, b == b'abc', b'abc' == b, b'abd' > b, b * 2, 2 * b)),
    ('bytes classmethod', lambda: B.fromhex('4142')),
    ('bytes copy', lambda: bytes(b)),
]
for case in cases:
    show(*case)
print(s, b, f'{s}!')
