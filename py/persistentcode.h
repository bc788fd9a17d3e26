// Precompiled bytecode files (.vly): the loader, which checks every field
// it reads so that a damaged or hostile file is refused with an exception,
// and the writer used by the vly-cross compiler.
#pragma once

#include "py/bc.h"
#include "py/bcverify.h"
#include "py/reader.h"

constexpr byte VL_VLY_MAGIC = 'C';
constexpr byte VL_VLY_VERSION = 6;
constexpr byte VL_VLY_FEATURES = 3;
constexpr byte VL_VLY_SMALL_INT_BITS = 31;

// Object kinds in the constant table of a file.
enum : byte {
    VL_VLY_OBJ_NONE = 1,
    VL_VLY_OBJ_FALSE = 2,
    VL_VLY_OBJ_TRUE = 3,
    VL_VLY_OBJ_ELLIPSIS = 4,
    VL_VLY_OBJ_STR = 5,
    VL_VLY_OBJ_BYTES = 6,
    VL_VLY_OBJ_INT = 7,
    VL_VLY_OBJ_FLOAT = 8,
    VL_VLY_OBJ_COMPLEX = 9,
    VL_VLY_OBJ_TUPLE = 10,
};

// Loads a .vly stream into cm: cm->context must be a context whose module
// part is set; its constants are filled and cm->rc is set. The reader is
// closed in every case.
void vl_raw_code_load(vl_reader_t *reader, vl_compiled_module_t *cm);
void vl_raw_code_load_mem(const byte *buf, size_t len, vl_compiled_module_t *cm);
void vl_raw_code_load_file(qstr filename, vl_compiled_module_t *cm);

// Appends the .vly encoding of a compiled module to out.
void vl_raw_code_save(const vl_compiled_module_t *cm, vstr_t *out);
