// Helpers for the formatting, struct, array and collections tests: strings,
// bytes and integers of any size from text, and module functions by name.
#pragma once

#include <string>

#include "py/objint.h"
#include "py/objdict.h"
#include "py/objmodule.h"
#include "seq_test_util.h"

namespace fmttest {

using namespace seqtest;

// Code under a raise must not own a std::string (a jump skips its
// destructor), so the text forms take plain pointers.

// An int of any size from its decimal text.
inline vl_obj_t big(const char *text) {
    const char *p = text;
    bool neg = *p == '-';
    if (neg) {
        p++;
    }
    return vl_obj_new_int_from_str_len(&p, strlen(p), neg, 10);
}
inline vl_obj_t big(const std::string &text) { return big(text.c_str()); }

inline vl_obj_t tup(std::initializer_list<vl_obj_t> xs) {
    vl_obj_t items[16];
    size_t n = 0;
    for (vl_obj_t x : xs) {
        items[n++] = x;
    }
    return vl_obj_new_tuple(n, items);
}

inline std::string str_of(vl_obj_t s) {
    size_t len;
    const char *d = vl_obj_str_get_data(s, &len);
    return std::string(d, len);
}

inline std::string hex_of(const void *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        byte b = static_cast<const byte *>(p)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A function of a built-in module, by name.
inline vl_obj_t module_fun(qstr module, qstr name, bool extensible = false) {
    vl_obj_t m = vl_module_get_builtin(module, extensible);
    return vl_load_attr(m, name);
}


}  // namespace fmttest
