# Names other than the two exact ones, and data without a buffer.
import hashlib

for name in ("md5", "SHA256", "sha-1", "sha2", "", "sha256 "):
    try:
        hashlib.new(name)
    except ValueError as e:
        print(repr(name), "ValueError:", e)
for data in (5, "text", [1]):
    try:
        hashlib.new("sha1", data)
    except TypeError as e:
        print("TypeError:", e)
h = hashlib.new("sha256", None)
try:
    h.update(3)
except TypeError as e:
    print("TypeError:", e)
print(h.digest().hex())
