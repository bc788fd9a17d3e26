// Flash map of the operating system: named areas of the board's NOR flash
// and the operations on them. The internal drive lives in area
// OS_FLASH_AREA_TALLOW; nothing else of the firmware touches flash.
//
// NOR rules, which the simulator enforces exactly:
// - erase works on whole pages and sets every byte to the erase value;
// - programming can only clear bits: the stored byte becomes old AND new,
//   so a range must be erased before it can take arbitrary data;
// - offsets are relative to the area; a range that leaves the area, or an
//   erase that is not page aligned, fails with -OS_EINVAL and changes nothing.
//
// All operations are safe to call from any thread (not from interrupts);
// each one is atomic with respect to the others. Results are 0 on success
// or a negative OS error (os_errno.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/device.h"
#include "os/os_errno.h"

// Area identifiers of this board's flash map.
enum : uint8_t {
    OS_FLASH_AREA_TALLOW = 3,   // label "tallow": the internal drive
};

struct os_flash_area_t {
    uint8_t fa_id;
    uint32_t fa_off;            // offset of the area inside the flash device
    size_t fa_size;             // bytes
    const os_device_t *fa_dev;  // the flash device that holds the area
    const char *fa_label;
};

// One erase page. Offsets and index are relative to the area: page 0
// starts at area offset 0.
struct os_flash_page_info_t {
    uint32_t start_offset;
    size_t size;
    uint32_t index;
};

// Opens area id; *fa is set to a record owned by the flash map (valid
// until the end of the program). -OS_ENOENT when the board has no such
// area, -OS_ENODEV when its device is not ready.
int os_flash_area_open(uint8_t id, const os_flash_area_t **fa);
void os_flash_area_close(const os_flash_area_t *fa);

int os_flash_area_read(const os_flash_area_t *fa, uint32_t off, void *dst, size_t len);
int os_flash_area_write(const os_flash_area_t *fa, uint32_t off, const void *src, size_t len);
// off and len must be multiples of the page size (len 0 does nothing).
int os_flash_area_erase(const os_flash_area_t *fa, uint32_t off, size_t len);

// The byte value erased flash reads as (0xFF on this board).
uint8_t os_flash_area_erased_val(const os_flash_area_t *fa);
// Smallest unit of programming: offsets and lengths of writes must be
// multiples of it (1 on this board: any byte range may be programmed).
size_t os_flash_area_write_block_size(const os_flash_area_t *fa);
// The erase page that contains area offset off; -OS_EINVAL when off is
// outside the area.
int os_flash_get_page_info(const os_flash_area_t *fa, uint32_t off, os_flash_page_info_t *info);
inline size_t os_flash_area_size(const os_flash_area_t *fa) { return fa->fa_size; }
inline const os_device_t *os_flash_area_device(const os_flash_area_t *fa) { return fa->fa_dev; }
