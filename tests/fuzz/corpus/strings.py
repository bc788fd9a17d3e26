s = 'single' "double" '''triple
quoted''' """another
one"""
r = r'raw\n' + R"x" if 0 else rb'raw bytes\x00'
b = b'bytes\x41\101\n' + B"more"
u = u'unicode \u00e9 \U0001F600 \N' if 0 else '\t\r\a\b\f\v\\\'\"'
e = 'escape \
continued'
long = 'a string that is definitely longer than ten bytes'
