if a:
	if b:
		pass
	else:
	    x = 1
while c: pass
def f():
    if d:

        return 1
    # comment
    return 2
x = (1,
  2,
      3)
y = 1 + \
    2
