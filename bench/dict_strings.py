# A dictionary of 200 000 string keys: building it, looking every key up
# and probing for keys that are absent. Lookup cost should not depend on
# the number of keys.
N = 200000


def main():
    keys = ['key%d' % i for i in range(N)]
    d = {}
    for i, k in enumerate(keys):
        d[k] = i
    total = 0
    for _ in range(16):
        for k in keys:
            total += d[k]
    missing = 0
    for i in range(0, N, 2):
        if ('nokey%d' % i) not in d:
            missing += 1
    print(len(d), total, missing)


main()
