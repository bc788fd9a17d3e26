# tallow: --pystack 4000000
# Deep recursion: 10 000 nested Python calls, repeated. Needs a large
# Python stack but must fit the default native stack.
import sys

if hasattr(sys, 'setrecursionlimit'):
    sys.setrecursionlimit(20000)


def down(n):
    if n == 0:
        return 0
    return down(n - 1) + 1


def walk(n, acc):
    if n == 0:
        return acc
    return walk(n - 1, acc + n % 7)


def main():
    total = 0
    for _ in range(150):
        total += down(10000)
        total += walk(10000, 0)
    print(total)


main()
