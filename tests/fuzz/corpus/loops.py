for i in range(10):
    if i == 3:
        continue
    if i == 8:
        break
else:
    done()
for j in range(0, 10, 2): pass
for k in range(10, 0, -1): pass
for a, b in zip(x, y):
    print(a, b)
while x < 10:
    x += 1
else:
    y = 2
while True:
    break
for i in range(*args): pass
