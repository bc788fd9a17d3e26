// Fuzz driver of the compiler front end and the .vly loader (host only).
//
//   fuzz_frontend [--seed N] [--time SECONDS] [--iters N] [--corpus DIR]
//                 [--mode src|vly|both|settings] [--out DIR] [--only ITER] [--quiet]
//                 [--dump ITER] [--timeout SECONDS]
//   fuzz_frontend --mode json|msgpack|inflate ...   (the data formats: fuzz_data.cpp)
//   fuzz_frontend --file INPUT.py|INPUT.vly [--heap BYTES] [--stack BYTES]
//
// Source mode mutates the Python programs of the corpus (bytes, tokens, lines,
// splices, deep nesting), runs lexer -> parser -> compiler on each in a fresh
// heap under a non-local-return point and requires a normal end or one of
// the exceptions bad source may raise (SyntaxError, MemoryError,
// RuntimeError, NotImplementedError). Programs that compile must pass the
// loader's bytecode checks, survive a .vly round trip unchanged and
// disassemble. A few percent of the iterations feed number texts to the
// number parsers instead. Runs vary the heap size (down to a few KiB, for
// the MemoryError paths), the native stack limit and the optimisation level.
//
// vly mode writes the corpus programs as .vly images, mutates the bytes and
// loads them: a loaded module (which is then disassembled and run, with any
// exception of its own allowed) or a clean ValueError / MemoryError /
// RuntimeError from the loader are the only outcomes allowed.
//
// Every iteration draws its input from (seed, iteration) alone, so a finding
// is replayed with --only ITER under the same seed; its input is also saved
// in the --out directory. A crash, a sanitizer report or a hang (the alarm)
// saves the input that caused it before the process dies. The exit status
// is 1 when anything was found.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>

#include "py/compile.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/parsenum.h"
#include "py/persistentcode.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/runtime_ops.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "py/vm.h"
#include "tests/fuzz/fuzz_data.h"

#if defined(TALLOW_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#endif

#ifndef TALLOW_FUZZ_CORPUS_DIR
#define TALLOW_FUZZ_CORPUS_DIR "tests/fuzz/corpus"
#endif

uint64_t fuzz_settings(uint64_t seed, uint64_t iters, double time_budget, int64_t only, const char *out_dir,
                       bool quiet);

namespace {

// ---------------------------------------------------------------------------
// Options and statistics

struct options_t {
    uint64_t seed = 1;
    double time_budget = 0;      // seconds; 0 = no limit
    uint64_t iters = 0;          // 0 = no limit
    const char *corpus = TALLOW_FUZZ_CORPUS_DIR;
    const char *out_dir = ".";
    bool do_src = true;
    bool do_vly = true;
    bool do_settings = false;     // the settings-file reader instead (fuzz_settings.cpp)
    bool quiet = false;
    int64_t only = -1;
    int64_t dump = -1;
    const char *file = nullptr;   // run this one input (.vly by its name)
    size_t heap = 256 * 1024;
    size_t stack = 256 * 1024;
    unsigned timeout = 20;        // seconds for one input before it counts as a hang
};
options_t opt;

enum outcome_t {
    OUT_OK,
    OUT_SYNTAX,
    OUT_MEMORY,
    OUT_RUNTIME,
    OUT_VALUE,
    OUT_OTHER_ALLOWED,
    OUT_INIT_FAILED,
    OUT_FINDING,
    OUT_COUNT
};
const char *const outcome_names[OUT_COUNT] = {"ok", "SyntaxError", "MemoryError", "RuntimeError", "ValueError",
                                              "other allowed", "no room to start", "FINDING"};

struct stats_t {
    uint64_t execs[2];
    uint64_t outcomes[2][OUT_COUNT];
    uint64_t roundtrips;
    uint64_t findings;
};
stats_t stats;

// ---------------------------------------------------------------------------
// Random numbers: splitmix64 to seed, xorshift64* to draw.

struct rng_t {
    uint64_t s;
    explicit rng_t(uint64_t seed) {
        uint64_t z = seed + 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        s = (z ^ (z >> 31)) | 1;
    }
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    // 0 <= n < bound (bound > 0)
    size_t below(size_t bound) { return size_t(next() % bound); }
    bool chance(unsigned percent) { return below(100) < percent; }
};

// ---------------------------------------------------------------------------
// Byte buffers outside the collected heap (so the sanitizer sees overreads).

struct buf_t {
    unsigned char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    void reserve(size_t n) {
        if (n > cap) {
            size_t c = cap ? cap : 64;
            while (c < n) {
                c *= 2;
            }
            data = static_cast<unsigned char *>(realloc(data, c));
            cap = c;
        }
    }
    void assign(const unsigned char *p, size_t n) {
        reserve(n);
        if (n) {
            memcpy(data, p, n);
        }
        len = n;
    }
    void insert(size_t at, const unsigned char *p, size_t n) {
        reserve(len + n);
        memmove(data + at + n, data + at, len - at);
        memcpy(data + at, p, n);
        len += n;
    }
    void erase(size_t at, size_t n) {
        memmove(data + at, data + at + n, len - at - n);
        len -= n;
    }
    void append(const void *p, size_t n) { insert(len, static_cast<const unsigned char *>(p), n); }
};

struct corpus_entry_t {
    char name[64];
    buf_t text;
    buf_t vly;   // empty when the program does not compile
};
constexpr size_t FUZZ_MAX_CORPUS = 256;
corpus_entry_t corpus[FUZZ_MAX_CORPUS];
size_t corpus_len;

constexpr size_t FUZZ_MAX_INPUT = 32 * 1024;

// The input being run, for the crash handlers.
buf_t current;
bool current_is_vly;
uint64_t current_iter;

void save_input(const char *kind, const buf_t &b, bool vly, uint64_t iter) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%s-%llu-%llu.%s", opt.out_dir, kind, (unsigned long long)opt.seed,
             (unsigned long long)iter, vly ? "vly" : "py");
    FILE *f = fopen(path, "wb");
    if (f != nullptr) {
        fwrite(b.data, 1, b.len, f);
        fclose(f);
        fprintf(stderr, "fuzz: input saved to %s\n", path);
    }
}

// Async-signal-safe variant for the crash paths.
void save_current_raw(const char *kind) {
    char path[512];
    snprintf(path, sizeof(path), "%s/%s-%llu-%llu.%s", opt.out_dir, kind, (unsigned long long)opt.seed,
             (unsigned long long)current_iter, current_is_vly ? "vly" : "py");
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t w = write(fd, current.data, current.len);
        (void)w;
        close(fd);
    }
    const char msg[] = "fuzz: crashing input saved to ";
    ssize_t w = write(2, msg, sizeof(msg) - 1);
    w = write(2, path, strlen(path));
    w = write(2, "\n", 1);
    (void)w;
}

void on_fatal_signal(int sig) {
    save_current_raw(sig == SIGALRM ? "hang" : "crash");
    signal(sig, SIG_DFL);
    if (sig == SIGALRM) {
        const char msg[] = "fuzz: an input ran for too long\n";
        ssize_t w = write(2, msg, sizeof(msg) - 1);
        (void)w;
        abort();
    }
    raise(sig);
}

#if defined(TALLOW_SANITIZE)
void on_sanitizer_death() { save_current_raw("crash"); }
#endif

// ---------------------------------------------------------------------------
// Mutations

// Pieces of Python worth inserting: keywords, operators, brackets, quote and
// escape starts, indentation and line-end oddities.
constinit const char *const dictionary[] = {
    "False", "None", "True", "__debug__", "and", "as", "assert", "async", "await", "break", "class",
    "continue", "def", "del", "elif", "else", "except", "finally", "for", "from", "global", "if", "import",
    "in", "is", "lambda", "nonlocal", "not", "or", "pass", "raise", "return", "try", "while", "with",
    "yield", "(", ")", "[", "]", "{", "}", ",", ":", ";", ".", "...", "=", "==", "!=", "<", ">", "<=",
    ">=", "<<", ">>", "<<=", ">>=", "+", "-", "*", "**", "/", "//", "%", "@", "&", "|", "^", "~", ":=",
    "->", "+=", "-=", "*=", "/=", "//=", "%=", "**=", "@=", "&=", "|=", "^=", "!", "$", "?", "`",
    "'", "\"", "'''", "\"\"\"", "f'", "f\"", "rf'", "b'", "br'", "r'", "u'", "f'{", "}'", "{x}", "{x!r}",
    "{x:>{w}}", "{x=}", "{{", "}}", "\\", "\\\n", "\\x", "\\u12", "\\U0011ffff", "\\N{x}", "\\777", "\\0",
    "#", "\n", "\r", "\r\n", "\t", " ", "    ", "\f", "\v", "\x00", "\x80", "\xc3\xa9", "\xff",
    "0", "00", "007", "0x", "0b", "0o", "0x_", "1e", "1e+", "1.", ".5", "1j", "1_", "__", "9" "999999999999",
    "1e999", "0.0", "-0.0", "2**62", "1<<63", "const(", "const(1)", "errno.ENOENT", "super()",
    "__class__", "self", "*args", "**kw", "vellum", "@vellum.bytecode", "x", "y", "_", "é",
};
constexpr size_t dictionary_len = sizeof(dictionary) / sizeof(dictionary[0]);

constexpr unsigned char interesting_bytes[] = {0,   1,   '\n', '\r', '\t', ' ', '\\', '\'', '"', '{', '}',
                                               '(', ')', '[',  ']',  '#',  ':', '=',  '0',  'e', 'x', '_',
                                               '.', 0x7F, 0x80, 0xC0, 0xFF};

bool is_word_byte(unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// A token-ish span around position at: a word, a run of spaces, or one byte.
void token_span(const buf_t &b, size_t at, size_t *start, size_t *end) {
    size_t s = at, e = at + 1;
    if (is_word_byte(b.data[at])) {
        while (s > 0 && is_word_byte(b.data[s - 1])) {
            s--;
        }
        while (e < b.len && is_word_byte(b.data[e])) {
            e++;
        }
    } else if (b.data[at] == ' ') {
        while (s > 0 && b.data[s - 1] == ' ') {
            s--;
        }
        while (e < b.len && b.data[e] == ' ') {
            e++;
        }
    }
    *start = s;
    *end = e;
}

void insert_str(buf_t &b, size_t at, const char *s) {
    b.insert(at, reinterpret_cast<const unsigned char *>(s), strlen(s));
}

// Deeply nested constructs, which exercise the parser's stacks, the
// compiler's recursion and the recursion guard.
void nest(buf_t &b, rng_t &r, size_t at) {
    static const char *const opens[] = {"(", "[", "{", "-", "not ", "~", "lambda:", "await ", "f(", "x[", "*",
                                        "yield ", "(yield ", "{1:", "[x for x in ", "(1,"};
    static const char *const closes[] = {")", "]", "}", "", "", "", "", "", ")", "]", "", "", ")", "}",
                                         "]", ")"};
    size_t n = 1 + r.below(r.chance(30) ? 3000 : 200);
    size_t kind = r.below(sizeof(opens) / sizeof(opens[0]) + 2);
    buf_t piece;
    if (kind < sizeof(opens) / sizeof(opens[0])) {
        for (size_t i = 0; i < n; i++) {
            piece.append(opens[kind], strlen(opens[kind]));
        }
        piece.append("1", 1);
        if (!r.chance(10)) {
            for (size_t i = 0; i < n; i++) {
                piece.append(closes[kind], strlen(closes[kind]));
            }
        }
    } else {
        // Nested blocks: if/def/class/for/try, one more level each line.
        static const char *const heads[] = {"if x:", "def f(a):", "class C:", "for i in y:", "while x:",
                                            "try:", "with a as b:", "async def g():"};
        n = vl_min<size_t>(n, 400);
        size_t step = 1 + r.below(4);
        bool tabs = r.chance(20);
        for (size_t i = 0; i < n; i++) {
            for (size_t k = 0; k < i * (tabs ? 1 : step); k++) {
                piece.append(tabs ? "\t" : " ", 1);
            }
            const char *h = heads[kind == sizeof(opens) / sizeof(opens[0]) ? r.below(5) : r.below(8)];
            piece.append(h, strlen(h));
            piece.append("\n", 1);
        }
        for (size_t k = 0; k < n * (tabs ? 1 : step); k++) {
            piece.append(tabs ? "\t" : " ", 1);
        }
        piece.append("pass\n", 5);
    }
    b.insert(at, piece.data, piece.len);
    free(piece.data);
}

void mutate_source(buf_t &b, rng_t &r) {
    // Mostly one edit, so that many inputs still reach the compiler.
    size_t n_mut = r.chance(60) ? 1 : 1 + r.below(r.chance(20) ? 16 : 4);
    for (size_t m = 0; m < n_mut; m++) {
        size_t at = b.len ? r.below(b.len) : 0;
        // Edits that keep a program mostly valid are drawn more often, so
        // that many inputs get through the parser into the compiler.
        switch (r.chance(35) ? 13 + r.below(3) : r.below(16)) {
            case 0:   // flip a bit
                if (b.len) {
                    b.data[at] ^= 1u << r.below(8);
                }
                break;
            case 1:   // set an interesting byte
                if (b.len) {
                    b.data[at] = interesting_bytes[r.below(sizeof(interesting_bytes))];
                }
                break;
            case 2: {   // insert random bytes
                unsigned char bytes[4];
                size_t n = 1 + r.below(4);
                for (size_t i = 0; i < n; i++) {
                    bytes[i] = r.chance(50) ? interesting_bytes[r.below(sizeof(interesting_bytes))]
                                            : (unsigned char)r.below(256);
                }
                b.insert(at, bytes, n);
                break;
            }
            case 3:   // delete a range
                if (b.len) {
                    b.erase(at, vl_min<size_t>(b.len - at, 1 + r.below(16)));
                }
                break;
            case 4: {   // duplicate a range elsewhere
                if (b.len) {
                    size_t n = vl_min<size_t>(b.len - at, 1 + r.below(64));
                    buf_t piece;
                    piece.assign(b.data + at, n);
                    b.insert(r.below(b.len + 1), piece.data, piece.len);
                    free(piece.data);
                }
                break;
            }
            case 5: {   // splice a piece of another program
                const buf_t &o = corpus[r.below(corpus_len)].text;
                if (o.len) {
                    size_t s = r.below(o.len);
                    size_t n = vl_min<size_t>(o.len - s, 1 + r.below(200));
                    b.insert(at, o.data + s, n);
                }
                break;
            }
            case 6:   // insert a dictionary token
            case 7:
                insert_str(b, at, dictionary[r.below(dictionary_len)]);
                if (r.chance(50)) {
                    insert_str(b, at, " ");
                }
                break;
            case 8:   // replace a token by a dictionary token
                if (b.len) {
                    size_t s, e;
                    token_span(b, at, &s, &e);
                    b.erase(s, e - s);
                    insert_str(b, s, dictionary[r.below(dictionary_len)]);
                }
                break;
            case 9:   // delete a token
                if (b.len) {
                    size_t s, e;
                    token_span(b, at, &s, &e);
                    b.erase(s, e - s);
                }
                break;
            case 10: {   // swap two lines
                size_t a0 = r.below(b.len + 1), b0 = r.below(b.len + 1);
                if (a0 > b0) {
                    size_t t = a0;
                    a0 = b0;
                    b0 = t;
                }
                while (a0 > 0 && b.data[a0 - 1] != '\n') {
                    a0--;
                }
                size_t a1 = a0;
                while (a1 < b.len && b.data[a1] != '\n') {
                    a1++;
                }
                if (a1 < b.len) {
                    a1++;
                }
                if (a1 > a0) {
                    buf_t line;
                    line.assign(b.data + a0, a1 - a0);
                    b.erase(a0, a1 - a0);
                    size_t to = vl_min(b0, b.len);
                    while (to > 0 && b.data[to - 1] != '\n') {
                        to--;
                    }
                    b.insert(to, line.data, line.len);
                    free(line.data);
                }
                break;
            }
            case 11:   // change the indentation of a line
                while (at > 0 && b.data[at - 1] != '\n') {
                    at--;
                }
                if (r.chance(50)) {
                    insert_str(b, at, r.chance(70) ? " " : "\t");
                } else if (at < b.len && (b.data[at] == ' ' || b.data[at] == '\t')) {
                    b.erase(at, 1);
                }
                break;
            case 12:
                if (r.chance(40)) {
                    nest(b, r, at);
                }
                break;
            case 13: {   // a whole line of another program, at a line start
                const buf_t &o = corpus[r.below(corpus_len)].text;
                if (o.len) {
                    size_t s0 = r.below(o.len);
                    while (s0 > 0 && o.data[s0 - 1] != '\n') {
                        s0--;
                    }
                    size_t s1 = s0;
                    while (s1 < o.len && o.data[s1] != '\n') {
                        s1++;
                    }
                    while (at > 0 && b.data[at - 1] != '\n') {
                        at--;
                    }
                    b.insert(at, reinterpret_cast<const unsigned char *>("\n"), 1);
                    b.insert(at, o.data + s0, s1 - s0);
                }
                break;
            }
            case 14:   // rename a word (a name, mostly, keeping the program valid)
            case 15:
                if (b.len && is_word_byte(b.data[at])) {
                    size_t s0, e0;
                    token_span(b, at, &s0, &e0);
                    static const char *const names[] = {"x", "y", "a", "self", "f", "range", "print", "super",
                                                        "__class__", "C", "i", "_", "0", "1", "42", "1.5",
                                                        "True", "None", "async", "await", "yield", "lambda"};
                    b.erase(s0, e0 - s0);
                    insert_str(b, s0, names[r.below(sizeof(names) / sizeof(names[0]))]);
                }
                break;
        }
        if (b.len > FUZZ_MAX_INPUT) {
            b.len = FUZZ_MAX_INPUT;
        }
    }
}

// Where the function data of each raw code lies in a .vly image, so that
// mutations can land inside code with the lengths kept right and reach the
// bytecode checks rather than the framing checks.
struct vly_code_t {
    size_t kind_at, data_at, data_len;
    size_t kind_len;   // bytes of the kind_len number
    bool has_children;
};
constexpr size_t VLY_MAX_CODES = 256;

struct vly_scan_t {
    const unsigned char *p, *end;
    bool ok = true;
    vly_code_t codes[VLY_MAX_CODES];
    size_t n_codes = 0;

    size_t byte_() {
        if (p >= end) {
            ok = false;
            return 0;
        }
        return *p++;
    }
    size_t uint_() {
        size_t v = 0;
        for (int k = 0; k < 5 && ok; k++) {
            size_t c = byte_();
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80)) {
                return v;
            }
        }
        ok = false;
        return 0;
    }
    void skip(size_t n) {
        if (size_t(end - p) < n) {
            ok = false;
        } else {
            p += n;
        }
    }
    void obj(unsigned depth) {
        size_t t = byte_();
        if (!ok || (t >= 1 && t <= 4)) {
            return;
        }
        size_t len = uint_();
        if (t == 10) {
            for (size_t i = 0; i < len && ok && depth < 100; i++) {
                obj(depth + 1);
            }
        } else {
            skip(len + (t == 5 || t == 6 ? 1 : 0));
        }
    }
    void raw_code(unsigned depth) {
        if (depth > 100) {
            ok = false;
            return;
        }
        const unsigned char *k0 = p;
        size_t kind_len = uint_();
        vly_code_t c{size_t(k0 - start), size_t(p - start), kind_len >> 3, size_t(p - k0), (kind_len & 4) != 0};
        skip(c.data_len);
        if (ok && n_codes < VLY_MAX_CODES) {
            codes[n_codes++] = c;
        }
        if (ok && c.has_children) {
            size_t n = uint_();
            for (size_t i = 0; i < n && ok; i++) {
                raw_code(depth + 1);
            }
        }
    }
    const unsigned char *start;
    void scan(const buf_t &b) {
        start = p = b.data;
        end = b.data + b.len;
        skip(4);
        size_t n_qstr = uint_(), n_obj = uint_();
        for (size_t i = 0; i < n_qstr && ok; i++) {
            size_t v = uint_();
            if (!(v & 1)) {
                skip((v >> 1) + 1);
            }
        }
        for (size_t i = 0; i < n_obj && ok; i++) {
            obj(0);
        }
        raw_code(0);
    }
};

// Mutates the function data of one raw code and writes its length again.
void mutate_vly_code(buf_t &b, rng_t &r) {
    static vly_scan_t scan;
    scan = vly_scan_t{};
    scan.scan(b);
    if (scan.n_codes == 0) {
        return;
    }
    const vly_code_t c = scan.codes[r.below(scan.n_codes)];
    buf_t fd;
    fd.assign(b.data + c.data_at, c.data_len);
    size_t n_mut = 1 + r.below(3);
    for (size_t m = 0; m < n_mut; m++) {
        size_t at = fd.len ? r.below(fd.len) : 0;
        switch (r.below(5)) {
            case 0:
                if (fd.len) {
                    fd.data[at] ^= 1u << r.below(8);
                }
                break;
            case 1:
                if (fd.len) {
                    fd.data[at] = (unsigned char)r.below(256);
                }
                break;
            case 2: {
                unsigned char x = (unsigned char)r.below(256);
                fd.insert(at, &x, 1);
                break;
            }
            case 3:
                if (fd.len) {
                    fd.erase(at, 1);
                }
                break;
            case 4:
                // an opcode of the one-byte ranges (locals, small ints, operators)
                if (fd.len) {
                    fd.data[at] = (unsigned char)(0x70 + r.below(0x8A));
                }
                break;
        }
    }
    unsigned char num[8];
    size_t v = (fd.len << 3) | (c.has_children ? 4 : 0), n = 0;
    unsigned char tmp[8];
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    for (size_t i = 0; i < n; i++) {
        num[i] = tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0);
    }
    buf_t out;
    out.assign(b.data, c.kind_at);
    out.append(num, n);
    out.append(fd.data, fd.len);
    out.append(b.data + c.data_at + c.data_len, b.len - c.data_at - c.data_len);
    b.assign(out.data, out.len);
    free(out.data);
    free(fd.data);
}

void mutate_vly(buf_t &b, rng_t &r) {
    if (r.chance(50)) {
        mutate_vly_code(b, r);
        return;
    }
    size_t n_mut = r.chance(60) ? 1 : 1 + r.below(r.chance(20) ? 8 : 3);
    for (size_t m = 0; m < n_mut; m++) {
        size_t at = b.len ? r.below(b.len) : 0;
        switch (r.below(9)) {
            case 0:
            case 1:
                if (b.len) {
                    b.data[at] ^= 1u << r.below(8);
                }
                break;
            case 2: {
                static const unsigned char vals[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x3F, 0x40, 0x7F, 0x80, 0x81,
                                                     0xFF, 0x43, 0x06, 0x1F, 0x20, 0x53, 0x63, 0xB0, 0xD7};
                if (b.len) {
                    b.data[at] = r.chance(50) ? vals[r.below(sizeof(vals))] : (unsigned char)r.below(256);
                }
                break;
            }
            case 3: {   // a large variable-length number
                static const unsigned char big[] = {0xFF, 0xFF, 0xFF, 0x7F};
                static const unsigned char huge[] = {0x8F, 0xFF, 0xFF, 0xFF, 0x7F};
                if (r.chance(50)) {
                    b.insert(at, big, 1 + r.below(sizeof(big)));
                } else {
                    b.insert(at, huge, sizeof(huge));
                }
                break;
            }
            case 4:
                if (b.len) {
                    b.erase(at, vl_min<size_t>(b.len - at, 1 + r.below(8)));
                }
                break;
            case 5: {
                unsigned char c = (unsigned char)r.below(256);
                b.insert(at, &c, 1);
                break;
            }
            case 6:   // truncate
                b.len = at;
                break;
            case 7: {   // duplicate a range
                if (b.len) {
                    size_t n = vl_min<size_t>(b.len - at, 1 + r.below(32));
                    buf_t piece;
                    piece.assign(b.data + at, n);
                    b.insert(r.below(b.len + 1), piece.data, piece.len);
                    free(piece.data);
                }
                break;
            }
            case 8: {   // splice bytes of another image
                const buf_t &o = corpus[r.below(corpus_len)].vly;
                if (o.len) {
                    size_t s = r.below(o.len);
                    size_t n = vl_min<size_t>(o.len - s, 1 + r.below(64));
                    if (at + n <= b.len && r.chance(50)) {
                        memcpy(b.data + at, o.data + s, n);
                    } else {
                        b.insert(at, o.data + s, n);
                    }
                }
                break;
            }
        }
        if (b.len > FUZZ_MAX_INPUT) {
            b.len = FUZZ_MAX_INPUT;
        }
    }
}

// ---------------------------------------------------------------------------
// One run in a fresh heap

constexpr size_t FUZZ_HEAP_MAX = 4 * 1024 * 1024;
constexpr size_t PYSTACK_SIZE = 8 * 1024;
alignas(16) unsigned char heap_area[FUZZ_HEAP_MAX];
alignas(16) unsigned char pystack_area[PYSTACK_SIZE];

struct run_config_t {
    size_t heap_size;
    size_t stack_limit;
    uint8_t optimise;
    vl_parse_input_kind_t input_kind;
    bool is_repl;
};

char *stack_top;

// Collects printed text outside the heap; reused across runs so that a raise
// in the middle of printing loses nothing.
struct text_t {
    buf_t b;
    vl_print_t print{this, [](void *d, const char *s, size_t n) { static_cast<text_t *>(d)->b.append(s, n); }};
};
text_t disasm_a, disasm_b;

// Copies of loaded or compiled code in exact-size blocks outside the heap,
// so that a read past the end of a function's data is caught.
constexpr size_t FUZZ_MAX_COPIES = 4096;
void *copies[FUZZ_MAX_COPIES];
size_t n_copies;
bool copies_overflow;

void *keep_copy(size_t n) {
    void *p = malloc(n ? n : 1);
    if (n_copies < FUZZ_MAX_COPIES) {
        copies[n_copies++] = p;
    } else {
        copies_overflow = true;
    }
    return p;
}

void free_copies() {
    for (size_t i = 0; i < n_copies; i++) {
        free(copies[i]);
    }
    n_copies = 0;
}

const vl_raw_code_t *copy_raw_code(const vl_raw_code_t *rc, unsigned depth) {
    vl_raw_code_t *c = static_cast<vl_raw_code_t *>(keep_copy(sizeof(vl_raw_code_t)));
    *c = *rc;
    byte *fd = static_cast<byte *>(keep_copy(rc->fun_data_len));
    memcpy(fd, rc->fun_data, rc->fun_data_len);
    c->fun_data = fd;
    if (rc->n_children) {
        vl_raw_code_t **ch = static_cast<vl_raw_code_t **>(keep_copy(rc->n_children * sizeof(void *)));
        for (size_t i = 0; i < rc->n_children; i++) {
            ch[i] = const_cast<vl_raw_code_t *>(depth < 200 ? copy_raw_code(rc->children[i], depth + 1)
                                                            : rc->children[i]);
        }
        c->children = ch;
    }
    return c;
}

// Every function of compiled code must pass the loader's checks.
bool verify_all(const vl_raw_code_t *rc, const vl_module_constants_t *consts, unsigned depth) {
    if (rc->kind != VL_CODE_BYTECODE || !vl_bc_verify_fun_data(rc->fun_data, rc->fun_data_len, rc->n_children, consts)) {
        return false;
    }
    for (size_t i = 0; i < rc->n_children && depth < 200; i++) {
        if (!verify_all(rc->children[i], consts, depth + 1)) {
            return false;
        }
    }
    return true;
}

// A painted zone of the thread's stack beyond the guard's limit plus a
// slack for the code that runs after a passed check: any write into it means
// something recursed past the limit without checking.
#if defined(TALLOW_SANITIZE)
constexpr size_t STACK_SLACK = 192 * 1024;
#else
constexpr size_t STACK_SLACK = 48 * 1024;
#endif
constexpr size_t STACK_ZONE = 16 * 1024;
constexpr unsigned char STACK_PAINT = 0xA5;

#if defined(TALLOW_SANITIZE)
#define FUZZ_NO_ASAN __attribute__((no_sanitize_address))
#else
#define FUZZ_NO_ASAN
#endif

FUZZ_NO_ASAN __attribute__((noinline)) void paint_zone(volatile unsigned char *lo) {
    for (size_t i = 0; i < STACK_ZONE; i++) {
        lo[i] = STACK_PAINT;
    }
}

FUZZ_NO_ASAN __attribute__((noinline)) bool zone_intact(volatile unsigned char *lo) {
    for (size_t i = 0; i < STACK_ZONE; i++) {
        if (lo[i] != STACK_PAINT) {
            return false;
        }
    }
    return true;
}

volatile unsigned char *stack_zone(size_t limit) { return reinterpret_cast<unsigned char *>(stack_top) - limit - STACK_SLACK - STACK_ZONE; }

struct job_t {
    const buf_t *input;
    bool number;   // a number text for the number parsers, not a program
    run_config_t cfg;
    // results
    vl_compiled_module_t cm;
    const char *phase;
    char finding[256];
};

void finding(job_t *job, const char *fmt, const char *detail) {
    if (job->finding[0] == 0) {
        snprintf(job->finding, sizeof(job->finding), fmt, detail);
    }
}

void compile_source(job_t *job) {
    job->phase = "compile";
    qstr name = qstr_from_str("<fuzz>");
    vl_lexer_t *lex = vl_lexer_new_from_str_len(name, reinterpret_cast<const char *>(job->input->data),
                                                job->input->len, 0);
    vl_parse_tree_t tree = vl_parse(lex, job->cfg.input_kind);
    job->cm.context = m_new<vl_module_context_t>(1);
    job->cm.rc = vl_compile_to_raw_code(tree.root, job->cfg.input_kind, name, job->cfg.is_repl, job->cm.context);
    vl_parse_tree_clear(&tree);
}

// What may happen to compiled code afterwards: it verifies, writes, loads
// back to the same code and disassembles.
void check_compiled(job_t *job) {
    job->phase = "verify";
    if (!verify_all(job->cm.rc, &job->cm.context->constants, 0)) {
        finding(job, "compiled code fails the loader's checks%s", "");
        return;
    }
    job->phase = "save";
    vstr_t out;
    vstr_init(&out, 256);
    vl_raw_code_save(&job->cm, &out);
    job->phase = "load back";
    vl_compiled_module_t back;
    back.context = m_new<vl_module_context_t>(1);
    vl_raw_code_load_mem(reinterpret_cast<const byte *>(out.buf), out.len, &back);
    job->phase = "disassemble";
    disasm_a.b.len = 0;
    disasm_b.b.len = 0;
    vl_bytecode_print_all(&disasm_a.print, copy_raw_code(job->cm.rc, 0), &job->cm.context->constants);
    vl_bytecode_print_all(&disasm_b.print, copy_raw_code(back.rc, 0), &back.context->constants);
    if (disasm_a.b.len != disasm_b.b.len || memcmp(disasm_a.b.data, disasm_b.b.data, disasm_a.b.len) != 0) {
        finding(job, "the .vly round trip changes the code%s", "");
    }
    vstr_clear(&out);
    stats.roundtrips++;
}

// Number texts for the number parsers (int(), float(), complex() and the
// lexer's numbers all end there): a flag byte, then the text.
void parse_number(job_t *job) {
    job->phase = "number";
    const buf_t &in = *job->input;
    if (in.len == 0) {
        return;
    }
    byte flags = in.data[0];
    const char *text = reinterpret_cast<const char *>(in.data + 1);
    size_t len = in.len - 1;
    if (flags & 1) {
        static const int bases[] = {0, 2, 8, 10, 16, 36, 1, 37, -1, 3};
        vl_parse_num_integer(text, len, bases[(flags >> 1) % 10], nullptr);
    } else {
        vl_parse_num_decimal(text, len, (flags & 2) != 0, (flags & 4) != 0, nullptr);
    }
}

// A loaded image's module code is run as well, in globals of its own. The
// code may do anything a program can: any exception it raises is a clean
// end; a crash, a sanitizer report or a frame overrun is what is looked for.
// A CPU-time timer interrupts it every few milliseconds, as the console's
// interrupt character would, so that loops end.
void on_run_timer(int) { vl_sched_keyboard_interrupt(); }

void set_run_timer(bool on) {
    itimerval t = {};
    if (on) {
        t.it_interval.tv_usec = 5000;
        t.it_value.tv_usec = 5000;
    }
    setitimer(ITIMER_VIRTUAL, &t, nullptr);
}

void run_loaded(job_t *job) {
    job->phase = "run";
    vl_module_context_t *context = vl_obj_malloc<vl_module_context_t>(&vl_type_module);
    context->globals = VL_OBJ_TO_PTR<vl_obj_dict_t>(vl_obj_new_dict(0));
    context->constants = job->cm.context->constants;
    vl_obj_t fun = vl_make_function_from_proto_fun(job->cm.rc, context, nullptr);
    vl_obj_dict_t *old_globals = vl_globals_get();
    vl_obj_dict_t *old_locals = vl_locals_get();
    vl_globals_set(context->globals);
    vl_locals_set(context->globals);
    set_run_timer(true);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_call_function_0(fun);
        nlr_pop();
    } else if (!vl_obj_is_exception_instance(VL_OBJ_FROM_PTR(nlr.ret_val))) {
        finding(job, "running the image raised a non-exception%s", "");
    }
    set_run_timer(false);
    VL_STATE_THREAD(vl_pending_exception) = OBJ_NULL_HANDLE;
    vl_globals_set(old_globals);
    vl_locals_set(old_locals);
}

void load_vly(job_t *job) {
    job->phase = "load";
    job->cm.context = m_new<vl_module_context_t>(1);
    vl_raw_code_load_mem(job->input->data, job->input->len, &job->cm);
    job->phase = "disassemble";
    disasm_a.b.len = 0;
    vl_bytecode_print_all(&disasm_a.print, copy_raw_code(job->cm.rc, 0), &job->cm.context->constants);
    run_loaded(job);
}

bool allowed(vl_obj_t exc, bool vly, bool number, outcome_t *out) {
    const vl_obj_type_t *t = vl_obj_get_type(exc);
    if (vl_obj_is_subclass_fast(t, &vl_type_MemoryError)) {
        *out = OUT_MEMORY;
        return true;
    }
    if (vl_obj_is_subclass_fast(t, &vl_type_RuntimeError)) {
        *out = t == &vl_type_RuntimeError ? OUT_RUNTIME : OUT_OTHER_ALLOWED;
        return vly ? t == &vl_type_RuntimeError : true;
    }
    if (!vly && vl_obj_is_subclass_fast(t, &vl_type_SyntaxError)) {
        *out = OUT_SYNTAX;
        return true;
    }
    if ((vly || number) && t == &vl_type_ValueError) {
        *out = OUT_VALUE;
        return true;
    }
    return false;
}

// Gives the heap a fixed size: the heap cannot grow here (no port pools),
// so a small heap means MemoryError once it is full.
outcome_t run_one(job_t *job, bool vly) {
    // Only as much heap as the run may use, so that starting and collecting
    // stay cheap; the start-up objects take part of the extra 32 KiB.
    size_t area = vl_min<size_t>(FUZZ_HEAP_MAX, job->cfg.heap_size + 32 * 1024);
    gc_init(heap_area, heap_area + area);
    vl_pystack_init(pystack_area, pystack_area + PYSTACK_SIZE);
    vl_init();
    vl_stack_set_top(stack_top);
    vl_stack_set_limit(job->cfg.stack_limit);
    VL_STATE_VM(vl_optimise_value) = job->cfg.optimise;
    // Shrinking the free room: blocks taken after start-up (largest free
    // run first, until the rest is small enough) leave about heap_size bytes
    // for the run. They stay reachable through a root hook.
    constexpr size_t MAX_FILLERS = 64;
    static void *volatile fillers[MAX_FILLERS];
    static gc_root_hook_t hook;
    static bool hook_registered;
    if (!hook_registered) {
        hook.collect = [] {
            for (void *volatile &f : fillers) {
                if (f != nullptr) {
                    gc_collect_ptr(f);
                }
            }
        };
        gc_register_root_hook(&hook);
        hook_registered = true;
    }
    for (size_t i = 0; i < MAX_FILLERS; i++) {
        gc_info_t info;
        gc_info(&info);
        if (info.free <= job->cfg.heap_size + 16) {
            break;
        }
        size_t take = vl_min(info.max_free * 16, info.free - job->cfg.heap_size);   // max_free counts blocks
        fillers[i] = gc_alloc(take, GC_ALLOC_FLAG_DO_NOT_COLLECT);
        if (fillers[i] == nullptr) {
            break;
        }
    }
    auto release_fillers = [] {
        for (void *volatile &f : fillers) {
            f = nullptr;
        }
    };

    volatile unsigned char *zone = stack_zone(job->cfg.stack_limit);
    paint_zone(zone);
    job->finding[0] = 0;
    job->cm.context = nullptr;
    job->cm.rc = nullptr;
    job->phase = "start";
    outcome_t result = OUT_OK;
    nlr_buf_t *const nlr_before = VL_STATE_THREAD(nlr_top);
    nlr_jump_callback_node_t *const cb_before = VL_STATE_THREAD(nlr_jump_callback_top);
    uint8_t *const pystack_before = VL_STATE_THREAD(pystack_cur);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        if (vly) {
            load_vly(job);
        } else if (job->number) {
            parse_number(job);
        } else {
            compile_source(job);
        }
        nlr_pop();
    } else {
        vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
        if (opt.file != nullptr) {
            vl_print_t err{nullptr, [](void *, const char *str, size_t len) { fwrite(str, 1, len, stderr); }};
            vl_obj_print_exception(&err, exc);
        }
        if (!vl_obj_is_exception_instance(exc) || !allowed(exc, vly, job->number, &result)) {
            static char text[200];
            {
                text_t t;
                t.b.len = 0;
                nlr_buf_t nlr2;
                if (nlr_push(&nlr2) == 0) {
                    vl_obj_print_exception(&t.print, exc);
                    nlr_pop();
                }
                snprintf(text, sizeof(text), "%.*s", int(vl_min<size_t>(t.b.len, 190)), t.b.data ? (char *)t.b.data : "");
                free(t.b.data);
            }
            finding(job, "unexpected exception: %s", text);
            result = OUT_FINDING;
        }
        job->cm.rc = nullptr;
    }
    if (VL_STATE_THREAD(nlr_top) != nlr_before || VL_STATE_THREAD(nlr_jump_callback_top) != cb_before) {
        finding(job, "a non-local-return point or jump callback was left registered (%s)", job->phase);
        VL_STATE_THREAD(nlr_top) = nlr_before;
        VL_STATE_THREAD(nlr_jump_callback_top) = cb_before;
        result = OUT_FINDING;
    }
    if (!zone_intact(zone)) {
        finding(job, "the native stack grew past the guard's limit without a check (%s)", job->phase);
        result = OUT_FINDING;
    }
    if (VL_STATE_THREAD(pystack_cur) != pystack_before) {
        finding(job, "the Python stack was left unbalanced (%s)", job->phase);
        result = OUT_FINDING;
    }
    if (!vly && !job->number && job->cm.rc != nullptr && result == OUT_OK) {
        // Compiled: check the code with the heap restored to full size, so
        // that only real faults show.
        release_fillers();
        vl_stack_set_limit(256 * 1024);
        nlr_buf_t nlr3;
        if (nlr_push(&nlr3) == 0) {
            check_compiled(job);
            nlr_pop();
        } else {
            vl_obj_t exc = VL_OBJ_FROM_PTR(nlr3.ret_val);
            // The writer, the loader and the disassembler recurse once per
            // level of nested functions, the compiler does not: code nested
            // deeper than the native stack allows is refused cleanly there.
            const vl_obj_type_t *t = vl_obj_get_type(exc);
            if (t != &vl_type_MemoryError && t != &vl_type_RuntimeError) {
                static char text[200];
                {
                    text_t t;
                    nlr_buf_t nlr4;
                    if (nlr_push(&nlr4) == 0) {
                        vl_obj_print_exception(&t.print, exc);
                        nlr_pop();
                    }
                    snprintf(text, sizeof(text), "%s: %.*s", job->phase, int(vl_min<size_t>(t.b.len, 150)),
                             t.b.data ? (char *)t.b.data : "");
                    free(t.b.data);
                }
                finding(job, "compiled code refused after compiling: %s", text);
            }
        }
    }
    if (job->finding[0] != 0) {
        result = OUT_FINDING;
    }
    release_fillers();
    vl_deinit();
    gc_deinit();
    free_copies();
    return result;
}

run_config_t draw_config(rng_t &r, bool vly) {
    run_config_t c;
    c.heap_size = r.chance(15) ? 512 + r.below(24 * 1024) : 256 * 1024;
    c.stack_limit = r.chance(10) ? 2 * 1024 + r.below(60 * 1024) : 256 * 1024;
    c.optimise = r.chance(20) ? uint8_t(r.below(4)) : 0;
    unsigned k = unsigned(r.below(10));
    c.input_kind = vly || k < 7 ? VL_PARSE_FILE_INPUT : k < 9 ? VL_PARSE_SINGLE_INPUT : VL_PARSE_EVAL_INPUT;
    c.is_repl = c.input_kind == VL_PARSE_SINGLE_INPUT;
    return c;
}

// ---------------------------------------------------------------------------
// Corpus

void load_corpus() {
    DIR *d = opendir(opt.corpus);
    if (d == nullptr) {
        fprintf(stderr, "fuzz: can't open corpus %s: %s\n", opt.corpus, strerror(errno));
        exit(2);
    }
    // Sorted names keep runs reproducible whatever the directory order.
    char names[FUZZ_MAX_CORPUS][64];
    size_t n = 0;
    while (dirent *e = readdir(d)) {
        size_t l = strlen(e->d_name);
        if (l > 3 && l < 64 && strcmp(e->d_name + l - 3, ".py") == 0 && n < FUZZ_MAX_CORPUS) {
            strcpy(names[n++], e->d_name);
        }
    }
    closedir(d);
    qsort(names, n, sizeof(names[0]), [](const void *a, const void *b) {
        return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
    });
    for (size_t i = 0; i < n; i++) {
        char path[512];
        snprintf(path, sizeof(path), "%s/%s", opt.corpus, names[i]);
        FILE *f = fopen(path, "rb");
        if (f == nullptr) {
            continue;
        }
        corpus_entry_t &c = corpus[corpus_len++];
        strcpy(c.name, names[i]);
        unsigned char chunk[4096];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) {
            c.text.append(chunk, got);
        }
        fclose(f);
    }
    if (corpus_len == 0) {
        fprintf(stderr, "fuzz: no .py files in %s\n", opt.corpus);
        exit(2);
    }
    // .vly images of the programs that compile.
    size_t n_vly = 0;
    for (size_t i = 0; i < corpus_len; i++) {
        gc_init(heap_area, heap_area + FUZZ_HEAP_MAX);
        vl_pystack_init(pystack_area, pystack_area + PYSTACK_SIZE);
        vl_init();
        vl_stack_set_top(stack_top);
        vl_stack_set_limit(256 * 1024);
        job_t job{};
        job.input = &corpus[i].text;
        job.cfg.input_kind = VL_PARSE_FILE_INPUT;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            compile_source(&job);
            vstr_t out;
            vstr_init(&out, 256);
            vl_raw_code_save(&job.cm, &out);
            corpus[i].vly.assign(reinterpret_cast<const unsigned char *>(out.buf), out.len);
            n_vly++;
            nlr_pop();
        }
        vl_deinit();
        gc_deinit();
    }
    if (!opt.quiet) {
        fprintf(stderr, "fuzz: %zu programs, %zu compile to .vly images\n", corpus_len, n_vly);
    }
}

// ---------------------------------------------------------------------------

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void iteration(uint64_t iter) {
    rng_t r(opt.seed * 0x100000001B3ull ^ iter);
    bool vly = opt.do_vly && (!opt.do_src || r.chance(35));
    bool number = false;
    current_is_vly = vly;
    current_iter = iter;
    run_config_t cfg = draw_config(r, vly);
    if (vly) {
        const corpus_entry_t *e = nullptr;
        for (int tries = 0; tries < 64 && (e == nullptr || e->vly.len == 0); tries++) {
            e = &corpus[r.below(corpus_len)];
        }
        if (e->vly.len == 0) {
            return;
        }
        current.assign(e->vly.data, e->vly.len);
        mutate_vly(current, r);
    } else if (r.chance(8)) {
        static const char *const numbers[] = {"123", "-0x1F", "  +0b101  ", "1e10", "1.5j", "inf", "-nan",
                                              "1_000", "99999999999999999999999999", "1e-400", ".5e+3", "0o777",
                                              "infinity", "-nanj", "1+2j", "0", "00", "007", "1__2", "0x",
                                              "1e", "3.4028236e38", "4294967296", "-2147483648", " j", "z"};
        unsigned char flags = (unsigned char)r.below(256);
        current.assign(&flags, 1);
        const char *n = numbers[r.below(sizeof(numbers) / sizeof(numbers[0]))];
        current.append(n, strlen(n));
        if (r.chance(70)) {
            buf_t rest;
            rest.assign(current.data + 1, current.len - 1);
            mutate_source(rest, r);
            current.len = 1;
            current.append(rest.data, vl_min<size_t>(rest.len, 200));
            free(rest.data);
        }
        number = true;
    } else {
        const corpus_entry_t &e = corpus[r.below(corpus_len)];
        current.assign(e.text.data, e.text.len);
        if (!r.chance(3)) {
            mutate_source(current, r);
        }
    }
    if (opt.dump >= 0) {
        if (uint64_t(opt.dump) == iter) {
            fwrite(current.data, 1, current.len, stdout);
        }
        return;
    }
    // An exact-size copy: reads past the end of the input are caught.
    buf_t exact;
    exact.data = static_cast<unsigned char *>(malloc(current.len ? current.len : 1));
    exact.len = exact.cap = current.len;
    if (current.len) {
        memcpy(exact.data, current.data, current.len);
    }
    job_t job{};
    job.input = &exact;
    job.cfg = cfg;
    job.number = number;
    alarm(opt.timeout);
    outcome_t o = run_one(&job, vly);
    alarm(0);
    stats.execs[vly]++;
    stats.outcomes[vly][o]++;
    if (o == OUT_FINDING) {
        stats.findings++;
        fprintf(stderr, "fuzz: FINDING at seed %llu iteration %llu (%s, heap %zu, stack %zu, opt %u, kind %d): %s\n",
                (unsigned long long)opt.seed, (unsigned long long)iter, vly ? "vly" : "source", cfg.heap_size,
                cfg.stack_limit, cfg.optimise, int(cfg.input_kind), job.finding);
        save_input("finding", exact, vly, iter);
    }
    free(exact.data);
}

// Runs the input in opt.file once with the heap and stack of the options.
void run_file() {
    FILE *f = fopen(opt.file, "rb");
    if (f == nullptr) {
        fprintf(stderr, "fuzz: can't read %s\n", opt.file);
        exit(2);
    }
    buf_t in;
    unsigned char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        in.append(chunk, got);
    }
    fclose(f);
    size_t l = strlen(opt.file);
    bool vly = l > 4 && strcmp(opt.file + l - 4, ".vly") == 0;
    current.assign(in.data, in.len);
    current_is_vly = vly;
    job_t job{};
    job.input = &in;
    job.cfg.heap_size = opt.heap;
    job.cfg.stack_limit = opt.stack;
    job.cfg.input_kind = VL_PARSE_FILE_INPUT;
    outcome_t o = run_one(&job, vly);
    printf("fuzz: %s: %s%s%s\n", opt.file, outcome_names[o], job.finding[0] ? ": " : "", job.finding);
    stats.findings += o == OUT_FINDING;
    free(in.data);
}

// The collected heap grows from the port allocator when it is full. Taking
// all of that memory first keeps every run to the heap it was given, so that
// small heaps really end in MemoryError.
void exhaust_port_allocator() {
    for (size_t size = size_t(1) << 26; size >= 16; size >>= 1) {
        while (port_malloc(size, false) != nullptr) {
        }
    }
}

void *fuzz_main(void *) {
    int marker;
    stack_top = reinterpret_cast<char *>(&marker);
    if (opt.do_settings) {
        // before the port allocator is taken: the drive's cache needs it
        vl_stack_set_top(stack_top);
        vl_stack_set_limit(256 * 1024);
        stats.findings = fuzz_settings(opt.seed, opt.iters, opt.time_budget, opt.only, opt.out_dir, opt.quiet);
        return nullptr;
    }
    exhaust_port_allocator();
    load_corpus();
    double start = now();
    uint64_t iter = 0;
    if (opt.file != nullptr) {
        run_file();
        return nullptr;
    }
    if (opt.only >= 0 || opt.dump >= 0) {
        iteration(uint64_t(opt.only >= 0 ? opt.only : opt.dump));
        iter = 1;
    } else {
        for (; opt.iters == 0 || iter < opt.iters; iter++) {
            if ((iter & 63) == 0 && opt.time_budget > 0 && now() - start >= opt.time_budget) {
                break;
            }
            iteration(iter);
        }
    }
    double elapsed = now() - start;
    if (!opt.quiet || stats.findings) {
        uint64_t total = stats.execs[0] + stats.execs[1];
        printf("fuzz: seed %llu: %llu executions in %.1f s (%.0f/s): %llu source, %llu vly, %llu round trips\n",
               (unsigned long long)opt.seed, (unsigned long long)total, elapsed, elapsed > 0 ? total / elapsed : 0.0,
               (unsigned long long)stats.execs[0], (unsigned long long)stats.execs[1],
               (unsigned long long)stats.roundtrips);
        for (int v = 0; v < 2; v++) {
            printf("  %s:", v ? "vly" : "source");
            for (int o = 0; o < OUT_COUNT; o++) {
                if (stats.outcomes[v][o]) {
                    printf(" %s %llu", outcome_names[o], (unsigned long long)stats.outcomes[v][o]);
                }
            }
            printf("\n");
        }
        printf("fuzz: %llu findings\n", (unsigned long long)stats.findings);
    }
    return nullptr;
}

void usage() {
    fprintf(stderr,
            "usage: fuzz_frontend [--seed N] [--time SECONDS] [--iters N] [--corpus DIR]\n"
            "                     [--mode src|vly|both|settings|json|msgpack|inflate] [--out DIR] [--only ITER]\n"
            "                     [--dump ITER] [--quiet]\n"
            "                     [--timeout SECONDS]\n"
            "       fuzz_frontend --file INPUT.py|INPUT.vly [--heap BYTES] [--stack BYTES]\n");
    exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    const char *data_mode = nullptr;   // json, msgpack, inflate: fuzz_data.cpp
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(a, "--quiet") == 0) {
            opt.quiet = true;
            continue;
        }
        if (v == nullptr) {
            usage();
        }
        i++;
        if (strcmp(a, "--seed") == 0) {
            opt.seed = strtoull(v, nullptr, 0);
        } else if (strcmp(a, "--time") == 0) {
            opt.time_budget = strtod(v, nullptr);
        } else if (strcmp(a, "--iters") == 0) {
            opt.iters = strtoull(v, nullptr, 0);
        } else if (strcmp(a, "--corpus") == 0) {
            opt.corpus = v;
        } else if (strcmp(a, "--out") == 0) {
            opt.out_dir = v;
        } else if (strcmp(a, "--only") == 0) {
            opt.only = strtoll(v, nullptr, 0);
        } else if (strcmp(a, "--timeout") == 0) {
            opt.timeout = unsigned(strtoul(v, nullptr, 0));
        } else if (strcmp(a, "--file") == 0) {
            opt.file = v;
        } else if (strcmp(a, "--heap") == 0) {
            opt.heap = strtoull(v, nullptr, 0);
        } else if (strcmp(a, "--stack") == 0) {
            opt.stack = strtoull(v, nullptr, 0);
        } else if (strcmp(a, "--dump") == 0) {
            opt.dump = strtoll(v, nullptr, 0);
        } else if (strcmp(a, "--mode") == 0) {
            opt.do_settings = strcmp(v, "settings") == 0;
            data_mode = fuzz_data_mode(v) ? v : nullptr;
            opt.do_src = strcmp(v, "vly") != 0;
            opt.do_vly = strcmp(v, "src") != 0;
        } else {
            usage();
        }
    }
    if (opt.time_budget == 0 && opt.iters == 0 && opt.only < 0 && opt.dump < 0 && opt.file == nullptr) {
        opt.iters = 2000;
    }
    if (data_mode != nullptr) {
        fuzz_data_options_t d = {data_mode, opt.seed, opt.iters, opt.time_budget, opt.out_dir, opt.only, opt.dump,
                                 opt.timeout, opt.quiet};
        return fuzz_data_main(&d);
    }
    signal(SIGSEGV, on_fatal_signal);
    signal(SIGBUS, on_fatal_signal);
    signal(SIGILL, on_fatal_signal);
    signal(SIGFPE, on_fatal_signal);
    signal(SIGALRM, on_fatal_signal);
    signal(SIGVTALRM, on_run_timer);
    // loaded images are run: a program reading its input must see its end
    if (freopen("/dev/null", "r", stdin) == nullptr) {
        perror("fuzz: /dev/null");
    }
#if defined(TALLOW_SANITIZE)
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    // A thread with a stack of known size: recursion the native-stack guard
    // does not bound overflows it and shows as a crash.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
    pthread_t th;
    if (pthread_create(&th, &attr, fuzz_main, nullptr) != 0) {
        fprintf(stderr, "fuzz: can't start the fuzzing thread\n");
        return 2;
    }
    pthread_join(th, nullptr);
    return stats.findings ? 1 : 0;
}
