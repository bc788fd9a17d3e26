# % and str.format over ints, strings and the common errors
for p in ["%d", "%5d", "%-5d|", "%05d", "%+d", "%x", "%#X", "%#o", "%.3d", "%8.3d"]:
    print(repr(p % 42), repr(p % -42))
print("%s-%r-%c" % ("a", "b", 67), "%(k)s" % {"k": [1]}, "%5.1s|" % "xyz", "%d" % 3.7, "%%")
print("{:>5}|{:<5}|{:^6}|{:*^7}".format("ab", "ab", "ab", "ab"))
print("{:05}".format(-3), "{:,}".format(1234567), "{:_x}".format(0xABCDEF), "{:#b}".format(5))
print("{}".format(True), "{:d}".format(True), "{:{}}|".format("a", 3), "{0}{1}{0}".format("x", "y"))
print("{x}{y!r}".format(x=1, y="q"), "{:c}".format(65), "{{}}".format())
n = 7
print(f"{n:03d}", f"{n!r}", f"{'s':>3}")
for bad in ["{0}{}", "{}{1}", "{", "}", "{:s}", "{!x}"]:
    try:
        bad.format(1, 2)
    except (ValueError, IndexError) as e:
        print(type(e).__name__)
for args in [("a",), ("a", "b", "c")]:
    try:
        "%s %s" % args
    except TypeError as e:
        print("TypeError")
# results longer than a short work buffer, and the plain %d, %s and {} paths
long = "x" * 150
print(len("%s|%d|%s" % (long, 12345, long)), ("%s-%s" % (long, "\u00e9" * 40))[-5:], "{}:{:>120}".format(long, 7)[-10:])
print(len(f"{long}{long}{long}"), len(b"%s%s" % (b"z" * 200, b"q")), "%-130s|" % "a" == "a" + " " * 129 + "|")
print(str(-1073741824), str(1073741823), str(-0), "%d %d %d" % (-1073741824, 2 ** 31, -(2 ** 40)), "{} {} {}".format(-5, 2 ** 40, "t"))
print("%s %s %s" % (b"ab", "c", 1.5), b"%s %d" % (b"ab", 3), "a%sb%dc" % ("", 0), "%d%%" % 7, "{}{{}}{}".format(1, 2))
