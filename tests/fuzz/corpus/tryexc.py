try:
    risky()
except ValueError as e:
    handle(e)
except (TypeError, KeyError):
    pass
except:
    raise
else:
    ok()
finally:
    cleanup()
try:
    pass
finally:
    pass
def f():
    try:
        return 1
    finally:
        return 2
