// DEFLATE decompression with zlib, gzip or no wrapper.
#pragma once

#include "py/obj.h"

// wbits >= 16: gzip header; 0..15: zlib header (0: the window the header
// names); negative: raw DEFLATE with a window of -wbits bits. Returns a
// bytearray; a bad stream raises ValueError with zlib's status.
vl_obj_t common_hal_zlib_decompress(const void *data, size_t len, vl_int_t wbits);
