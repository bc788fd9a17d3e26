# print's keyword options, file objects, and compile/eval/exec with their
# dictionaries.
print(1, 2, sep="")
print(1, 2, sep=None, end="!\n")
print("a", "b", sep="-", end="")
print()
print()


import io

c = io.StringIO()
print("x", 3, file=c, sep="+", flush=True)
print("y", file=c, end="")
print(repr(c.getvalue()))
try:
    print(1, file=5)
except (OSError, AttributeError):
    print("no stream")
try:
    print(1, sep=5)
except TypeError:
    print("TypeError")

print(eval("1 + 2"))
g = {"a": 20}
print(eval("a + 1", g))
exec("b = a * 2", g)
print(g["b"])
loc = {}
exec("c = 5", g, loc)
print(loc["c"], "c" in g)
print(eval("x", None, {"x": 4}))
code = compile("d = 7", "<x>", "exec")
exec(code, g)
print(g["d"])
print(eval(compile("6 * 7", "<y>", "eval")))
try:
    compile("1", "f", "bogus")
except ValueError:
    print("ValueError")
try:
    eval("1 +")
except SyntaxError:
    print("SyntaxError")
try:
    exec("1 // 0", g)
except ZeroDivisionError:
    print("ZeroDivisionError")
try:
    eval("1", 5)
except TypeError:
    print("TypeError")
x = 3
exec("x = 4")
print(x)
