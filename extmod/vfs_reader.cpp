// The file interface of the source and bytecode readers: files are opened
// through the mount table in mode "rb" and read with the stream protocol.
//
// Where nothing is mounted at all (tools and tests that run the compiler
// without a drive) the port's plain files are used instead.
#include <cstring>

#include "extmod/vfs.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/stream.h"

int vl_reader_port_open(const char *filename, void **handle) {
    if (vl_vfs_mount_table() == nullptr) {
        return vl_reader_plain_open(filename, handle);
    }
    vl_obj_t file = OBJ_NULL_HANDLE;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        vl_obj_t path = vl_obj_new_str(filename, strlen(filename));
        file = vl_vfs_open(path, VL_OBJ_NEW_QSTR(VL_QSTR_rb));
        nlr_pop();
    } else {
        vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
        if (!vl_obj_exception_match(exc, &vl_type_OSError)) {
            nlr_jump(nlr.ret_val);
        }
        vl_int_t err;
        vl_obj_t value = vl_obj_exception_get_value(exc);
        return vl_obj_get_int_maybe(value, &err) && err > 0 ? int(err) : 5;
    }
    *handle = VL_OBJ_TO_PTR(file);
    return 0;
}

size_t vl_reader_port_bufsize(void *handle) {
    if (vl_vfs_mount_table() == nullptr) {
        return vl_reader_plain_bufsize(handle);
    }
    // a FAT sector (the reader clamps it to its largest buffer)
    return 512;
}

int vl_reader_port_read(void *handle, byte *buf, size_t size) {
    if (vl_vfs_mount_table() == nullptr) {
        return vl_reader_plain_read(handle, buf, size);
    }
    vl_obj_t file = VL_OBJ_FROM_PTR(handle);
    int err = 0;
    vl_uint_t n = vl_stream_rw(file, buf, vl_uint_t(size), &err, VL_STREAM_RW_READ);
    if (err != 0 && n == 0) {
        return -err;
    }
    return int(n);
}

void vl_reader_port_close(void *handle) {
    if (vl_vfs_mount_table() == nullptr) {
        vl_reader_plain_close(handle);
        return;
    }
    vl_stream_close(VL_OBJ_FROM_PTR(handle));
}
