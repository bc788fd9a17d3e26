name = 'x'
w = 10
a = f'{name}'
b = f'{name!r:>{w}} and {{braces}} {w=}'
c = f"{ {'a': 1}['a'] } {[1,2][0]:04d}" f'tail {w!s}'
d = rf'{name}\n' + fr'\t{w}'
