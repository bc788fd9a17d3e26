# Names resolve through globals, then the built-ins: a global shadows a
# built-in, deleting it uncovers the built-in again, and so does assigning
# to the builtins module; repeated look-ups see each change.
import builtins

def lengths():
    return [len('abc') for _ in range(3)]

print(lengths())
len = lambda x: 'global len'
print(lengths())
del len
print(lengths())
real_len = builtins.len
builtins.len = lambda x: 'builtins len'
print(lengths(), real_len('ab'))
builtins.len = real_len
print(lengths())
try:
    undefined_name
except NameError:
    print('NameError')
for name in ['abs', 'max', 'min', 'sum', 'sorted', 'isinstance', 'range', 'str', 'int', 'len']:
    print(name, globals().get(name, 'not a global'), getattr(builtins, name) is eval(name))
