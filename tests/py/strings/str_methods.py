# The text methods of str, with their errors.
cases = [
    ('a\u00e9b\u00e9', 'find', ('\u00e9',)), ('a\u00e9b\u00e9', 'rfind', ('\u00e9',)),
    ('abcabc', 'find', ('c', 3)), ('abcabc', 'find', ('c', 3, 5)), ('abcabc', 'find', ('c', None, -3)),
    ('abc', 'find', ('',)), ('abc', 'rfind', ('',)), ('abc', 'rindex', ('b',)), ('abc', 'index', ('c', -1)),
    ('a\u00e9', 'count', ('',)), ('aaaa', 'count', ('aa',)), ('abab', 'count', ('ab', 1)),
    ('abc', 'startswith', ('ab',)), ('abc', 'startswith', ('b', 1)), ('abc', 'startswith', (('x', 'ab'),)),
    ('abc', 'endswith', ('bc',)), ('abc', 'endswith', ('b', 0, 2)), ('abc', 'endswith', ('abcd',)),
    ('a,b,', 'split', (',',)), ('  a  b ', 'split', ()), ('a b c', 'split', (None, 1)),
    (' a b  ', 'split', (None, 1)), ('', 'split', (',',)), (' \t ', 'split', ()), ('a,,b', 'split', (',', 0)),
    ('a<>b<>c', 'split', ('<>', 1)), ('a,b,c', 'rsplit', (',', 1)), ('a,b,c', 'rsplit', (',', 0)),
    ('a,b,c', 'rsplit', (',',)), ('a,b,c', 'rsplit', (',', 1000000000)), ('aaa', 'rsplit', ('aa', 5)),
    (',a,', 'rsplit', (',', 5)), ('a b', 'rsplit', ()),
    ('a\nb\r\nc\rd\n', 'splitlines', ()), ('a\nb\r\n\n', 'splitlines', (True,)), ('', 'splitlines', ()),
    (' \t x \n', 'strip', ()), ('xxabxx', 'strip', ('x',)), ('xxabxx', 'lstrip', ('x',)),
    ('xxabxx', 'rstrip', ('x',)), ('\u00e9a\u00e8', 'strip', ('\u00e8',)), ('   ', 'strip', ()),
    ('ab', 'replace', ('', '-')), ('ab', 'replace', ('', '-', 2)), ('\u00e9\u00e8', 'replace', ('', '|')),
    ('aaaa', 'replace', ('aa', 'b')), ('abcabc', 'replace', ('b', 'XYZ', 1)), ('abcabc', 'replace', ('bc', '', -1)),
    ('abc', 'replace', ('abcd', 'x')), ('a=b=c', 'partition', ('=',)), ('a=b=c', 'rpartition', ('=',)),
    ('abc', 'partition', ('=',)), ('abc', 'rpartition', ('=',)), ('x', 'center', (4,)), ('x', 'center', (3,)),
    ('xyz', 'center', (2,)), ('aB1', 'upper', ()), ('aB1', 'lower', ()), ('', 'isspace', ()),
    (' \t', 'isspace', ()), ('abC', 'isalpha', ()), ('a1', 'isalpha', ()), ('09', 'isdigit', ()),
    ('A1!', 'isupper', ()), ('aB', 'isupper', ()), ('123', 'islower', ()), ('a1', 'islower', ()),
    (', ', 'join', (['a', 'b', 'c'],)), ('-', 'join', ('abc',)), ('-', 'join', ((),)),
    ('-', 'join', ({'x': 1},)), ('\u00e9', 'join', (['a', 'b'],)),
    ('abc', 'index', ('x',)), ('abc', 'split', ('',)), ('abc', 'partition', ('',)),
    ('abc', 'find', (b'a',)), ('abc', 'find', (1,)), ('abc', 'join', ([1],)), ('abc', 'rsplit', ('', 1)),
]
for recv, name, args in cases:
    try:
        r = getattr(recv, name)(*args)
    except Exception as e:
        r = type(e).__name__
    print(repr(recv), name, args, '->', repr(r))
print('a b'.splitlines(keepends=True), 'x\ny'.splitlines(keepends=False))
print(str.join('-', ['a', 'b']), str.upper('ab'))
s = 'unchanged text'
print(s.strip() is s, s.replace('q', 'r') is s, s.center(3) is s)
