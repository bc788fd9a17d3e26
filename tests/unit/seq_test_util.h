// Helpers for the sequence tests: building lists and tuples of small ints,
// calling methods by name, and capturing what a piece of code raises.
#pragma once

#include <initializer_list>
#include <string>

#include "py/objlist.h"
#include "py/objrange.h"
#include "py/objslice.h"
#include "py/objtuple.h"
#include "py/runtime_ops.h"
#include "vm_fixture.h"

namespace seqtest {

using namespace vmtest;


inline vl_obj_t list_of(std::initializer_list<vl_int_t> xs) {
    vl_obj_t l = vl_obj_new_list(0, nullptr);
    for (vl_int_t x : xs) {
        vl_obj_list_append(l, I(x));
    }
    return l;
}

inline vl_obj_t tuple_of(std::initializer_list<vl_int_t> xs) {
    vl_obj_t items[16] = {};
    size_t n = 0;
    for (vl_int_t x : xs) {
        items[n++] = I(x);
    }
    return vl_obj_new_tuple(n, items);
}

inline vl_obj_t slice_of(vl_obj_t start, vl_obj_t stop, vl_obj_t step = vl_const_none) {
    return vl_obj_new_slice(start, stop, step);
}

constexpr vl_obj_t N = vl_const_none;

struct kw_t {
    qstr key;
    vl_obj_t value;
};

// Lays out positional arguments, then key/value pairs, from a[n] on; returns
// the index after them.
inline size_t pack_args(vl_obj_t *a, size_t n, std::initializer_list<vl_obj_t> args,
                        std::initializer_list<kw_t> kws) {
    for (vl_obj_t x : args) {
        a[n++] = x;
    }
    for (const kw_t &k : kws) {
        a[n++] = VL_OBJ_NEW_QSTR(k.key);
        a[n++] = k.value;
    }
    return n;
}

// f(args..., key=value...)
inline vl_obj_t call_fun(vl_obj_t f, std::initializer_list<vl_obj_t> args = {},
                         std::initializer_list<kw_t> kws = {}) {
    vl_obj_t a[16] = {};
    pack_args(a, 0, args, kws);
    return vl_call_function_n_kw(f, args.size(), kws.size(), a);
}

// obj.name(args..., key=value...)
inline vl_obj_t call(vl_obj_t obj, qstr name, std::initializer_list<vl_obj_t> args = {},
                     std::initializer_list<kw_t> kws = {}) {
    vl_obj_t a[16];
    vl_load_method(obj, name, a);
    pack_args(a, 2, args, kws);
    return vl_call_method_n_kw(args.size(), kws.size(), a);
}

// Calls a type like a function: type(args...).
inline vl_obj_t construct(const vl_obj_type_t *type, std::initializer_list<vl_obj_t> args = {},
                          std::initializer_list<kw_t> kws = {}) {
    return call_fun(VL_OBJ_FROM_PTR(type), args, kws);
}

// The exception f raises, or null. f must not keep objects with destructors
// alive across the raise.
template <typename F> vl_obj_t raised(F f) {
    return catch_raise([](void *ctx) { (*static_cast<F *>(ctx))(); }, &f);
}

// "Type: message" of what f raises, or "" when it returns normally.
template <typename F> std::string raised_text(F f) {
    vl_obj_t exc = raised(f);
    return exc == OBJ_NULL_HANDLE ? std::string() : exc_text(exc);
}

inline bool is_true(vl_obj_t o) { return o == vl_const_true; }

}  // namespace seqtest
