# Deep nesting: the reader keeps open containers in its own stack, the
# writer ends in the recursion guard.
# tallow-test: no-gc-stress
import json

# nesting lives in the reader's own stack, not in native recursion
x = json.loads("[" * 20000 + "]" * 20000)
n = 0
while x:
    x = x[0]
    n += 1
print(n)

# writing deep nesting ends in the recursion guard
deep = []
for _ in range(100000):
    deep = [deep]
try:
    json.dumps(deep)
except RuntimeError as e:
    print("RuntimeError:", e)
