# VfsFat over Python block devices, mounted into the tree with storage.
# tallow-test: fsck
import os
import storage


class RAMBlockDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.fail_reads = False

    def readblocks(self, block, buf):
        if self.fail_reads:
            return False
        buf[:] = self.data[block * 512:block * 512 + len(buf)]

    def writeblocks(self, block, buf):
        self.data[block * 512:block * 512 + len(buf)] = buf

    def ioctl(self, op, arg):
        if op == 4:
            return len(self.data) // 512
        if op == 5:
            return 512


# the older block-device shape: count() and sync() instead of ioctl
class CountedDev:
    def __init__(self, blocks):
        self.data = bytearray(blocks * 512)
        self.synced = 0

    def readblocks(self, block, buf):
        buf[:] = self.data[block * 512:block * 512 + len(buf)]

    def writeblocks(self, block, buf):
        self.data[block * 512:block * 512 + len(buf)] = buf
        return True

    def count(self):
        return len(self.data) // 512

    def sync(self):
        self.synced += 1


bdev = RAMBlockDev(128)
# no file system yet: mounting without mkfs refuses, with mkfs formats
fresh = storage.VfsFat(bdev)
try:
    fresh.mount(False, False)
except OSError as e:
    print("no file system:", e.args[0])
storage.VfsFat.mkfs(bdev)
vfs = storage.VfsFat(bdev)
print(repr(vfs.label), vfs.readonly, vfs.statvfs("")[2:4])

try:
    storage.mount(vfs, "/ram")
except RuntimeError as e:
    print(e)
storage.remount("/", readonly=False)
os.mkdir("/ram")
with open("/ram/hidden.txt", "w") as f:
    f.write("on the drive, hidden while mounted")
storage.mount(vfs, "/ram")
print(storage.getmount("/ram") is vfs, os.listdir("/ram"), os.stat("/ram"))

with open("/ram/a.txt", "w") as f:
    f.write("on the ram disk\n")
os.mkdir("/ram/sub")
print(sorted(os.listdir("/ram")), os.stat("/ram/a.txt")[6], list(vfs.ilistdir("/")))
print(list(vfs.ilistdir(b"/"))[0][0], vfs.getcwd())
vfs.label = "ramdisk"
print(vfs.label)
# a path that only starts like the mount stays on the drive
os.mkdir("/ramble")
print("ramble" in os.listdir("/"), "ramble" in os.listdir("/ram"))

# the working directory inside the mount
os.chdir("/ram/sub")
with open("here.txt", "w") as f:
    f.write("x")
print(os.getcwd(), os.listdir(), vfs.getcwd(), os.listdir(".."))
os.chdir("/")

# mount-table rules
for fs, path in ((vfs, "/"), (storage.VfsFat(bdev), "/ram"), (storage.VfsFat(bdev), "/ram/sub")):
    try:
        storage.mount(fs, path)
    except OSError as e:
        print("mount", path, e.args[0])
try:
    storage.mount(bdev, "/ram2")
except TypeError as e:
    print(e)
try:
    os.rename("/ram/a.txt", "/a.txt")
except OSError as e:
    print("rename across mounts:", e.args[0])
for path in ("/ram/sub", "/nowhere"):
    for fn in (storage.getmount, storage.remount):
        try:
            fn(path)
        except OSError as e:
            print("not a mount point", path, e.args[0])
try:
    storage.umount("/")
except OSError as e:
    print("umount / refused:", e.args[0])

# read-only mounts and remounting
storage.umount("/ram")
print(os.listdir("/ram"))
storage.mount(vfs, "/ram", readonly=True)
print(vfs.readonly)
for op in (lambda: open("/ram/b.txt", "w"), lambda: os.mkdir("/ram/x"), lambda: os.remove("/ram/a.txt"),
           lambda: setattr(vfs, "label", "x")):
    try:
        op()
    except OSError as e:
        print("read-only:", e.args[0])
print(open("/ram/a.txt").read(), end="")
storage.remount("/ram", readonly=False)
print(vfs.readonly)
with open("/ram/b.txt", "w") as f:
    f.write("b")
storage.umount(vfs)
try:
    storage.umount(vfs)
except OSError as e:
    print("umount again:", e.args[0])

# the volume written through the mount reads back on a fresh object
again = storage.VfsFat(bdev)
print(sorted(n for n, *_ in again.ilistdir()), again.label)

# a device whose reads fail
bdev.fail_reads = True
try:
    storage.VfsFat(bdev)
except OSError as e:
    print("failing device:", e.args[0])
bdev.fail_reads = False

counted = CountedDev(64)
storage.VfsFat.mkfs(counted)
cv = storage.VfsFat(counted)
storage.mount(cv, "/sd")
with open("/sd/c.txt", "wb") as f:
    f.write(b"counted")
    f.flush()
print(os.listdir("/sd"), counted.synced > 0, open("/sd/c.txt", "rb").read())
print("placeholder.txt" in os.listdir("/sd"))
storage.umount("/sd")
print(os.listdir("/sd"))

class NoRead:
    def count(self):
        return 64
for dev in (NoRead(), object()):
    try:
        storage.VfsFat(dev)
    except AttributeError as e:
        print(e)
os.remove("/ram/hidden.txt")
os.rmdir("/ram")
os.rmdir("/ramble")

# the USB drive cannot be switched now, and an extended erase is not built
for fn in (storage.disable_usb_drive, storage.enable_usb_drive):
    try:
        fn()
    except RuntimeError as e:
        print(e)
try:
    storage.erase_filesystem(extended=True)
except NotImplementedError as e:
    print(e)
