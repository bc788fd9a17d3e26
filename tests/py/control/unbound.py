# deleting and reading locals
def f():
    x = 1
    del x
    try:
        print(x)
    except NameError:
        print('NameError after del')
    try:
        del x
    except NameError:
        print('NameError on second del')
f()

def g():
    try:
        print(y)
    except NameError:
        print('unbound local')
    y = 2
g()

def h():
    v = 1
    def inner():
        return v
    del v
    try:
        inner()
    except NameError:
        print('unbound cell')
h()

z = 3
del z
try:
    z
except NameError:
    print('global deleted')
