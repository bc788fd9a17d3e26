// The reader of "/settings.toml": lines of the form key = value, scanned
// from the start of the file for every lookup, one byte at a time, straight
// through the FAT library on the drive's own record (it works before the
// mount table exists and without it). Keys after the first table header
// ("[...]") are never found.
//
// Values are checked to be UTF-8 without NUL bytes, so that a damaged line
// spoils only its own key: the bad-value answer for that key, and every
// other key still readable.
#include "supervisor/shared/settings.h"

#include <climits>
#include <cstring>

#include "lib/fat/fat.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/translate/translate.h"

namespace {

constexpr int END = -1;

const char *override_text;
size_t override_len;

// ---------------------------------------------------------------------------
// The byte source: the file, or the text given to settings_use_text.

struct reader_t {
    bool from_file;
    bool error;
    fat_file_t file;
    size_t pos;
};

bool reader_open(reader_t *r) {
    r->error = false;
    r->pos = 0;
    if (override_text != nullptr) {
        r->from_file = false;
        return true;
    }
    r->from_file = true;
    fs_user_mount_t *drive = filesystem_tallow();
    if (drive == nullptr) {
        return false;
    }
    return fat_open(&drive->fatfs, &r->file, "/settings.toml", FAT_READ) == FR_OK;
}

void reader_close(reader_t *r) {
    if (r->from_file) {
        fat_close(&r->file);
    }
}

bool reader_at_end(reader_t *r) {
    if (r->error) {
        return true;
    }
    if (r->from_file) {
        return fat_tell(&r->file) >= fat_size(&r->file);
    }
    return r->pos >= override_len;
}

// The next byte, or END at the end of the file or after a read error.
int reader_next(reader_t *r) {
    if (r->error) {
        return END;
    }
    if (!r->from_file) {
        if (r->pos >= override_len) {
            return END;
        }
        return static_cast<unsigned char>(override_text[r->pos++]);
    }
    unsigned char c;
    uint32_t done = 0;
    if (fat_read(&r->file, &c, 1, &done) != FR_OK) {
        r->error = true;
        return END;
    }
    return done == 1 ? c : END;
}

// White space within a line: space, tab, CR, VT, FF (not LF).
bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

int skip_blanks(reader_t *r, int c) {
    while (is_blank(c)) {
        c = reader_next(r);
    }
    return c;
}

void skip_line(reader_t *r) {
    int c;
    do {
        c = reader_next(r);
    } while (c != '\n' && c != END);
}

// ---------------------------------------------------------------------------
// The value sink: a growable vstr, or a fixed one that stops storing at its
// capacity and keeps counting. It also checks that the bytes form UTF-8
// without NUL (overlong forms, surrogates and code points above U+10FFFF
// are not UTF-8).

struct sink_t {
    vstr_t *vstr;
    bool bad;
    uint8_t need;      // continuation bytes still expected
    uint8_t lo, hi;    // range of the next continuation byte
};

void sink_add(sink_t *s, uint8_t b) {
    if (s->need > 0) {
        if (b < s->lo || b > s->hi) {
            s->bad = true;
        }
        s->lo = 0x80;
        s->hi = 0xBF;
        s->need--;
    } else if (b == 0) {
        s->bad = true;
    } else if (b >= 0x80) {
        s->lo = 0x80;
        s->hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            s->need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            s->need = 2;
            if (b == 0xE0) {
                s->lo = 0xA0;
            } else if (b == 0xED) {
                s->hi = 0x9F;
            }
        } else if (b >= 0xF0 && b <= 0xF4) {
            s->need = 3;
            if (b == 0xF0) {
                s->lo = 0x90;
            } else if (b == 0xF4) {
                s->hi = 0x8F;
            }
        } else {
            s->bad = true;
        }
    }
    vstr_t *v = s->vstr;
    if (v->fixed_buf) {
        if (v->len < v->alloc) {
            v->buf[v->len] = char(b);
        }
        v->len++;
    } else {
        vstr_add_byte(v, b);
    }
}

bool sink_valid(const sink_t *s) { return !s->bad && s->need == 0; }

void sink_add_code_point(sink_t *s, uint32_t c) {
    if (c < 0x80) {
        sink_add(s, uint8_t(c));
    } else if (c < 0x800) {
        sink_add(s, uint8_t(0xC0 | (c >> 6)));
        sink_add(s, uint8_t(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        sink_add(s, uint8_t(0xE0 | (c >> 12)));
        sink_add(s, uint8_t(0x80 | ((c >> 6) & 0x3F)));
        sink_add(s, uint8_t(0x80 | (c & 0x3F)));
    } else {
        sink_add(s, uint8_t(0xF0 | (c >> 18)));
        sink_add(s, uint8_t(0x80 | ((c >> 12) & 0x3F)));
        sink_add(s, uint8_t(0x80 | ((c >> 6) & 0x3F)));
        sink_add(s, uint8_t(0x80 | (c & 0x3F)));
    }
}

int hex_digit(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

// The text of a quoted value, after its opening quote.
settings_err_t read_quoted(reader_t *r, sink_t *s) {
    for (;;) {
        int c = reader_next(r);
        if (c == '\n' || c == END) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            sink_add(s, uint8_t(c));
            continue;
        }
        c = reader_next(r);
        switch (c) {
            case '\n':
            case END:
                return SETTINGS_ERR_BAD_VALUE;
            case 'b': sink_add(s, 0x08); break;
            case 'f': sink_add(s, 0x0C); break;
            case 'n': sink_add(s, 0x0A); break;
            case 'r': sink_add(s, 0x0D); break;
            case 't': sink_add(s, 0x09); break;
            case 'v': sink_add(s, 0x0B); break;
            case 'u':
            case 'U': {
                int digits = c == 'u' ? 4 : 8;
                uint32_t code = 0;
                for (int i = 0; i < digits; i++) {
                    int d = hex_digit(reader_next(r));
                    if (d < 0) {
                        return SETTINGS_ERR_BAD_VALUE;
                    }
                    code = code << 4 | uint32_t(d);
                }
                // Surrogate halves are not characters and have no UTF-8 form.
                if (code >= 0x110000 || (code >= 0xD800 && code <= 0xDFFF)) {
                    return SETTINGS_ERR_UNICODE;
                }
                sink_add_code_point(s, code);
                break;
            }
            default:
                sink_add(s, uint8_t(c));
                break;
        }
    }
    int c = skip_blanks(r, reader_next(r));
    if (c == '\n' || c == END || c == '#') {
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// An unquoted value starting with c: up to the line end, the end of the
// file or a comment, without trailing spaces, tabs and CRs.
settings_err_t read_unquoted(reader_t *r, sink_t *s, int c) {
    size_t start = s->vstr->len;
    size_t kept = start;
    while (c != '\n' && c != END && c != '#') {
        sink_add(s, uint8_t(c));
        if (c != ' ' && c != '\t' && c != '\r') {
            kept = s->vstr->len;
        }
        c = reader_next(r);
    }
    s->vstr->len = kept;
    return SETTINGS_OK;
}

settings_err_t lookup(reader_t *r, const char *key, sink_t *s, bool *quoted) {
    for (;;) {
        if (reader_at_end(r)) {
            return SETTINGS_ERR_NOT_FOUND;
        }
        int c = skip_blanks(r, reader_next(r));
        if (c == '[' || c == END) {
            return SETTINGS_ERR_NOT_FOUND;
        }
        const char *k = key;
        while (*k != 0 && c == static_cast<unsigned char>(*k)) {
            k++;
            c = reader_next(r);
        }
        if (*k != 0) {
            if (c != '\n') {
                skip_line(r);
            }
            continue;
        }
        if (is_blank(c)) {
            c = skip_blanks(r, c);
        }
        if (c != '=') {
            if (c != '\n') {
                skip_line(r);
            }
            continue;
        }
        c = skip_blanks(r, reader_next(r));
        if (c == '\n' || c == END) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        *quoted = c == '"';
        settings_err_t err = *quoted ? read_quoted(r, s) : read_unquoted(r, s, c);
        if (r->error) {
            return SETTINGS_ERR_NOT_FOUND;
        }
        if (err == SETTINGS_OK && !sink_valid(s)) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        return err;
    }
}

void print_report(const char *key, settings_err_t err) {
    vl_rom_error_text_t what;
    switch (err) {
        case SETTINGS_ERR_UNICODE: what = VL_ERROR_TEXT("Invalid unicode escape"); break;
        case SETTINGS_ERR_BAD_VALUE: what = VL_ERROR_TEXT("Invalid format"); break;
        case SETTINGS_ERR_LENGTH: what = VL_ERROR_TEXT("Internal error"); break;
        default: return;
    }
    vl_cprintf(&vl_plat_print, VL_ERROR_TEXT("An error occurred while retrieving '%s':\r\n"), key);
    vl_printf(&vl_plat_print, "%S\n", what);
}

// Signed 32-bit integer text: blanks, sign, 0x/0X hexadecimal, leading-0
// octal or decimal digits, blanks; saturating.
bool parse_int(const char *p, int32_t *out) {
    while (is_blank(*p)) {
        p++;
    }
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t v = 0;
    int n = 0;
    for (;; p++, n++) {
        int d = hex_digit(static_cast<unsigned char>(*p));
        if (d < 0 || d >= base) {
            break;
        }
        v = v * uint64_t(base) + uint64_t(d);
        if (v > uint64_t(INT32_MAX) + 1) {
            v = uint64_t(INT32_MAX) + 1;   // saturated; further digits change nothing
        }
    }
    while (is_blank(*p)) {
        p++;
    }
    if (n == 0 || *p != 0) {
        return false;
    }
    if (neg) {
        *out = v > uint64_t(INT32_MAX) ? INT32_MIN : -int32_t(v);
    } else {
        *out = v > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(v);
    }
    return true;
}

settings_err_t get_unquoted(const char *key, char *buf, size_t size) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buf, size, &quoted);
    if (err == SETTINGS_OK && quoted) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return err;
}

}  // namespace

void settings_use_text(const char *text, size_t len) {
    override_text = text;
    override_len = len;
}

settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    reader_t r;
    if (!reader_open(&r)) {
        return SETTINGS_ERR_OPEN;
    }
    sink_t s = {vstr, false, 0, 0x80, 0xBF};
    bool q = false;
    settings_err_t err = lookup(&r, key, &s, &q);
    reader_close(&r);
    if (quoted != nullptr) {
        *quoted = q;
    }
    return err;
}

settings_err_t settings_get_buf_terminated(const char *key, char *buffer, size_t size, bool *quoted) {
    if (size == 0) {
        return SETTINGS_ERR_LENGTH;
    }
    vstr_t v;
    vstr_init_fixed_buf(&v, size, buffer);
    settings_err_t err = settings_get_vstr(key, &v, quoted);
    if (err == SETTINGS_OK && v.len + 1 > size) {
        err = SETTINGS_ERR_LENGTH;
    }
    buffer[err == SETTINGS_OK ? v.len : 0] = 0;
    return err;
}

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    return settings_get_vstr(key, vstr, nullptr);
}

settings_err_t settings_get_int_quiet(const char *key, int32_t *value) {
    char buf[16];
    settings_err_t err = get_unquoted(key, buf, sizeof(buf));
    if (err == SETTINGS_OK && !parse_int(buf, value)) {
        err = SETTINGS_ERR_BAD_VALUE;
    }
    return err;
}

settings_err_t settings_get_int(const char *key, int32_t *value) {
    settings_err_t err = settings_get_int_quiet(key, value);
    print_report(key, err);
    return err;
}

settings_err_t settings_get_bool(const char *key, bool *value) {
    char buf[16];
    settings_err_t err = get_unquoted(key, buf, sizeof(buf));
    if (err != SETTINGS_OK) {
        return err;
    }
    if (strcmp(buf, "true") == 0) {
        *value = true;
    } else if (strcmp(buf, "false") == 0) {
        *value = false;
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

settings_err_t settings_get_float(const char *key, vl_float_t *value) {
    char buf[48];
    settings_err_t err = get_unquoted(key, buf, sizeof(buf));
    if (err != SETTINGS_OK) {
        return err;
    }
    const char *p = buf;
    bool neg = false;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    vl_float_t f;
    if (strcmp(p, "inf") == 0) {
        f = __builtin_inff();
    } else if (strcmp(p, "nan") == 0) {
        f = __builtin_nanf("");
    } else if (((*p >= '0' && *p <= '9') || *p == '.') && vl_parse_float_text(p, strlen(p), &f)) {
        // a decimal number; inf and nan only in the exact forms above
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    *value = neg ? -f : f;
    return SETTINGS_OK;
}

settings_err_t settings_get_str(const char *key, char *buffer, size_t size) {
    bool quoted;
    settings_err_t err = settings_get_buf_terminated(key, buffer, size, &quoted);
    if (err == SETTINGS_OK && !quoted) {
        buffer[0] = 0;
        err = SETTINGS_ERR_BAD_VALUE;
    }
    print_report(key, err);
    return err;
}

settings_err_t settings_get_obj(const char *key, vl_obj_t *value) {
    vstr_t v;
    vstr_init(&v, 32);
    bool quoted;
    settings_err_t err = settings_get_vstr(key, &v, &quoted);
    if (err != SETTINGS_OK) {
        vstr_clear(&v);
        return err;
    }
    if (quoted) {
        *value = vl_obj_new_str_from_vstr(&v);
        return SETTINGS_OK;
    }
    vstr_clear(&v);
    bool b;
    int32_t i;
    vl_float_t f;
    if (settings_get_bool(key, &b) == SETTINGS_OK) {
        *value = vl_obj_new_bool(b);
    } else if (settings_get_int_quiet(key, &i) == SETTINGS_OK) {
        *value = vl_obj_new_int(i);
    } else if (settings_get_float(key, &f) == SETTINGS_OK) {
        *value = vl_obj_new_float(f);
    } else {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return SETTINGS_OK;
}

void supervisor_get_vm_sizes(size_t *heap, size_t *pystack) {
    *heap = VELLUM_DEFAULT_HEAP_SIZE;
    *pystack = VELLUM_DEFAULT_PYSTACK_SIZE;
    if (get_safe_mode() != SAFE_MODE_NONE) {
        return;
    }
    int32_t v;
    if (settings_get_int("TALLOW_HEAP_START_SIZE", &v) == SETTINGS_OK && v > 0) {
        *heap = size_t(v);
    }
    if (settings_get_int("TALLOW_PYSTACK_SIZE", &v) == SETTINGS_OK && v > 0) {
        *pystack = size_t(v);
    }
}
