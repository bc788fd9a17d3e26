// The block device of a VfsFat made from a Python object: the record's
// entry points call its readblocks, writeblocks and ioctl methods (or count
// and sync when it has no ioctl).
//
// The FAT library calls these in the middle of its own work, so an
// exception raised by a method is caught here and reported as a disk error
// rather than allowed to cut through the library.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/objarray.h"
#include "py/runtime.h"

namespace {

constexpr int B_EIO = 5;
constexpr int B_EINVAL = 22;

// A transfer's result: None or True is success, False EIO, an integer
// <= 0 is the error itself, any other integer EINVAL.
int transfer_result(vl_obj_t ret) {
    if (ret == vl_const_none || ret == vl_const_true) {
        return 0;
    }
    if (ret == vl_const_false) {
        return -B_EIO;
    }
    vl_int_t v;
    if (vl_obj_get_int_maybe(ret, &v)) {
        return v <= 0 ? int(v) : -B_EINVAL;
    }
    return -B_EINVAL;
}

struct call_t {
    vl_obj_t dest[4];
    size_t n_args;
    vl_obj_t ret;
};

// Calls the method with the prepared arguments; false when it raised.
bool guarded_call(call_t *c) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        c->ret = vl_call_method_n_kw(c->n_args, 0, c->dest);
        nlr_pop();
        return true;
    }
    return false;
}

// Looks the method up; false when the device has none.
bool method(vl_obj_t obj, qstr name, vl_obj_t *dest) {
    vl_load_method_maybe(obj, name, dest);
    return dest[0] != OBJ_NULL_HANDLE;
}

int blocks_call(fs_user_mount_t *self, qstr name, uint8_t *buf, uint32_t block, uint32_t count) {
    call_t c;
    if (!method(self->blockdev.obj, name, c.dest)) {
        return -B_EIO;
    }
    size_t len = size_t(count) * self->blockdev.block_size;
    c.dest[2] = vl_obj_new_int_from_uint(block);
    c.dest[3] = vl_obj_new_bytearray_by_ref(len, buf);
    c.n_args = 2;
    if (!guarded_call(&c)) {
        return -B_EIO;
    }
    return transfer_result(c.ret);
}

int py_readblocks(fs_user_mount_t *self, uint8_t *buf, uint32_t block, uint32_t count) {
    return blocks_call(self, VL_QSTR_readblocks, buf, block, count);
}

int py_writeblocks(fs_user_mount_t *self, const uint8_t *buf, uint32_t block, uint32_t count) {
    return blocks_call(self, VL_QSTR_writeblocks, const_cast<uint8_t *>(buf), block, count);
}

// An answer of the device: an integer is kept in *out; None is no answer.
bool answer(vl_obj_t ret, vl_int_t *out) {
    if (ret == vl_const_none) {
        return false;
    }
    vl_int_t v;
    if (vl_obj_get_int_maybe(ret, &v)) {
        *out = v;
        return true;
    }
    *out = vl_obj_is_true(ret) ? 0 : -1;
    return true;
}

bool py_ioctl(fs_user_mount_t *self, uint32_t cmd, uint32_t arg, vl_int_t *out) {
    *out = 0;
    call_t c;
    vl_obj_t obj = self->blockdev.obj;
    if (self->blockdev.flags & BDEV_HAS_IOCTL) {
        if (!method(obj, VL_QSTR_ioctl, c.dest)) {
            return false;
        }
        c.dest[2] = vl_obj_new_int_from_uint(cmd);
        c.dest[3] = vl_obj_new_int_from_uint(arg);
        c.n_args = 2;
        if (!guarded_call(&c)) {
            *out = -B_EIO;
            return true;
        }
        return answer(c.ret, out);
    }
    // count() and sync() stand in for the control commands.
    c.n_args = 0;
    switch (cmd) {
        case BDEV_IOCTL_BLOCK_COUNT:
            if (!method(obj, VL_QSTR_count, c.dest) || !guarded_call(&c)) {
                return false;
            }
            return answer(c.ret, out);
        case BDEV_IOCTL_SYNC:
            if (method(obj, VL_QSTR_sync, c.dest)) {
                guarded_call(&c);
            }
            return true;
        case BDEV_IOCTL_INIT:
        case BDEV_IOCTL_DEINIT:
            return true;
    }
    return false;
}

}  // namespace

void vl_vfs_fat_bind_blockdev(fs_user_mount_t *vfs, vl_obj_t bdev) {
    vl_obj_t dest[2];
    vfs->blockdev.obj = bdev;
    vfs->blockdev.block_size = 512;
    vfs->blockdev.flags = 0;
    if (!method(bdev, VL_QSTR_readblocks, dest)) {
        vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          vl_obj_get_type_str(bdev), qstr(VL_QSTR_readblocks));
    }
    vfs->blockdev.readblocks = py_readblocks;
    vfs->blockdev.writeblocks = method(bdev, VL_QSTR_writeblocks, dest) ? py_writeblocks : nullptr;
    if (method(bdev, VL_QSTR_ioctl, dest)) {
        vfs->blockdev.flags |= BDEV_HAS_IOCTL;
    } else if (!method(bdev, VL_QSTR_count, dest)) {
        vl_raise_msg_varg(&vl_type_AttributeError, VL_ERROR_TEXT("'%s' object has no attribute '%q'"),
                          vl_obj_get_type_str(bdev), qstr(VL_QSTR_count));
    }
    vfs->blockdev.ioctl = py_ioctl;
}
