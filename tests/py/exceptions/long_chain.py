# A context chain far longer than the native stack allows is printed without
# overflowing it: the newest exceptions come out, older links are left out.
# Expected output in the .exp file: CPython's printer gives up on such a chain
# in its own way.
# tallow-test: no-gc-stress
import traceback
def chain(n):
    prev = None
    for i in range(n):
        x = ValueError(i)
        if prev is not None:
            x.__context__ = prev
        prev = x
    return prev
text = traceback.format_exception(chain(5000))[0]
lines = text.split("\n")
print(text.count("During handling") > 50, lines[-2], lines[0] != "ValueError: 0")
text = traceback.format_exception(chain(3))[0]
print(text)
def deep(n):
    if n == 0:
        return traceback.format_exception(chain(5000))[0]
    return deep(n - 1)
text = deep(30)
print(text.count("During handling") > 10, text.split("\n")[-2])
