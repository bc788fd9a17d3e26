with open('f') as f:
    data = f.read()
with a, b as c, d() as (e, f):
    pass
with lock:
    with other as o:
        o.go()
