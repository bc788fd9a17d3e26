# The generator's sequences after seed(n) are fixed by its algorithm; the
# ranges of every function and their errors.
import random

# first outputs after seed(n), from an independent model of the generator
table = {
    0: [2002156, 1421650768, 1366029939, 3697879127, 3706534624],
    1: [2002244, 1862853106, 2677483614, 156226652, 3835757215],
    12345: [3467018, 3807299722, 3120426959, 1967513514, 1175966363],
    0xFFFFFFFF: [2002036, 1862488162, 1184655364, 992136241, 643386370],
}
for seed, want in sorted(table.items()):
    random.seed(seed)
    got = [random.getrandbits(32) for _ in want]
    print(seed, got == want, got if got != want else "")

# seeds wider than 32 bits are truncated; negative seeds too
random.seed(1 + 2**32)
a = random.getrandbits(32)
random.seed(1)
print(a == random.getrandbits(32))
random.seed(-1)
a = random.getrandbits(32)
random.seed(0xFFFFFFFF)
print(a == random.getrandbits(32))

# the same seed gives the same sequence of every function
def sample():
    return [random.getrandbits(7), random.randrange(100), random.randrange(-50, 50, 7),
            random.randint(1, 6), random.choice("abcdef"), random.random(), random.uniform(-1, 1)]
random.seed(42)
s1 = sample()
random.seed(42)
print(s1 == sample())

random.seed(7)
print(sorted(set(random.randrange(10, 0, -3) for _ in range(200))))
print(sorted(set(random.randrange(3) for _ in range(200))))
print(sorted(set(random.randint(-2, 2) for _ in range(200))))
print(sorted(set(random.choice((None, 1, "x")) is None for _ in range(100))))
print(sorted(set(random.getrandbits(0) for _ in range(10))))
print(all(0 <= random.getrandbits(5) < 32 for _ in range(200)))
print(all(0.0 <= random.random() < 1.0 for _ in range(500)))
print(all(2.0 <= random.uniform(2, 3) <= 3.0 for _ in range(200)))
print(max(random.getrandbits(32) for _ in range(100)) > 2**30)
print(random.randrange(5, 6), random.randrange(-3, -2), random.randint(9, 9))

# wide ranges stay in range
print(all(-2**30 <= random.randrange(-2**30, 2**30 - 1) < 2**30 for _ in range(100)))

rr = random.randrange
for args in [(0,), (-3,), (5, 5), (6, 5), (0, 10, -1), (10, 0, 1), (1, 5, 0)]:
    try:
        rr(*args)
        print(args, "ok")
    except ValueError as e:
        print(args, "ValueError:", e)
for bits in (-1, 33):
    try:
        random.getrandbits(bits)
    except ValueError as e:
        print(bits, "ValueError", repr(e))
try:
    random.randint(3, 2)
except ValueError as e:
    print("randint ValueError", repr(e))
for seq in ("", [], ()):
    try:
        random.choice(seq)
    except IndexError as e:
        print("IndexError:", e)
