# matching, else, finally, and the order of clean-up
def run(exc):
    log = []
    try:
        try:
            log.append('body')
            if exc:
                raise exc
        except (KeyError, IndexError) as e:
            log.append('lookup ' + type(e).__name__)
        except ValueError:
            log.append('value')
        else:
            log.append('else')
        finally:
            log.append('finally')
    except Exception as e:
        log.append('outer ' + type(e).__name__)
    return log

for exc in (None, KeyError, IndexError('i'), ValueError, TypeError):
    print(run(exc))

# the name bound by except is deleted at the end of the clause
try:
    raise ValueError
except ValueError as err:
    pass
try:
    err
except NameError:
    print('err unbound')

# exception subclasses and instances of user classes
class MyError(Exception):
    def __init__(self, code):
        super().__init__('my', code)
        self.code = code

try:
    raise MyError(7)
except Exception as e:
    print(type(e).__name__, e.code, e.args, isinstance(e, MyError), isinstance(e, Exception))

class Sub(MyError):
    pass
try:
    raise Sub(3)
except MyError as e:
    print('caught Sub as MyError', e.code)

# raising a class instantiates it; raising a non-exception is a TypeError
try:
    raise KeyError
except KeyError as e:
    print('class raised', repr(e))
try:
    raise 5
except TypeError:
    print('raise 5 is TypeError')

# finally runs on return, break and exceptions, innermost first
def order():
    log = []
    try:
        try:
            raise ValueError
        finally:
            log.append(1)
    except ValueError:
        log.append(2)
    finally:
        log.append(3)
    return log
print(order())

# an exception in finally replaces the pending one
try:
    try:
        raise KeyError
    finally:
        raise IndexError
except Exception as e:
    print('replaced by', type(e).__name__)

# exceptions through function frames
def deep(n):
    if n == 0:
        raise ZeroDivisionError
    return deep(n - 1)
try:
    deep(5)
except ZeroDivisionError:
    print('deep caught')

# the with statement
class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print('enter', self.name)
        return self
    def __exit__(self, t, v, tb):
        print('exit', self.name, t.__name__ if t else None, v is None)
        return self.swallow

with CM('a') as c:
    print('in', c.name)
with CM('b', True):
    raise ValueError('swallowed')
print('after swallow')
try:
    with CM('c'):
        raise KeyError
except KeyError:
    print('passed through')

def with_return():
    with CM('r'):
        return 'ret'
print(with_return())

for i in range(3):
    with CM('loop' + str(i)):
        if i == 1:
            break
        continue

with CM('x') as x, CM('y') as y:
    print('two', x.name, y.name)

# assert
try:
    assert 1 == 2, 'no'
except AssertionError as e:
    print('assert', e.args)
