// Shared set-up for tests of the interpreter core: a fresh heap, Python
// stack and interpreter state per test, helpers that run code under a
// non-local-return point and that print objects into a string.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/gc.h"
#include "py/runtime.h"
#include "py/stackctrl.h"

namespace vmtest {

constexpr size_t HEAP_SIZE = 64 * 1024;
constexpr size_t PYSTACK_SIZE = 4096;

alignas(16) inline unsigned char heap_area[HEAP_SIZE];
alignas(16) inline unsigned char pystack_area[PYSTACK_SIZE];

inline void vm_start(size_t heap_size = HEAP_SIZE) {
    gc_init(heap_area, heap_area + heap_size);
    vl_pystack_init(pystack_area, pystack_area + PYSTACK_SIZE);
    vl_init();
}

inline void vm_stop() {
    vl_deinit();
    gc_deinit();
}

class VmTest : public ::testing::Test {
protected:
    void SetUp() override { vm_start(); }
    void TearDown() override { vm_stop(); }
};

// Runs fn(ctx) under a non-local-return point. Returns the raised exception,
// or OBJ_NULL_HANDLE when fn returned normally. fn must not own objects with
// destructors.
inline vl_obj_t catch_raise(void (*fn)(void *), void *ctx) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        fn(ctx);
        nlr_pop();
        return OBJ_NULL_HANDLE;
    }
    return VL_OBJ_FROM_PTR(nlr.ret_val);
}

// A printer that appends to a fixed buffer; never allocates.
struct capture_t {
    char buf[1024];
    size_t len = 0;
    // extended, so that the JSON print kind finds its separators
    vl_print_ext_t ext{{this, &capture_t::add}, ", ", ": "};
    vl_print_t &print = ext.base;
    static void add(void *data, const char *str, size_t len) {
        capture_t *self = static_cast<capture_t *>(data);
        for (size_t i = 0; i < len && self->len < sizeof(self->buf); i++) {
            self->buf[self->len++] = str[i];
        }
    }
    std::string str() const { return std::string(buf, len); }
};

inline std::string repr(vl_obj_t o, vl_print_kind_t kind = PRINT_REPR) {
    capture_t c;
    vl_obj_print_helper(&c.print, o, kind);
    return c.str();
}

// "Type: message" of an exception.
inline std::string exc_text(vl_obj_t exc) {
    return repr(exc, PRINT_EXC);
}

inline bool exc_is(vl_obj_t exc, const vl_obj_type_t *type) {
    return exc != OBJ_NULL_HANDLE && vl_obj_get_type(exc) == type;
}

// Values in one letter: an int of any machine size, an interned name, a
// str and a bytes object. Code under a raise must not own a std::string (a
// jump skips its destructor), so S also takes a plain pointer.
inline vl_obj_t I(vl_int_t v) { return vl_obj_new_int(v); }
inline vl_obj_t Q(qstr q) { return VL_OBJ_NEW_QSTR(q); }
inline vl_obj_t S(const char *s) { return vl_obj_new_str(s, strlen(s)); }
inline vl_obj_t S(const std::string &s) { return vl_obj_new_str(s.data(), s.size()); }
inline vl_obj_t B(const std::string &s) { return vl_obj_new_bytes(reinterpret_cast<const byte *>(s.data()), s.size()); }

// Runs f() under a non-local-return point: the exception it raised, or null.
template <typename F> vl_obj_t raises(F f) {
    return catch_raise([](void *p) { (*static_cast<F *>(p))(); }, &f);
}

}  // namespace vmtest
