# A source file may start with a UTF-8 byte-order mark.
print("after the mark", 1 + 1)
