// The growable byte buffer. Growth at least doubles the allocation, so that
// building a text of n bytes by appends copies O(n) bytes in all.
#include "py/malloc.h"
#include "py/unicode.h"
#include "py/vstr.h"
#include "py/runtime.h"
#include "py/vlprint.h"

// Keeps bytes in buf, with len counting those in use and alloc the room there is. Appends and
// inserts go through vstr_ensure_extra, which makes room before a byte is written, so a pointer
// into buf taken earlier may be stale afterwards. Cuts only lower len or shift bytes down and
// leave the allocation alone. A buffer lent by the caller is marked fixed_buf: it is not freed
// here, and needing more room raises RuntimeError. The printf functions feed their output back
// through vstr_add_strn.
void vstr_init(vstr_t *vstr, size_t alloc) {
    if (alloc < 1) {
        alloc = 1;
    }
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = m_new_without_collect<char>(alloc);
    vstr->fixed_buf = false;
}

// Sets len at once without writing the bytes, so the caller must fill them. The extra byte leaves
// room for the terminator of vstr_null_terminated_str.
void vstr_init_len(vstr_t *vstr, size_t len) {
    // len + 1 would wrap to 0 here and give a one-byte buffer with a huge len.
    if (len == SIZE_MAX) {
        m_malloc_fail(len);
    }
    vstr_init(vstr, len + 1);
    vstr->len = len;
}

void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf) {
    vstr->alloc = alloc;
    vstr->len = 0;
    vstr->buf = buf;
    vstr->fixed_buf = true;
}

static void vstr_print_strn(void *data, const char *str, size_t len) {
    vstr_add_strn(static_cast<vstr_t *>(data), str, len);
}

// print keeps a pointer to vstr itself, so vstr must stay in place for as long as print is used.
void vstr_init_print(vstr_t *vstr, size_t alloc, vl_print_t *print) {
    vstr_init(vstr, alloc);
    print->data = vstr;
    print->print_strn = vstr_print_strn;
}

// Releases the buffer but not the struct. alloc and len keep their old values, so initialise the
// vstr again before reuse.
void vstr_clear(vstr_t *vstr) {
    if (!vstr->fixed_buf) {
        m_free(vstr->buf);
    }
    vstr->buf = nullptr;
}

vstr_t *vstr_new(size_t alloc) {
    vstr_t *vstr = m_new<vstr_t>(1);
    vstr_init(vstr, alloc);
    return vstr;
}

void vstr_free(vstr_t *vstr) {
    if (vstr != nullptr) {
        if (!vstr->fixed_buf) {
            m_free(vstr->buf);
        }
        m_free(vstr);
    }
}

VL_NORETURN static void vstr_fixed_overflow() {
    vl_raise_type(&vl_type_RuntimeError);
}

// Adds exactly size bytes of room and leaves len alone. The result points at the new room, not at
// the end of the text: with alloc 8 and size 4 it is buf + 8, and alloc becomes 12.
char *vstr_extend(vstr_t *vstr, size_t size) {
    if (vstr->fixed_buf) {
        vstr_fixed_overflow();
    }
    char *new_buf = m_renew(vstr->buf, m_size(1, vstr->alloc, size));
    char *p = new_buf + vstr->alloc;
    vstr->alloc += size;
    vstr->buf = new_buf;
    return p;
}

void vstr_ensure_extra(vstr_t *vstr, size_t size) {
    if (vstr->len + size > vstr->alloc) {
        if (vstr->fixed_buf) {
            vstr_fixed_overflow();
        }
        // Geometric growth keeps a long run of appends linear. When the
        // doubled size does not fit, the slack asked for beyond the need is
        // halved until something fits, and exactly the need is tried last:
        // close to the end of memory each growth still gains as much as can
        // be had, so appends there do not fail and collect at every byte.
        size_t need = m_size(1, vstr->len, size);
        // With alloc and len 100 and size 1, need is 101 and the sizes tried are 201, 151 and 126;
        // the next slack, 12, ends the loop and 101 is left. The floor of 16 gives tiny buffers
        // one roomy try.
        size_t slack = vl_max<size_t>(vstr->alloc, 16);
        char *new_buf = nullptr;
        size_t new_alloc = need;
        for (; slack >= 16 && new_buf == nullptr; slack /= 2) {
            new_alloc = need > SIZE_MAX - slack ? need : need + slack;
            new_buf = static_cast<char *>(m_realloc_maybe(vstr->buf, new_alloc, true));
        }
        if (new_buf == nullptr) {
            new_alloc = need;
            new_buf = static_cast<char *>(m_realloc(vstr->buf, new_alloc));
        }
        // Stored only once memory has been obtained, so an allocation that raises leaves the vstr
        // as it was.
        vstr->alloc = new_alloc;
        vstr->buf = new_buf;
    }
}

char *vstr_add_len(vstr_t *vstr, size_t len) {
    vstr_ensure_extra(vstr, len);
    char *buf = vstr->buf + vstr->len;
    vstr->len += len;
    return buf;
}

// The terminator is not counted in len, so the next append overwrites it. A full fixed buffer
// raises.
char *vstr_null_terminated_str(vstr_t *vstr) {
    if (vstr->alloc == vstr->len) {
        vstr_extend(vstr, 1);
    }
    vstr->buf[vstr->len] = '\0';
    return vstr->buf;
}

void vstr_add_byte(vstr_t *vstr, byte b) {
    char *p = vstr_add_len(vstr, 1);
    *p = char(b);
}

void vstr_add_char(vstr_t *vstr, uint32_t c) {
    byte tmp[4];
    size_t n = utf8_encode(c, tmp);
    vstr_add_strn(vstr, reinterpret_cast<const char *>(tmp), n);
}

void vstr_add_str(vstr_t *vstr, const char *str) {
    vstr_add_strn(vstr, str, strlen(str));
}

void vstr_add_strn(vstr_t *vstr, const char *str, size_t len) {
    vstr_ensure_extra(vstr, len);
    memmove(vstr->buf + vstr->len, str, len);
    vstr->len += len;
}

// Opens a gap and returns its start; a position past the end is clamped to an append. With "abcd",
// position 1 and length 2, the three bytes "bcd" move to offset 3 and len becomes 6.
static char *vstr_ins_blank_bytes(vstr_t *vstr, size_t byte_pos, size_t byte_len) {
    size_t l = vstr->len;
    if (byte_pos > l) {
        byte_pos = l;
    }
    if (byte_len > 0) {
        vstr_ensure_extra(vstr, byte_len);
        memmove(vstr->buf + byte_pos + byte_len, vstr->buf + byte_pos, l - byte_pos);
        vstr->len += byte_len;
    }
    return vstr->buf + byte_pos;
}

void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b) {
    char *s = vstr_ins_blank_bytes(vstr, byte_pos, 1);
    *s = char(b);
}

void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr) {
    byte tmp[4];
    size_t n = utf8_encode(chr, tmp);
    char *s = vstr_ins_blank_bytes(vstr, char_pos, n);
    memcpy(s, tmp, n);
}

void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut) {
    vstr_cut_out_bytes(vstr, 0, bytes_to_cut);
}

void vstr_cut_tail_bytes(vstr_t *vstr, size_t len) {
    vstr->len = len > vstr->len ? 0 : vstr->len - len;
}

void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut) {
    if (byte_pos >= vstr->len) {
        return;
    }
    // Comparing with the bytes left avoids adding position and count, which could wrap. With len
    // 10, position 2 and count 3, five bytes move from offset 5 to 2 and len becomes 7.
    if (bytes_to_cut >= vstr->len - byte_pos) {
        vstr->len = byte_pos;
    } else {
        memmove(vstr->buf + byte_pos, vstr->buf + byte_pos + bytes_to_cut, vstr->len - byte_pos - bytes_to_cut);
        vstr->len -= bytes_to_cut;
    }
}

void vstr_printf(vstr_t *vstr, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vstr_vprintf(vstr, fmt, ap);
    va_end(ap);
}

void vstr_vprintf(vstr_t *vstr, const char *fmt, va_list ap) {
    vl_print_t print = {vstr, vstr_print_strn};
    vl_vprintf(&print, fmt, ap);
}
