def big(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r):
    s = a + b
    t = s * c
    u = t - d
    v = u / e
    w = v // f
    x = w % g
    y = x ** h
    z = y | i
    aa = z & j
    bb = aa ^ k
    cc = bb << l
    dd = cc >> m
    ee = dd + n + o + p + q + r
    return [s, t, u, v, w, x, y, z, aa, bb, cc, dd, ee]
