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


# an __init__ that raises, and one that returns a value: the class call's
# line, then the line in __init__ when the error is raised there
class Made:
    def __init__(self, x):
        self.x = 10 // x


class Returning:
    def __init__(self):
        return 1


def construct():
    return Returning()


def make_all():
    Made(1)
    try:
        Made(0)
    except ZeroDivisionError as e:
        show(e)
    try:
        construct()
    except TypeError as e:
        show(e)


def show(e):
    for text in traceback.format_exception(e):
        for line in text.splitlines():
            if line.startswith('  File "'):
                print('  File "' + line[8:].split('/')[-1])
            elif not line.startswith('    '):
                print(line)


make_all()
