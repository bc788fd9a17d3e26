# The traceback of an exception that crosses functions called from Python
# code names every frame, innermost last, with the line of each call.
# Expected output in the .exp file: the board's tracebacks have no source
# lines.
import traceback
def inner(x):
    return 10 // x

def middle(x):
    y = x - 1
    return inner(y)

class Thing:
    def method(self, x):
        return middle(x)

def outer():
    try:
        Thing().method(1)
    except ZeroDivisionError as e:
        raise ValueError('wrapped') from e

try:
    outer()
except ValueError as e:
    for text in traceback.format_exception(e):
        # file names without their directory
        for line in text.splitlines():
            if line.startswith('  File "'):
                line = '  File "' + line[8:].split('/')[-1]
            print(line)
