# while / for with break, continue and else; unwinding through finally
def count(n):
    i = 0
    out = []
    while i < n:
        i += 1
        if i == 2:
            continue
        if i == 5:
            break
        out.append(i)
    else:
        out.append('else')
    return out

print(count(3), count(10))

for i in range(3):
    pass
else:
    print('for else', i)

for x in [1, 2, 3]:
    if x == 2:
        break
else:
    print('not reached')
print('broke at', x)

# break out of a for loop nested in two try/finally blocks
log = []
for i in range(5):
    try:
        try:
            if i == 1:
                break
            log.append(('body', i))
        finally:
            log.append(('inner', i))
    finally:
        log.append(('outer', i))
log.append('after')
print(log)

# continue through finally
log = []
for i in range(3):
    try:
        if i == 1:
            continue
        log.append(i)
    finally:
        log.append('f' + str(i))
print(log)

# while loops with try/finally and break
n = 0
while True:
    try:
        n += 1
        if n > 3:
            break
    finally:
        n += 10
print(n)

# return inside finally replaces the return of the try
def f():
    try:
        return 1
    finally:
        return 2
print(f())

# return inside finally discards the exception
def g():
    try:
        raise ValueError('lost')
    finally:
        return 'kept'
print(g())

# break inside finally cancels a pending return
def h():
    for i in range(3):
        try:
            return 'try'
        finally:
            break
    return 'after loop'
print(h())

# return from inside nested loops with finally
def k():
    out = []
    for i in range(3):
        for j in range(3):
            try:
                if j == 1:
                    return out
                out.append((i, j))
            finally:
                out.append('fin')
print(k())

# loops over different iterables
print([c for c in 'abc'], [x * 2 for x in (1, 2)], {k: v for k, v in [(1, 2)]}, sorted({x for x in [3, 1, 3]}))
d = {'a': 1, 'b': 2}
for k in sorted(d):
    print(k, d[k])
for i, c in enumerate('xy'):
    print(i, c)

class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n
print(list(Countdown(3)))
for v in Countdown(2):
    print('cd', v)

# a StopIteration raised by the loop body is not the loop's end
try:
    for v in [1, 2]:
        raise StopIteration
except StopIteration:
    print('body StopIteration propagates')

# nested loops with else and break
for i in range(3):
    for j in range(3):
        if i == j == 1:
            break
    else:
        continue
    print('outer break at', i, j)
    break

# conditional expressions and chained comparisons
a = 5
print(1 < a < 10, 1 < a > 10, a if a > 3 else -a, not a, a and 0, 0 or a)
x = 0
while x < 100:
    x = x * 2 + 1
print(x)
