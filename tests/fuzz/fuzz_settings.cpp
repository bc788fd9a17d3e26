// Settings-file mode of the fuzz driver (--mode settings): mutated
// settings texts, each key asked through every getter. A finding is a
// crash or sanitizer report, or an answer that breaks the reader's rules:
//   - a value answered OK is UTF-8 without NUL bytes;
//   - the same question gives the same answer;
//   - a fixed buffer is never written beyond its size, holds the whole
//     value when the answer is OK, and is empty after SETTINGS_ERR_LENGTH;
//   - the typed readers accept only values the plain reader answers OK,
//     unquoted and within their buffers, and get_obj agrees with them;
//   - the file on the drive gives the same answers as the text in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/fat/fat.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/settings.h"

// Fuzzes the settings reader and returns the number of iterations that gave a finding. Each
// iteration starts the interpreter on the same static memory, draws a text from the seed and the
// iteration number, hands it to the reader in memory and puts the chosen keys through check_key.
// Now and then the text also goes to a file on the simulated drive and the answers are compared.
// The checks return nothing: the first failure stays in the shared string problem, which the loop
// clears before an iteration and reads after it.
uint64_t fuzz_settings(uint64_t seed, uint64_t iters, double time_budget, int64_t only, const char *out_dir,
                       bool quiet);

namespace {

// The whole state is s: a step adds an odd constant and mixes a copy, so equal seeds give equal
// sequences. Replaying a finding by its numbers rests on this.
struct rng_t {
    uint64_t s;
    explicit rng_t(uint64_t seed) : s(seed ^ 0x9E3779B97F4A7C15ull) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // For n of 0 the answer is 0 and nothing is drawn, so the state does not move.
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }
};

const char *const seeds[] = {
    "TALLOW_HEAP_START_SIZE = 65536\nTALLOW_PYSTACK_SIZE = 4096\n",
    "# comment\nNAME = \"caf\\u00e9 \\U0001F40D\" # c\nA = 0x10\nB = true\n[table]\nC = 1\n",
    "A = \"esc \\b\\f\\n\\r\\t\\v\\\\\\\" \\q\"\nKEY=-inf\nKEY2 = 1.5e3\nB = 010\n",
    "A = hello world   # x\r\nB = \"\"\nC =\nD = \"unterminated\nKEY = false\n",
    "  KEY\t=\t\"x\"\t\nKEYS = 1\nA = nan\nB = -0x7fffffff\nTALLOW_TERMINAL_FONT = \"/fonts/t.bin\"\n",
};

// Cut-off escapes, an escape for a surrogate, one just past U+10FFFF, and raw bytes that are
// broken UTF-8, such as a lone \xc3.
const char *const tokens[] = {"=", "\"", "\\", "\\u", "\\U", "\\u00e9", "\\uD800", "\\U00110000", "\\U0010FFFF",
                              "\n", "\r\n", "#", "[", "]", " ", "\t", "\v", "true", "false", "0x", "010", "-",
                              "inf", "nan", "1.5", "e9", "KEY", "A", "B", "\xc3\xa9", "\xc3", "\xff", "\xed\xa0\x80",
                              "\xf0\x9f\x90\x8d", "12345678901234567890"};

const char *const fixed_keys[] = {"A", "B", "C", "D", "KEY", "KEY2", "NAME", "TALLOW_HEAP_START_SIZE",
                                  "TALLOW_PYSTACK_SIZE", "TALLOW_TERMINAL_FONT"};

void mutate(std::string &t, rng_t &r) {
    int n = 1 + int(r.below(6));
    for (int i = 0; i < n; i++) {
        // at may equal t.size(): good for inserting, but one past the last byte, so the cases that
        // change existing bytes test for it.
        size_t at = r.below(t.size() + 1);
        switch (r.below(7)) {
            case 0: {
                const char *tok = tokens[r.below(sizeof(tokens) / sizeof(tokens[0]))];
                t.insert(at, tok);
                break;
            }
            case 1:
                t.insert(at, 1, char(r.below(256)));
                break;
            case 2:
                if (!t.empty()) {
                    t.erase(at < t.size() ? at : t.size() - 1, 1 + r.below(4));
                }
                break;
            case 3:
                if (at < t.size()) {
                    t[at] = char(r.below(256));
                }
                break;
            case 4: {
                // Copies the line around at to a random place, which can give a key twice. In
                // "A=1\nB=2\n" with at = 5 the newline at 3 is found, start is 4, end is 7 and the
                // line is "B=2\n". At the very end of that text the line is empty and nothing
                // changes.
                size_t start = t.rfind('\n', at == 0 ? 0 : at - 1);
                start = start == std::string::npos ? 0 : start + 1;
                size_t end = t.find('\n', start);
                std::string line = t.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
                t.insert(r.below(t.size() + 1), line);
                break;
            }
            case 5:
                t.resize(r.below(t.size() + 1));
                break;
            case 6:
                // Up to 200 bytes in one edit, enough to push a value past the 15 and 47
                // characters that check_key allows the typed readers.
                t.insert(at, std::string(1 + r.below(200), 'x'));
                break;
        }
    }
}

// An independent UTF-8 check: decode and compare the shortest form.
bool valid_text(const char *s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) {
            return false;
        }
        // Length from the lead byte; 0 marks a continuation byte or a lead no sequence may start
        // with. The bounds test comes before the loop below reads the rest.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + size_t(len) > n) {
            return false;
        }
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; k++) {
            unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = cp << 6 | (d & 0x3F);
        }
        // Catches overlong forms: C0 80 decodes to 0, whose shortest form is 1 byte, not 2. C3 A9
        // gives 3 << 6 | 0x29 = 0xE9, shortest 2, and passes.
        int shortest = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (shortest != len || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += size_t(len);
    }
    return true;
}

struct answer_t {
    settings_err_t err;
    bool quoted;
    std::string value;
    bool operator==(const answer_t &o) const {
        // After an error only the codes count; quoted and value may hold leftovers.
        return err == o.err && (err != SETTINGS_OK || (quoted == o.quoted && value == o.value));
    }
};

alignas(16) unsigned char heap_area[64 * 1024];
alignas(16) unsigned char pystack_area[2048];

answer_t plain(const char *key) {
    answer_t a{SETTINGS_OK, false, ""};
    vstr_t v;
    vstr_init(&v, 8);
    a.err = settings_get_vstr(key, &v, &a.quoted);
    // Copied by length, not as a C string, so that a NUL inside the value survives for valid_text
    // to find.
    a.value.assign(v.buf, v.len);
    vstr_clear(&v);
    return a;
}

std::string problem;

void fail(const char *key, const char *what) {
    // Keeps the first failure of an iteration; later ones are often only its consequences.
    if (problem.empty()) {
        problem = std::string("key ") + key + ": " + what;
    }
}

// Takes the growable reader's answer as the yardstick, then holds the fixed-buffer reader, the
// typed readers and get_obj against it.
void check_key(const char *key) {
    answer_t a = plain(key);
    if (!(plain(key) == a)) {
        fail(key, "two answers to one question");
    }
    if (a.err == SETTINGS_OK && !valid_text(a.value.data(), a.value.size())) {
        fail(key, "an OK value that is not text");
    }
    if (a.err == SETTINGS_ERR_LENGTH || a.err == SETTINGS_ERR_OPEN) {
        fail(key, "impossible answer of the growable reader");
    }
    // Sizes on both sides of the exact fit. For the value "true" the list is 1, 2, 5, 16, 4, 5, 6:
    // sizes 1, 2 and 4 must be refused, 5 is the first with room for the terminator. An empty
    // value puts a 0 in the list, which is skipped.
    size_t sizes[] = {1, 2, 5, 16, a.value.size(), a.value.size() + 1, a.value.size() + 2};
    for (size_t size : sizes) {
        if (size == 0 || size > 4000) {
            continue;
        }
        static char buf[4096 + 8];
        // The eight bytes after size are a guard; any that changes shows a write past the end.
        memset(buf, 0x5A, size + 8);
        bool quoted = false;
        settings_err_t err = settings_get_buf_terminated(key, buf, size, &quoted);
        for (size_t i = size; i < size + 8; i++) {
            if (buf[i] != 0x5A) {
                fail(key, "written beyond the buffer");
            }
        }
        if (a.err != SETTINGS_OK) {
            // An error of the plain reader must come back unchanged at each size, even where the
            // buffer is tiny.
            if (err != a.err) {
                fail(key, "fixed buffer answered another error");
            }
        } else if (a.value.size() + 1 <= size) {
            if (err != SETTINGS_OK || quoted != a.quoted || a.value != std::string(buf)) {
                fail(key, "a value that fits was not given whole");
            }
        } else if (err != SETTINGS_ERR_LENGTH || buf[0] != 0) {
            fail(key, "a value that does not fit was not refused");
        }
    }
    bool unquoted_ok = a.err == SETTINGS_OK && !a.quoted;
    int32_t i;
    bool b;
    vl_float_t f;
    bool int_ok = settings_get_int_quiet(key, &i) == SETTINGS_OK;
    bool bool_ok = settings_get_bool(key, &b) == SETTINGS_OK;
    bool float_ok = settings_get_float(key, &f) == SETTINGS_OK;
    // Checks one direction only: a typed reader may refuse a value, but what it accepts must be
    // unquoted and at most 15 characters for int, 47 for float.
    if ((int_ok && !(unquoted_ok && a.value.size() <= 15)) || (float_ok && !(unquoted_ok && a.value.size() <= 47))) {
        fail(key, "a typed reader accepted what it may not");
    }
    if (bool_ok && !(unquoted_ok && (a.value == "true" || a.value == "false") && b == (a.value == "true"))) {
        fail(key, "bool reader");
    }
    vl_obj_t o = OBJ_NULL_HANDLE;
    settings_err_t oerr = settings_get_obj(key, &o);
    if (a.err != SETTINGS_OK) {
        if (oerr != a.err) {
            fail(key, "get_obj answered another error");
        }
    } else if (a.quoted) {
        if (oerr != SETTINGS_OK || !vl_obj_is_str(o)) {
            fail(key, "a quoted value is not a str");
        }
    } else if (bool_ok || int_ok || float_ok) {
        // The order bool, int, float matters: where both int and float accept a value, get_obj
        // must give an int, small or not.
        bool right = oerr == SETTINGS_OK &&
                     (bool_ok ? vl_obj_is_bool(o) : int_ok ? (vl_obj_is_small_int(o) || vl_obj_is_type(o, &vl_type_int)) : vl_obj_is_float(o));
        if (!right) {
            fail(key, "get_obj disagrees with the typed readers");
        }
    } else if (oerr != SETTINGS_ERR_BAD_VALUE) {
        fail(key, "get_obj accepted an untyped value");
    }
}

// The keys asked: the fixed ones and a few cut from the text itself.
size_t keys_of(const std::string &t, rng_t &r, std::string *out, size_t max) {
    size_t n = 0;
    for (const char *k : fixed_keys) {
        if (n < max) {
            out[n++] = k;
        }
    }
    for (int j = 0; j < 3 && n < max && !t.empty(); j++) {
        size_t at = r.below(t.size());
        size_t len = 1 + r.below(12);
        std::string k = t.substr(at, len);
        // The readers get keys as C strings, so a key is cut at its first NUL; one that becomes
        // empty is dropped.
        size_t nul = k.find('\0');
        if (nul != std::string::npos) {
            k.resize(nul);
        }
        if (!k.empty()) {
            out[n++] = k;
        }
    }
    return n;
}

bool drive_ready;

bool write_drive_file(const std::string &t) {
    // The drive is set up once and kept for later iterations; after a failed setup the next call
    // tries again.
    if (!drive_ready) {
        supervisor_flash_deinit();
        if (sim_flash_open(nullptr) != 0) {
            return false;
        }
        supervisor_flash_init();
        drive_ready = filesystem_init(true, false);
        if (!drive_ready) {
            return false;
        }
    }
    fat_file_t f;
    uint32_t done;
    fat_volume_t *fs = &filesystem_tallow()->fatfs;
    if (fat_open(fs, &f, "/settings.toml", FAT_WRITE | FAT_CREATE_ALWAYS) != FR_OK) {
        return false;
    }
    bool ok = fat_write(&f, t.data(), uint32_t(t.size()), &done) == FR_OK && done == t.size();
    // The close comes first in the expression so that it also runs after a failed or short write.
    return fat_close(&f) == FR_OK && ok;
}

struct iteration_t {
    std::string text;
    bool through_drive;
};

iteration_t draw(uint64_t seed, uint64_t iter) {
    // The multiplication keeps pairs apart: with a bare XOR, seed 1 iteration 2 and seed 2
    // iteration 1 would both start from 3. Adding or reordering draws below changes the text that
    // a reported pair stands for.
    rng_t r(seed * 0x100000001B3ull ^ iter);
    iteration_t it;
    it.text = seeds[r.below(sizeof(seeds) / sizeof(seeds[0]))];
    if (r.chance(30)) {
        it.text += seeds[r.below(sizeof(seeds) / sizeof(seeds[0]))];
    }
    if (!r.chance(5)) {
        mutate(it.text, r);
    }
    it.through_drive = r.chance(6);
    return it;
}

void run_iteration(void *arg) {
    uint64_t *ids = static_cast<uint64_t *>(arg);
    iteration_t it = draw(ids[0], ids[1]);
    // A separate generator for the keys, so choosing them does not disturb what draw yields when
    // save calls it again.
    rng_t r(ids[0] ^ ids[1] ^ 0x5E771465ull);
    std::string keys[16];
    size_t n = keys_of(it.text, r, keys, 16);
    settings_use_text(it.text.data(), it.text.size());
    answer_t mem[16];
    for (size_t k = 0; k < n; k++) {
        check_key(keys[k].c_str());
        mem[k] = plain(keys[k].c_str());
    }
    // Detaches the memory text, so that the questions below are answered from the drive.
    settings_use_text(nullptr, 0);
    // A drive that can't be written skips the comparison and is not a finding.
    if (it.through_drive && write_drive_file(it.text)) {
        for (size_t k = 0; k < n; k++) {
            if (!(plain(keys[k].c_str()) == mem[k])) {
                fail(keys[k].c_str(), "the drive's file answered otherwise");
            }
        }
    }
}

void save(const char *out_dir, uint64_t seed, uint64_t iter) {
    // Draws the text again instead of keeping it, since a raise leaves run_iteration before it
    // returns.
    iteration_t it = draw(seed, iter);
    char path[512];
    snprintf(path, sizeof(path), "%s/finding-settings-%llu-%llu.toml", out_dir, (unsigned long long)seed,
             (unsigned long long)iter);
    if (FILE *f = fopen(path, "wb")) {
        fwrite(it.text.data(), 1, it.text.size(), f);
        fclose(f);
    }
}

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

uint64_t fuzz_settings(uint64_t seed, uint64_t iters, double time_budget, int64_t only, const char *out_dir,
                       bool quiet) {
    uint64_t findings = 0;
    uint64_t done = 0;
    double start = now();
    uint64_t first = only >= 0 ? uint64_t(only) : 0;
    uint64_t last = only >= 0 ? first + 1 : iters;
    // With iters of 0 the count sets no end and the time budget has to stop the loop.
    for (uint64_t iter = first; iters == 0 || iter < last; iter++) {
        // The clock is read only when iter is a multiple of 64; a budget of 0 means no limit.
        if (time_budget > 0 && (iter & 63) == 0 && now() - start >= time_budget) {
            break;
        }
        gc_init(heap_area, heap_area + sizeof(heap_area));
        vl_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
        vl_init();
        problem.clear();
        uint64_t ids[2] = {seed, iter};
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            run_iteration(ids);
            nlr_pop();
        } else {
            // Replaces any failure noted before the raise.
            problem = "raised an exception";
        }
        vl_deinit();
        gc_deinit();
        done++;
        if (!problem.empty()) {
            findings++;
            fprintf(stderr, "fuzz: FINDING at seed %llu iteration %llu (settings): %s\n", (unsigned long long)seed,
                    (unsigned long long)iter, problem.c_str());
            save(out_dir, seed, iter);
        }
    }
    // An iteration that raised did not reach its own detach, so it is done here before returning.
    settings_use_text(nullptr, 0);
    if (!quiet || findings) {
        printf("fuzz: seed %llu: %llu settings texts in %.1f s, %llu findings\n", (unsigned long long)seed,
               (unsigned long long)done, now() - start, (unsigned long long)findings);
    }
    return findings;
}
