# String work: building text piece by piece and by join, splitting it on a
# separator and on whitespace, joining the pieces again, and searching
# (find, count, in, replace). Prints a checksum so that both interpreters
# can be seen to do the same work.
#
#     python3 bench/run.py bench/strings_bench.py

def build(n):
    s = ''
    for i in range(n):
        s += 'w' + str(i % 97) + ','
    return s


def build_join(n):
    parts = []
    for i in range(n):
        parts.append('item' + str(i))
    return ' '.join(parts)


def split_join(text, rounds):
    total = 0
    for _ in range(rounds):
        words = text.split(',')
        total += len(words)
        spaced = ' '.join(words)
        total += len(spaced.split())
        total += len(','.join(words))
    return total


def search(text, rounds):
    total = 0
    for r in range(rounds):
        total += text.find('w96,')
        total += text.rfind('w1,')
        total += text.count('w5')
        total += 1 if ('w42,w43' in text) else 0
        total += len(text.replace('w1', 'W'))
        total += text.index(',', r)
    return total


def main():
    text = build(2000)
    joined = build_join(2000)
    total = len(text) + len(joined)
    total += split_join(text, 700)
    total += search(text, 4000)
    total += len(joined.upper().lower().strip())
    print(total)


main()
