# SHA-256 of 1 MiB, 1000 times (whole-buffer updates, then in 4 KiB
# pieces). Prints the last digest so that both interpreters can be seen to
# do the same work.
#
#     python3 bench/run.py bench/sha256_bench.py
import hashlib

data = bytes(range(256)) * 4096
piece = memoryview(data)[:4096]
digest = b""
for _ in range(800):
    digest = hashlib.new("sha256", data).digest()
for _ in range(200):
    h = hashlib.new("sha256")
    for _ in range(256):
        h.update(piece)
    digest = h.digest()
print(digest.hex())
