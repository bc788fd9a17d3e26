# Calendar conversion of seconds since 1970 for dates from 2000 on (the
# board has no real-time clock). The expectation is CPython's output with
# TZ=UTC: the board has no time zone.
import time

stamps = [946684800, 946684799 + 86400, 951782400, 951868799, 978307199, 978307200,
          1709208000, 1234567890, 2**31 - 1, 2**31, 4102444799, 946684928.0]
for s in stamps:
    t = time.localtime(s)
    print(int(s), tuple(t)[:8], t.tm_year, t.tm_yday, t[6], len(t))
    print(time.mktime(t) == int(s), time.mktime(tuple(t)) == int(s))

# every day of a leap year and of a plain one round-trips
ok = True
for base in (time.mktime((2024, 1, 1, 0, 0, 0, 0, 0, 0)), time.mktime((2023, 1, 1, 0, 0, 0, 0, 0, 0))):
    for day in range(366):
        t = time.localtime(base + day * 86400 + 3661)
        ok = ok and time.mktime(t) == base + day * 86400 + 3661 and t.tm_hour == 1 and t.tm_sec == 1
print(ok)

# mktime ignores wday, yday and isdst, and carries fields that overflow
print(time.mktime((2001, 2, 3, 4, 5, 6, 99, 99, 0)) == time.mktime((2001, 2, 3, 4, 5, 6, 0, 0, -1)))
print(time.mktime((2000, 13, 1, 0, 0, 0, 0, 0, 0)) == time.mktime((2001, 1, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime((2001, 1, 32, 25, 61, 61, 0, 0, 0)) == time.mktime((2001, 2, 2, 2, 2, 1, 0, 0, 0)))

st = time.struct_time((2020, 5, 6, 7, 8, 9, 2, 127, -1))
print(st.tm_mon, st.tm_isdst, st[:3], time.mktime(st) == time.mktime(tuple(st)))
