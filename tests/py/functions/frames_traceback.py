# The traceback of an exception that crosses functions called from Python
# code names every frame, innermost last, with the line of each call.
# Expected output in the .exp file: the board prints tracebacks without the
# source lines.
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

outer()
