a = 1; b = 2; c = 3;
if a: b; c
def f(): return 1; pass
class K: x = 1; y = 2
