#!/usr/bin/env python3
"""Writes tests/py/zlib/zlib_decompress.py, the decompression test, with its compressed
inputs made by CPython's zlib and gzip written into it (scripts on the
simulator cannot read files yet). Run it again after changing the set."""
import gzip
import io
import os
import zlib

text = b"".join(b"line %d: the quick brown fox jumps over the lazy dog\n" % i for i in range(300))
mixed = bytes((i * 7919) & 0xFF for i in range(5000)) + text
zeros = bytes(1 << 20)


def raw(data, wbits=-15, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()


def wrapped(data, wbits, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits)
    return c.compress(data) + c.flush()


def gz_named(data):
    b = io.BytesIO()
    with gzip.GzipFile(filename="data.txt", mode="wb", fileobj=b, mtime=1234567890) as f:
        f.write(data)
    return b.getvalue()


cases = [
    ("text zlib", zlib.compress(text), (0, 15)),
    ("text zlib level 9", zlib.compress(text, 9), (0,)),
    ("text stored", zlib.compress(text, 0), (0, 15)),
    ("mixed zlib window 9", wrapped(mixed, 9), (0, 9, 15)),
    ("text gzip", gzip.compress(text, mtime=0), (31, 16, 47)),
    ("text gzip with name", gz_named(text), (31,)),
    ("text raw", raw(text), (-15,)),
    ("mixed raw window 9", raw(mixed, -9), (-9, -15)),
    ("empty zlib", zlib.compress(b""), (0,)),
    ("empty gzip", gzip.compress(b"", mtime=0), (31,)),
    ("one byte raw", raw(b"x"), (-15,)),
    # outputs around the size of the first output buffer
    ("63 bytes", zlib.compress(mixed[:63]), (0,)),
    ("64 bytes", zlib.compress(mixed[:64]), (0,)),
    ("65 bytes", zlib.compress(mixed[:65]), (0,)),
    ("1 MiB zeros zlib", zlib.compress(zeros, 9), (0,)),
    ("trailing bytes", zlib.compress(b"payload") + b"junk", (0,)),
]

TEST_BODY = """
import hashlib
import zlib

for name, hexed, wbits_list in CASES:
    data = bytes.fromhex(hexed)
    for wbits in wbits_list:
        out = zlib.decompress(data, wbits)
        print(name, wbits, len(out), hashlib.new("sha256", out).digest().hex()[:16])
    # any readable buffer, and the default wbits for zlib-wrapped input
    if 0 in wbits_list:
        print(bytes(zlib.decompress(bytearray(data))) == bytes(zlib.decompress(memoryview(data))))
"""

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "py", "zlib", "zlib_decompress.py"), "w") as f:
    f.write("# zlib.decompress on zlib, gzip and raw DEFLATE input from CPython's\n")
    f.write("# compressors. Written by tests/interop/make_zlib_test.py: edit that, not this.\n")
    f.write("CASES = [\n")
    for name, data, wbits in cases:
        f.write("    (%r, %r, %r),\n" % (name, data.hex(), wbits))
    f.write("]\n")
    f.write(TEST_BODY)
