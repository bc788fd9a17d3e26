pass
x = [1, 2][0]
del x
print(*args, sep='', end='\n')
a = b = c = d = None
y = x if x else y
z = lambda: (yield)
OrderedDict({1: 2, 3: 4})
