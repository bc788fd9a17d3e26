#!/usr/bin/env python3
"""Builds the compressed message tables.

Collects every VL_ERROR_TEXT("...") literal of the firmware sources (adjacent
literals in one call concatenate), then compresses the whole catalogue with
one canonical Huffman code over three kinds of symbol:
  - a single character (code point 0..255, never 1),
  - a dictionary word (value 128 + word number, words of 2..11 characters),
  - the escape (value 1) followed by 11 bits naming a build-time interned
    string (index below 2048) whose text is appended.

The output header holds, for every translation unit, a compile-time-only
catalogue (text -> record) that VL_ERROR_TEXT looks literals up in, and,
for supervisor/shared/translate/translate.cpp alone, the tables and the
records. Every record is decoded again here with the firmware's algorithm
before anything is written, so a table fault stops the build.

The output is deterministic and written only when its content changes; a
digest of the inputs on its second line lets an unchanged catalogue skip the
work entirely.
"""
import argparse
import hashlib
import heapq
import json
import math
import os
import re
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from makeqstrdata import write_if_changed  # noqa: E402

MIN_WORD = 2
MAX_WORD = 11
ESCAPE = 1
ESCAPE_BITS = 11
MAX_QSTR = 1 << ESCAPE_BITS
# Interned strings shorter than this are left to characters and words: the
# escape costs its own code plus 11 bits.
MIN_ESCAPE_LEN = 4
WORD_BASE = 128
# Candidates taken per counting round (see choose_words).
WORDS_PER_ROUND = 8
MAX_WORDS = 256 - WORD_BASE
# Placeholders for chosen symbols while the catalogue is being tokenised;
# plain characters are all below 256.
WORD_MARK = 0xF0000
ESCAPE_MARK = 0x100000

IDENT = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_")


class BuildError(Exception):
    pass


# ---------------------------------------------------------------------------
# Collecting the literals

SIMPLE_ESCAPES = {
    "n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, "e": 27,
    "\\": 92, "'": 39, '"': 34, "?": 63,
}
MACRO = "VL_ERROR_TEXT"


def parse_literal(src, i, where):
    """src[i] is the opening quote. Returns (bytes, index after the closing quote)."""
    out = bytearray()
    i += 1
    n = len(src)
    while True:
        if i >= n or src[i] == "\n":
            raise BuildError("%s: unterminated string literal" % where)
        c = src[i]
        if c == '"':
            return bytes(out), i + 1
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        i += 1
        if i >= n:
            raise BuildError("%s: unterminated string literal" % where)
        c = src[i]
        if c in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[c])
            i += 1
        elif c == "x":
            j = i + 1
            while j < n and src[j] in "0123456789abcdefABCDEF":
                j += 1
            if j == i + 1:
                raise BuildError("%s: \\x without digits" % where)
            v = int(src[i + 1:j], 16)
            if v > 255:
                raise BuildError("%s: hex escape out of range" % where)
            out.append(v)
            i = j
        elif c in "01234567":
            j = i
            while j < n and j < i + 3 and src[j] in "01234567":
                j += 1
            v = int(src[i:j], 8)
            if v > 255:
                raise BuildError("%s: octal escape out of range" % where)
            out.append(v)
            i = j
        elif c in "uU":
            k = 4 if c == "u" else 8
            digits = src[i + 1:i + 1 + k]
            if len(digits) != k or any(d not in "0123456789abcdefABCDEF" for d in digits):
                raise BuildError("%s: bad universal character name" % where)
            out += chr(int(digits, 16)).encode("utf-8")
            i += 1 + k
        elif c == "\n":
            i += 1   # line continuation
        else:
            raise BuildError("%s: unknown escape \\%s" % (where, c))


def skip_space(src, i):
    n = len(src)
    while i < n:
        if src[i] in " \t\r\n\f\v":
            i += 1
        elif src.startswith("\\\n", i):
            i += 2
        elif src.startswith("//", i):
            j = src.find("\n", i)
            i = n if j < 0 else j
        elif src.startswith("/*", i):
            j = src.find("*/", i + 2)
            i = n if j < 0 else j + 2
        else:
            break
    return i


def collect_from_text(src, path, messages):
    """Adds the literal of every VL_ERROR_TEXT call in src to messages
    (bytes -> first place seen). Calls whose argument is not a literal (the
    macro's own definition, forwarding macros) are skipped: if such a call
    reaches the compiler with a text not collected, the lookup fails there."""
    start = 0
    while True:
        i = src.find(MACRO, start)
        if i < 0:
            return
        start = i + len(MACRO)
        if i > 0 and src[i - 1] in IDENT:
            continue
        j = start
        if j < len(src) and src[j] in IDENT:
            continue
        j = skip_space(src, j)
        if j >= len(src) or src[j] != "(":
            continue
        j = skip_space(src, j + 1)
        where = "%s:%d" % (path, src.count("\n", 0, i) + 1)
        parts = []
        while True:
            if src.startswith('u8"', j):
                j += 2
            if j < len(src) and src[j] == '"':
                b, j = parse_literal(src, j, where)
                parts.append(b)
                j = skip_space(src, j)
                continue
            break
        if not parts or j >= len(src) or src[j] != ")":
            continue
        messages.setdefault(b"".join(parts), where)


def collect(paths):
    messages = {}
    for p in paths:
        try:
            with open(p, "rb") as f:
                raw = f.read()
        except OSError:
            continue
        if MACRO.encode() not in raw:
            continue
        collect_from_text(raw.decode("utf-8", "surrogateescape"), p, messages)
    return messages


def check_messages(messages):
    """Returns {bytes: text} after checking what a record can carry."""
    texts = {}
    for b, where in messages.items():
        try:
            t = b.decode("utf-8")
        except UnicodeDecodeError:
            raise BuildError("%s: message is not valid UTF-8: %r" % (where, b))
        if len(b) > 255:
            raise BuildError("%s: message longer than 255 bytes: %r" % (where, t))
        for ch in t:
            if ord(ch) == ESCAPE:
                raise BuildError("%s: character 0x01 cannot be stored in a message" % where)
            if ord(ch) > 255:
                raise BuildError("%s: character U+%04X does not fit an 8-bit message character"
                                 % (where, ord(ch)))
        texts[b] = t
    return texts


# ---------------------------------------------------------------------------
# Choosing escapes and words

def choose_escapes(texts, qstrs):
    """Replaces whole-identifier runs that equal a build-time interned string
    by an escape placeholder. Returns the tokenised texts."""
    by_len = {}
    for q, s in enumerate(qstrs[:MAX_QSTR]):
        if s is None or len(s) < MIN_ESCAPE_LEN or any(ord(c) > 255 for c in s):
            continue
        by_len.setdefault(len(s), {}).setdefault(s, q)
    lens = sorted(by_len, reverse=True)
    out = []
    for t in texts:
        res = []
        i = 0
        n = len(t)
        while i < n:
            if i == 0 or t[i - 1] not in IDENT:
                hit = None
                for L in lens:
                    if i + L > n or (i + L < n and t[i + L] in IDENT):
                        continue
                    q = by_len[L].get(t[i:i + L])
                    if q is not None:
                        hit = (L, q)
                        break
                if hit:
                    res.append(chr(ESCAPE_MARK + hit[1]))
                    i += hit[0]
                    continue
            res.append(t[i])
            i += 1
        out.append("".join(res))
    return out


PLAIN_RUN = re.compile("[\x00-\xff]+")


def symbol_costs(tokens):
    freq = Counter()
    for t in tokens:
        freq.update(t)
    total = sum(freq.values()) or 1
    return {s: math.log2(total / f) for s, f in freq.items()}, total


def may_overlap(a, b):
    if a in b or b in a:
        return True
    for k in range(1, min(len(a), len(b))):
        if a.endswith(b[:k]) or b.endswith(a[:k]):
            return True
    return False


def choose_words(tokens, max_words):
    """Greedy dictionary: repeatedly takes the substrings that save the most
    estimated bits. Several candidates are taken per round when their
    occurrences cannot overlap, which keeps the counts of each round exact
    for all of them."""
    words = []
    while len(words) < max_words:
        cost, total = symbol_costs(tokens)
        runs = [r for t in tokens for r in PLAIN_RUN.findall(t) if len(r) >= MIN_WORD]
        counts = Counter()
        for L in range(MIN_WORD, MAX_WORD + 1):
            counts.update(r[i:i + L] for r in runs for i in range(len(r) - L + 1))
        scored = []
        for w, n in counts.items():
            if n < 2:
                continue
            plain = sum(cost[c] for c in w)
            # A word costs its code at every use, and its characters plus a
            # table entry once.
            gain = n * (plain - math.log2(total / n)) - 8 * (len(w) + 1)
            if gain > 0:
                scored.append((-gain, w))
        if not scored:
            break
        scored.sort()
        best = -scored[0][0]
        taken = []
        for g, w in scored:
            if len(taken) >= WORDS_PER_ROUND or len(words) + len(taken) >= max_words or -g < best / 2:
                break
            if all(not may_overlap(w, o) for o in taken):
                taken.append(w)
        for w in taken:
            mark = chr(WORD_MARK + len(words))
            words.append(w)
            tokens = [t.replace(w, mark) for t in tokens]
    return words, tokens


# ---------------------------------------------------------------------------
# Huffman code

def huffman_lengths(freq):
    """freq: {symbol value: weight}. Returns {value: code length >= 2}."""
    syms = sorted(freq)
    if not syms:
        return {}
    if len(syms) == 1:
        return {syms[0]: 2}
    heap = [(freq[s], k, (s,)) for k, s in enumerate(syms)]
    heapq.heapify(heap)
    depth = {s: 0 for s in syms}
    k = len(syms)
    while len(heap) > 1:
        w1, _, a = heapq.heappop(heap)
        w2, _, b = heapq.heappop(heap)
        for s in a + b:
            depth[s] += 1
        heapq.heappush(heap, (w1 + w2, k, a + b))
        k += 1
    # The decoder cannot complete a code after one bit. Lengthening a
    # one-bit code to two keeps the code prefix-free (it only leaves a code
    # unused).
    return {s: max(d, 2) for s, d in depth.items()}


class Tables:
    def __init__(self, words, lengths_by_value, symbol_text):
        self.words = words
        maxlen = max(lengths_by_value.values(), default=1)
        count = [0] * (maxlen + 2)
        for L in lengths_by_value.values():
            count[L] += 1
        # lengths[i] = number of codes i+1 bits long; one extra 0 entry
        # closes the table.
        self.lengths = [count[i + 1] for i in range(maxlen + 1)]
        self.values = sorted(lengths_by_value, key=lambda v: (lengths_by_value[v], symbol_text(v)))
        self.code = {}
        e = 0
        idx = 0
        for L in range(1, maxlen + 1):
            c = count[L]
            e = 2 * e + c
            for j in range(c):
                self.code[self.values[idx]] = (e - c + j, L)
                idx += 1
        self.wlencount = [0] * (MAX_WORD - MIN_WORD + 1)
        for w in words:
            self.wlencount[len(w) - MIN_WORD] += 1


def encode_record(symbols, tables, nbytes):
    bits = []
    for v, q in symbols:
        c, L = tables.code[v]
        bits.extend((c >> (L - 1 - i)) & 1 for i in range(L))
        if v == ESCAPE:
            bits.extend((q >> (ESCAPE_BITS - 1 - i)) & 1 for i in range(ESCAPE_BITS))
    out = bytearray([nbytes])
    for i in range(0, len(bits), 8):
        chunk = bits[i:i + 8]
        chunk += [0] * (8 - len(chunk))
        b = 0
        for x in chunk:
            b = b * 2 + x
        out.append(b)
    return bytes(out)


def decode_record(rec, tables, qstrs):
    """The firmware's decoder, step for step."""
    data = rec[0]
    pos = [1, 0x80]

    def bit():
        r = 1 if rec[pos[0]] & pos[1] else 0
        pos[1] >>= 1
        if pos[1] == 0:
            pos[0] += 1
            pos[1] = 0x80
        return r

    nwords = len(tables.words)
    flat = "".join(tables.words)
    out = bytearray()

    def put(v):
        if not (0 <= v - WORD_BASE < nwords):
            out.extend(chr(v).encode("utf-8"))
            return
        n = v - WORD_BASE
        L, P = MIN_WORD, 0
        for c in tables.wlencount:
            if n < c:
                break
            n -= c
            P += c * L
            L += 1
        for ch in flat[P + n * L:P + n * L + L]:
            put(ord(ch))

    while len(out) < data:
        bits = length = searched = max_code = 0
        while True:
            bits = bits * 2 + bit()
            length += 1
            if bits < max_code:
                break
            n = tables.lengths[length]
            searched += n
            max_code = 2 * max_code + n
        v = tables.values[searched + bits - max_code]
        if v == ESCAPE:
            q = 0
            for _ in range(ESCAPE_BITS):
                q = q * 2 + bit()
            out.extend(qstrs[q].encode("utf-8"))
        else:
            put(v)
    if pos[0] != len(rec) and not (pos[0] == len(rec) - 1 and pos[1] != 0x80):
        raise BuildError("record has trailing bytes")
    return bytes(out)


# ---------------------------------------------------------------------------

def build(messages, qstrs):
    """messages: {bytes: where}. Returns (tables, {bytes: record})."""
    texts = check_messages(messages)
    keys = sorted(texts)
    plain = [texts[k] for k in keys]
    used = sorted({ord(c) for t in plain for c in t if ord(c) >= WORD_BASE})
    max_words = MAX_WORDS if not used else min(MAX_WORDS, used[0] - WORD_BASE)

    tokens = choose_escapes(plain, qstrs)
    words, tokens = choose_words(tokens, max_words)

    # Words whose uses were all taken by later choices are dropped; the rest
    # are numbered by length, then text.
    use = Counter(c for t in tokens for c in t if WORD_MARK <= ord(c) < ESCAPE_MARK)
    kept = sorted((w for k, w in enumerate(words) if use[chr(WORD_MARK + k)]),
                  key=lambda w: (len(w), w.encode("utf-8")))
    number = {w: k for k, w in enumerate(kept)}

    def to_symbols(t):
        syms = []
        for c in t:
            o = ord(c)
            if o >= ESCAPE_MARK:
                syms.append((ESCAPE, o - ESCAPE_MARK))
            elif o >= WORD_MARK:
                w = words[o - WORD_MARK]
                if w in number:
                    syms.append((WORD_BASE + number[w], 0))
                else:
                    syms.extend((ord(x), 0) for x in w)
            else:
                syms.append((o, 0))
        return syms

    symbols = [to_symbols(t) for t in tokens]
    freq = Counter(v for s in symbols for v, _ in s)

    def symbol_text(v):
        if v == ESCAPE:
            return b"\x01"
        if 0 <= v - WORD_BASE < len(kept):
            return kept[v - WORD_BASE].encode("utf-8")
        return chr(v).encode("utf-8")

    tables = Tables(kept, huffman_lengths(freq), symbol_text)
    records = {}
    for k, s in zip(keys, symbols):
        rec = encode_record(s, tables, len(k))
        if decode_record(rec, tables, qstrs) != k:
            raise BuildError("round trip failed for %r" % texts[k])
        records[k] = rec
    return tables, records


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


def c_array(values, per_line=16):
    vals = [str(v) for v in values] or ["0"]
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append("    " + ", ".join(vals[i:i + per_line]) + ",")
    return "\n".join(lines)


def render(digest, tables, records):
    keys = sorted(records)
    L = ["// Generated by tools/makecompressed.py from the message literals of the sources. Do not edit.",
         "// inputs %s" % digest,
         "// Included through supervisor/shared/translate/translate.h only.",
         "#pragma once",
         "",
         "#define VL_COMPRESSED_MESSAGE_COUNT %d" % len(keys),
         "#define VL_COMPRESSED_WORD_COUNT %d" % len(tables.words),
         "#define VL_COMPRESSED_LENGTHS_COUNT %d" % len(tables.lengths),
         "#define VL_COMPRESSED_VALUES_COUNT %d" % len(tables.values),
         "#define VL_COMPRESSED_WORDS_CHARS %d" % sum(len(w) for w in tables.words),
         "#define VL_COMPRESSED_MAX_DECODED %d" % max((len(k) for k in keys), default=0),
         ""]
    for n in range(len(keys)):
        L.append("extern const compressed_string vl_compressed_msg_%d;" % n)
    L += ["",
          "// Compile-time catalogue, sorted by the bytes of the text. Only",
          "// immediate functions read it, so it is not emitted into object files.",
          "inline constexpr vl_compressed_entry_t vl_compressed_catalogue[] = {"]
    for n, k in enumerate(keys):
        L.append("    {%s, %d, &vl_compressed_msg_%d}," % (c_string(k), len(k), n))
    if not keys:
        L.append("    {\"\", 0, nullptr},")
    L += ["};", ""]
    L += ["#ifdef VL_COMPRESSED_TEST_TABLE",
          "// Every (text, record) pair of the build, for the round-trip test.",
          "inline constexpr const vl_compressed_entry_t *vl_compressed_test_table = vl_compressed_catalogue;",
          "inline constexpr size_t vl_compressed_test_table_len = VL_COMPRESSED_MESSAGE_COUNT;",
          "#endif",
          ""]
    L += ["#ifdef VL_COMPRESSED_DEFINE_TABLES",
          "static constinit const uint8_t lengths[] = {",
          c_array(tables.lengths), "};",
          "static constinit const mchar_t values[] = {",
          c_array(tables.values), "};",
          "static constinit const uint8_t wlencount[] = {",
          c_array(tables.wlencount), "};",
          "static constinit const mchar_t words[] = {",
          c_array([ord(c) for w in tables.words for c in w]), "};"]
    for n, k in enumerate(keys):
        tail = ", ".join("0x%02x" % b for b in records[k][1:])
        L.append("constinit const compressed_string vl_compressed_msg_%d = {%d, {%s}};"
                 % (n, records[k][0], tail))
    L += ["#endif", ""]
    return "\n".join(L)


def read_digest(path):
    try:
        with open(path, encoding="utf-8") as f:
            f.readline()
            return f.readline().strip()
    except OSError:
        return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sources", required=True, help="file listing one source path per line")
    ap.add_argument("--qstrs", required=True,
                    help="path of qstrdefs.generated.h; qstrs.json is read from its directory")
    ap.add_argument("--out", required=True, help="path of compressed.generated.h")
    args = ap.parse_args()

    with open(args.sources, encoding="utf-8") as f:
        paths = [line.strip() for line in f if line.strip()]
    qpath = os.path.join(os.path.dirname(args.qstrs), "qstrs.json")
    try:
        with open(qpath, encoding="utf-8") as f:
            qstrs = json.load(f)
    except (OSError, ValueError) as e:
        sys.exit("makecompressed: cannot read %s: %s" % (qpath, e))

    messages = collect(paths)
    h = hashlib.sha256()
    with open(os.path.abspath(__file__), "rb") as f:
        h.update(f.read())
    h.update(json.dumps(qstrs[:MAX_QSTR]).encode("utf-8"))
    for k in sorted(messages):
        h.update(len(k).to_bytes(2, "little") + k)
    digest = "inputs " + h.hexdigest()
    if read_digest(args.out) == "// " + digest:
        return
    try:
        tables, records = build(messages, qstrs)
    except BuildError as e:
        sys.exit("makecompressed: %s" % e)
    write_if_changed(args.out, render(h.hexdigest(), tables, records))


if __name__ == "__main__":
    main()
