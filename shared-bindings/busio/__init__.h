// What the busio bindings share: buffer slices given by start and end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// The bytes of obj's buffer (read or written, by flags) between the start
// and end item indices, normalised as slices are. The byte offset and
// count are computed in 64 bits and checked against the buffer, so no
// index can reach outside it.
struct busio_slice_t {
    uint8_t *buf;
    size_t len;     // bytes
    size_t items;   // items of the buffer's element type
};
busio_slice_t busio_buffer_slice(vl_obj_t obj, unsigned flags, vl_int_t start, vl_int_t end);

// The default end of every start/end pair.
constexpr vl_int_t BUSIO_END_DEFAULT = 2147483647;
