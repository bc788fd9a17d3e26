# Small hostile programs: each must end in its exception (or its result),
# never in a crash, a hang or a write past an object.
# tallow-test: no-gc-stress
cases = [
    ("deque maxlen at the size limit", "from collections import deque\nd = deque((), 2**30 - 1)\nd.append(1)"),
    ("deque maxlen past the size limit",
     "from collections import deque\nd = deque((), 2**30 + 3)\nfor i in range(40): d.append(i)"),
    ("fromkeys of a huge range", "dict.fromkeys(range(2**29 + 1))"),
    ("list repeated past memory", "[0] * (2**29)"),
    ("tuple repeated past memory", "(1,) * (2**30)"),
    ("bytes of a huge count", "bytes(2**30)"),
    ("bytearray of a huge count", "bytearray(2**30)"),
    ("e precision 2**31-1", "'%.*e' % (2**31 - 1, 1.0)"),
    ("format e precision 2**31-1", "'{:.2147483647e}'.format(1.0)"),
    ("f precision 2**31-1", "'%.*f' % (2**31 - 1, 1.0)"),
    ("format width 10**9", "'{:>1000000000}'.format('x')"),
    ("percent width 10**8", "'%99999999d' % 1"),
    ("array extend past memory", "from array import array\narray('i').extend(range(2**30 + 1))"),
    ("bytearray extend past memory", "b = bytearray()\nb.extend(range(256))\nwhile True: b += b"),
    ("struct zero-length string", "import struct\nr = struct.pack('0s', b'abc')\nassert r == b''"),
    ("struct pack through star", "import struct\nr = struct.pack(*('<h', 1))\nassert r == b'\\x01\\x00'"),
    ("sys.exit through star", "import sys\nsys.exit(*())"),
]

for name, src in cases:
    try:
        exec(src, {})
        print(name, "ok")
    except BaseException as e:
        print(name, type(e).__name__)
