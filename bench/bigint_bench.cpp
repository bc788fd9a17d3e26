// Big-integer benchmark: multiplication, division and conversion to and
// from decimal text of numbers with thousands of decimal digits, on the
// simulator's interpreter core. bench/bigint_bench.py does the same work
// in the host Python for comparison.
//
//   bigint_bench [digits] [repeats]     (defaults 10000 and 5)
//
// Prints one line per operation: name, operand size and the mean time of
// one operation in microseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/objint.h"
#include "py/runtime.h"

namespace {

alignas(16) unsigned char heap_area[4 * 1024 * 1024];
alignas(16) unsigned char pystack_area[4096];

// A number of about `digits` decimal digits with a fixed, irregular
// pattern (so that no digit run is special).
vl_obj_t make_number(size_t digits, unsigned seed) {
    char *text = static_cast<char *>(malloc(digits + 1));
    for (size_t i = 0; i < digits; i++) {
        seed = seed * 1103515245u + 12345u;
        text[i] = char('0' + (seed >> 16) % 10);
    }
    text[0] = text[0] == '0' ? '7' : text[0];
    const char *p = text;
    vl_obj_t v = vl_obj_new_int_from_str_len(&p, digits, false, 10);
    free(text);
    return v;
}

template <typename F> double time_us(int repeats, F f) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; i++) {
        f();
    }
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / repeats;
}

size_t volatile sink;

void run(size_t digits, int repeats) {
    vl_obj_t a = make_number(digits, 1);
    vl_obj_t b = make_number(digits, 2);
    vl_obj_t wide = vl_obj_int_binary_op(VL_BINARY_OP_MULTIPLY, a, b);
    vl_obj_t divisor = make_number(digits / 2, 3);
    double mul = time_us(repeats, [&] {
        vl_obj_t p = vl_obj_int_binary_op(VL_BINARY_OP_MULTIPLY, a, b);
        sink = sink + vl_obj_int_sign(p);
    });
    double div = time_us(repeats, [&] {
        vl_obj_t q = vl_obj_int_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, wide, divisor);
        sink = sink + vl_obj_int_sign(q);
    });
    double str = time_us(repeats, [&] {
        char *buf = nullptr;
        size_t size = 0, len;
        vl_obj_int_formatted(&buf, &size, &len, a, 10, nullptr, 'a', 0);
        sink = sink + len;
        m_free(buf);
    });
    char *buf = nullptr;
    size_t size = 0, len;
    const char *digits_text = vl_obj_int_formatted(&buf, &size, &len, a, 10, nullptr, 'a', 0);
    double parse = time_us(repeats, [&] {
        const char *p = digits_text;
        vl_obj_t v = vl_obj_new_int_from_str_len(&p, len, false, 10);
        sink = sink + vl_obj_int_sign(v);
    });
    m_free(buf);
    printf("multiply %zu x %zu digits: %.1f us\n", digits, digits, mul);
    printf("divide %zu by %zu digits: %.1f us\n", 2 * digits, digits / 2, div);
    printf("to decimal text %zu digits: %.1f us\n", digits, str);
    printf("from decimal text %zu digits: %.1f us\n", digits, parse);
}

}  // namespace

int main(int argc, char **argv) {
    size_t digits = argc > 1 ? size_t(atol(argv[1])) : 10000;
    int repeats = argc > 2 ? atoi(argv[2]) : 5;
    gc_init(heap_area, heap_area + sizeof(heap_area));
    vl_pystack_init(pystack_area, pystack_area + sizeof(pystack_area));
    vl_init();
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        run(digits, repeats);
        nlr_pop();
    } else {
        vl_obj_print_exception(&vl_plat_print, VL_OBJ_FROM_PTR(nlr.ret_val));
        return 1;
    }
    vl_deinit();
    gc_deinit();
    return 0;
}
