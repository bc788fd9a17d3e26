# int() of text skips every underscore among the digits, as the lexer does
# for number literals (CPython allows only single underscores between digits).
for text, base in [("1__0", 10), ("_1", 10), ("1_", 10), ("0x_10", 0), ("0b_1_0", 0), ("1_000_000_000_000", 10),
                   ("ff__ff", 16), ("_", 10), ("0x_", 0), ("1 _0", 10), ("-_5", 10)]:
    try:
        print(repr(text), base, int(text, base))
    except ValueError:
        print(repr(text), base, "ValueError")
print(1__0, 0x_ff)
