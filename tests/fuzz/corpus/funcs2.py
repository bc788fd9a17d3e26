def f(a, b=2, *args, c, d=4, **kw) -> int:
    """doc string"""
    return a + b + c + d

def g(*, k=1, l):
    pass

def h(x: int = 3, *y: str, **z: float):
    global G
    G = x
    return

lam = lambda x, y=1, *a, **k: x + y
lam2 = lambda: None
