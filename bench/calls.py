# Function and method calls, closures and keyword arguments.
def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


class Counter:
    def __init__(self):
        self.n = 0

    def add(self, k=1):
        self.n += k
        return self


def make_adder(a):
    def add(b):
        return a + b
    return add


c = Counter()
add5 = make_adder(5)
s = 0
for i in range(1000000):
    c.add(k=2)
    s = add5(s) % 1000
print(fib(28), c.n, s)
