# Loads and stores of global names stay exact however the globals
# dictionary changes under them: rebinding through globals(), deletion,
# growth to many names, built-ins shadowed and unshadowed, and code that
# runs in another dictionary.
x = 1


def get_x():
    return x


def set_x(v):
    global x
    x = v


print(get_x(), get_x())
set_x(2)
print(get_x(), x)
globals()['x'] = 3
print(get_x(), x)

del x
for f in (get_x, lambda: x):
    try:
        f()
    except NameError:
        print('NameError')
set_x(4)
print(get_x())

# the dictionary grows: its table is rebuilt while x is in use
for i in range(200):
    globals()['name%d' % i] = i
    if get_x() != 4 or globals()['name%d' % i] != i:
        print('wrong at', i)
print(get_x(), name0, name199)
for i in range(0, 200, 2):
    del globals()['name%d' % i]
print(get_x(), name1, 'name0' in globals())


def length(s):
    return len(s)


print(length('abc'))
len = lambda s: 'shadowed'
print(length('abc'))
del len
print(length('abc'))

# module-level loop: the names are both loads and stores here
total = 0
for i in range(5):
    total = total + i
print(total, i)

# the same names in another dictionary
g = {'x': 'other'}
exec('def get():\n    return x\ny = get()\nx = 5\nz = get()', g)
print(g['y'], g['z'], get_x())
l = {}
exec('x = "local"\nw = x', g, l)
print(l, g['x'])
