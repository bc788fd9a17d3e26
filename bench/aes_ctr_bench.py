# AES-128 in CTR mode over 1 MiB, 1000 times, in place. aesio on the board;
# on python3 the same work through the cryptography package or, without it,
# OpenSSL's libcrypto through ctypes. Prints a checksum of the last output.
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
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

        enc = Cipher(algorithms.AES(KEY), modes.CTR(IV)).encryptor()

        def crypt(b):
            b[:] = enc.update(b)
    except ImportError:
        import ctypes
        import ctypes.util

        lib = ctypes.CDLL(ctypes.util.find_library("crypto"))
        lib.EVP_CIPHER_CTX_new.restype = ctypes.c_void_p
        lib.EVP_aes_128_ctr.restype = ctypes.c_void_p
        lib.EVP_EncryptInit_ex.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_char_p,
                                           ctypes.c_char_p]
        lib.EVP_EncryptUpdate.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.c_void_p, ctypes.c_int]
        ctx = lib.EVP_CIPHER_CTX_new()
        lib.EVP_EncryptInit_ex(ctx, lib.EVP_aes_128_ctr(), None, KEY, IV)
        out_len = ctypes.c_int()

        def crypt(b):
            c = (ctypes.c_char * len(b)).from_buffer(b)
            lib.EVP_EncryptUpdate(ctx, c, ctypes.byref(out_len), c, len(b))

for _ in range(1000):
    crypt(buf)
print(sum(buf[:4096]))
