# Damaged volumes and failing block devices give OSError, never a crash.
import storage


class Dev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.fault = None

    def readblocks(self, block, buf):
        if self.fault == "raise":
            raise ValueError("device failure")
        if self.fault == "interrupt":
            self.fault = None
            raise KeyboardInterrupt
        if self.fault is not None:
            return self.fault
        buf[:] = self.data[block * 512:block * 512 + len(buf)]

    def writeblocks(self, block, buf):
        self.data[block * 512:block * 512 + len(buf)] = buf

    def count(self):
        return len(self.data) // 512


dev = Dev(128)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
with vfs.open("/f.bin", "wb") as f:
    f.write(bytes(range(256)) * 8)
good = bytearray(dev.data)

# every kind of failing read: an exception inside the device is reported as
# an I/O error, not passed through the file system
for fault in ("raise", False, -5, 7):
    dev.fault = fault
    try:
        with vfs.open("/f.bin", "rb") as f:
            f.read()
        print(fault, "read")
    except OSError as e:
        print(repr(fault), "OSError", e.args[0])
    try:
        storage.VfsFat(dev)
    except OSError as e:
        print(repr(fault), "mount OSError", e.args[0])
dev.fault = None

# Ctrl-C inside the device: the operation fails, and the interrupt still
# arrives once the file system is done
try:
    try:
        dev.fault = "interrupt"
        with vfs.open("/f.bin", "rb") as f:
            f.read()
    except OSError:
        for i in range(3):
            pass
    print("interrupt lost")
except KeyboardInterrupt:
    print("interrupt kept")

# the file's cluster chain cut off in the FAT
fat_start = 512 * (dev.data[14] | dev.data[15] << 8)
for i in range(3, 512):
    dev.data[fat_start + i] = 0
vfs = storage.VfsFat(dev)
try:
    with vfs.open("/f.bin", "rb") as f:
        print(len(f.read()))
except OSError as e:
    print("broken chain:", e.args[0])

# no boot signature: no file system at all
dev.data[:] = good
dev.data[510] = 0
vfs = storage.VfsFat(dev)
try:
    vfs.mount(False, False)
except OSError as e:
    print("no file system:", e.args[0])
try:
    vfs.open("/f.bin", "rb")
except OSError as e:
    print("open on no file system:", e.args[0])
