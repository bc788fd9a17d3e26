def f():
    raise
raise ValueError('x')
raise ValueError from None
raise TypeError('a') from ValueError('b')
assert x
assert x, 'message'
