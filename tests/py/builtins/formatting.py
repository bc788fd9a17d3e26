# bin, hex and oct through the string formatting operations.
print(bin(5), hex(255), oct(8), bin(-3), hex(2 ** 40), oct(-8), bin(0))
