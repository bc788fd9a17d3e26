# Text formatting of ints, floats and strings: the % operator (with one
# value and with a tuple), str.format, f-strings and str(). The floats are
# halves and quarters, which single and double precision print alike.
N = 160000


def main():
    total = 0
    for i in range(N):
        x = i * 0.25
        parts = [
            'key%d' % i,
            '%s=%d' % ('name', i),
            '%5.2f|%-6s|%04x' % (x, 'ab', i),
            '{}:{}'.format(i, 'v'),
            '{:>8}|{:.1f}'.format(i, x),
            f'{i}-{i:x}-{"s"}',
            str(i) + str(x) + str('t'),
        ]
        for p in parts:
            total += len(p)
    print(total)


main()
