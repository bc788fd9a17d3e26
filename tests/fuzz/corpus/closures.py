def outer():
    x = 1
    y = 2
    def inner(a):
        nonlocal x
        x += a
        return x + y
    def inner2():
        def inner3():
            return x
        return inner3
    return inner, inner2
