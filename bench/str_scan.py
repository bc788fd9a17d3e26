# A scanner that reads a 100 KB text one character at a time by index, as
# hand-written tokenisers do: s[i] and len(s) must not walk the text.
def make_text(n):
    words = ['alpha', 'beta', 'gamma', '12345', 'x_y', '(a+b)', 'delta;']
    parts = []
    size = 0
    i = 0
    while size < n:
        w = words[i % len(words)]
        parts.append(w)
        size += len(w) + 1
        i += 1
    return ' '.join(parts)[:n]


def scan(s):
    letters = digits = other = 0
    i = 0
    while i < len(s):
        c = s[i]
        if 'a' <= c <= 'z':
            letters += 1
        elif '0' <= c <= '9':
            digits += 1
        else:
            other += 1
        i += 1
    return letters, digits, other


def main():
    text = make_text(100000)
    total = [0, 0, 0]
    for _ in range(35):
        r = scan(text)
        for j in range(3):
            total[j] += r[j]
    # iteration over a text with characters beyond ASCII
    wide = ('\u00e9t\u00e9 ' * 5000)
    n = 0
    for _ in range(50):
        for c in wide:
            if c == '\u00e9':
                n += 1
    print(len(text), total, n)


main()
