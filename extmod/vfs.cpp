// The mount table, path normalisation, the working directory, calls on
// the mounted objects and the built-in open.
#include "extmod/vfs.h"

#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/nativehelpers.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "py/vlstate.h"
#include "supervisor/shared/filesystem.h"

namespace {

// Error numbers raised below: V_EPERM for a call on the bare root or unmounting the drive,
// V_ENOENT for a chdir and V_ENODEV for a proxied call that find no mount, and V_EINVAL for a NUL
// in a path, too many components or an unknown mount to unmount.
constexpr int V_EPERM = 1;
constexpr int V_ENOENT = 2;
constexpr int V_ENODEV = 19;
constexpr int V_EINVAL = 22;

// The drive's entry: static, so it survives interpreter tear-downs.
vl_vfs_mount_t _tallow_vfs = {"/", 1, OBJ_NULL_HANDLE, nullptr};

// Returns a reference to the slot in the interpreter state, so assigning to table() changes the
// list head and &table() can serve as the first link when an entry is removed.
vl_vfs_mount_t *&table() { return reinterpret_cast<vl_vfs_mount_t *&>(VL_STATE_VM(vfs_mount_table)); }
// The mount that relative paths go to. It is null when the working directory lies in no mount, and
// lookups then read relative names from the root.
vl_vfs_mount_t *&current() { return reinterpret_cast<vl_vfs_mount_t *&>(VL_STATE_VM(vfs_cur)); }

// The two special lookup results are markers, not entries, so test with this before reading a
// field of a result.
bool is_real(const vl_vfs_mount_t *vfs) { return vfs != VL_VFS_ROOT && vfs != VL_VFS_NONE; }

// True when the text has a ".." component.
bool has_dotdot(const char *p, size_t len) {
    // The dots must fill a whole component: "/a/../b" and "/a/.." match, "/..a" and "/a.." do not.
    for (size_t i = 0; i + 3 <= len; i++) {
        if (p[i] == '/' && p[i + 1] == '.' && p[i + 2] == '.' && (i + 3 == len || p[i + 3] == '/')) {
            return true;
        }
    }
    return false;
}

// Resolves "." and ".." of an absolute path in place. The stack holds the
// output length before each kept component, so a ".." returns to where its
// previous component began; above the root it stays at the root. The
// result has no empty components and no trailing "/" (except the root).
void normalise(vstr_t *v) {
    char *p = v->buf;
    size_t len = v->len;
    size_t out = 1;   // p[0] is '/'
    // Room for 48 kept components at one time. A ".." frees a slot, so the limit is on the depth
    // reached, not on the length of the text.
    size_t starts[48];
    size_t depth = 0;
    size_t i = 1;
    while (i <= len) {
        size_t j = i;
        while (j < len && p[j] != '/') {
            j++;
        }
        size_t n = j - i;
        if (n == 0 || (n == 1 && p[i] == '.')) {
            // empty or "." component: dropped
        } else if (n == 2 && p[i] == '.' && p[i + 1] == '.') {
            if (depth > 0) {
                // For "/a/b/../c", "b" was stored with start 2, so out drops from 4 to 2 and "c"
                // then gives "/a/c", length 4.
                out = starts[--depth];
            }
        } else {
            if (depth == sizeof(starts) / sizeof(starts[0])) {
                vl_raise_OSError(V_EINVAL);
            }
            // Taken before the separator is written, so that a later ".." removes the "/" along
            // with the name.
            size_t at = out;
            if (out > 1) {
                p[out++] = '/';
            }
            // Source and target can overlap, hence memmove. The output never runs ahead of the
            // component being read, so unread input is not overwritten.
            memmove(p + out, p + i, n);
            out += n;
            starts[depth++] = at;
        }
        i = j + 1;
    }
    v->len = out;
}

}  // namespace

const char *vl_vfs_path_text(vl_obj_t path) {
    if (!vl_obj_is_str(path) && !vl_obj_is_type(path, &vl_type_bytes)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), qstr(VL_QSTR_path),
                                qstr(VL_QSTR_str), vl_obj_get_type_qstr(path));
    }
    size_t len;
    const char *text = vl_obj_str_get_data(path, &len);
    // The text is used as a C string from here on, and an embedded NUL would silently cut the path
    // short.
    if (memchr(text, '\0', len) != nullptr) {
        vl_raise_OSError(V_EINVAL);
    }
    return text;
}

vl_vfs_mount_t *vl_vfs_mount_table() { return table(); }
vl_vfs_mount_t *vl_vfs_current() { return current(); }

// ---------------------------------------------------------------------------
// Paths

void vl_vfs_abspath(vstr_t *out, const char *path) {
    // Text is appended to out, which must be empty on entry because normalise takes the first byte
    // to be the leading "/". With the working directory "/lib", "a.py" becomes "/lib/a.py"; the
    // directory "/" gets no second slash.
    if (path[0] != '/') {
        vl_obj_t cwd = VL_STATE_VM(cur_dir);
        if (cwd == OBJ_NULL_HANDLE) {
            cwd = VL_STATE_VM(cur_dir) = VL_OBJ_NEW_QSTR(VL_QSTR__slash_);
        }
        size_t cwd_len;
        const char *cwd_text = vl_obj_str_get_data(cwd, &cwd_len);
        vstr_add_strn(out, cwd_text, cwd_len);
        if (cwd_len > 0 && cwd_text[cwd_len - 1] != '/') {
            vstr_add_byte(out, '/');
        }
    }
    vstr_add_str(out, path);
    // A path without a ".." component stays as written, including its "." components, doubled
    // slashes and trailing slash.
    if (has_dotdot(out->buf, out->len)) {
        normalise(out);
    }
}

vl_obj_t common_hal_os_path_abspath(const char *path) {
    vstr_t v;
    vstr_init(&v, strlen(path) + 16);
    vl_vfs_abspath(&v, path);
    return vl_obj_new_str_from_vstr(&v);
}

// *path_out is set only when a mount is returned; for VL_VFS_ROOT and VL_VFS_NONE the caller's
// value stays. A relative path goes unchanged to the current mount, which resolves it against its
// own directory, so that directory must stay in step with cur_dir.
vl_vfs_mount_t *vl_vfs_lookup_path(const char *path, const char **path_out) {
    const char *abs;
    if (path[0] == '/') {
        abs = path;
        path++;
    } else if (current() != nullptr) {
        *path_out = path;
        return current();
    } else {
        abs = path;
    }
    if (*path == '\0') {
        return VL_VFS_ROOT;
    }
    // The first match wins, and vl_vfs_mount puts new entries in front, so newer mounts hide older
    // ones. A "/" entry matches whatever reaches it, so entries behind it are not tried.
    for (vl_vfs_mount_t *vfs = table(); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == 1) {
            *path_out = abs;
            return vfs;
        }
        size_t n = vfs->len - 1;
        // For the mount "/sd", n is 2: "sd/a.txt" gives "/a.txt", "sd" gives "/", and "sdx" fails
        // on its third character. Testing path[n] stays within the text because the n characters
        // before it have matched.
        if (strncmp(path, vfs->str + 1, n) == 0 && (path[n] == '/' || path[n] == '\0')) {
            *path_out = path[n] == '\0' ? "/" : path + n;
            return vfs;
        }
    }
    return VL_VFS_NONE;
}

vl_vfs_mount_t *vl_vfs_lookup_obj(vl_obj_t path, vl_obj_t *path_out, vl_obj_t *abs_out) {
    // The path text is a bare pointer into the object. Naming the object again after the last use
    // of its text holds a reference to it while the text is read; abs is treated the same way
    // below.
    vl_obj_t abs = common_hal_os_path_abspath(vl_vfs_path_text(path));
    vl_vfs_keep(path);
    if (abs_out != nullptr) {
        *abs_out = abs;
    }
    const char *under = nullptr;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(vl_obj_str_get_str(abs), &under);
    if (is_real(vfs)) {
        *path_out = vl_obj_new_str(under, strlen(under));
    } else {
        *path_out = abs;
    }
    vl_vfs_keep(abs);
    return vfs;
}

// Both markers raise here, so callers such as vl_vfs_open can pass a lookup result straight on.
vl_obj_t vl_vfs_proxy_call(vl_vfs_mount_t *vfs, qstr meth_name, size_t n_args, const vl_obj_t *args) {
    if (vfs == VL_VFS_NONE) {
        vl_raise_OSError(V_ENODEV);
    }
    if (vfs == VL_VFS_ROOT) {
        vl_raise_OSError(V_EPERM);
    }
    // The first two slots take what vl_load_method stores, and the arguments follow from index 2.
    vl_obj_t call[2 + VL_VFS_PROXY_MAX_ARGS];
    if (n_args > VL_VFS_PROXY_MAX_ARGS) {
        vl_raise_type(&vl_type_TypeError);
    }
    vl_load_method(vfs->obj, meth_name, call);
    for (size_t i = 0; i < n_args; i++) {
        call[2 + i] = args[i];
    }
    return vl_call_method_n_kw(n_args, 0, call);
}

vl_import_stat_t vl_vfs_import_stat(const char *path) {
    const char *under = nullptr;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(path, &under);
    if (!is_real(vfs)) {
        return VL_IMPORT_STAT_NO_EXIST;
    }
    const vl_vfs_proto_t *proto = static_cast<const vl_vfs_proto_t *>(vl_proto_get(VL_VFS_PROTOCOL, vfs->obj));
    if (proto != nullptr) {
        return proto->import_stat(vfs->obj, under);
    }
    // Another kind of file system: its stat, with a failure meaning absent.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t arg = vl_obj_new_str(under, strlen(under));
        vl_obj_t st = vl_vfs_proxy_call(vfs, VL_QSTR_stat, 1, &arg);
        // Popped before the result is unpacked: a failing stat means absent, but a result of the
        // wrong shape raises to the caller.
        nlr_pop();
        size_t n;
        vl_obj_t *items;
        vl_obj_get_array(st, &n, &items);
        // The first item is taken as the mode. One with bit 0x4000 set is a directory; anything
        // else, including an empty result, counts as a file.
        vl_int_t mode = n > 0 ? vl_obj_get_int(items[0]) : 0;
        return (mode & 0x4000) ? VL_IMPORT_STAT_DIR : VL_IMPORT_STAT_FILE;
    }
    return VL_IMPORT_STAT_NO_EXIST;
}

// ---------------------------------------------------------------------------
// Mounting

vl_vfs_mount_t *vl_vfs_find_mount_exact(const char *abs_path) {
    // Compares the whole text, so "/sd/" does not find a mount at "/sd".
    size_t len = strlen(abs_path);
    for (vl_vfs_mount_t *vfs = table(); vfs != nullptr; vfs = vfs->next) {
        if (vfs->len == len && memcmp(vfs->str, abs_path, len) == 0) {
            return vfs;
        }
    }
    return nullptr;
}

void vl_vfs_mount(vl_obj_t fs, vl_obj_t mount_path, bool readonly) {
    // The path must be absolute and, except for "/", have no trailing slash, since lookups compare
    // it as plain text and expect a "/" or the end right after it.
    size_t len;
    const char *text = vl_obj_str_get_data(mount_path, &len);
    // The entry keeps its own copy: the collector follows only pointers to
    // the start of a block.
    char *copy = m_new<char>(len + 1);
    memcpy(copy, text, len + 1);
    vl_vfs_mount_t *entry = m_new<vl_vfs_mount_t>(1);
    entry->str = copy;
    entry->len = len;
    entry->obj = fs;
    entry->next = nullptr;
    vl_vfs_keep(mount_path);
    vl_obj_t call[4];
    vl_load_method(fs, VL_QSTR_mount, call);
    call[2] = vl_obj_new_bool(readonly);
    call[3] = vl_const_false;
    // Called before the entry is linked, so if the file system refuses by raising, the table is
    // unchanged.
    vl_call_method_n_kw(2, 0, call);
    entry->next = table();
    table() = entry;
}

void vl_vfs_umount(vl_obj_t mnt) {
    vl_vfs_mount_t *found = nullptr;
    // Takes either a path or the mounted object itself. An object is matched by identity, and the
    // newest of several mounts of it is chosen.
    if (vl_obj_is_str(mnt)) {
        vl_obj_t abs = common_hal_os_path_abspath(vl_obj_str_get_str(mnt));
        found = vl_vfs_find_mount_exact(vl_obj_str_get_str(abs));
    } else {
        for (vl_vfs_mount_t *vfs = table(); vfs != nullptr; vfs = vfs->next) {
            if (vfs->obj == mnt) {
                found = vfs;
                break;
            }
        }
    }
    if (found == nullptr) {
        vl_raise_OSError(V_EINVAL);
    }
    if (found == &_tallow_vfs) {
        // The drive stays mounted: without it nothing could be imported or
        // opened for the rest of the run.
        vl_raise_OSError(V_EPERM);
    }
    // Walks the links rather than the entries, so removing the head needs no special case.
    for (vl_vfs_mount_t **link = &table(); *link != nullptr; link = &(*link)->next) {
        if (*link == found) {
            *link = found->next;
            break;
        }
    }
    // Relative lookups must not reach the removed entry. The text in cur_dir is left as it was.
    if (current() == found) {
        current() = nullptr;
    }
    // The entry is already unlinked, so it stays gone even if this method raises.
    vl_obj_t call[2];
    vl_load_method(found->obj, VL_QSTR_umount, call);
    vl_call_method_n_kw(0, 0, call);
}

void vl_vfs_mount_internal_drive(fs_user_mount_t *drive) {
    drive->base.type = &vl_vfs_fat_type;
    // vl_vfs_interpreter_start tests this object, so the drive must be registered here before a
    // start can mount it.
    _tallow_vfs.obj = VL_OBJ_FROM_PTR(drive);
    _tallow_vfs.next = nullptr;
    table() = &_tallow_vfs;
    current() = &_tallow_vfs;
}

fs_user_mount_t *filesystem_for_path(const char *path, const char **path_under_mount) {
    const char *under = path;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_path(path, &under);
    // The bare root belongs to no entry in the lookup, so the "/" mount is searched for and given
    // its own root.
    if (vfs == VL_VFS_ROOT) {
        vfs = table();
        while (vfs != nullptr && vfs->len != 1) {
            vfs = vfs->next;
        }
        under = "/";
    }
    // For a mount of another type the result is null and *path_under_mount is not written.
    if (!is_real(vfs) || !vl_obj_is_type(vfs->obj, &vl_vfs_fat_type)) {
        return nullptr;
    }
    *path_under_mount = under;
    return VL_OBJ_TO_PTR<fs_user_mount_t>(vfs->obj);
}

void vl_vfs_interpreter_start() {
    VL_STATE_VM(cur_dir) = OBJ_NULL_HANDLE;
    if (_tallow_vfs.obj != OBJ_NULL_HANDLE && filesystem_present()) {
        _tallow_vfs.next = nullptr;
        table() = &_tallow_vfs;
        current() = &_tallow_vfs;
        // The volume keeps a working directory of its own, which has to return to the root
        // together with cur_dir.
        fat_chdir(&filesystem_tallow()->fatfs, "/");
    } else {
        table() = nullptr;
        current() = nullptr;
    }
}

void vl_vfs_umount_program_mounts() {
    // New mounts go in front of the drive, so popping the head until the drive is reached removes
    // what the program added.
    while (table() != nullptr && table() != &_tallow_vfs) {
        vl_vfs_mount_t *entry = table();
        // Unlinked first, so the loop advances even when umount raises. That exception is dropped
        // and the remaining mounts still get their turn.
        table() = entry->next;
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            vl_obj_t call[2];
            vl_load_method(entry->obj, VL_QSTR_umount, call);
            vl_call_method_n_kw(0, 0, call);
            nlr_pop();
        }
    }
    VL_STATE_VM(cur_dir) = OBJ_NULL_HANDLE;
    current() = table();
    if (table() == &_tallow_vfs && filesystem_present()) {
        fat_chdir(&filesystem_tallow()->fatfs, "/");
    }
}

// ---------------------------------------------------------------------------
// Working directory

vl_obj_t vl_vfs_getcwd() {
    vl_obj_t cwd = VL_STATE_VM(cur_dir);
    return cwd == OBJ_NULL_HANDLE ? VL_OBJ_NEW_QSTR(VL_QSTR__slash_) : cwd;
}

void vl_vfs_chdir(vl_obj_t path) {
    vl_obj_t under;
    vl_obj_t abs;
    vl_vfs_mount_t *vfs = vl_vfs_lookup_obj(path, &under, &abs);
    // Tested here because vl_vfs_proxy_call would report V_ENODEV instead.
    if (vfs == VL_VFS_NONE) {
        vl_raise_OSError(V_ENOENT);
    }
    if (vfs == VL_VFS_ROOT) {
        // The bare root: the "/" mount's own root, when there is one.
        vl_vfs_mount_t *root = nullptr;
        for (vl_vfs_mount_t *m = table(); m != nullptr; m = m->next) {
            if (m->len == 1) {
                root = m;
            }
        }
        if (root != nullptr) {
            vl_obj_t arg = VL_OBJ_NEW_QSTR(VL_QSTR__slash_);
            vl_vfs_proxy_call(root, VL_QSTR_chdir, 1, &arg);
        }
        // Null when nothing is mounted at "/"; the change still succeeds and current() becomes
        // null.
        vfs = root;
    } else {
        size_t len;
        const char *text = vl_obj_str_get_data(under, &len);
        // "/lib/" is passed on as "/lib", while a lone "/" is kept.
        if (len > 1 && text[len - 1] == '/') {
            while (len > 1 && text[len - 1] == '/') {
                len--;
            }
            vl_obj_t whole = under;
            under = vl_obj_new_str(text, len);
            vl_vfs_keep(whole);
        }
        // The mount's own directory first: when it refuses, the working
        // directory stays where it was.
        vl_vfs_proxy_call(vfs, VL_QSTR_chdir, 1, &under);
    }
    size_t len;
    const char *text = vl_obj_str_get_data(abs, &len);
    if (len > 1 && text[len - 1] == '/') {
        while (len > 1 && text[len - 1] == '/') {
            len--;
        }
        vl_obj_t whole = abs;
        abs = vl_obj_new_str(text, len);
        vl_vfs_keep(whole);
    }
    // Both are set last, after the steps that can raise, so the stored text and the current mount
    // change together.
    VL_STATE_VM(cur_dir) = abs;
    current() = vfs;
}

// ---------------------------------------------------------------------------
// open

vl_obj_t vl_vfs_open(vl_obj_t path, vl_obj_t mode) {
    vl_obj_t under;
    // With a mount at "/sd", opening "/sd/a.txt" calls that file system's open with "/a.txt" and
    // the mode.
    vl_vfs_mount_t *vfs = vl_vfs_lookup_obj(path, &under);
    vl_obj_t args[2] = {under, mode};
    return vl_vfs_proxy_call(vfs, VL_QSTR_open, 2, args);
}

static vl_obj_t builtin_open(size_t n_args, const vl_obj_t *args, vl_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_file, VL_ARG_OBJ | VL_ARG_REQUIRED, {.u_obj = OBJ_NULL_HANDLE}},
        {VL_QSTR_mode, VL_ARG_OBJ, {.u_obj = VL_OBJ_NEW_QSTR(VL_QSTR_r)}},
        {VL_QSTR_buffering, VL_ARG_INT, {.u_int = -1}},
        {VL_QSTR_encoding, VL_ARG_OBJ, {.u_obj = vl_const_none}},
    };
    vl_arg_val_t vals[4];
    vl_arg_parse_all(n_args, args, kw_args, 4, allowed, vals);
    // Only file and mode go further; buffering and encoding are accepted but have no effect here.
    return vl_vfs_open(vals[ARG_file].u_obj, vals[ARG_mode].u_obj);
}
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin_open_obj, 1, builtin_open);

vl_obj_t vl_vfs_strip_trailing(vl_obj_t path) {
    size_t len;
    const char *p = vl_obj_str_get_data(path, &len);
    size_t n = len;
    // "/sd//" becomes "/sd" and "//" becomes "/". Text with nothing to strip, the empty string
    // included, returns the same object.
    while (n > 1 && p[n - 1] == '/') {
        n--;
    }
    if (n == len) {
        return path;
    }
    vl_obj_t stripped = vl_obj_new_str(p, n);
    vl_vfs_keep(path);
    return stripped;
}
