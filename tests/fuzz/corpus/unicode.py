café = 'naïve'
π = 3.14
x = '日本語'
b = b'\xff\xfe'
# comment with ünïcödé
