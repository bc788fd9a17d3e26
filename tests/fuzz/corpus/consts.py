from vellum import const
FOO = const(3)
_BAR = const(FOO * 2)
y = FOO + 1
z = _BAR
import errno
e = errno.ENOENT
dbg = __debug__
x = False or y
w = x and True and z
v = not False
