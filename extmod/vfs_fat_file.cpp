// File objects of a FAT volume: FileIO (bytes) and TextIOWrapper (str),
// both one open FAT file behind the generic stream methods.
#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objstr.h"
#include "py/map.h"
#include "py/runtime.h"
#include "py/stream.h"

namespace {

// File objects on a FAT volume are opened, read, written, positioned and closed here.
// vl_vfs_fat_file_open turns a mode string into library flags and a type, then makes the object.
// Reads, writes and ioctl requests reach the FAT library through the stream protocol, while
// read_line calls the library directly for readline, readlines and iteration. All of them share
// the one position kept in fp, so they can be mixed freely. A null fp.fs marks a file as closed,
// and close_file is where an open file gets that mark, whether the request comes from a close or
// from the finaliser.
constexpr int E_ENOSPC = 28;

// The library owns no memory, so fp.linkmap belongs to this object: add_linkmap allocates it and
// close_file frees it.
struct vfs_fat_file_t {
    vl_obj_base_t base;
    vl_obj_t vfs;        // the volume; keeps it alive while the file is open
    fat_file_t fp;       // fp.fs is null once closed
};

vfs_fat_file_t *file_of(vl_obj_t self_in) { return VL_OBJ_TO_PTR<vfs_fat_file_t>(self_in); }

// Gate for operations that need an open file. It raises instead of filling in an errcode, so
// callers can use the result without a check.
vfs_fat_file_t *open_file(vl_obj_t self_in) {
    vfs_fat_file_t *self = file_of(self_in);
    if (self->fp.fs == nullptr) {
        vl_raise_ValueError(VL_ERROR_TEXT("I/O operation on closed file"));
    }
    return self;
}

// Returning 0 with no error means the end of the file, since fat_read comes up short only there.
vl_uint_t file_read(vl_obj_t self_in, void *buf, vl_uint_t size, int *errcode) {
    vfs_fat_file_t *self = open_file(self_in);
    uint32_t done = 0;
    fat_result_t res = fat_read(&self->fp, buf, size, &done);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return VL_STREAM_ERROR;
    }
    return done;
}

vl_uint_t file_write(vl_obj_t self_in, const void *buf, vl_uint_t size, int *errcode) {
    vfs_fat_file_t *self = open_file(self_in);
    uint32_t done = 0;
    fat_result_t res = fat_write(&self->fp, buf, size, &done);
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        return VL_STREAM_ERROR;
    }
    // fat_write reports a full volume as FR_OK with a short count. If 60 of 100 bytes fit, the
    // caller gets an error and not 60, although those 60 were taken.
    if (done != size) {
        // the volume is full
        *errcode = E_ENOSPC;
        return VL_STREAM_ERROR;
    }
    return done;
}

// Closing twice is harmless because the second call finds fp.fs null. The file counts as closed
// even when fat_close fails, so a failed close is reported once and not retried.
void close_file(vfs_fat_file_t *self, int *errcode, bool *failed) {
    if (self->fp.fs == nullptr) {
        return;
    }
    fat_result_t res = fat_close(&self->fp);
    self->fp.fs = nullptr;
    // Freed only after fat_close, because the map must stay valid while the file is open.
    if (self->fp.linkmap != nullptr) {
        m_free(self->fp.linkmap);
        self->fp.linkmap = nullptr;
    }
    if (res != FR_OK) {
        *errcode = fresult_to_errno(res);
        *failed = true;
    }
}

vl_uint_t file_ioctl(vl_obj_t self_in, vl_uint_t request, uintptr_t arg, int *errcode) {
    vfs_fat_file_t *self = file_of(self_in);
    // Handled before the open_file check, so that closing a closed file succeeds while the other
    // requests raise.
    if (request == VL_STREAM_CLOSE) {
        bool failed = false;
        close_file(self, errcode, &failed);
        return failed ? VL_STREAM_ERROR : 0;
    }
    open_file(self_in);
    switch (request) {
        case VL_STREAM_SEEK: {
            vl_stream_seek_t *s = reinterpret_cast<vl_stream_seek_t *>(arg);
            int64_t ref;
            switch (s->whence) {
                case 0:
                    ref = 0;
                    break;
                case 1:
                    ref = fat_tell(&self->fp);
                    break;
                case 2:
                    ref = fat_size(&self->fp);
                    break;
                default:
                    *errcode = VL_STREAM_EINVAL;
                    return VL_STREAM_ERROR;
            }
            // The sum is made in 64 bits so that a position near 4 GiB plus an offset does not
            // wrap. With a size of 100 and whence 2, offset -10 gives 90, and offset -200 gives
            // -100, which becomes 0.
            int64_t pos = ref + s->offset;
            if (pos < 0) {
                pos = 0;
            }
            if (pos > int64_t(0xFFFFFFFF)) {
                *errcode = VL_STREAM_EINVAL;
                return VL_STREAM_ERROR;
            }
            fat_result_t res = fat_lseek(&self->fp, uint32_t(pos));
            if (res != FR_OK) {
                *errcode = fresult_to_errno(res);
                return VL_STREAM_ERROR;
            }
            // The new position goes back to the caller in the same struct that carried the offset.
            s->offset = vl_int_t(fat_tell(&self->fp));
            return 0;
        }
        case VL_STREAM_FLUSH: {
            fat_result_t res = fat_sync(&self->fp);
            if (res != FR_OK) {
                *errcode = fresult_to_errno(res);
                return VL_STREAM_ERROR;
            }
            return 0;
        }
        default:
            *errcode = VL_STREAM_EINVAL;
            return VL_STREAM_ERROR;
    }
}

}  // namespace

// Does not go through open_file, so a closed file can still be printed.
static void file_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_printf(print, "<io.%q %p>", qstr(vl_obj_get_type(self_in)->name), VL_OBJ_TO_PTR(self_in));
}

// A close error is dropped here, as a finaliser has no caller to report it to.
static vl_obj_t file___del__(vl_obj_t self_in) {
    int err = 0;
    bool failed = false;
    close_file(file_of(self_in), &err, &failed);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(file___del___obj, file___del__);

// read() of the whole rest: the file knows its size, so the result is
// made in one piece instead of growing chunk by chunk.
static vl_obj_t file_read_method(size_t n_args, const vl_obj_t *args) {
    // Only a count of zero or more goes straight to the generic read; None, a negative count or no
    // argument means the whole rest.
    if (n_args > 1 && args[1] != vl_const_none && vl_obj_get_int(args[1]) >= 0) {
        return vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_stream_read_obj), n_args, 0, args);
    }
    vfs_fat_file_t *self = open_file(args[0]);
    // Tested before the size is worked out, so a file opened with "w" refuses read() even when
    // nothing is left to read.
    if (!(self->fp.mode & FAT_READ)) {
        vl_raise_OSError(fresult_to_errno(FR_DENIED));   // as a read of the library would
    }
    uint32_t size = fat_size(&self->fp), pos = fat_tell(&self->fp);
    // At position 400 of 1000 this asks for 600. After a seek past the end the subtraction would
    // wrap, hence the 0. Text needs no other count, as a UTF-8 character takes at least one byte.
    vl_obj_t a[2] = {args[0], vl_obj_new_int_from_uint(size > pos ? size - pos : 0)};
    return vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_stream_read_obj), 2, 0, a);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_read_obj, 1, 2, file_read_method);

// readline: the file is read in pieces and the position put back after
// the newline, so a line costs a few library reads rather than one a byte.
// The limit counts bytes, as the generic stream readline does.
static vl_obj_t read_line(vl_obj_t self_in, vl_int_t limit) {
    vfs_fat_file_t *self = open_file(self_in);
    constexpr uint32_t PIECE = 64;
    vstr_t vstr;
    vstr_init(&vstr, PIECE);
    for (;;) {
        uint32_t want = PIECE;
        // With a limit of 100 the first piece is 64 bytes and the second 36. A limit of 0 stops
        // before any read and gives an empty line.
        if (limit >= 0) {
            if (vstr.len >= size_t(limit)) {
                break;
            }
            want = vl_min(want, uint32_t(size_t(limit) - vstr.len));
        }
        uint32_t start = fat_tell(&self->fp);
        char *p = vstr_add_len(&vstr, want);
        uint32_t done = 0;
        fat_result_t res = fat_read(&self->fp, p, want, &done);
        if (res != FR_OK) {
            vstr_clear(&vstr);
            vl_vfs_fat_raise(res);
        }
        // vstr_add_len counted all of want as used, so the part that was not filled is taken off
        // before the search.
        vstr_cut_tail_bytes(&vstr, want - done);
        const char *nl = static_cast<const char *>(memchr(p, '\n', done));
        if (nl != nullptr) {
            // If "ab\ncd" is read at position 0, keep is 3: "cd" is cut from the string and the
            // seek to 3 makes it the start of the next line.
            uint32_t keep = uint32_t(nl - p) + 1;
            vstr_cut_tail_bytes(&vstr, done - keep);
            res = fat_lseek(&self->fp, start + keep);
            if (res != FR_OK) {
                vstr_clear(&vstr);
                vl_vfs_fat_raise(res);
            }
            break;
        }
        if (done < want) {
            break;   // the end of the file
        }
    }
    // The bytes are gathered the same way for both types; only the object made from them differs.
    if (vl_obj_get_type(self_in) == &vl_type_vfs_fat_textio) {
        return vl_obj_new_str_from_vstr(&vstr);
    }
    return vl_obj_new_bytes_from_vstr(&vstr);
}

static vl_obj_t file_readline(size_t n_args, const vl_obj_t *args) {
    vl_int_t limit = -1;
    if (n_args > 1 && args[1] != vl_const_none) {
        limit = vl_obj_get_int(args[1]);
    }
    return read_line(args[0], limit);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(file_readline_obj, 1, 2, file_readline);

// Tells the end of the file from a blank line, which still holds its newline and so has length 1.
static bool is_empty(vl_obj_t line) {
    size_t len;
    vl_obj_str_get_data(line, &len);
    return len == 0;
}

static vl_obj_t file_readlines(vl_obj_t self_in) {
    vl_obj_t lines = vl_obj_new_list(0, nullptr);
    for (;;) {
        vl_obj_t line = read_line(self_in, -1);
        if (is_empty(line)) {
            return lines;
        }
        vl_obj_list_append(lines, line);
    }
}
static VL_DEFINE_CONST_FUN_OBJ_1(file_readlines_obj, file_readlines);

// The null handle ends the iteration.
static vl_obj_t file_iternext(vl_obj_t self_in) {
    vl_obj_t line = read_line(self_in, -1);
    return is_empty(line) ? OBJ_NULL_HANDLE : line;
}

// Shared by both types. The generic stream entries come back to file_read, file_write and
// file_ioctl through the type's protocol.
static constinit const vl_rom_map_elem_t file_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&file_read_obj)},
    {VL_ROM_QSTR(VL_QSTR_readinto), VL_ROM_PTR(&vl_stream_readinto_obj)},
    {VL_ROM_QSTR(VL_QSTR_readline), VL_ROM_PTR(&file_readline_obj)},
    {VL_ROM_QSTR(VL_QSTR_readlines), VL_ROM_PTR(&file_readlines_obj)},
    {VL_ROM_QSTR(VL_QSTR_write), VL_ROM_PTR(&vl_stream_write_obj)},
    {VL_ROM_QSTR(VL_QSTR_flush), VL_ROM_PTR(&vl_stream_flush_obj)},
    {VL_ROM_QSTR(VL_QSTR_close), VL_ROM_PTR(&vl_stream_close_obj)},
    {VL_ROM_QSTR(VL_QSTR_seek), VL_ROM_PTR(&vl_stream_seek_obj)},
    {VL_ROM_QSTR(VL_QSTR_tell), VL_ROM_PTR(&vl_stream_tell_obj)},
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&file___del___obj)},
    {VL_ROM_QSTR(VL_QSTR___enter__), VL_ROM_PTR(&vl_stream___enter___obj)},
    {VL_ROM_QSTR(VL_QSTR___exit__), VL_ROM_PTR(&vl_stream___exit___obj)},
};
static VL_DEFINE_CONST_DICT(file_locals, file_locals_table);

// The two protocols differ only in the last flag, which is set for text.
static constinit const vl_stream_p_t fileio_stream_p = {VL_STREAM_PROTOCOL, file_read, file_write, file_ioctl, false};
static constinit const vl_stream_p_t textio_stream_p = {VL_STREAM_PROTOCOL, file_read, file_write, file_ioctl, true};

VL_DEFINE_CONST_OBJ_TYPE(vl_type_vfs_fat_fileio, VL_QSTR_FileIO, TYPE_ITER_STREAM,
    print, file_print,
    iternext, file_iternext,
    protocol, &fileio_stream_p,
    locals_dict, &file_locals);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_vfs_fat_textio, VL_QSTR_TextIOWrapper, TYPE_ITER_STREAM,
    print, file_print,
    iternext, file_iternext,
    protocol, &textio_stream_p,
    locals_dict, &file_locals);

// Gives a file opened for reading only a map of its clusters for fast
// seeking, when there is memory for it.
static void add_linkmap(fat_file_t *fp) {
    // The first call, without a table, only asks for the number of words. Any answer other than
    // FR_NOT_ENOUGH_CORE leaves the file without a map; it still works, but seeks walk the FAT.
    uint32_t len = 0;
    if (fat_file_linkmap(fp, nullptr, &len) != FR_NOT_ENOUGH_CORE || len == 0) {
        return;
    }
    uint32_t *tbl = static_cast<uint32_t *>(m_malloc_maybe(len * sizeof(uint32_t)));
    if (tbl == nullptr) {
        return;
    }
    if (fat_file_linkmap(fp, tbl, &len) != FR_OK) {
        // Cleared so that close_file does not free the table a second time.
        fp->linkmap = nullptr;
        m_free(tbl);
    }
}

// The mode needs exactly one of r, w, x and a, with at most one + and at most one of b and t, in
// any order. Text is the default. For example, "w+b" gives FAT_READ, FAT_WRITE and
// FAT_CREATE_ALWAYS with the FileIO type.
vl_obj_t vl_vfs_fat_file_open(vl_obj_t vfs_in, vl_obj_t path, vl_obj_t mode_in) {
    fs_user_mount_t *vfs = VL_OBJ_TO_PTR<fs_user_mount_t>(vfs_in);
    const char *mode = vl_obj_str_get_str(mode_in);
    uint8_t flags = 0;
    int n_main = 0, n_plus = 0, n_kind = 0;
    const vl_obj_type_t *type = &vl_type_vfs_fat_textio;
    for (const char *m = mode; *m; m++) {
        switch (*m) {
            case 'r':
                flags |= FAT_READ;
                n_main++;
                break;
            case 'w':
                flags |= FAT_WRITE | FAT_CREATE_ALWAYS;
                n_main++;
                break;
            case 'x':
                flags |= FAT_WRITE | FAT_CREATE_NEW;
                n_main++;
                break;
            case 'a':
                flags |= FAT_WRITE | FAT_OPEN_APPEND;
                n_main++;
                break;
            case '+':
                flags |= FAT_READ | FAT_WRITE;
                n_plus++;
                break;
            case 'b':
                type = &vl_type_vfs_fat_fileio;
                n_kind++;
                break;
            case 't':
                type = &vl_type_vfs_fat_textio;
                n_kind++;
                break;
            default:
                n_main = -1;
                break;
        }
        // The break above leaves only the switch. Without this one, later letters would count
        // n_main up from -1, and "?rr" would end at 1 and pass.
        if (n_main < 0) {
            break;
        }
    }
    if (n_main != 1 || n_plus > 1 || n_kind > 1) {
        vl_arg_error_invalid(VL_QSTR_mode);
    }
    // Checked before fat_open, so a refused "w" neither creates nor truncates anything. "r+" is
    // refused too, as + adds FAT_WRITE.
    if ((flags & FAT_WRITE) && !filesystem_is_writable_by_python(vfs)) {
        vl_raise_OSError(30);
    }
    vfs_fat_file_t *o = vl_obj_malloc_with_finaliser<vfs_fat_file_t>(type);
    o->vfs = vfs_in;
    // Set before anything below can raise: the object already has a finaliser, and close_file must
    // find it closed.
    o->fp.fs = nullptr;
    o->fp.linkmap = nullptr;
    const char *p = vl_vfs_path_text(path);
    fat_result_t res = fat_open(&vfs->fatfs, &o->fp, p, flags);
    if (res != FR_OK) {
        // A failed open may have touched fp, and the finaliser must not close a file that was
        // never opened.
        o->fp.fs = nullptr;
        vl_raise_OSError_errno_str(fresult_to_errno(res), path);
    }
    // True for "r", "rb" and "rt" but not "r+": a file that can be written may change its cluster
    // chain, and the map would no longer match.
    if (flags == FAT_READ) {
        add_linkmap(&o->fp);
    }
    return VL_OBJ_FROM_PTR(o);
}
