# The reader's lenient superset, its errors, the stream sources and the
# writer's own forms.
import io
import json

# commas and colons carry no meaning; brackets close whatever is open
for text in ['[1 2 3]', '[1,,2,]', '{"a" 1 "b" 2}', '{"a":1,}', '[1, 2}', '{"a": [1}]', ':[,1:]',
             '[tru', '{1 2}', '[1e5 -2 3.0]']:
    try:
        print(repr(json.loads(text)))
    except ValueError as e:
        print(text, "ValueError:", e)

# syntax errors
for text in ['', '   ', '[1', '[1][2]', '{[1]: 2}', '{{}: 1}', ']', 'nul', 'True', '"open',
             '"\\', '"\\u12"', '"\\u12g4"', '"\\uzzzz"', '"\\u 123"', '-', '1.2.3', '1e', '+1', '@',
             '[1]x', '1 2']:
    try:
        json.loads(text)
        print(repr(text), "loaded")
    except ValueError as e:
        print(repr(text), "ValueError:", e)

# escapes: any other escaped character stands for itself; \u gives UTF-8
print(repr(json.loads('"\\q\\\'\\u00e9\\u0000x"')))
# raw control characters and non-ASCII text are taken as they are
print(repr(json.loads('"a\tb\u00e9"')))
try:
    json.loads(b'"\xff"')
except UnicodeError:
    print("UnicodeError")

# load consumes exactly one character after a container
s = io.StringIO('[1][2]')
print(json.load(s), repr(s.read()))
s = io.BytesIO(b'{"a": 1}  rest')
print(json.load(s), repr(s.read()))
s = io.StringIO('12 rest')
print(json.load(s), repr(s.read()))
try:
    json.load(io.StringIO(''))
except ValueError as e:
    print("ValueError:", e)

# any object with readinto
class Chunks:
    def __init__(self, data, step):
        self.data = data
        self.step = step
    def readinto(self, buf):
        n = min(self.step, len(buf), len(self.data))
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n

doc = b'{"list": [1, 2, 3], "text": "' + b'x' * 200 + b'"}'
for step in (1, 7, 64):
    v = json.load(Chunks(doc, step))
    print(step, v["list"], len(v["text"]))

class NoData:
    def readinto(self, buf):
        return None
try:
    json.load(NoData())
except OSError as e:
    print("OSError", e.errno)

class Liar:
    def readinto(self, buf):
        return 1000
try:
    json.load(Liar())
except OSError as e:
    print("OSError", e.errno)

try:
    json.load(42)
except AttributeError:
    print("AttributeError")

# writing: JSON forms of the built-in types
print(json.dumps("\x08\x0c\x7f\u00e9"))
print(json.dumps({1: [None, True]}, separators=(",", ":")))
print(json.dumps((1,)))
print(json.dumps([1.5, -0.25]))
for bad in [{1, 2}, b"bytes", object(), print, 1j]:
    try:
        json.dumps(bad)
    except TypeError as e:
        print("TypeError:", e)
try:
    json.dumps([1, {2}])
except TypeError as e:
    print("TypeError:", e)
for seps in [(",",), (",", ":", "x"), (1, 2), ","]:
    try:
        json.dumps([1], separators=seps)
    except (TypeError, ValueError) as e:
        print(type(e).__name__)
try:
    json.dump([1], 42)
except OSError as e:
    print("OSError:", e)


# a closed stream
s = io.StringIO("[1]")
s.close()
for call in (lambda: json.load(s), lambda: json.dump(1, s)):
    try:
        call()
    except (OSError, ValueError) as e:
        print(type(e).__name__, e)
