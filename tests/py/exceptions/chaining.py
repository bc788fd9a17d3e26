# __context__ and __cause__ set by raise inside handlers
def ctx(e):
    c = e.__context__
    return None if c is None else type(c).__name__

try:
    try:
        raise KeyError('k')
    except KeyError:
        raise ValueError('v')
except ValueError as e:
    print('context', ctx(e), e.__cause__)

try:
    try:
        raise KeyError('k')
    except KeyError as k:
        raise k
except KeyError as e:
    print('own context', e.__context__)

try:
    try:
        raise KeyError('k')
    except KeyError as k:
        raise ValueError('v') from TypeError('t')
except ValueError as e:
    print('cause', type(e.__cause__).__name__, 'context', ctx(e))

try:
    raise ValueError('v') from None
except ValueError as e:
    print('from None', e.__cause__, e.__suppress_context__)

# an exception caught inside an except block sees the outer as context
try:
    raise KeyError('outer')
except KeyError:
    try:
        [][1]
    except IndexError as inner:
        print('inner context', ctx(inner))

# one that escapes the block is raised after the block's handler entry is
# dropped, so it carries no context (CPython would give KeyError)
def f():
    try:
        raise KeyError('a')
    except KeyError:
        {}['missing']
try:
    f()
except KeyError as e:
    print('escaped', e.args, ctx(e))

# bare raise re-raises the handled exception
try:
    try:
        raise OSError(2, 'x')
    except OSError:
        raise
except OSError as e:
    print('reraised', e.args)

try:
    raise
except RuntimeError:
    print('RuntimeError with nothing to reraise')

# bare raise inside nested handlers picks the innermost
try:
    try:
        raise KeyError(1)
    except KeyError:
        try:
            raise ValueError(2)
        except ValueError:
            pass
        raise
except KeyError as e:
    print('innermost handled is KeyError again', e.args)
