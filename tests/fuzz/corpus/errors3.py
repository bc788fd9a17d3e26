break
continue
return
yield
await x
[x for x in y] = 1
del f()
*a = 1
*a, *b = c
f(x=1, 2)
f(**k, *a)
f(**k, 2)
