# JSON text written and read back, compared with CPython's json module on
# documents whose form the two share (ASCII text, floats exact in single
# precision).
import io
import json

values = [
    None, True, False, 0, -1, 7, 2**31, -(2**40), 123456789012345678901234567890,
    0.5, -2.25, 1e10, "", "plain", 'q"uote', "back\\slash", "nl\ncr\rtab\t", "\x01\x1f",
    [], [[]], [1, [2, [3, []]]], (1,), (1, "two", None),
    # one key each: dictionary order is the table's, not insertion order
    {}, {"a": 1}, {"k": [1, {"n": None}]}, {"z": {"y": {}}},
    {1: "int key", True: "bool key"}, {None: "none key"},
]
for v in values:
    text = json.dumps(v)
    print(text)
    print(json.dumps(v, separators=(",", ":")))
    print(json.dumps(v, separators=(" ,", " : ")))
    back = json.loads(text)
    print(repr(back))
    s = io.StringIO()
    json.dump(v, s)
    print(s.getvalue() == text, repr(json.load(io.StringIO(text))))

# texts from outside: strict JSON with the usual white space and escapes
docs = [
    ' {"a" : [1, 2.5, -3e2, "x\\"y", true, false, null] , "b": {}} ',
    '[\n  "\\u0041\\u00e9\\u20ac",\n  "\\/\\b\\f\\n\\r\\t"\n]',
    '-0', '1E3', '12.5e-1', '"\\\\"', '[[[[[[[[[[]]]]]]]]]]',
    '{"dup": 1, "dup": 2}',
]
def canon(x):
    # dictionaries by sorted key: their order is the table's, not insertion order
    if isinstance(x, dict):
        return "{" + ", ".join(repr(k) + ": " + canon(v) for k, v in sorted(x.items())) + "}"
    if isinstance(x, list):
        return "[" + ", ".join(canon(v) for v in x) + "]"
    return repr(x)


for d in docs:
    print(canon(json.loads(d)))
    print(canon(json.loads(d.encode())))
    print(canon(json.loads(bytearray(d.encode()))))

# bytes print as JSON strings too
print(json.loads(json.dumps("na\u00efve")) == "na\u00efve")

# a deep document
deep = "[" * 500 + "]" * 500
x = json.loads(deep)
n = 0
while x:
    x = x[0]
    n += 1
print(n)
