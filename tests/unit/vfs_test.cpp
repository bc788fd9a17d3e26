// Paths through the mount table: absolute paths with "." and "..", and the
// lookup of the mount that holds a path, with a volume at "/sd" over the
// drive at "/".
#include <gtest/gtest.h>

#include <string>

#include "extmod/vfs.h"
#include "py/objstr.h"
#include "py/vlstate.h"
#include "vm_fixture.h"

namespace {

vl_vfs_mount_t drive = {"/", 1, VL_OBJ_NEW_SMALL_INT(1), nullptr};
vl_vfs_mount_t sd = {"/sd", 3, VL_OBJ_NEW_SMALL_INT(2), &drive};

class VfsPathTest : public vmtest::VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        VL_STATE_VM(vfs_mount_table) = &sd;
        VL_STATE_VM(vfs_cur) = &drive;
    }
    void TearDown() override {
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
        const char *under = nullptr;
        vl_vfs_mount_t *got = vl_vfs_lookup_path(c.path, &under);
        EXPECT_EQ(got, c.want) << c.path;
        if (c.under != nullptr && got == c.want) {
            EXPECT_STREQ(under, c.under) << c.path;
        }
    }
}

TEST_F(VfsPathTest, WithoutARootMountOtherPathsHaveNoMount) {
    vl_vfs_mount_t only_sd = {"/sd", 3, VL_OBJ_NEW_SMALL_INT(2), nullptr};
    VL_STATE_VM(vfs_mount_table) = &only_sd;
    VL_STATE_VM(vfs_cur) = nullptr;
    const char *under = nullptr;
    EXPECT_EQ(vl_vfs_lookup_path("/lib/x", &under), VL_VFS_NONE);
    EXPECT_EQ(vl_vfs_lookup_path("/", &under), VL_VFS_ROOT);
    EXPECT_EQ(vl_vfs_lookup_path("/sd/x", &under), &only_sd);
    EXPECT_STREQ(under, "/x");
    // a relative path with no current mount is taken as absolute
    EXPECT_EQ(vl_vfs_lookup_path("sd", &under), &only_sd);
    EXPECT_EQ(vl_vfs_import_stat("/nothing/here.py"), VL_IMPORT_STAT_NO_EXIST);
}

TEST_F(VfsPathTest, ProxyCallsOnTheRootAndOnNoMountRaise) {
    auto fn = [](void *ctx) {
        vl_vfs_proxy_call(static_cast<vl_vfs_mount_t *>(ctx), VL_QSTR_stat, 0, nullptr);
    };
    vl_obj_t exc = vmtest::catch_raise(fn, VL_VFS_ROOT);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError));
    EXPECT_EQ(vl_obj_exception_get_value(exc), VL_OBJ_NEW_SMALL_INT(1));
    exc = vmtest::catch_raise(fn, VL_VFS_NONE);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_OSError));
    EXPECT_EQ(vl_obj_exception_get_value(exc), VL_OBJ_NEW_SMALL_INT(19));
}

}  // namespace
