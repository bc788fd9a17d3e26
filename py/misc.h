// Small shared helpers of the core: the heap front end (m_malloc family),
// the growable byte buffer vstr_t and UTF-8 helpers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/vlconfig.h"

typedef unsigned char byte;
typedef unsigned int uint;

// ---------------------------------------------------------------------------
// Heap front end. All memory comes zero-filled and 4-byte aligned from the
// collected heap; see py/gc.h for the allocator underneath.

enum : unsigned {
    ALLOC_FLAG_RAISE = 0x2,
    ALLOC_FLAG_COLLECT = 0x4,     // contents are scanned for handles
    ALLOC_FLAG_FINALISER = 0x8,
};

void *m_malloc_helper(size_t num_bytes, unsigned flags);
inline void *m_malloc(size_t n) { return m_malloc_helper(n, ALLOC_FLAG_RAISE | ALLOC_FLAG_COLLECT); }
inline void *m_malloc_maybe(size_t n) { return m_malloc_helper(n, ALLOC_FLAG_COLLECT); }
inline void *m_malloc_without_collect(size_t n) { return m_malloc_helper(n, ALLOC_FLAG_RAISE); }
inline void *m_malloc_maybe_without_collect(size_t n) { return m_malloc_helper(n, 0); }
inline void *m_malloc0(size_t n) { return m_malloc(n); }
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
VL_NORETURN void m_malloc_fail(size_t num_bytes);

// The byte size of n items of item_size bytes plus extra. Every allocation
// size derived from a user value is computed here: a size that cannot be
// represented raises MemoryError rather than wrapping round to a small
// allocation that the caller would then overrun.
VL_NORETURN void m_size_overflow();
inline size_t m_size(size_t n, size_t item_size, size_t extra = 0) {
    size_t bytes;
    if (__builtin_mul_overflow(n, item_size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes)) {
        m_size_overflow();
    }
    return bytes;
}

template <typename T> inline T *m_new(size_t n) { return static_cast<T *>(m_malloc(m_size(n, sizeof(T)))); }
template <typename T> inline T *m_new_without_collect(size_t n) {
    return static_cast<T *>(m_malloc_without_collect(m_size(n, sizeof(T))));
}
template <typename T> inline T *m_renew(T *p, size_t n) { return static_cast<T *>(m_realloc(p, m_size(n, sizeof(T)))); }

// ---------------------------------------------------------------------------
// Growable byte buffer. buf is not NUL-terminated unless
// vstr_null_terminated_str is called.

struct vl_print_t;

struct vstr_t {
    size_t alloc;
    size_t len;
    char *buf;
    bool fixed_buf;
};

void vstr_init(vstr_t *vstr, size_t alloc);
void vstr_init_len(vstr_t *vstr, size_t len);
void vstr_init_fixed_buf(vstr_t *vstr, size_t alloc, char *buf);
void vstr_init_print(vstr_t *vstr, size_t alloc, vl_print_t *print);
void vstr_clear(vstr_t *vstr);
vstr_t *vstr_new(size_t alloc);
void vstr_free(vstr_t *vstr);
inline void vstr_reset(vstr_t *vstr) { vstr->len = 0; }
inline char *vstr_str(vstr_t *vstr) { return vstr->buf; }
inline size_t vstr_len(vstr_t *vstr) { return vstr->len; }
void vstr_ensure_extra(vstr_t *vstr, size_t size);
char *vstr_extend(vstr_t *vstr, size_t size);
char *vstr_add_len(vstr_t *vstr, size_t len);
char *vstr_null_terminated_str(vstr_t *vstr);
void vstr_add_byte(vstr_t *vstr, byte v);
void vstr_add_char(vstr_t *vstr, uint32_t chr);
void vstr_add_str(vstr_t *vstr, const char *str);
void vstr_add_strn(vstr_t *vstr, const char *str, size_t len);
void vstr_ins_byte(vstr_t *vstr, size_t byte_pos, byte b);
void vstr_ins_char(vstr_t *vstr, size_t char_pos, uint32_t chr);
void vstr_cut_head_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_tail_bytes(vstr_t *vstr, size_t bytes_to_cut);
void vstr_cut_out_bytes(vstr_t *vstr, size_t byte_pos, size_t bytes_to_cut);
void vstr_printf(vstr_t *vstr, const char *fmt, ...);
void vstr_vprintf(vstr_t *vstr, const char *fmt, va_list ap);

// ---------------------------------------------------------------------------
// UTF-8

// Number of bytes of the UTF-8 sequence that starts with byte c (1 for
// continuation or invalid bytes, so scanning always advances).
constexpr size_t utf8_seq_len(byte c) {
    return c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}
constexpr bool utf8_is_cont(byte c) { return (c & 0xC0) == 0x80; }
uint32_t utf8_get_char(const byte *s);
const byte *utf8_next_char(const byte *s);
size_t utf8_charlen(const byte *str, size_t len);
// Encodes c into out (at least 4 bytes); returns the number of bytes.
size_t utf8_encode(uint32_t c, byte *out);

template <typename T> constexpr T vl_min(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T vl_max(T a, T b) { return a > b ? a : b; }
template <typename T, size_t N> constexpr size_t VL_ARRAY_SIZE(const T (&)[N]) { return N; }
