a.b
a[1]
a()
-a
(a, b)
[a, b]
{a: b}
a if b else c
lambda: 0
await_ = 1
