if a:
    pass
elif b:
    x = 1
elif c: y = 2
else:
    z = 3
if 0:
    never()
if 1:
    always()
else:
    never()
if (n := len(a)) > 10:
    print(n)
