# The collector with little live data and much allocation: short-lived
# objects, tuples and strings in a loop, a small dictionary kept.
class P:
    def __init__(self, x, y):
        self.x = x
        self.y = y


def churn(n):
    keep = {}
    total = 0
    for i in range(n):
        p = P(i, (i, i + 1))
        s = "k" + str(i % 64)
        keep[s] = p
        total += p.y[1] - p.x + len(s)
    return total, len(keep)


print(churn(150000))
