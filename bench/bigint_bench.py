#!/usr/bin/env python3
"""The work of bench/bigint_bench.cpp in the host Python, for the time ratio.

    python3 bench/bigint_bench.py [digits] [repeats]
"""

import sys
import time

if hasattr(sys, 'set_int_max_str_digits'):
    sys.set_int_max_str_digits(0)


def make_number(digits, seed):
    out = []
    for _ in range(digits):
        seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
        out.append(chr(ord('0') + (seed >> 16) % 10))
    if out[0] == '0':
        out[0] = '7'
    return int(''.join(out))


def time_us(repeats, f):
    start = time.perf_counter()
    for _ in range(repeats):
        f()
    return (time.perf_counter() - start) * 1e6 / repeats


def main():
    digits = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    a = make_number(digits, 1)
    b = make_number(digits, 2)
    wide = a * b
    mul = time_us(repeats, lambda: a * b)
    divisor = make_number(digits // 2, 3)
    div = time_us(repeats, lambda: wide // divisor)
    text = time_us(repeats, lambda: str(a))
    digits_text = str(a)
    parse = time_us(repeats, lambda: int(digits_text))
    print('multiply %d x %d digits: %.1f us' % (digits, digits, mul))
    print('divide %d by %d digits: %.1f us' % (2 * digits, digits // 2, div))
    print('to decimal text %d digits: %.1f us' % (digits, text))
    print('from decimal text %d digits: %.1f us' % (digits, parse))


if __name__ == '__main__':
    main()
