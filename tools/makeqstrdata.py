#!/usr/bin/env python3
"""Generates the build-time interned-string tables.

Scans the firmware sources for VL_QSTR_<name> tokens, keeps the fixed static
pool in its fixed order (bytecode files refer to it by index), and puts every
other name into the sorted constant pool. Writes:
  qstrdefs.generated.h  the VL_QSTR_ constants (included everywhere)
  qstrpool.generated.h  the pool data (included by py/qstr.cpp only)
  qstrs.json            every build-time string by index (for other tools)
Names that are not C identifiers are spelled with escapes (see ESCAPES);
special-method names (__lt__) are never decoded. Every one-character ASCII
string is a build-time string too, whether the sources name it or not, so
that indexing and iterating ASCII text never interns at run time:
VL_QSTR_ASCII_CHARS lists their numbers by byte.
Outputs are rewritten only when their contents change.
"""
import argparse
import json
import os
import re
import sys

ESCAPES = {
    "lt": "<", "gt": ">", "dash": "-", "dot": ".", "slash": "/", "star": "*",
    "space": " ", "newline": "\n", "colon": ":", "percent": "%", "hash": "#",
    "paren_open": "(", "paren_close": ")", "bracket_open": "[", "bracket_close": "]",
    "brace_open": "{", "brace_close": "}", "comma": ",", "equals": "=",
}
REVERSE = {v: k for k, v in ESCAPES.items()}

# The static pool: fixed order, part of the precompiled-file format.
STATIC = [None, "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__", "__init__",
    "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__", "__new__", "__next__",
    "__qualname__", "__repr__", "__setitem__", "__str__", "ArithmeticError", "AssertionError",
    "AttributeError", "BaseException", "EOFError", "Ellipsis", "Exception", "GeneratorExit",
    "ImportError", "IndentationError", "IndexError", "KeyError", "KeyboardInterrupt", "LookupError",
    "MemoryError", "NameError", "NoneType", "NotImplementedError", "OSError", "OverflowError",
    "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError", "ValueError",
    "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool", "builtins", "bytearray",
    "bytecode", "bytes", "callable", "chr", "classmethod", "clear", "close", "const", "copy",
    "count", "dict", "dir", "divmod", "end", "endswith", "eval", "exec", "extend", "find",
    "format", "from_bytes", "get", "getattr", "globals", "hasattr", "hash", "id", "index",
    "insert", "int", "isalpha", "isdigit", "isinstance", "islower", "isspace", "issubclass",
    "isupper", "items", "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower",
    "lstrip", "main", "map", "vellum", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr", "reverse",
    "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep", "set", "setattr",
    "setdefault", "sort", "sorted", "split", "start", "startswith", "staticmethod", "step",
    "stop", "str", "strip", "sum", "super", "throw", "to_bytes", "tuple", "type", "update",
    "upper", "utf-8", "value", "values", "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>",
    "<listcomp>", "<setcomp>", "__abs__", "__add__", "__and__", "__bool__", "__complex__",
    "__contains__", "__delete__", "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__",
    "__get__", "__gt__", "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__",
    "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__",
    "__radd__", "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__", "__rxor__",
    "__set__", "__sub__", "__truediv__", "__xor__"]
assert len(STATIC) == 217

ESC_RE = re.compile(r"_(" + "|".join(sorted(ESCAPES, key=len, reverse=True)) + r")_")
TOKEN_RE = re.compile(r"\bVL_QSTR_([A-Za-z0-9_]*)")
QDEF_RE = re.compile(r"^Q\((.*)\)$", re.M)
NOT_NAMES = {"NULL", "number_of", "CONST_POOL_LEN", "STATIC_POOL_LEN"}


DUNDER_RE = re.compile(r"^__[A-Za-z0-9_]*__$")


def decode(ident):
    # special-method names (__lt__, __hash__) are spelled as they are
    if DUNDER_RE.match(ident):
        return ident
    return ESC_RE.sub(lambda m: ESCAPES[m.group(1)], ident)


def encode(s):
    out = []
    for ch in s:
        if ch.isalnum() and ord(ch) < 128 or ch == "_":
            out.append(ch)
        elif ch in REVERSE:
            out.append("_" + REVERSE[ch] + "_")
        else:
            raise ValueError("no escape for %r in %r" % (ch, s))
    return "".join(out)


def qhash(b):
    h = 5381
    for c in b:
        h = ((h * 33) ^ c) & 0xFFFFFFFF
    return 1 if h == 0 else h


def c_string(b):
    out = []
    for c in b:
        if c == 0x22 or c == 0x5C:
            out.append("\\" + chr(c))
        elif 0x20 <= c < 0x7F and c != 0x3F:
            out.append(chr(c))
        else:
            out.append("\\%03o" % c)
    return '"' + "".join(out) + '"'


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True, help="file listing one source path per line")
    ap.add_argument("--out", required=True, help="path of qstrdefs.generated.h")
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        paths = [line.strip() for line in f if line.strip()]
    names = set()
    for p in paths:
        try:
            with open(p, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if os.path.basename(p).startswith("qstrdefs"):
            for m in QDEF_RE.finditer(text):
                names.add(m.group(1))
        for m in TOKEN_RE.finditer(text):
            ident = m.group(1)
            if ident in NOT_NAMES:
                continue
            names.add(decode(ident))

    static_set = set(s for s in STATIC if s is not None)
    named = set(names)
    names.update(chr(c) for c in range(128))
    dynamic = sorted((n for n in names if n not in static_set), key=lambda s: s.encode("utf-8"))
    for n in dynamic:
        if len(n.encode("utf-8")) > 255:
            sys.exit("interned name too long: %r" % n)
    every = STATIC + dynamic

    hdr = ["// Generated by tools/makeqstrdata.py from the sources. Do not edit.", "#pragma once", "",
           "enum : qstr {"]
    for i, s in enumerate(every):
        if s is None or (s not in named and s not in static_set):
            continue
        hdr.append("    VL_QSTR_%s = %d," % (encode(s), i))
    hdr.append("    VL_QSTR_number_of = %d," % len(every))
    hdr.append("};")
    hdr.append("#define VL_QSTR_STATIC_POOL_LEN (%d)" % len(STATIC))
    hdr.append("#define VL_QSTR_CONST_POOL_LEN (%d)" % len(dynamic))
    hdr.append("#define VL_QSTR_ASCII_CHARS \\")
    position = {s: i for i, s in enumerate(every) if s is not None}
    chars = [str(position[chr(c)]) for c in range(128)]
    hdr.append("    " + ", \\\n    ".join(", ".join(chars[k:k + 16]) for k in range(0, 128, 16)))
    hdr.append("")

    def pool(label, entries):
        lines = []
        hashes, lengths, strs = [], [], []
        for s in entries:
            b = b"" if s is None else s.encode("utf-8")
            hashes.append("0" if s is None else "%du" % qhash(b))
            lengths.append(str(len(b)))
            strs.append(c_string(b))
        lines.append("constinit const qstr_hash_t vl_qstr_const_hashes%s[] = {%s};" % (label, ", ".join(hashes) or "0"))
        lines.append("constinit const qstr_len_t vl_qstr_const_lengths%s[] = {%s};" % (label, ", ".join(lengths) or "0"))
        return lines, strs

    def index(label, entries, bits, ctype):
        # open addressing over the 32-bit hashes: slot = entry index + 1, 0 empty
        size = 1 << bits
        assert len(entries) * 2 <= size
        slots = [0] * size
        for i, s in enumerate(entries):
            if s is None or s == "":
                continue
            pos = ((qhash(s.encode("utf-8")) * 0x9E3779B1) & 0xFFFFFFFF) >> (32 - bits)
            while slots[pos] != 0:
                pos = (pos + 1) & (size - 1)
            slots[pos] = i + 1
        return ["#define VL_QSTR%s_INDEX_BITS (%d)" % (label.upper(), bits),
                "constinit const %s vl_qstr%s_index[%d] = {%s};" % (ctype, label, size, ", ".join(map(str, slots)))]

    def bits_for(n):
        bits = 4
        while (1 << bits) < 2 * n:
            bits += 1
        return bits

    pl = ["// Generated by tools/makeqstrdata.py from the sources. Do not edit.", "#pragma once", ""]
    l1, s1 = pool("_static", STATIC)
    l2, s2 = pool("", dynamic)
    pl += l1 + l2
    pl += index("_static", STATIC, bits_for(len(STATIC)), "uint8_t" if len(STATIC) < 255 else "uint16_t")
    pl += index("_const", dynamic, bits_for(len(dynamic)), "uint16_t")
    pl.append("#define VL_QSTR_STATIC_STRINGS \\")
    pl.append("    " + ", \\\n    ".join(s1))
    pl.append("#define VL_QSTR_CONST_STRINGS \\")
    pl.append("    " + (", \\\n    ".join(s2) if s2 else ""))
    pl.append("")

    out_dir = os.path.dirname(args.out)
    write_if_changed(args.out, "\n".join(hdr))
    write_if_changed(os.path.join(out_dir, "qstrpool.generated.h"), "\n".join(pl))
    write_if_changed(os.path.join(out_dir, "qstrs.json"), json.dumps(every, indent=0) + "\n")


if __name__ == "__main__":
    main()
