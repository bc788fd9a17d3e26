# Deep nesting ends in the recursion guard, both ways.
# tallow-test: no-gc-stress
import io
import msgpack

unpack = msgpack.unpack


def packed(obj):
    s = io.BytesIO()
    msgpack.pack(obj, s)
    return s.getvalue()


try:
    unpack(io.BytesIO(b"\x91" * 100000))
except RuntimeError as err:
    print("RuntimeError:", err)
deep = []
for _ in range(100000):
    deep = [deep]
try:
    packed(deep)
except RuntimeError as err:
    print("RuntimeError:", err)

