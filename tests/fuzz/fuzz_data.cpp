// Data-format modes of the fuzz driver (host only): the JSON reader, the
// MessagePack decoder and inflate, each fed mutated inputs in a fresh heap.
//
//   fuzz_frontend --mode json|msgpack|inflate [--seed N] [--time S] [--iters N]
//                 [--out DIR] [--only ITER] [--dump ITER] [--quiet]
//
// What counts as a fault:
//   json:    json.loads / json.load raising anything but ValueError
//            (UnicodeError included) or MemoryError; a value read back that
//            json.dumps cannot write, or whose text json.loads cannot read
//            again (unless it holds an infinity or NaN, which print as no
//            JSON number).
//   msgpack: msgpack.unpack raising anything but EOFError, ValueError,
//            TypeError (an unhashable key), MemoryError or RuntimeError (the
//            recursion guard); a value read back that pack cannot write (other
//            than "no default packer" for long integers) or unpack cannot read
//            again.
//   inflate: zlib.decompress disagreeing with the host's zlib on the same
//            input and window bits: other bytes, success where zlib fails or
//            failure where it succeeds (MemoryError aside).
//   all:     a crash, a sanitizer report, a run longer than the timeout, or a
//            non-local-return point left registered.
//
// Inputs come from (seed, iteration) alone, so --only ITER replays one; the
// input of every finding is saved in --out as finding-MODE-SEED-ITER.bin.
#include "tests/fuzz/fuzz_data.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objstringio.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "supervisor/port_heap.h"

#if defined(TALLOW_SANITIZE)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

// Borrowed from the caller of fuzz_data_main; the fuzzing thread and the signal handlers read it,
// so it must stay valid until that function returns.
const fuzz_data_options_t *opt;

// The state moves on by a fixed step and each output is a mix of the state, so a sequence depends
// on the seed alone. That is what makes a single iteration replayable; adding or removing a draw
// changes everything drawn after it.
struct rng_t {
    uint64_t s;
    explicit rng_t(uint64_t seed) : s(seed ? seed : 1) {}
    uint64_t next() {
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0..n-1. For n = 0 it answers 0 without dividing and without using up a number.
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
    // True for percent out of 100 draws: chance(30) holds when the draw is 0..29.
    bool chance(unsigned percent) { return below(100) < percent; }
};

// A growable byte buffer in the C heap.
struct bytes_t {
    // There is no destructor: whoever owns a bytes_t frees data by hand, and a plain copy would
    // share the same block.
    unsigned char *data = nullptr;
    size_t len = 0;
    size_t cap = 0;
    // Grows to at least 64 bytes, otherwise to twice the request: reserve(100) on an empty buffer
    // gives a capacity of 200. The block may move, so a pointer taken from data is stale after a
    // call that can grow the buffer.
    void reserve(size_t n) {
        if (n > cap) {
            cap = n < 64 ? 64 : n * 2;
            data = static_cast<unsigned char *>(realloc(data, cap));
        }
    }
    void push(unsigned char b) { append(&b, 1); }
    void append(const void *p, size_t n) {
        if (n == 0) {
            return;
        }
        reserve(len + n);
        memcpy(data + len, p, n);
        len += n;
    }
    void append(const char *s) { append(s, strlen(s)); }
    // Opens a gap at at (0..len) and fills it. p must not point into this buffer, since reserve
    // may move the block and memmove shifts its bytes; mutate copies a piece out first for this
    // reason.
    void insert(size_t at, const void *p, size_t n) {
        if (n == 0) {
            return;
        }
        reserve(len + n);
        memmove(data + at + n, data + at, len - at);
        memcpy(data + at, p, n);
        len += n;
    }
    // Needs at + n <= len; beyond that the unsigned count of bytes to move would wrap around.
    void erase(size_t at, size_t n) {
        memmove(data + at, data + at + n, len - at - n);
        len -= n;
    }
    // Keeps the block, so the buffer for the current input is reused from one iteration to the
    // next.
    void clear() { len = 0; }
};

// Upper bound on an input in bytes. draw_input cuts to it as its last step, and the duplicating
// mutation stops inserting before it reaches it.
constexpr size_t FUZZ_DATA_MAX_INPUT = 64 * 1024;

// The input being run, for the crash handlers.
bytes_t current;
uint64_t current_iter;

// The outcomes need not add up to execs: a run whose reading raised a wrong exception counts as a
// finding only, while a value that was read but failed on the way back counts as both ok and a
// finding.
struct stats_t {
    uint64_t execs;
    uint64_t ok;
    uint64_t rejected;
    uint64_t memory;
    uint64_t findings;
} stats;

// ---------------------------------------------------------------------------
// Saving inputs

void input_path(char *path, size_t size, const char *kind) {
    snprintf(path, size, "%s/%s-%s-%llu-%llu.bin", opt->out_dir, kind, opt->mode, (unsigned long long)opt->seed,
             (unsigned long long)current_iter);
}

void save_current(const char *kind) {
    char path[512];
    input_path(path, sizeof(path), kind);
    FILE *f = fopen(path, "wb");
    if (f != nullptr) {
        fwrite(current.data, 1, current.len, f);
        fclose(f);
        fprintf(stderr, "fuzz: input saved to %s\n", path);
    }
}

// Writes the input with plain open and write instead of the buffered stdio calls of save_current.
// A timeout arrives as SIGALRM and gets the name "hang", the other signals "crash".
void on_fatal_signal(int sig) {
    char path[512];
    input_path(path, sizeof(path), sig == SIGALRM ? "hang" : "crash");
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ssize_t w = write(fd, current.data, current.len);
        (void)w;
        close(fd);
    }
    const char msg[] = "fuzz: crashing input saved\n";
    ssize_t w = write(2, msg, sizeof(msg) - 1);
    (void)w;
    // With the default action restored, raising the signal again ends the process with the status
    // of the original fault. A timeout ends through abort instead.
    signal(sig, SIG_DFL);
    if (sig == SIGALRM) {
        abort();
    }
    raise(sig);
}

// ---------------------------------------------------------------------------
// Seeds

void random_text(bytes_t &b, rng_t &r, size_t n) {
    // Bytes are picked one at a time, so the multi-byte characters in the alphabet mostly come out
    // as broken UTF-8. The - 1 leaves out the literal's terminating NUL.
    static const char alphabet[] = "abcxyz \\\"\t\n\x01\x7f\xc3\xa9\xe2\x82\xac";
    for (size_t i = 0; i < n; i++) {
        b.push(static_cast<unsigned char>(alphabet[r.below(sizeof(alphabet) - 1)]));
    }
}

// Appends one random JSON value. Beyond depth 6 only cases 0 to 5, the scalars, can be drawn,
// which ends the recursion: at most seven containers nest, at depths 0 to 6, with scalars at depth
// 7.
void json_value(bytes_t &b, rng_t &r, int depth) {
    switch (r.below(depth > 6 ? 6 : 9)) {
        case 0: b.append("null"); break;
        case 1: b.append(r.chance(50) ? "true" : "false"); break;
        case 2: {
            char num[48];
            // The random shift spreads the sizes: a shift of 60 leaves 0..15, a shift of 0 the
            // full 64 bits. Without it nearly all the numbers would be huge.
            snprintf(num, sizeof(num), "%lld", (long long)(r.next() >> r.below(64)) * (r.chance(30) ? -1 : 1));
            b.append(num);
            break;
        }
        case 3: {
            char num[48];
            // Dividing by a power of two from 1 to 2^63 gives values from about 1e18 down to
            // fractions below 1, so %g prints both the exponent form and plain decimals.
            snprintf(num, sizeof(num), "%g", double(int64_t(r.next())) / double(1ull << r.below(64)));
            b.append(num);
            break;
        }
        case 4:
        case 5: {
            b.push('"');
            // The last entry is a high surrogate, which is half a character unless a low one
            // follows; the reader has to cope with it alone.
            static const char *const escapes[] = {"\\n", "\\\"", "\\\\", "\\u00e9", "\\u20ac", "\\/", "\\b", "\\ud83d"};
            size_t n = r.below(12);
            for (size_t i = 0; i < n; i++) {
                if (r.chance(25)) {
                    b.append(escapes[r.below(8)]);
                } else {
                    b.push(static_cast<unsigned char>('a' + r.below(26)));
                }
            }
            b.push('"');
            break;
        }
        case 6:
        case 7: {
            b.push('[');
            size_t n = r.below(5);
            for (size_t i = 0; i < n; i++) {
                if (i) {
                    // One separator in five lacks its comma, giving text such as [1 2] that is
                    // malformed before mutate touches it.
                    b.append(r.chance(80) ? ", " : " ");
                }
                json_value(b, r, depth + 1);
            }
            b.push(']');
            break;
        }
        default: {
            b.push('{');
            size_t n = r.below(5);
            for (size_t i = 0; i < n; i++) {
                if (i) {
                    b.append(", ");
                }
                b.push('"');
                // The key goes in unescaped, so a quote, backslash or control character from the
                // alphabet can break the object's syntax.
                random_text(b, r, r.below(4));
                b.append("\": ");
                json_value(b, r, depth + 1);
            }
            b.push('}');
            break;
        }
    }
}

// Appends the low n bytes of v, most significant first: 300 with n = 2 gives 01 2C. Higher bits
// are dropped, so callers can pass a full random number for any width.
void put_be(bytes_t &b, uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
        b.push(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// Appends one random MessagePack value. Beyond depth 5 only cases 0 to 9 remain, none of which
// recurses, so nesting is bounded as in json_value.
void msgpack_value(bytes_t &b, rng_t &r, int depth) {
    switch (r.below(depth > 5 ? 10 : 13)) {
        case 0: b.push(static_cast<unsigned char>(r.below(128))); break;
        case 1: b.push(static_cast<unsigned char>(0xE0 + r.below(32))); break;
        case 2: {
            static const unsigned char codes[] = {0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2, 0xD3};
            static const int sizes[] = {1, 2, 4, 8, 1, 2, 4, 8};
            size_t k = r.below(8);
            b.push(codes[k]);
            put_be(b, r.next(), sizes[k]);
            break;
        }
        // Gives one of the four codes C0 to C3: nil, false, true, and C1, which the format leaves
        // unused and a decoder must turn away.
        case 3: b.push(static_cast<unsigned char>(0xC0 + 2 * r.below(2) + (r.chance(50) ? 1 : 0))); break;
        case 4: b.push(0xCA); put_be(b, r.next(), 4); break;
        case 5: b.push(0xCB); put_be(b, r.next(), 8); break;
        case 6: {
            size_t n = r.below(40);
            if (n < 32 && r.chance(60)) {
                b.push(static_cast<unsigned char>(0xA0 | n));
            } else {
                // Picks the string form with a 1, 2 or 4 byte length whatever the length is, so
                // short strings also appear in needlessly wide forms: 5 bytes under DA start DA 00
                // 05. The code is read back from the buffer to choose the width.
                b.push(0xD9 + r.below(3));
                put_be(b, n, b.data[b.len - 1] == 0xD9 ? 1 : b.data[b.len - 1] == 0xDA ? 2 : 4);
            }
            random_text(b, r, n);
            break;
        }
        case 7:
        case 8: {
            size_t n = r.below(300);
            unsigned char code = static_cast<unsigned char>(0xC4 + r.below(3));
            b.push(code);
            // A one-byte length can't hold 256 or more, so in that case the C4 already pushed is
            // changed to C5 and two length bytes follow: n = 299 gives C5 01 2B.
            put_be(b, n, code == 0xC4 ? (n < 256 ? 1 : (b.data[b.len - 1] = 0xC5, 2)) : code == 0xC5 ? 2 : 4);
            for (size_t i = 0; i < n; i++) {
                b.push(static_cast<unsigned char>(r.next()));
            }
            break;
        }
        case 9: {
            static const unsigned char fixext[] = {0xD4, 0xD5, 0xD6, 0xD7, 0xD8};
            static const size_t fixlen[] = {1, 2, 4, 8, 16};
            size_t k = r.below(5);
            // A fixed-size extension: the code alone tells the length, then come one type byte and
            // the data.
            b.push(fixext[k]);
            b.push(static_cast<unsigned char>(r.next()));
            for (size_t i = 0; i < fixlen[k]; i++) {
                b.push(static_cast<unsigned char>(r.next()));
            }
            break;
        }
        case 10:
        case 11: {
            size_t n = r.below(6);
            if (r.chance(70)) {
                // The short form holds the count in its low four bits; n is at most 5, so it fits.
                // The other branch writes the same count in two bytes.
                b.push(static_cast<unsigned char>(0x90 | n));
            } else {
                b.push(0xDC);
                put_be(b, n, 2);
            }
            for (size_t i = 0; i < n; i++) {
                msgpack_value(b, r, depth + 1);
            }
            break;
        }
        default: {
            size_t n = r.below(5);
            b.push(static_cast<unsigned char>(0x80 | n));
            for (size_t i = 0; i < n; i++) {
                // The larger step takes keys to the scalar-only range sooner: in a map at depth 4
                // the key is drawn at 6 and the value at 5. Shallower keys can still be arrays or
                // maps, which is one way to the TypeError that msgpack_read_error accepts.
                msgpack_value(b, r, depth + 2);   // keys are kept simple
                msgpack_value(b, r, depth + 1);
            }
            break;
        }
    }
}

// A window-bits value for zlib.decompress, and the host zlib's equivalent.
struct wbits_t {
    // The value handed to zlib.decompress; host is the one for inflateInit2, and the two must
    // describe the same format for the outcomes to be comparable.
    int py;
    int host;
};

wbits_t draw_wbits(rng_t &r) {
    // In zlib's convention 9 to 15 mean a zlib wrapper, 16 more a gzip wrapper, and negative
    // values a raw stream. For 0 and 16 the host gets its largest window, 15 bits.
    static const wbits_t table[] = {{0, 15}, {15, 15}, {9, 9}, {31, 31}, {16, 31}, {-15, -15}, {-9, -9}, {12, 12}};
    return table[r.below(sizeof(table) / sizeof(table[0]))];
}

// Compresses generated text with the host's zlib, so that mutations start from a well-formed
// stream. It writes b from its first byte, replacing what was there.
void deflate_seed(bytes_t &b, rng_t &r, int host_wbits) {
    bytes_t plain;
    size_t n = r.below(r.chance(20) ? 60000 : 3000);
    for (size_t i = 0; i < n; i++) {
        // runs and repeats compress into back-references
        plain.push(r.chance(70) && i > 8 ? plain.data[i - 1 - r.below(8)] : static_cast<unsigned char>(r.below(8) + 'a'));
    }
    z_stream zs = {};
    int window = host_wbits == 0 ? 15 : host_wbits;
    if (window < 0 && window > -9) {
        window = -9;
    }
    // The level is drawn from 0 to 9; level 0 yields stored blocks, the others compressed ones.
    deflateInit2(&zs, int(r.below(10)), Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY);
    // deflateBound covers the worst case for this stream, so one deflate call with Z_FINISH
    // completes it and no output loop is needed. It has to follow deflateInit2, whose settings it
    // depends on.
    b.reserve(deflateBound(&zs, uLong(plain.len)) + 16);
    zs.next_in = plain.data;
    zs.avail_in = uInt(plain.len);
    zs.next_out = b.data;
    zs.avail_out = uInt(b.cap);
    deflate(&zs, Z_FINISH);
    // deflate wrote straight into the block, bypassing append, so the length is worked out from
    // the space left over.
    b.len = b.cap - zs.avail_out;
    deflateEnd(&zs);
    free(plain.data);
}

// ---------------------------------------------------------------------------
// Mutations

void mutate(bytes_t &b, rng_t &r) {
    static const char *const json_tokens[] = {"[", "]", "{", "}", "\"", "\\u", "\\u12", ",", ":", "true", "-",
                                              "1e", "0.", "null", "\\", "\x00", "\xff"};
    static const unsigned char msgpack_bytes[] = {0xC1, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD9, 0xDA, 0xDB,
                                             0xDC, 0xDD, 0xDE, 0xDF, 0xFF, 0x7F, 0x80, 0x90, 0x00};
    size_t rounds = 1 + r.below(6);
    for (size_t k = 0; k < rounds; k++) {
        // Drawn anew each round because the length changes. It can equal b.len, which makes an
        // insertion an append; cases that touch an existing byte draw their own index.
        size_t at = r.below(b.len + 1);
        switch (r.below(8)) {
            case 0:
                if (b.len) {
                    b.data[r.below(b.len)] ^= static_cast<unsigned char>(1u << r.below(8));
                }
                break;
            case 1:
                if (b.len) {
                    b.data[r.below(b.len)] = static_cast<unsigned char>(r.next());
                }
                break;
            case 2:
                if (b.len) {
                    // With 3 bytes left n is 1..4, and 4 fails the test below; at the very end n
                    // is 1 and fails as well. The test keeps erase within its precondition.
                    size_t n = 1 + r.below(b.len - at < 16 ? b.len - at + 1 : 16);
                    if (at + n <= b.len) {
                        b.erase(at, n);
                    }
                }
                break;
            case 3:
                if (strcmp(opt->mode, "json") == 0) {
                    const char *t = json_tokens[r.below(sizeof(json_tokens) / sizeof(json_tokens[0]))];
                    // The token made of a single NUL byte has a strlen of 0, so its length of 1 is
                    // supplied here.
                    b.insert(at, t, t[0] ? strlen(t) : 1);
                } else {
                    // Inflate inputs get these bytes too; for them they are just arbitrary values.
                    b.insert(at, &msgpack_bytes[r.below(sizeof(msgpack_bytes))], 1);
                }
                break;
            case 4:
                if (b.len > 1) {
                    // duplicate a piece, for repeats and deep nesting
                    size_t from = r.below(b.len);
                    // The piece is 1 to 32 bytes long and ends within the buffer. One time in ten
                    // it is repeated up to 200 times, otherwise inserted once.
                    size_t n = 1 + r.below(b.len - from < 32 ? b.len - from : 32);
                    size_t times = r.chance(10) ? 1 + r.below(200) : 1;
                    bytes_t piece;
                    piece.append(b.data + from, n);
                    for (size_t t = 0; t < times && b.len + n < FUZZ_DATA_MAX_INPUT; t++) {
                        b.insert(at, piece.data, piece.len);
                    }
                    free(piece.data);
                }
                break;
            case 5:
                b.len = at;   // truncate
                break;
            case 6: {
                // Between one and four of these bytes go in. Where they land on a length field
                // they claim far more data than the input holds.
                unsigned char big[4] = {0xFF, 0xFF, 0xFF, static_cast<unsigned char>(r.below(256))};
                b.insert(at, big, 1 + r.below(4));
                break;
            }
            default:
                break;   // left as it is
        }
    }
}

// ---------------------------------------------------------------------------
// Running

constexpr size_t HEAP_MAX = 4 * 1024 * 1024;
constexpr size_t PYSTACK_SIZE = 8 * 1024;
// Shared by all runs, each of which uses only the start of it: at most 1 MiB with the sizes
// iteration draws.
alignas(16) unsigned char heap_area[HEAP_MAX];
alignas(16) unsigned char pystack_area[PYSTACK_SIZE];
// Address near the base of the fuzzing thread's stack, from which the interpreter measures its
// native stack use.
char *stack_top;

// Empty means no finding in this iteration. It lies outside the interpreter's heap, so the text
// can still be printed after gc_deinit; a second finding in the same run replaces the first.
char finding_text[256];

// fmt must hold one %s, since detail is always passed. Messages with nothing to add end in %s and
// get the empty default.
void finding(const char *fmt, const char *detail = "") {
    snprintf(finding_text, sizeof(finding_text), fmt, detail);
}

bool is_exc(vl_obj_t exc, const vl_obj_type_t *type) {
    return vl_obj_exception_match(exc, type);
}

// Called only inside protect, so an exception raised while looking up the module or attribute is
// caught like one from the call itself.
vl_obj_t module_fn(qstr module, qstr name) {
    vl_obj_t m = vl_module_get_builtin(module, false);
    if (m == OBJ_NULL_HANDLE) {
        m = vl_module_get_builtin(module, true);   // json is one a file may replace
    }
    return vl_load_attr(m, name);
}

vl_obj_t bytes_stream(vl_obj_t data) {
    return vl_call_function_1(VL_OBJ_FROM_PTR(&vl_type_bytesio), data);
}

// A run of the input under its own non-local-return point: the caught
// exception, or null.
template <typename F> vl_obj_t protect(F f) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the point is set. If f raises, control comes back here a second time
    // with a nonzero result, and nlr_pop is skipped. What f assigns through its captures is
    // meaningful only when protect returns null.
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return OBJ_NULL_HANDLE;
    }
    return VL_OBJ_FROM_PTR(nlr.ret_val);
}

// Host zlib on the same input: Z_OK and the output, or the failure. zlib
// checks back-references against the window only across calls, so the
// outcome of a stream whose distances exceed its window depends on how the
// output is cut: chunk sizes the outcome under the two extremes.
int host_inflate(const bytes_t &in, int wbits, bytes_t &out, size_t chunk = 65536) {
    z_stream zs = {};
    if (inflateInit2(&zs, wbits) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    zs.next_in = in.data;
    zs.avail_in = uInt(in.len);
    int status;
    for (;;) {
        // May move the block, so next_out is set only afterwards, on every pass. The caller frees
        // out.data, also after a failure.
        out.reserve(out.len + chunk);
        zs.next_out = out.data + out.len;
        zs.avail_out = uInt(chunk);
        status = inflate(&zs, Z_NO_FLUSH);
        out.len = size_t(zs.next_out - out.data);
        if (status == Z_STREAM_END) {
            status = Z_OK;
            break;
        }
        // A full chunk means more output may follow, so inflate is called again, up to a total of
        // 64 MiB.
        if (status == Z_OK && zs.avail_out == 0 && out.len < (64u << 20)) {
            continue;
        }
        if (status == Z_BUF_ERROR && zs.avail_out == 0 && out.len < (64u << 20)) {
            continue;
        }
        // Z_OK here means that the input ended before the stream did, or that the output limit was
        // reached. Both count as failure, as does a stream that asks for a preset dictionary.
        if (status == Z_OK || status == Z_NEED_DICT) {
            status = Z_BUF_ERROR;
        }
        break;
    }
    inflateEnd(&zs);
    return status;
}

// True when the stream's outcome depends on output chunking (see above).
bool window_dependent(const bytes_t &in, int wbits) {
    bytes_t strict;
    bytes_t loose;
    // With one byte of output per call the distances are checked against the window; with 64 MiB
    // in one call they mostly are not. Only success or failure of the two passes is compared, not
    // their bytes.
    int a = host_inflate(in, wbits, strict, 1);
    int b = host_inflate(in, wbits, loose, size_t(64) << 20);
    free(strict.data);
    free(loose.data);
    return (a == Z_OK) != (b == Z_OK);
}

// Reads the input, writes the value back as text and reads that text again, each step under its
// own protect. A failed step ends the run, and running out of memory is never a finding.
// use_stream selects json.load on a BytesIO over json.loads.
void run_json(vl_obj_t input, bool use_stream) {
    // Set only if the call below returns, so it is used only after exc has been found null.
    vl_obj_t value;
    vl_obj_t exc = protect([&] {
        value = use_stream ? vl_call_function_1(module_fn(VL_QSTR_json, VL_QSTR_load), bytes_stream(input))
                           : vl_call_function_1(module_fn(VL_QSTR_json, VL_QSTR_loads), input);
    });
    if (exc != OBJ_NULL_HANDLE) {
        if (is_exc(exc, &vl_type_MemoryError)) {
            stats.memory++;
        } else if (is_exc(exc, &vl_type_ValueError)) {
            stats.rejected++;
        } else {
            finding("reading raised %s", vl_obj_get_type_str(exc));
        }
        return;
    }
    stats.ok++;
    vl_obj_t text;
    exc = protect([&] { text = vl_call_function_1(module_fn(VL_QSTR_json, VL_QSTR_dumps), value); });
    if (exc != OBJ_NULL_HANDLE) {
        if (!is_exc(exc, &vl_type_MemoryError)) {
            finding("a value read could not be written: %s", vl_obj_get_type_str(exc));
        }
        return;
    }
    exc = protect([&] { vl_call_function_1(module_fn(VL_QSTR_json, VL_QSTR_loads), text); });
    // infinities and NaN are written as the float printer writes them, which
    // is no JSON number
    size_t len;
    const char *t = vl_obj_str_get_data(text, &len);
    bool non_finite = memmem(t, len, "inf", 3) != nullptr || memmem(t, len, "nan", 3) != nullptr;
    if (exc != OBJ_NULL_HANDLE && !is_exc(exc, &vl_type_MemoryError) && !non_finite) {
        finding("written text could not be read again: %s", vl_obj_get_type_str(exc));
    }
}

// The exceptions a malformed input may raise. MemoryError is missing because run_msgpack tests for
// it first and counts it separately.
bool msgpack_read_error(vl_obj_t exc) {
    return is_exc(exc, &vl_type_EOFError) || is_exc(exc, &vl_type_ValueError) || is_exc(exc, &vl_type_TypeError) ||
           is_exc(exc, &vl_type_RuntimeError);
}

void run_msgpack(vl_obj_t input, bool use_list) {
    vl_obj_t value;
    vl_obj_t exc = protect([&] {
        // One positional argument followed by a keyword as a name and value pair, which is what
        // the counts 1, 1 in the call stand for.
        vl_obj_t args[3] = {bytes_stream(input), VL_OBJ_NEW_QSTR(VL_QSTR_use_list), vl_obj_new_bool(use_list)};
        value = vl_call_function_n_kw(module_fn(VL_QSTR_msgpack, VL_QSTR_unpack), 1, 1, args);
    });
    if (exc != OBJ_NULL_HANDLE) {
        if (is_exc(exc, &vl_type_MemoryError)) {
            stats.memory++;
        } else if (msgpack_read_error(exc)) {
            stats.rejected++;
        } else {
            finding("unpack raised %s", vl_obj_get_type_str(exc));
        }
        return;
    }
    stats.ok++;
    vl_obj_t out;
    exc = protect([&] {
        // Packing goes to a new stream, which the last step rewinds and unpacks from.
        out = vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_type_bytesio), 0, 0, nullptr);
        vl_obj_t args[2] = {value, out};
        vl_call_function_n_kw(module_fn(VL_QSTR_msgpack, VL_QSTR_pack), 2, 0, args);
    });
    if (exc != OBJ_NULL_HANDLE) {
        // long integers and deeply nested values have no packing of their own
        if (!is_exc(exc, &vl_type_MemoryError) && !is_exc(exc, &vl_type_ValueError) &&
            !is_exc(exc, &vl_type_RuntimeError)) {
            finding("a value read could not be packed: %s", vl_obj_get_type_str(exc));
        }
        return;
    }
    exc = protect([&] {
        vl_obj_t seek_args[3];
        // Fills the first two slots with the method and its object, so the offset goes in slot 2.
        // Without this seek(0) unpack would start at the end of what pack wrote.
        vl_load_method(out, VL_QSTR_seek, seek_args);
        seek_args[2] = VL_OBJ_NEW_SMALL_INT(0);
        vl_call_method_n_kw(1, 0, seek_args);
        vl_obj_t args[3] = {out, VL_OBJ_NEW_QSTR(VL_QSTR_use_list), vl_obj_new_bool(use_list)};
        vl_call_function_n_kw(module_fn(VL_QSTR_msgpack, VL_QSTR_unpack), 1, 1, args);
    });
    // Stricter than the first reading: these bytes come from pack itself, so EOFError, ValueError
    // or TypeError is now a finding. RuntimeError stays allowed for the recursion guard.
    if (exc != OBJ_NULL_HANDLE && !is_exc(exc, &vl_type_MemoryError) && !is_exc(exc, &vl_type_RuntimeError)) {
        finding("packed bytes could not be unpacked again: %s", vl_obj_get_type_str(exc));
    }
}

// Gets the host's answer first, then compares. Agreement on failure counts as rejected and equal
// output as ok. On a disagreement window_dependent decides whether it is a finding; it inflates
// the input twice more, so it is asked only then.
void run_inflate(vl_obj_t input, const bytes_t &raw, wbits_t wb) {
    bytes_t want;
    int host = host_inflate(raw, wb.host, want);
    vl_obj_t result;
    vl_obj_t exc = protect([&] {
        vl_obj_t args[2] = {input, VL_OBJ_NEW_SMALL_INT(wb.py)};
        result = vl_call_function_n_kw(module_fn(VL_QSTR_zlib, VL_QSTR_decompress), 2, 0, args);
    });
    if (exc != OBJ_NULL_HANDLE) {
        // Running out of heap says nothing about the stream, so no comparison is made.
        if (is_exc(exc, &vl_type_MemoryError)) {
            stats.memory++;
        } else if (!is_exc(exc, &vl_type_ValueError)) {
            finding("decompress raised %s", vl_obj_get_type_str(exc));
        } else if (host == Z_OK && !window_dependent(raw, wb.host)) {
            char detail[64];
            snprintf(detail, sizeof(detail), " (wbits %d, status %d)", wb.py,
                     int(vl_obj_get_int(vl_obj_exception_get_value(exc))));
            finding("decompress failed where zlib succeeds%s", detail);
        } else {
            stats.rejected++;
        }
    } else if (host != Z_OK && !window_dependent(raw, wb.host)) {
        finding("decompress succeeded where zlib fails%s");
    } else if (host != Z_OK) {
        stats.rejected++;   // a stream only zlib's buffering tells apart
    } else {
        vl_buffer_info_t info;
        vl_get_buffer(result, &info, VL_BUFFER_READ);
        if (info.len != want.len || (want.len && memcmp(info.buf, want.data, want.len) != 0)) {
            finding("decompress gave other bytes than zlib%s");
        } else {
            stats.ok++;
        }
    }
    free(want.data);
}

// Builds the input from r alone: a seed value, mutations, then the size cut. wb is written only in
// inflate mode; the other modes leave the caller's value as it was.
void draw_input(rng_t &r, bytes_t &b, wbits_t *wb) {
    b.clear();
    if (strcmp(opt->mode, "json") == 0) {
        json_value(b, r, 0);
        if (r.chance(5)) {
            // deep nesting, which the reader keeps off the native stack
            size_t depth = r.below(20000);
            bytes_t deep;
            for (size_t i = 0; i < depth; i++) {
                deep.push(r.chance(50) ? '[' : '{');
            }
            b.insert(0, deep.data, deep.len);
            free(deep.data);
        }
    } else if (strcmp(opt->mode, "msgpack") == 0) {
        msgpack_value(b, r, 0);
    } else {
        *wb = draw_wbits(r);
        // In 15 of 100 cases the stream is made for a second, independent draw, so a gzip stream
        // may be read as a raw one, or a large window's stream with a small window.
        deflate_seed(b, r, r.chance(85) ? wb->host : draw_wbits(r).host);
    }
    // One input in ten stays unmutated, so that well-formed data also goes through the whole round
    // trip.
    if (!r.chance(10)) {
        mutate(b, r);
    }
    if (b.len > FUZZ_DATA_MAX_INPUT) {
        b.len = FUZZ_DATA_MAX_INPUT;
    }
}

// One complete run: draw the input, set up an interpreter, feed it, tear it down, then report.
// Every random choice, including heap size and stack limit, comes from this one generator, so a
// replay repeats the conditions as well as the bytes.
void iteration(uint64_t iter) {
    rng_t r(opt->seed * 0x100000001B3ull ^ (iter * 0x9E3779B97F4A7C15ull));
    wbits_t wb = {0, 15};
    draw_input(r, current, &wb);
    current_iter = iter;
    // Returns before any interpreter is set up. The input has been drawn by then exactly as a real
    // run would draw it.
    if (opt->dump >= 0) {
        fwrite(current.data, 1, current.len, stdout);
        return;
    }
    // 12 runs in 100 get a heap of 2048 to 63487 bytes, where allocations can fail in the middle
    // of the work; the rest get 1 MiB.
    size_t heap = r.chance(12) ? 2048 + r.below(60 * 1024) : 1024 * 1024;
    // Chooses load or loads for JSON and the use_list flag for MessagePack. Inflate ignores it.
    bool variant = r.chance(50);
    gc_init(heap_area, heap_area + heap);
    vl_pystack_init(pystack_area, pystack_area + PYSTACK_SIZE);
    vl_init();
    vl_stack_set_top(stack_top);
    // One run in ten gets a limit between 8 KiB and just under 64 KiB, so the recursion guard
    // comes into play earlier. Even the usual 256 KiB is far below the thread's 4 MiB.
    vl_stack_set_limit(r.chance(10) ? 8 * 1024 + r.below(56 * 1024) : 256 * 1024);
    finding_text[0] = 0;
    // Each protect must leave this pointer as it found it; the comparison after the run shows
    // whether the code under test did too.
    nlr_buf_t *const nlr_before = VL_STATE_THREAD(nlr_top);
    // The timeout covers this run only and is cancelled by alarm(0) below. If it expires,
    // on_fatal_signal saves the input as a hang and aborts.
    alarm(opt->timeout);
    // The outer point catches what is raised outside the inner ones, such as a failure to allocate
    // the input object. On a small heap a MemoryError here is expected and passes without a
    // finding.
    vl_obj_t exc = protect([&] {
        // an exact-size copy in the heap: reads past the end are caught
        vl_obj_t input = vl_obj_new_bytes(current.data, current.len);
        if (strcmp(opt->mode, "json") == 0) {
            run_json(input, variant);
        } else if (strcmp(opt->mode, "msgpack") == 0) {
            run_msgpack(input, variant);
        } else {
            run_inflate(input, current, wb);
        }
    });
    alarm(0);
    if (exc != OBJ_NULL_HANDLE && !is_exc(exc, &vl_type_MemoryError)) {
        finding("set-up raised %s", vl_obj_get_type_str(exc));
    }
    if (VL_STATE_THREAD(nlr_top) != nlr_before) {
        finding("a non-local-return point was left registered%s");
    }
    vl_deinit();
    gc_deinit();
    stats.execs++;
    if (finding_text[0] != 0) {
        stats.findings++;
        fprintf(stderr, "fuzz: FINDING at seed %llu iteration %llu (%s, heap %zu): %s\n",
                (unsigned long long)opt->seed, (unsigned long long)iter, opt->mode, heap, finding_text);
        save_current("finding");
    }
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Body of the fuzzing thread: prepares the process, runs one iteration or the loop, and prints the
// summary.
void *data_main(void *) {
    int marker;
    stack_top = reinterpret_cast<char *>(&marker);
    // the heap may not grow beyond the area each run is given
    for (size_t size = size_t(1) << 26; size >= 16; size >>= 1) {
        // Blocks from 64 MiB down to 16 bytes are taken until each size is refused, and they are
        // kept. A request to the port heap for a further area then fails, and the drawn heap size
        // is a real limit.
        while (port_malloc(size, false) != nullptr) {
        }
    }
    double start = now();
    uint64_t iter = 0;
    // A value of 0 or more asks for a single iteration, a negative one means not requested. If
    // both are given, only supplies the number and dump still decides that the input is printed
    // instead of run.
    if (opt->only >= 0 || opt->dump >= 0) {
        iteration(uint64_t(opt->only >= 0 ? opt->only : opt->dump));
        iter = 1;
    } else {
        // iters = 0 means no limit on the count; with no time budget either, the loop goes on
        // until the process is stopped.
        for (; opt->iters == 0 || iter < opt->iters; iter++) {
            // The clock is read once every 16 iterations, so a run can go past its budget by up to
            // 16 of them.
            if ((iter & 15) == 0 && opt->time_budget > 0 && now() - start >= opt->time_budget) {
                break;
            }
            iteration(iter);
        }
    }
    double elapsed = now() - start;
    // quiet hides the summary only when nothing was found. A dump never prints it, because stdout
    // then carries the raw input bytes.
    if ((!opt->quiet || stats.findings) && opt->dump < 0) {
        printf("fuzz: %s seed %llu: %llu executions in %.1f s: %llu read, %llu rejected, %llu out of memory, "
               "%llu findings\n",
               opt->mode, (unsigned long long)opt->seed, (unsigned long long)stats.execs, elapsed,
               (unsigned long long)stats.ok, (unsigned long long)stats.rejected, (unsigned long long)stats.memory,
               (unsigned long long)stats.findings);
    }
    return nullptr;
}

}  // namespace

// The code above takes any mode other than json and msgpack for inflate, so a name has to pass
// this test before it reaches fuzz_data_main.
bool fuzz_data_mode(const char *mode) {
    return strcmp(mode, "json") == 0 || strcmp(mode, "msgpack") == 0 || strcmp(mode, "inflate") == 0;
}

// Returns 0 for no findings, 1 for at least one and 2 when the thread could not be started. A
// crash or a hang ends the process from the signal handler instead.
int fuzz_data_main(const fuzz_data_options_t *options) {
    opt = options;
    signal(SIGSEGV, on_fatal_signal);
    signal(SIGBUS, on_fatal_signal);
    signal(SIGILL, on_fatal_signal);
    signal(SIGFPE, on_fatal_signal);
    signal(SIGALRM, on_fatal_signal);
#if defined(TALLOW_SANITIZE)
    // A sanitizer can end the process without any of the signals above, so the input is saved from
    // its death callback as well.
    __sanitizer_set_death_callback([] { save_current("crash"); });
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Well above the largest limit iteration sets, so the interpreter's own check is reached
    // before the real end of the stack.
    pthread_attr_setstacksize(&attr, 4 * 1024 * 1024);
    pthread_t th;
    if (pthread_create(&th, &attr, data_main, nullptr) != 0) {
        fprintf(stderr, "fuzz: can't start the fuzzing thread\n");
        return 2;
    }
    // The thread's counters are read only after it has ended, so they need no lock.
    pthread_join(th, nullptr);
    return stats.findings ? 1 : 0;
}
