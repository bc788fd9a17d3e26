// Paths through the mount table: absolute paths with "." and "..", and the
// lookup of the mount that holds a path, with a volume at "/sd" over the
// drive at "/"; mounts made by a program and their removal at tear-down.
#include <gtest/gtest.h>

#include <string>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "host/sim.h"
#include "py/execsource.h"
#include "py/objdict.h"
#include "py/objstr.h"
#include "py/vlstate.h"
#include "supervisor/flash.h"
#include "supervisor/shared/filesystem.h"
#include "vm_fixture.h"

namespace {

// Checks path handling at two levels. The first fixture links two static entries, sd in front of
// drive, straight into the interpreter's mount table, so that joining paths and finding mounts are
// tested with no volume behind them. The second brings up a filesystem on simulated flash and runs
// Python source through run_code; the tests then look at the mount table, the current directory
// and the drive's records from C++. Both fixtures take their mounts out before the interpreter
// stops.
vl_vfs_mount_t drive = {"/", 1, VL_OBJ_NEW_SMALL_INT(1), nullptr};
// The 3 is the length of "/sd", as 1 is that of "/". The object slot holds a small integer and no
// volume, so these entries suit only code that never calls into the mounted object.
vl_vfs_mount_t sd = {"/sd", 3, VL_OBJ_NEW_SMALL_INT(2), &drive};

class VfsPathTest : public vmtest::VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        // These fields belong to the interpreter state, so they are filled in after the base class
        // has started it. A search begins at sd and reaches drive through next.
        VL_STATE_VM(vfs_mount_table) = &sd;
        VL_STATE_VM(vfs_cur) = &drive;
    }
    void TearDown() override {
        // Cleared while the state still exists, so that shutting the interpreter down meets no
        // mount whose object is a mere integer.
        VL_STATE_VM(vfs_mount_table) = nullptr;
        VL_STATE_VM(vfs_cur) = nullptr;
        VmTest::TearDown();
    }
};

struct abspath_case_t {
    const char *cwd;   // null: never set
    const char *path;
    const char *want;
};

// Example: "../../b" in "/sd/x/y" joins to "/sd/x/y/../../b"; the two ".." drop y and x, which
// leaves "/sd/b". A ".." too many stops at the root. A trailing slash is kept in "lib/" but goes
// from "/a/b/../", where a ".." is present.
constexpr abspath_case_t abspath_cases[] = {
    {nullptr, "code.py", "/code.py"},
    {"/", "/lib/mod.py", "/lib/mod.py"},
    {"/lib", "mod.py", "/lib/mod.py"},
    {"/lib/", "mod.py", "/lib/mod.py"},
    {"/lib", "../sd/a.txt", "/sd/a.txt"},
    {"/sd/x/y", "../../b", "/sd/b"},
    {"/", "..", "/"},
    {"/", "/../../..", "/"},
    {"/lib", "../../../etc", "/etc"},
    {"/", "/a/b/..", "/a"},
    {"/", "/a/b/../", "/a"},
    {"/", "/a//b/./../c", "/a/c"},
    {"/", "/a/./b", "/a/./b"},      // without "..", "." is left to the volume
    {"/", "lib/", "/lib/"},
    {"/", "/a/..b/c", "/a/..b/c"},  // "..b" is a name
    {"/", "/a/b../c", "/a/b../c"},
    {"/", "/a/../b/../..", "/"},
};

TEST_F(VfsPathTest, AbsolutePaths) {
    for (const abspath_case_t &c : abspath_cases) {
        // With no current directory set, a relative path must come out as if the directory were
        // "/".
        VL_STATE_VM(cur_dir) = c.cwd ? vl_obj_new_str(c.cwd, strlen(c.cwd)) : OBJ_NULL_HANDLE;
        vl_obj_t got = common_hal_os_path_abspath(c.path);
        EXPECT_STREQ(vl_obj_str_get_str(got), c.want) << "cwd " << (c.cwd ? c.cwd : "(unset)") << ", " << c.path;
    }
}

struct lookup_case_t {
    const char *path;
    vl_vfs_mount_t *want;
    const char *under;   // null for the root and none results
};

// A mount matches whole path components: "/sdcard" begins with the three characters of "/sd", but
// a "c" follows instead of a slash or the end, so drive holds it. The remainder keeps its leading
// slash, and the mount point itself gives "/".
TEST_F(VfsPathTest, LookupFindsTheMountHoldingAPath) {
    const lookup_case_t cases[] = {
        {"/", VL_VFS_ROOT, nullptr},
        {"/sd", &sd, "/"},
        {"/sd/", &sd, "/"},
        {"/sd/a.txt", &sd, "/a.txt"},
        {"/sd/dir/b/", &sd, "/dir/b/"},
        {"/sdcard", &drive, "/sdcard"},
        {"/sdcard/x", &drive, "/sdcard/x"},
        {"/s", &drive, "/s"},
        {"/lib/mod.py", &drive, "/lib/mod.py"},
        {"rel.py", &drive, "rel.py"},   // relative: the current mount, unchanged
    };
    for (const lookup_case_t &c : cases) {
        // Reset for each row, so that a remainder left by the row before cannot pass for this
        // one's.
        const char *under = nullptr;
        vl_vfs_mount_t *got = vl_vfs_lookup_path(c.path, &under);
        EXPECT_EQ(got, c.want) << c.path;
        // A wrong mount is already reported above; comparing its remainder would add nothing.
        if (c.under != nullptr && got == c.want) {
            EXPECT_STREQ(under, c.under) << c.path;
        }
    }
}

TEST_F(VfsPathTest, WithoutARootMountOtherPathsHaveNoMount) {
    // The null next leaves nothing to fall back on after "/sd". The entry lives on this test's
    // stack, and TearDown clears the table's pointer to it before the interpreter stops.
    vl_vfs_mount_t only_sd = {"/sd", 3, VL_OBJ_NEW_SMALL_INT(2), nullptr};
    VL_STATE_VM(vfs_mount_table) = &only_sd;
    VL_STATE_VM(vfs_cur) = nullptr;
    const char *under = nullptr;
    EXPECT_EQ(vl_vfs_lookup_path("/lib/x", &under), VL_VFS_NONE);
    // "/" gives the root marker whether or not a mount sits there; the table of cases above
    // expects the same with drive mounted.
    EXPECT_EQ(vl_vfs_lookup_path("/", &under), VL_VFS_ROOT);
    EXPECT_EQ(vl_vfs_lookup_path("/sd/x", &under), &only_sd);
    EXPECT_STREQ(under, "/x");
    // a relative path with no current mount is taken as absolute
    EXPECT_EQ(vl_vfs_lookup_path("sd", &under), &only_sd);
    // No non-local-return point surrounds this call, so a path without a mount has to come back as
    // a result, not as a raise.
    EXPECT_EQ(vl_vfs_import_stat("/nothing/here.py"), VL_IMPORT_STAT_NO_EXIST);
}

TEST_F(VfsPathTest, ProxyCallsOnTheRootAndOnNoMountRaise) {
    // Captures nothing, so it converts to the plain function pointer catch_raise takes; the mount
    // travels through ctx.
    auto fn = [](void *ctx) {
        vl_vfs_proxy_call(static_cast<vl_vfs_mount_t *>(ctx), VL_QSTR_stat, 0, nullptr);
    };
    vl_obj_t exc = vmtest::catch_raise(fn, VL_VFS_ROOT);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError));
    // Root and missing mount raise the same type, so only the errno in the exception tells them
    // apart: 1 here, 19 below.
    EXPECT_EQ(vl_obj_exception_get_value(exc), VL_OBJ_NEW_SMALL_INT(1));
    exc = vmtest::catch_raise(fn, VL_VFS_NONE);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError));
    EXPECT_EQ(vl_obj_exception_get_value(exc), VL_OBJ_NEW_SMALL_INT(19));
}

}  // namespace

// ---------------------------------------------------------------------------
// Mounts made by a program, over the drive on the simulated flash.

namespace {

class VfsDriveTest : public vmtest::VmTest {
protected:
    void SetUp() override {
        // The order matters: the flash layer is shut down before the simulated flash under it is
        // opened anew, and the filesystem comes last because it needs both the flash and the
        // interpreter.
        supervisor_flash_deinit();
        ASSERT_EQ(sim_flash_open(nullptr), 0);
        supervisor_flash_init();
        VmTest::SetUp();
        ASSERT_TRUE(filesystem_init(true, true));
    }
    void TearDown() override {
        // Entries for a program's mounts live on the interpreter's heap, so they must be unlinked
        // while that heap still exists.
        vl_vfs_umount_program_mounts();
        VmTest::TearDown();
        supervisor_flash_release_cache();
    }
};

// Has the signature catch_raise expects, with the source text as ctx. Globals and locals are both
// dict_main, so a script sees names the test stored there, and its imports remain for the next
// run.
void run_code(void *ctx) {
    const char *src = static_cast<const char *>(ctx);
    vl_lexer_t *lex = vl_lexer_new_from_str_len(VL_QSTR__lt_string_gt_, src, strlen(src), 0);
    vl_obj_dict_t *globals = VL_STATE_VM(dict_main);
    vl_parse_compile_execute(lex, VL_PARSE_FILE_INPUT, globals, globals);
}

// The disk has 64 blocks of 512 bytes, 32768 in all, half of the test heap. Block 2 with a
// 512-byte buffer is the slice 1024:1536; a longer buffer runs on into the next blocks. The
// remount gives Python the write access to the drive that mkdir needs.
constexpr char MOUNT_RAM_DISK[] =
    "import os, storage\n"
    "class Dev:\n"
    "    def __init__(self): self.d = bytearray(64 * 512)\n"
    "    def readblocks(self, n, buf): buf[:] = self.d[n * 512:n * 512 + len(buf)]\n"
    "    def writeblocks(self, n, buf): self.d[n * 512:n * 512 + len(buf)] = buf\n"
    "    def count(self): return 64\n"
    "storage.remount('/', readonly=False)\n"
    "os.mkdir('/ram')\n"
    "dev = Dev()\n"
    "storage.VfsFat.mkfs(dev)\n"
    "storage.mount(storage.VfsFat(dev), '/ram')\n"
    "with open('/ram/on_ram.txt', 'w') as f:\n"
    "    f.write('x')\n"
    "os.chdir('/ram')\n";

TEST_F(VfsDriveTest, TearDownRemovesWhatTheProgramMounted) {
    // Kept so that later checks can compare addresses: the drive's entry must survive as the same
    // object, not as an equal copy.
    vl_vfs_mount_t *drive_entry = vl_vfs_mount_table();
    ASSERT_NE(drive_entry, nullptr);
    EXPECT_STREQ(drive_entry->str, "/");
    EXPECT_EQ(drive_entry->next, nullptr);

    vl_obj_t exc = vmtest::catch_raise(run_code, const_cast<char *>(MOUNT_RAM_DISK));
    ASSERT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc);
    // A new mount goes in at the head, so "/ram" is tried before the drive's "/".
    ASSERT_NE(vl_vfs_mount_table(), drive_entry);
    EXPECT_STREQ(vl_vfs_mount_table()->str, "/ram");
    EXPECT_STREQ(vl_obj_str_get_str(vl_vfs_getcwd()), "/ram");
    EXPECT_EQ(vl_vfs_import_stat("/ram/on_ram.txt"), VL_IMPORT_STAT_FILE);
    // the supervisor's view: the record holding a path
    const char *under = nullptr;
    fs_user_mount_t *ram = filesystem_for_path("/ram/on_ram.txt", &under);
    ASSERT_NE(ram, nullptr);
    EXPECT_NE(ram, filesystem_tallow());
    EXPECT_STREQ(under, "/on_ram.txt");
    // Unlike vl_vfs_lookup_path, this lookup gives "/" the drive's own record, not a root marker.
    EXPECT_EQ(filesystem_for_path("/", &under), filesystem_tallow());
    EXPECT_STREQ(under, "/");
    EXPECT_EQ(filesystem_for_path("/lib/x.py", &under), filesystem_tallow());
    EXPECT_STREQ(under, "/lib/x.py");

    // The script left the current directory inside "/ram", so unmounting also has to move the
    // current mount and directory back to the drive.
    vl_vfs_umount_program_mounts();
    EXPECT_EQ(vl_vfs_mount_table(), drive_entry);
    EXPECT_EQ(vl_vfs_current(), drive_entry);
    EXPECT_EQ(drive_entry->next, nullptr);
    EXPECT_STREQ(vl_obj_str_get_str(vl_vfs_getcwd()), "/");
    // the mount point is the drive's own directory again
    EXPECT_EQ(vl_vfs_import_stat("/ram"), VL_IMPORT_STAT_DIR);
    // The file was written to the RAM disk, so the drive's directory of that name does not have
    // it.
    EXPECT_EQ(vl_vfs_import_stat("/ram/on_ram.txt"), VL_IMPORT_STAT_NO_EXIST);
}

TEST_F(VfsDriveTest, InterpreterStartKeepsOnlyTheDrive) {
    vl_obj_t exc = vmtest::catch_raise(run_code, const_cast<char *>(MOUNT_RAM_DISK));
    ASSERT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc);
    // The list is "/ram", then the drive, so the second entry is the one expected to remain.
    vl_vfs_mount_t *drive_entry = vl_vfs_mount_table()->next;
    // a new interpreter: the heap entries are gone without being touched
    vl_vfs_interpreter_start();
    EXPECT_EQ(vl_vfs_mount_table(), drive_entry);
    EXPECT_EQ(vl_vfs_current(), drive_entry);
    EXPECT_STREQ(vl_obj_str_get_str(vl_vfs_getcwd()), "/");
}

TEST_F(VfsDriveTest, RemountDecidesWhichSideMayWrite) {
    // Hides the static mount entry of the same name; this is the drive's filesystem record.
    fs_user_mount_t *drive = filesystem_tallow();
    // the start-up rules: the USB host writes, Python may not
    filesystem_set_concurrent_write_protection(drive, true);
    filesystem_set_writable_by_usb(drive, true);
    // Nothing in this test unlocks it, so the lock after the loop succeeds only if a remount has
    // let go of this one.
    ASSERT_TRUE(blockdev_lock(drive));
    struct case_t {
        const char *code;
        bool python, usb;
    };
    // The rows depend on their order: each starts from the access the one before left, and the
    // later ones use the storage module the first imported.
    const case_t cases[] = {
        {"import storage\ntry:\n    open('/x.txt', 'w')\nexcept OSError as e:\n    assert e.args[0] == 30\n", false,
         true},
        {"storage.remount('/', readonly=False)\nopen('/x.txt', 'w').close()\n", true, false},
        {"storage.remount('/', readonly=True)\n", false, true},
        {"storage.remount('/', False, disable_concurrent_write_protection=True)\n", true, true},
    };
    for (const case_t &c : cases) {
        vl_obj_t exc = vmtest::catch_raise(run_code, const_cast<char *>(c.code));
        ASSERT_EQ(exc, OBJ_NULL_HANDLE) << c.code << vmtest::exc_text(exc);
        EXPECT_EQ(filesystem_is_writable_by_python(drive), c.python) << c.code;
        EXPECT_EQ(filesystem_is_writable_by_usb(drive), c.usb) << c.code;
    }
    // a remount releases the USB side's claim
    EXPECT_TRUE(blockdev_lock(drive));
}

// A block device written in C, as an SD card is: the volume calls its
// functions directly, never a Python method.
struct native_dev_t {
    // Has to stay the first member, since the interpreter reads an object's type through its
    // start.
    vl_obj_base_t base;
    uint8_t *data;
    uint32_t blocks;
    // Count successful calls, not blocks: one read of four blocks adds 1.
    uint32_t reads, writes;
};

int native_dev_read(vl_obj_t self_in, uint8_t *buf, uint32_t block, uint32_t count) {
    native_dev_t *d = VL_OBJ_TO_PTR<native_dev_t>(self_in);
    // With 96 blocks, block 95 and count 1 end at 96 and pass; count 2 ends at 97 and is refused
    // before anything is copied or counted.
    if (block + count > d->blocks) {
        return -5;
    }
    memcpy(buf, d->data + block * 512, count * 512);
    d->reads++;
    return 0;
}

int native_dev_write(vl_obj_t self_in, const uint8_t *buf, uint32_t block, uint32_t count) {
    native_dev_t *d = VL_OBJ_TO_PTR<native_dev_t>(self_in);
    if (block + count > d->blocks) {
        return -5;
    }
    memcpy(d->data + block * 512, buf, count * 512);
    d->writes++;
    return 0;
}

// The result says whether the command is known; out is written only for the two size queries.
bool native_dev_ioctl(vl_obj_t self_in, uint32_t cmd, uint32_t arg, vl_int_t *out) {
    native_dev_t *d = VL_OBJ_TO_PTR<native_dev_t>(self_in);
    switch (cmd) {
        case BDEV_IOCTL_BLOCK_COUNT:
            *out = d->blocks;
            return true;
        case BDEV_IOCTL_BLOCK_SIZE:
            *out = 512;
            return true;
        // Plain memory needs no start-up and holds a write at once, so both have nothing to do but
        // succeed.
        case BDEV_IOCTL_INIT:
        case BDEV_IOCTL_SYNC:
            return true;
    }
    return false;
}

constinit const vl_blockdev_proto_t native_dev_proto = {VL_BLOCKDEV_PROTOCOL, native_dev_read, native_dev_write,
                                                        native_dev_ioctl};
// The protocol slot is how the volume gets from a device object to the C functions above.
VL_DEFINE_CONST_OBJ_TYPE(native_dev_type, VL_QSTR_object, 0, protocol, &native_dev_proto);

TEST_F(VfsDriveTest, NativeBlockDeviceIsCalledDirectly) {
    // Static, so these 49152 bytes take nothing from the 64 KiB interpreter heap.
    static uint8_t data[96 * 512];
    native_dev_t *dev = vl_obj_malloc<native_dev_t>(&native_dev_type);
    dev->data = data;
    dev->blocks = 96;
    // run_code uses dict_main as globals, so this makes the object visible to the script as dev.
    vl_obj_dict_store(VL_OBJ_FROM_PTR(VL_STATE_VM(dict_main)), VL_OBJ_NEW_QSTR(qstr_from_str("dev")), VL_OBJ_FROM_PTR(dev));
    const char code[] =
        "import os, storage\n"
        "storage.VfsFat.mkfs(dev)\n"
        "vfs = storage.VfsFat(dev)\n"
        "storage.remount('/', readonly=False)\n"
        "os.mkdir('/sd2')\n"
        "storage.mount(vfs, '/sd2')\n"
        "with open('/sd2/n.txt', 'w') as f:\n"
        "    f.write('native')\n"
        "assert open('/sd2/n.txt').read() == 'native'\n"
        "assert os.listdir('/sd2') == ['n.txt']\n";
    vl_obj_t exc = vmtest::catch_raise(run_code, const_cast<char *>(code));
    ASSERT_EQ(exc, OBJ_NULL_HANDLE) << vmtest::exc_text(exc);
    EXPECT_GT(dev->reads, 0u);
    EXPECT_GT(dev->writes, 0u);
    const char *under = nullptr;
    fs_user_mount_t *vfs = filesystem_for_path("/sd2/n.txt", &under);
    ASSERT_NE(vfs, nullptr);
    // Masking and comparing with both bits demands both; a plain non-zero test would pass with
    // either.
    EXPECT_EQ(vfs->blockdev.flags & (BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL), BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL);
}

}  // namespace
