a = 1 < 2 <= 3 > 0 >= -1 != 5 == 5
b = x in y and x not in z or x is None or x is not None
c = not a and (b or not c)
d = a if b else c if d else e
