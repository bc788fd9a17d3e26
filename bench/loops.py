# Integer arithmetic in a while loop and a for loop over range.
def run(n):
    total = 0
    i = 0
    while i < n:
        total += i * 3 % 7
        i += 1
    for j in range(n):
        total ^= j
    return total


print(run(5000000))
