// The mount table: one tree of paths over the mounted file systems.
//
// A mount is a path prefix plus a file-system object; every operation on a
// path is a call of the named method of the object that holds it, with the
// path under the mount. The internal drive is a static entry at "/" and is
// always the last one; mounts made by programs live in the collected heap,
// are put at the head of the list (so they are found before the drive) and
// are removed when the interpreter is torn down.
#pragma once

#include <cstddef>

#include "py/obj.h"
#include "py/objfun.h"

struct vl_vfs_mount_t {
    const char *str;       // mount path, e.g. "/" or "/sd"
    size_t len;
    vl_obj_t obj;          // the mounted file-system object
    vl_vfs_mount_t *next;
};

// Lookup results besides a real entry: the bare root ("/" with nothing
// after it) and no mount at all.
#define VL_VFS_ROOT (reinterpret_cast<vl_vfs_mount_t *>(0))
#define VL_VFS_NONE (reinterpret_cast<vl_vfs_mount_t *>(1))

// Answers of vl_vfs_import_stat.
enum vl_import_stat_t {
    VL_IMPORT_STAT_NO_EXIST = 0,
    VL_IMPORT_STAT_DIR = 1,
    VL_IMPORT_STAT_FILE = 2,
};

// Native access for file-system types that answer without a method call
// (the type's protocol slot).
constexpr uint16_t VL_VFS_PROTOCOL = 0x5646;
struct vl_vfs_proto_t {
    uint16_t name;   // VL_VFS_PROTOCOL
    vl_import_stat_t (*import_stat)(vl_obj_t self, const char *path);
};

// Keeps o alive up to this point: code that works through a pointer into
// an object's text across an allocation names the object here afterwards,
// since the collector follows only pointers to the start of a block.
inline void vl_vfs_keep(vl_obj_t o) { __asm__ volatile("" : : "g"(o) : "memory"); }

// The path (a str) without trailing separators; "/" keeps its own.
vl_obj_t vl_vfs_strip_trailing(vl_obj_t path);

// The text of a path argument (str, or bytes used as a path). A path with
// a NUL inside raises OSError EINVAL: it would end early, naming another
// file than the one asked for.
const char *vl_vfs_path_text(vl_obj_t path);

// The mount list head and the current mount.
vl_vfs_mount_t *vl_vfs_mount_table();
vl_vfs_mount_t *vl_vfs_current();

// The entry holding path, VL_VFS_ROOT or VL_VFS_NONE; *path_out is the path
// under the mount. An absolute path is taken as it is (callers normalise it
// first); a relative one goes to the current mount unchanged.
vl_vfs_mount_t *vl_vfs_lookup_path(const char *path, const char **path_out);
// The same for a path object (str, or bytes as a path): the absolute,
// normalised path is looked up and *path_out is a new str of the path under
// the mount. *abs_out, when given, receives the absolute path text.
vl_vfs_mount_t *vl_vfs_lookup_obj(vl_obj_t path, vl_obj_t *path_out, vl_obj_t *abs_out = nullptr);

// A new absolute path: joined with the working directory when relative,
// with "." and ".." resolved when the path has a ".." component (a ".."
// above the root stays at the root).
vl_obj_t common_hal_os_path_abspath(const char *path);
void vl_vfs_abspath(vstr_t *out, const char *path);

// Calls the named method of the entry's object with n_args arguments (at
// most VL_VFS_PROXY_MAX_ARGS): OSError ENODEV for no mount, EPERM for the
// bare root.
constexpr size_t VL_VFS_PROXY_MAX_ARGS = 4;
vl_obj_t vl_vfs_proxy_call(vl_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const vl_obj_t *args);

vl_import_stat_t vl_vfs_import_stat(const char *path);

// Mount table changes (storage.mount and storage.umount check their
// arguments and then call these).
void vl_vfs_mount(vl_obj_t fs, vl_obj_t mount_path, bool readonly);
// A mount path (str) or a mounted object.
void vl_vfs_umount(vl_obj_t mnt);
// The entry mounted at exactly this absolute path, or null.
vl_vfs_mount_t *vl_vfs_find_mount_exact(const char *abs_path);

// The working directory.
vl_obj_t vl_vfs_getcwd();
void vl_vfs_chdir(vl_obj_t path);

// Enters the drive as the only mount, at "/", and makes it current
// (called by the drive when it has been mounted).
struct fs_user_mount_t;
void vl_vfs_mount_internal_drive(fs_user_mount_t *drive);

// At interpreter start: working directory "/", the drive current.
void vl_vfs_interpreter_start();
// At interpreter tear-down, while the heap still exists: every mount a
// program made is unmounted (errors are ignored) and dropped, the working
// directory is forgotten and the drive becomes current again.
void vl_vfs_umount_program_mounts();

// open(file, mode="r", buffering=-1, encoding=None)
extern const vl_obj_fun_builtin_var_t vl_builtin_open_obj;
vl_obj_t vl_vfs_open(vl_obj_t path, vl_obj_t mode);
