# The standard streams (output differs from CPython's by design: the error
# numbers of refused operations and the printed form).
import sys
print(sys.stdout.write('written\n'))
print(sys.stdin, sys.stdout, sys.stderr)
try:
    sys.stdin.write('x')
except OSError as e:
    print('OSError', e.args[0])
try:
    sys.stdout.read(1)
except OSError as e:
    print('OSError', e.args[0])
print('via print', file=sys.stdout)
sys.stdout.flush()
