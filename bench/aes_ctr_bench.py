# AES-128 in CTR mode over 1 MiB, 1000 times, in place. aesio on the board;
# on python3 the same work through the cryptography package, when it is
# installed. Prints a checksum of the last output.
#
#     python3 bench/run.py bench/aes_ctr_bench.py
KEY = bytes(range(16))
IV = bytes(range(0xF0, 0x100))
buf = bytearray(1 << 20)

try:
    import aesio

    cipher = aesio.AES(KEY, aesio.MODE_CTR, IV)

    def crypt(b):
        cipher.encrypt_into(b, b)
except ImportError:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

    enc = Cipher(algorithms.AES(KEY), modes.CTR(IV)).encryptor()

    def crypt(b):
        b[:] = enc.update(b)

for _ in range(1000):
    crypt(buf)
print(sum(buf[:4096]))
