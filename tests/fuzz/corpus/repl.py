1 + 1
'lone string'
x
