seed = 12345
def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) % 2**31
    return seed
def big():
    n = rnd() % 6
    v = 0
    for _ in range(n):
        v = (v << 31) | rnd()
    if rnd() % 2: v = -v
    if rnd() % 5 == 0: v += 2**(rnd() % 200)
    return v
acc = 0
lines = []
for i in range(400):
    a, b = big(), big()
    r = [a + b, a - b, a * b, a & b, a | b, a ^ b, ~a, a >> (rnd() % 100), a << (rnd() % 70)]
    if b:
        r += [a // b, a % b]
        q, m = divmod(a, b)
        assert q * b + m == a, (a, b)
    r += [a < b, a == b, a >= b, abs(a), -a]
    s = str(a); assert int(s) == a
    h = hex(a); assert int(h, 16) == a
    r.append(int(bin(a), 0) == a)
    r.append(a ** (rnd() % 5))
    lines.append(" ".join(map(str, r)))
for l in lines[:200]:
    print(l)
x = int("9" * 300)
print(x % 97, x // 10**290, len(str(x * x)), str(x)[-5:], (x + 1) // (10**150), x.bit_length())
print(pow(3, 300) // pow(3, 299), (-10**50) // 7, (-10**50) % 7, 10**50 // -7, 10**50 % -7)
