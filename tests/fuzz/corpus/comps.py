a = [i for i in y]
b = [i * j for i in range(3) for j in range(i) if i if j]
c = {k: v for k, v in d.items()}
s = {x for x in t if x}
g = (x for x in y)
h = sum(x for x in y)
n = [[j for j in range(i)] for i in range(4)]
w = [y := i for i in range(3)]
