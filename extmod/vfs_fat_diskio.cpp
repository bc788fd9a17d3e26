// The block device of a VfsFat made from a Python object: the record's
// entry points call its readblocks, writeblocks and ioctl methods (or count
// and sync when it has no ioctl).
//
// The FAT library calls these in the middle of its own work, so an
// exception raised by a method is caught here and reported as a disk error
// rather than allowed to cut through the library.
#include <cstring>

#include "extmod/vfs_fat.h"
#include "py/nativehelpers.h"
#include "py/objarray.h"
#include "py/runtime.h"
#include "py/vlstate.h"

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

// One call of a block-device method. Everything that touches Python (the
// method lookup, the argument objects, the call) runs under a non-local
// return point, so that nothing raised there (MemoryError included, as when
// a finaliser closes a file while the heap is locked) jumps through the FAT
// library.
struct call_t {
    vl_obj_t obj;
    qstr name;
    int n_args;          // 2: (int, bytearray view) or (int, int); 0: none
    uint32_t a0;
    uint32_t a1;         // second integer argument
    uint8_t *buf;        // with len: the bytearray view argument
    size_t len;
    bool found;
    vl_obj_t ret;
};

void do_call(call_t *c) {
    vl_obj_t dest[4];
    vl_load_method_maybe(c->obj, c->name, dest);
    c->found = dest[0] != OBJ_NULL_HANDLE;
    if (!c->found) {
        return;
    }
    if (c->n_args == 2) {
        dest[2] = vl_obj_new_int_from_uint(c->a0);
        dest[3] = c->buf != nullptr ? vl_obj_new_bytearray_by_ref(c->len, c->buf) : vl_obj_new_int_from_uint(c->a1);
    }
    c->ret = vl_call_method_n_kw(size_t(c->n_args), 0, dest);
}

// False when the call raised. An interrupt or reload request that arrives
// during the call is not lost: it is made pending again and raised at the
// interpreter's next check, after the file-system operation has finished.
bool guarded_call(call_t *c) {
    c->found = false;
    c->ret = vl_const_none;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        do_call(c);
        nlr_pop();
        return true;
    }
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (!vl_obj_exception_match(exc, &vl_type_Exception)) {
        __atomic_store_n(&VL_STATE_THREAD(vl_pending_exception), exc, __ATOMIC_SEQ_CST);
    }
    return false;
}

// Whether the device has the method (a lookup that raises counts as no).
bool method(vl_obj_t obj, qstr name, vl_obj_t *dest) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_load_method_maybe(obj, name, dest);
        nlr_pop();
        return dest[0] != OBJ_NULL_HANDLE;
    }
    return false;
}

int blocks_call(fs_user_mount_t *self, qstr name, uint8_t *buf, uint32_t block, uint32_t count) {
    call_t c = {self->blockdev.obj, name, 2, block, 0, buf, size_t(count) * self->blockdev.block_size};
    if (!guarded_call(&c) || !c.found) {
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
    *out = ret == vl_const_true ? 0 : -1;
    return true;
}

bool py_ioctl(fs_user_mount_t *self, uint32_t cmd, uint32_t arg, vl_int_t *out) {
    *out = 0;
    vl_obj_t obj = self->blockdev.obj;
    if (self->blockdev.flags & BDEV_HAS_IOCTL) {
        call_t c = {obj, VL_QSTR_ioctl, 2, cmd, arg, nullptr, 0};
        if (!guarded_call(&c)) {
            *out = -B_EIO;
            return true;
        }
        return c.found && answer(c.ret, out);
    }
    // count() and sync() stand in for the control commands.
    switch (cmd) {
        case BDEV_IOCTL_BLOCK_COUNT: {
            call_t c = {obj, VL_QSTR_count, 0, 0, 0, nullptr, 0};
            return guarded_call(&c) && c.found && answer(c.ret, out);
        }
        case BDEV_IOCTL_SYNC: {
            call_t c = {obj, VL_QSTR_sync, 0, 0, 0, nullptr, 0};
            guarded_call(&c);
            return true;
        }
        case BDEV_IOCTL_INIT:
        case BDEV_IOCTL_DEINIT:
            return true;
    }
    return false;
}

// Native devices: the entry points hand on to the type's record.
const vl_blockdev_proto_t *native(fs_user_mount_t *self) {
    return static_cast<const vl_blockdev_proto_t *>(vl_proto_get(VL_BLOCKDEV_PROTOCOL, self->blockdev.obj));
}

int native_readblocks(fs_user_mount_t *self, uint8_t *buf, uint32_t block, uint32_t count) {
    return native(self)->readblocks(self->blockdev.obj, buf, block, count);
}

int native_writeblocks(fs_user_mount_t *self, const uint8_t *buf, uint32_t block, uint32_t count) {
    return native(self)->writeblocks(self->blockdev.obj, buf, block, count);
}

bool native_ioctl(fs_user_mount_t *self, uint32_t cmd, uint32_t arg, vl_int_t *out) {
    *out = 0;
    return native(self)->ioctl(self->blockdev.obj, cmd, arg, out);
}

}  // namespace

void vl_vfs_fat_bind_blockdev(fs_user_mount_t *vfs, vl_obj_t bdev) {
    vl_obj_t dest[2];
    vfs->blockdev.obj = bdev;
    vfs->blockdev.block_size = 512;
    vfs->blockdev.flags = 0;
    const vl_blockdev_proto_t *proto = static_cast<const vl_blockdev_proto_t *>(vl_proto_get(VL_BLOCKDEV_PROTOCOL, bdev));
    if (proto != nullptr) {
        vfs->blockdev.flags = BDEV_NATIVE_CALLS | BDEV_HAS_IOCTL;
        vfs->blockdev.readblocks = native_readblocks;
        vfs->blockdev.writeblocks = proto->writeblocks != nullptr ? native_writeblocks : nullptr;
        vfs->blockdev.ioctl = native_ioctl;
        return;
    }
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
