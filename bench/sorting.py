# Sorting: plain sorts of ints and strings, sorts with a key function, a
# stable two-pass sort (by one key, then by another) and reversed sorts.
def main():
    n = 200000
    x = 987654321
    nums = []
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        nums.append(x % 100000)
    a = sorted(nums)
    b = sorted(nums, reverse=True)
    words = ['w%d' % v for v in nums[:80000]]
    c = sorted(words)
    recs = [(v % 100, v) for v in nums]
    recs.sort(key=lambda r: r[1])
    recs.sort(key=lambda r: r[0])
    d = sorted(nums, key=lambda v: -v)
    ordered = all(recs[i][0] < recs[i + 1][0] or
                  (recs[i][0] == recs[i + 1][0] and recs[i][1] <= recs[i + 1][1])
                  for i in range(len(recs) - 1))
    print(a[0], a[-1], b[0], c[0], c[-1], d[0], ordered)


main()
