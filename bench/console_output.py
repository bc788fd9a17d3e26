# Console output: many short printed lines (the console layer's line-feed
# conversion and the USB console's byte path).
for i in range(40000):
    print("line", i, "of the console output benchmark")
