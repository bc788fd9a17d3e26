# The supervisor module's own members: ticks_ms, get_setting without the
# key, runtime.rgb_status_brightness and the status-bar switches.
import supervisor

t = supervisor.ticks_ms()
# the clock starts 65.536 s before its wrap at 2**29
print(type(t).__name__, 2**29 - 65536 <= t < 2**29)
print(supervisor.ticks_ms() - t >= 0)

print(supervisor.get_setting("NO_SUCH_KEY_IN_THE_FILE"))
print(supervisor.get_setting("NO_SUCH_KEY_IN_THE_FILE", 42))
print(supervisor.get_setting("NUL\0KEY", "x"))
try:
    supervisor.get_setting(5)
except TypeError:
    print("TypeError")

r = supervisor.runtime
print(r.rgb_status_brightness)
r.rgb_status_brightness = 0
print(r.rgb_status_brightness)
for bad in (-1, 256):
    try:
        r.rgb_status_brightness = bad
    except ValueError as e:
        print("ValueError", e)
try:
    r.rgb_status_brightness = "x"
except TypeError:
    print("TypeError")
print(r.rgb_status_brightness)
try:
    r.no_such_member
except AttributeError:
    print("AttributeError")

bar = supervisor.status_bar
print(type(bar).__name__, bar.console, bar.display)
bar.console = 0
bar.display = []
print(bar.console, bar.display)
bar.display = "yes"
print(bar.console, bar.display)
