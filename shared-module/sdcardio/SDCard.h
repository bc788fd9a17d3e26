// An SD or SDHC card on an SPI bus, in the cards' SPI mode: a block device
// of 512-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common-hal/busio/SPI.h"
#include "common-hal/digitalio/DigitalInOut.h"
#include "py/obj.h"
#include "supervisor/shared/translate/translate.h"

struct sdcardio_sdcard_obj_t {
    vl_obj_base_t base;
    busio_spi_obj_t *bus;                 // null once deinitialised
    digitalio_digitalinout_obj_t *cs;
    bool own_cs;                          // made here from a pin: released on deinit
    bool in_cmd25;                        // a multi-block write is open
    bool persistent_mount;                // usable while no interpreter runs
    uint16_t cdv;                         // 512: byte addresses, 1: block addresses
    uint32_t baudrate;
    uint64_t sectors;                     // size in 512-byte blocks
    uint32_t next_block;                  // what the open multi-block write expects
};

constexpr size_t SDCARD_BLOCK_SIZE = 512;

// The command frame's check byte: CRC7 (x^7 + x^3 + 1) over the first five
// bytes, shifted up, with the end bit.
uint8_t sdcardio_crc7_byte(const uint8_t *data, size_t len);

// Takes the card through its start-up at 250 kHz and reads its size, then
// runs at baudrate. The bus, chip select and ownership must be set; on a
// failure the chip select the object made is released and the message of
// the failing step is returned (null on success).
vl_rom_error_text_t common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
                                                         digitalio_digitalinout_obj_t *cs, bool own_cs,
                                                         uint32_t baudrate);
void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self);
bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self);
// True when the card or its bus is no longer usable.
bool common_hal_sdcardio_sdcard_check_for_deinit(sdcardio_sdcard_obj_t *self);
uint64_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self);
// 0 or a negative error number (-5 I/O error, -116 time-out). Blocks past
// the card's end are refused (-5) before anything is sent.
int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          size_t len);
int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           size_t len);
int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self);
