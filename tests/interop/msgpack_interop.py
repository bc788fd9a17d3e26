#!/usr/bin/python3
"""MessagePack bytes both ways against Debian's msgpack (python3-msgpack).

Tallow packs a table of values; msgpack.unpackb must read each back as the
same value (floats as their single-precision rounding, tuples as lists).
msgpack.packb writes values in every encoding it has (doubles, unsigned and
64-bit integers, 8/16/32-bit lengths, extension types); Tallow must unpack
each to the same value.

Run with /usr/bin/python3 (the interpreter that has Debian's packages):
    msgpack_interop.py --tallow build/host/tallow
Prints "N passed, N failed"; exits non-zero on a failure.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

import msgpack

# Canonical text of a value, computed the same way on both sides: floats by
# their single-precision bits, text and bytes by their hex, dict items sorted
# (Tallow's dicts keep no insertion order).
CANON = r'''
import struct
def canon(v):
    t = type(v).__name__
    if t == "float":
        return "f:" + struct.pack(">f", v).hex()
    if t == "str":
        return "s:" + v.encode().hex()
    if t in ("bytes", "bytearray"):
        return "b:" + bytes(v).hex()
    if t in ("list", "tuple"):
        return t[0] + "[" + ",".join(canon(x) for x in v) + "]"
    if t == "dict":
        return "{" + ",".join(sorted(canon(k) + "=" + canon(x) for k, x in v.items())) + "}"
    if t == "ExtType":
        return "ext:%d:%s" % (v.code, bytes(v.data).hex())
    return t + ":" + repr(v)
'''
exec(CANON)

# Values Tallow packs (source text, evaluated on both sides).
PACK_CASES = [
    "0", "1", "127", "128", "255", "256", "-1", "-31", "-32", "-33", "-128", "-129",
    "32767", "32768", "-32768", "-32769", "65535", "65536", "2**30 - 1", "-(2**30)",
    "None", "True", "False", "1.5", "-0.0", "2.0 ** -15", "2.0 ** 100", "float('inf')",
    "''", "'a'", "'x' * 31", "'x' * 32", "'y' * 255", "'y' * 256", "'z' * 65535", "'z' * 65536",
    "'na\\u00efve \\u20ac'", "b''", "b'\\x00\\xff'", "b'q' * 255", "b'q' * 256", "b'r' * 70000",
    "bytearray(b'abc')",
    "[]", "[1, [2, [3]]]", "(1, 'two', None)", "list(range(15))", "list(range(16))",
    "list(range(70000))", "{}", "{'a': 1, 'b': [True, False]}", "{1: 2, None: 3}",
    "{i: i for i in range(16)}", "{str(i): i for i in range(70000)}",
]
EXT_CASES = [(5, "b'a'"), (5, "b'ab'"), (5, "b'abcd'"), (5, "b'abcdefgh'"), (5, "b'x' * 16"),
             (0, "b''"), (127, "b'abc'"), (9, "b'e' * 300"), (9, "b'e' * 70000")]


def tallow_run(tallow, source):
    """The console output of source run on a fresh simulated drive."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "case.py")
        with open(path, "w") as f:
            f.write(source)
        p = subprocess.run([tallow, "--flash", os.path.join(tmp, "flash.bin"), "--log", os.path.join(tmp, "log"),
                            "--heap", "4194304", "run", path], stdout=subprocess.PIPE, timeout=300)
    return p.stdout.decode("utf-8", "replace").splitlines()


def f32(v):
    """v narrowed to single precision and folded into a Tallow handle, which
    keeps 30 bits and refills the lowest two from the next two."""
    try:
        u = struct.unpack(">I", struct.pack(">f", v))[0]
    except OverflowError:   # the narrowing cast gives an infinity
        return v * float("inf")
    if v != v:
        return v
    u = (u & ~3) | ((u >> 2) & 3)
    return struct.unpack(">f", struct.pack(">I", u))[0]


def normalise(v):
    """What a value becomes after a trip through Tallow's encoder."""
    if isinstance(v, float):
        return f32(v)
    if isinstance(v, (list, tuple)):
        return [normalise(x) for x in v]
    if isinstance(v, dict):
        return {normalise(k): normalise(x) for k, x in v.items()}
    if isinstance(v, bytearray):
        return bytes(v)
    return v


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tallow", required=True)
    ap.add_argument("--quick", action="store_true", help="leave out the 70000-item cases (collector-stress build)")
    args = ap.parse_args()
    big = lambda text: "70000" in text
    if args.quick:
        PACK_CASES[:] = [c for c in PACK_CASES if not big(c)]
        EXT_CASES[:] = [c for c in EXT_CASES if not big(c[1])]
    passed = failed = 0

    def report(ok, what):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL:", what)

    # Tallow -> msgpack
    lines = ["import io, msgpack", "pack = msgpack.pack"]
    for src in PACK_CASES:
        lines.append("s = io.BytesIO(); pack(%s, s); print(s.getvalue().hex())" % src)
    for code, src in EXT_CASES:
        lines.append("s = io.BytesIO(); pack(msgpack.ExtType(%d, %s), s); print(s.getvalue().hex())" % (code, src))
    out = tallow_run(args.tallow, "\n".join(lines) + "\n")
    cases = [(src, eval(src)) for src in PACK_CASES] + \
            [("ExtType(%d, %s)" % (c, s), msgpack.ExtType(c, eval(s))) for c, s in EXT_CASES]
    if len(out) != len(cases):
        report(False, "tallow packing printed %d lines for %d cases: %s" % (len(out), len(cases), out[-3:]))
    else:
        for (src, value), hexed in zip(cases, out):
            try:
                got = msgpack.unpackb(bytes.fromhex(hexed), strict_map_key=False, raw=False)
            except Exception as e:  # noqa: BLE001 - any failure to read is a fault
                report(False, "%s: msgpack cannot read %s...: %r" % (src[:40], hexed[:40], e))
                continue
            want = value if isinstance(value, msgpack.ExtType) else normalise(value)
            if isinstance(want, float) and want != want:
                ok = got != got
            else:
                ok = got == want and type(got) is type(want)
            report(ok, "%s packed as %s..." % (src[:40], hexed[:40]))

    # msgpack -> Tallow, in every encoding msgpack writes
    values = [
        0, 127, 128, 255, 256, 65535, 65536, 2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63, 2**64 - 1,
        -1, -32, -33, -128, -129, -32768, -32769, -(2**31), -(2**31) - 1, -(2**63),
        0.1, -2.5, 1e38, 1e300, None, True, False, "", "abc", "\u00e9t\u00e9", "s" * 40, "s" * 300,
        "s" * 70000, b"", b"\x01\x02", b"b" * 300, b"b" * 70000, [], [1, [2, []]], list(range(20)),
        list(range(70000)), {}, {"k": {"n": [None]}}, {i: -i for i in range(20)}, {1: 1, 1.5: 2},
        msgpack.ExtType(1, b"1"), msgpack.ExtType(2, b"22"),
        msgpack.ExtType(8, b"8" * 8), msgpack.ExtType(16, b"g" * 16), msgpack.ExtType(0, b""),
        msgpack.ExtType(3, b"x" * 3), msgpack.ExtType(3, b"x" * 300), msgpack.ExtType(3, b"x" * 70000),
    ]
    if args.quick:
        values = [v for v in values if not (hasattr(v, "__len__") and len(v) >= 70000)
                  and not (isinstance(v, msgpack.ExtType) and len(v.data) >= 70000)]
    blobs = []
    for v in values:
        blobs.append(msgpack.packb(v, use_bin_type=True))
        if isinstance(v, float):
            blobs.append(msgpack.packb(v, use_single_float=True))
    # negative extension codes, which msgpack's ExtType cannot make (-1 is its
    # timestamp, which it checks)
    blobs += [b"\xd6\xfc4444", b"\xc7\x00\x80", b"\xc8\x01\x00\xfe" + b"n" * 256]
    # the same values in one stream, read back one after the other
    stream = b"".join(blobs)
    expected = []
    class ExtType:   # any code, as Tallow reads it
        def __init__(self, code, data):
            self.code, self.data = code, data

    def ext_hook(code, data):
        return ExtType(code, data)
    for b in blobs:
        expected.append(canon(normalise(msgpack.unpackb(b, strict_map_key=False, raw=False, ext_hook=ext_hook))))
    src = CANON + "\n".join([
        "import io, msgpack",
        "data = bytes.fromhex(%r)" % stream.hex(),
        "s = io.BytesIO(data)",
        "unpack = msgpack.unpack",
        "for i in range(%d):" % len(blobs),
        "    print(canon(unpack(s)))",
        "print(s.read() == b'')",
    ]) + "\n"
    out = tallow_run(args.tallow, src)
    if len(out) != len(expected) + 1:
        report(False, "tallow unpacking printed %d lines for %d values: %s" % (len(out), len(expected), out[-3:]))
    else:
        for i, (want, got) in enumerate(zip(expected, out)):
            report(want == got, "value %d (%s...): tallow %s... want %s..." %
                   (i, blobs[i][:8].hex(), got[:60], want[:60]))
        report(out[-1] == "True", "stream not consumed exactly")

    # use_list=False turns every array, nested ones too, into tuples
    out = tallow_run(args.tallow, CANON + "import io, msgpack\nu = msgpack.unpack\n"
                     "print(canon(u(io.BytesIO(bytes.fromhex(%r)), use_list=False)))\n"
                     % msgpack.packb([1, [2, [3]], {"a": []}]).hex())
    report(out == ["t[int:1,t[int:2,t[int:3]],{s:61=t[]}]"], "use_list=False gave %s" % out)

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
