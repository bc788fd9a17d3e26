// Decompression over zlib's inflate. zlib's own state lives in the collected
// heap, so nothing is lost when an error jumps out; the output grows as it
// fills and is handed over to the resulting bytearray without a copy.
#include "shared-module/zlib/__init__.h"

#include <zlib.h>

#include "py/binary.h"
#include "py/objarray.h"
#include "py/runtime.h"

namespace {

voidpf zalloc_heap(voidpf, uInt items, uInt size) {
    if (size != 0 && items > SIZE_MAX / size) {
        return Z_NULL;
    }
    // zlib's state points at its window: scanned, so the window stays alive
    return m_malloc_maybe(size_t(items) * size);
}

void zfree_heap(voidpf, voidpf address) {
    m_free(address);
}

// Room added when the output fills: at least 256 bytes, and as much as is
// there already, so that large outputs are not copied over and over (the
// result is cut to its length at the end).
size_t grow_step(size_t alloc) {
    return alloc < 256 ? 256 : alloc;
}

void free_output(byte *out, const byte *first_out) {
    if (out != first_out) {
        m_free(out);
    }
}

// zlib's own allocations come from the heap: when they fail, the heap is
// full, which is a MemoryError like any other.
VL_NORETURN void raise_status(int status) {
    if (status == Z_MEM_ERROR) {
        m_malloc_fail(0);
    }
    vl_raise_type_arg(&vl_type_ValueError, VL_OBJ_NEW_SMALL_INT(status));
}

}  // namespace

vl_obj_t common_hal_zlib_decompress(const void *data, size_t len, vl_int_t wbits) {
    int window;
    if (wbits >= 16) {
        window = 16 + int(wbits & 15);
    } else if (wbits >= 0) {
        window = int(wbits);
    } else {
        window = wbits < -64 ? -64 : int(wbits);   // zlib refuses what is out of range
    }
    z_stream zs = {};
    zs.zalloc = zalloc_heap;
    zs.zfree = zfree_heap;
    zs.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    zs.avail_in = 0;
    int status = inflateInit2(&zs, window);
    if (status != Z_OK) {
        raise_status(status);
    }
    // zlib allocates its window at the end of the first call that produces
    // output. That call writes into a small buffer on the stack, so that the
    // window is placed before the output buffer, which can then grow in
    // place into the free blocks after it.
    byte first_out[64];
    byte *out = first_out;
    size_t alloc = sizeof(first_out);
    size_t produced = 0;
    const byte *in = static_cast<const byte *>(data);
    size_t in_left = len;
    for (;;) {
        if (produced == alloc) {
            if (out == first_out) {
                // the heap buffer starts at the input's size, rounded up to
                // a block
                alloc = vl_max((len + 15) & ~size_t(15), 2 * sizeof(first_out));
                out = static_cast<byte *>(m_malloc_without_collect(alloc));
                memcpy(out, first_out, produced);
            } else {
                size_t bigger = alloc + grow_step(alloc);
                out = static_cast<byte *>(m_realloc(out, bigger));
                alloc = bigger;
            }
        }
        uInt in_chunk = in_left > UINT32_MAX ? UINT32_MAX : uInt(in_left);
        zs.next_in = const_cast<Bytef *>(in);
        zs.avail_in = in_chunk;
        zs.next_out = out + produced;
        zs.avail_out = uInt(alloc - produced);
        status = inflate(&zs, Z_NO_FLUSH);
        size_t used = in_chunk - zs.avail_in;
        in += used;
        in_left -= used;
        produced = alloc - zs.avail_out;
        if (status == Z_STREAM_END) {
            break;
        }
        if (status == Z_BUF_ERROR && zs.avail_out == 0) {
            continue;   // only room was missing
        }
        if (status == Z_NEED_DICT) {
            status = Z_DATA_ERROR;   // no dictionary is ever supplied
        }
        if (status != Z_OK) {
            inflateEnd(&zs);
            free_output(out, first_out);
            raise_status(status == Z_BUF_ERROR ? Z_BUF_ERROR : status);
        }
        if (zs.avail_out != 0 && in_left == 0) {
            // the input ran out before the end of the stream
            inflateEnd(&zs);
            free_output(out, first_out);
            raise_status(Z_BUF_ERROR);
        }
    }
    inflateEnd(&zs);
    if (out == first_out) {
        // all of it fitted the first buffer
        return vl_obj_new_bytearray(produced, first_out);
    }
    out = static_cast<byte *>(m_realloc(out, produced));
    vl_obj_array_t *o = vl_obj_malloc<vl_obj_array_t>(&vl_type_bytearray);
    o->typecode = BYTEARRAY_TYPECODE;
    o->free = 0;
    o->len = produced;
    o->items = out;
    return VL_OBJ_FROM_PTR(o);
}
