// sdcardio.SDCard(spi, cs, baudrate=8000000): an SD card as a block device
// (count, readblocks, writeblocks, sync), for storage.VfsFat among others.
#include "shared-bindings/sdcardio/SDCard.h"

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "shared-bindings/busio/SPI.h"
#include "shared-bindings/digitalio/DigitalInOut.h"
#include "shared-bindings/util.h"

// Makes an SD card on an SPI bus usable in two ways that end in the same port functions. Python
// code calls the methods in the locals table, which check for a deinitialised card, validate their
// arguments and turn negative results into OSError. The file-system layer instead goes through the
// block device protocol at the end, whose functions report errors as return values. Both take
// whole blocks, and the constructor must succeed before either can be used.
static sdcardio_sdcard_obj_t *checked(vl_obj_t self_in) {
    sdcardio_sdcard_obj_t *self = VL_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in);
    if (common_hal_sdcardio_sdcard_check_for_deinit(self)) {
        raise_deinited_error();
    }
    return self;
}

// The port functions return a negated errno on failure, so -5 becomes OSError(5). Zero and
// positive results pass as success.
static void check_result(int err) {
    if (err < 0) {
        vl_raise_OSError(-err);
    }
}

static vl_obj_t sdcardio_sdcard_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    enum { ARG_spi, ARG_cs, ARG_baudrate };
    static constinit const vl_arg_t allowed[] = {
        {VL_QSTR_spi, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_cs, VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_baudrate, VL_ARG_INT, {.u_int = 8000000}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed)];
    vl_arg_parse_all_kw_array(n_args, n_kw, args, VL_ARRAY_SIZE(allowed), allowed, vals);
    busio_spi_obj_t *spi = validate_obj_is_spi_bus(vals[ARG_spi].u_obj, VL_QSTR_spi);
    // An object of the right type may already have been shut down, so the state of the bus is
    // checked apart from its type.
    if (common_hal_busio_spi_deinited(spi)) {
        raise_deinited_error();
    }
    bool own_cs;
    // Accepts a pin or a ready digital output. The function reports through own_cs whether the
    // object was made here, and construct is told so that the card knows whether cs is its own to
    // release.
    digitalio_digitalinout_obj_t *cs = digitalinout_protocol_from_pin(vals[ARG_cs].u_obj, VL_QSTR_cs, false, false,
                                                                      &own_cs);
    if (common_hal_digitalio_digitalinout_deinited(cs)) {
        raise_deinited_error();
    }
    sdcardio_sdcard_obj_t *self = vl_obj_malloc_with_finaliser<sdcardio_sdcard_obj_t>(&sdcardio_SDCard_type);
    // Cleared before construct runs, so that if it fails, the finaliser does not meet an undefined
    // pointer.
    self->bus = nullptr;
    vl_rom_error_text_t failure = common_hal_sdcardio_sdcard_construct(self, spi, cs, own_cs,
                                                                       uint32_t(vals[ARG_baudrate].u_int));
    // The port reports a failed start as a message instead of raising, with null for success.
    if (failure != nullptr) {
        vl_raise_OSError_msg(failure);
    }
    return VL_OBJ_FROM_PTR(self);
}

static vl_obj_t sdcardio_sdcard_count(vl_obj_t self_in) {
    return vl_obj_new_int_from_ull(common_hal_sdcardio_sdcard_get_blockcount(checked(self_in)));
}
static VL_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_count_obj, sdcardio_sdcard_count);

// Works without checked, since __del__ shares it and may run after an explicit deinit.
static vl_obj_t sdcardio_sdcard_deinit(vl_obj_t self_in) {
    common_hal_sdcardio_sdcard_deinit(VL_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_deinit_obj, sdcardio_sdcard_deinit);

// The block number and the buffer of a block transfer.
static uint32_t block_args(vl_obj_t start_in, vl_obj_t buf_in, vl_buffer_info_t *info, unsigned flags) {
    vl_get_buffer(buf_in, info, flags | VL_BUFFER_RAISE_IF_UNSUPPORTED);
    // The transfer length comes from the buffer alone, so it has to be a whole number of blocks.
    // An empty buffer passes, as 0 leaves no remainder.
    if (info->len % SDCARD_BLOCK_SIZE != 0) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("Buffer must be a multiple of %d bytes"), int(SDCARD_BLOCK_SIZE));
    }
    // Small integers take this short path, as does anything that is not an int, for which
    // vl_obj_get_int either converts or raises. Larger int objects go on below, because
    // vl_obj_get_int could overflow on them where the machine word is 32 bits.
    if (!vl_obj_is_type(start_in, &vl_type_int) || vl_obj_is_small_int(start_in)) {
        vl_int_t start = vl_obj_get_int(start_in);
        if (start < 0) {
            vl_raise_OSError(5);   // before the card's first block
        }
        return uint32_t(start);
    }
    // Block numbers reach 2^32 - 1 on the largest cards; anything larger
    // or negative lies off every card.
    if (vl_obj_int_sign(start_in) < 0 || vl_obj_int_bit_length(start_in) > 32) {
        vl_raise_OSError(5);
    }
    uint8_t le[4];
    // The false asks for little-endian order, which the shifts below undo on any host: block
    // 0x80000000 is stored as 00 00 00 80, and le[3] puts the 0x80 back on top.
    vl_obj_int_to_bytes_impl(start_in, false, sizeof(le), le);
    return uint32_t(le[0]) | uint32_t(le[1]) << 8 | uint32_t(le[2]) << 16 | uint32_t(le[3]) << 24;
}

static vl_obj_t sdcardio_sdcard_readblocks(vl_obj_t self_in, vl_obj_t start_in, vl_obj_t buf_in) {
    sdcardio_sdcard_obj_t *self = checked(self_in);
    vl_buffer_info_t info;
    // Reading the card writes into the buffer, so it must be writable; a bytes object is refused
    // here.
    uint32_t start = block_args(start_in, buf_in, &info, VL_BUFFER_WRITE);
    check_result(common_hal_sdcardio_sdcard_readblocks(self, start, static_cast<uint8_t *>(info.buf), info.len));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_readblocks_obj, sdcardio_sdcard_readblocks);

static vl_obj_t sdcardio_sdcard_writeblocks(vl_obj_t self_in, vl_obj_t start_in, vl_obj_t buf_in) {
    sdcardio_sdcard_obj_t *self = checked(self_in);
    vl_buffer_info_t info;
    // The card only takes data from the buffer here, so read access is enough and bytes will do.
    uint32_t start = block_args(start_in, buf_in, &info, VL_BUFFER_READ);
    check_result(common_hal_sdcardio_sdcard_writeblocks(self, start, static_cast<const uint8_t *>(info.buf), info.len));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(sdcardio_sdcard_writeblocks_obj, sdcardio_sdcard_writeblocks);

static vl_obj_t sdcardio_sdcard_sync(vl_obj_t self_in) {
    check_result(common_hal_sdcardio_sdcard_sync(checked(self_in)));
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_1(sdcardio_sdcard_sync_obj, sdcardio_sdcard_sync);

static constinit const vl_rom_map_elem_t sdcardio_sdcard_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_count), VL_ROM_PTR(&sdcardio_sdcard_count_obj)},
    {VL_ROM_QSTR(VL_QSTR_deinit), VL_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR___del__), VL_ROM_PTR(&sdcardio_sdcard_deinit_obj)},
    {VL_ROM_QSTR(VL_QSTR_readblocks), VL_ROM_PTR(&sdcardio_sdcard_readblocks_obj)},
    {VL_ROM_QSTR(VL_QSTR_sync), VL_ROM_PTR(&sdcardio_sdcard_sync_obj)},
    {VL_ROM_QSTR(VL_QSTR_writeblocks), VL_ROM_PTR(&sdcardio_sdcard_writeblocks_obj)},
};
static VL_DEFINE_CONST_DICT(sdcardio_sdcard_locals, sdcardio_sdcard_locals_table);

// The file-system layer's direct calls. They run inside the FAT library,
// so they never raise: a deinitialised card is an I/O error.
static int sdcard_bdev_readblocks(vl_obj_t self_in, uint8_t *buf, uint32_t block, uint32_t count) {
    sdcardio_sdcard_obj_t *self = VL_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in);
    if (common_hal_sdcardio_sdcard_check_for_deinit(self)) {
        // The negated errno for an I/O error, the same number that check_result would raise as
        // OSError(5).
        return -5;
    }
    // The file system counts in blocks but the port function in bytes. The count is widened to
    // size_t before the multiplication.
    return common_hal_sdcardio_sdcard_readblocks(self, block, buf, size_t(count) * SDCARD_BLOCK_SIZE);
}

static int sdcard_bdev_writeblocks(vl_obj_t self_in, const uint8_t *buf, uint32_t block, uint32_t count) {
    sdcardio_sdcard_obj_t *self = VL_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in);
    if (common_hal_sdcardio_sdcard_check_for_deinit(self)) {
        return -5;
    }
    return common_hal_sdcardio_sdcard_writeblocks(self, block, buf, size_t(count) * SDCARD_BLOCK_SIZE);
}

static bool sdcard_bdev_ioctl(vl_obj_t self_in, uint32_t cmd, uint32_t arg, vl_int_t *out) {
    sdcardio_sdcard_obj_t *self = VL_OBJ_TO_PTR<sdcardio_sdcard_obj_t>(self_in);
    bool gone = common_hal_sdcardio_sdcard_check_for_deinit(self);
    switch (cmd) {
        // A deinitialised card fails at this point, so a mount attempt gets an I/O error.
        case BDEV_IOCTL_INIT:
            *out = gone ? -5 : 0;
            return true;
        // Deinit only flushes, the same as sync, and leaves the card object usable. With the card
        // already deinitialised there is nothing to flush, so both report success and an unmount
        // can still finish.
        case BDEV_IOCTL_DEINIT:
        case BDEV_IOCTL_SYNC:
            *out = gone ? 0 : common_hal_sdcardio_sdcard_sync(self);
            return true;
        // A deinitialised card reports 0 blocks. Counts above 0x7FFFFFFF are cut to that value, so
        // they do not turn negative in a 32-bit vl_int_t.
        case BDEV_IOCTL_BLOCK_COUNT: {
            // the volume layer counts in a signed word
            uint64_t n = gone ? 0 : common_hal_sdcardio_sdcard_get_blockcount(self);
            *out = vl_int_t(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
            return true;
        }
        // The size is a constant, so it is given even for a deinitialised card.
        case BDEV_IOCTL_BLOCK_SIZE:
            *out = vl_int_t(SDCARD_BLOCK_SIZE);
            return true;
    }
    // Marks a command that this device does not know; out is left untouched.
    return false;
}

// The entries are positional: read, write, then ioctl, after the protocol tag.
static constinit const vl_blockdev_proto_t sdcard_blockdev_proto = {VL_BLOCKDEV_PROTOCOL, sdcard_bdev_readblocks,
                                                                    sdcard_bdev_writeblocks, sdcard_bdev_ioctl};

// The protocol slot lets the file-system layer reach the card directly, while the locals table
// serves Python callers.
VL_DEFINE_CONST_OBJ_TYPE(sdcardio_SDCard_type, VL_QSTR_SDCard, 0, make_new, sdcardio_sdcard_make_new, protocol,
                         &sdcard_blockdev_proto, locals_dict, &sdcardio_sdcard_locals);
