// The SD card SPI-mode protocol: command frames with their CRC7, the R1
// response, data blocks behind a start token, the start-up sequence for
// version 1 and version 2 (standard and high capacity) cards, single- and
// multi-block reads, and multi-block writes kept open between calls so
// that sequential writes stream into one transfer.
//
// Every operation takes the bus for itself (lock, configure, chip select)
// and gives it back with one extra clock byte; no exception is raised
// while the bus is held: errors come back as negative error numbers.
#include "shared-module/sdcardio/SDCard.h"

#include <cstring>

#include "py/gc.h"
#include "py/vlhal.h"
#include "supervisor/shared/tick.h"

namespace {

constexpr int E_IO = 5;
constexpr int E_TIMEDOUT = 116;

constexpr uint32_t INIT_BAUDRATE = 250000;
constexpr uint32_t LOCK_TIMEOUT_MS = 250;
constexpr uint32_t READY_TIMEOUT_MS = 300;
constexpr uint32_t RESPONSE_TIMEOUT_MS = 500;

constexpr uint8_t TOKEN_DATA = 0xFE;
constexpr uint8_t TOKEN_MULTI_WRITE = 0xFC;
constexpr uint8_t TOKEN_STOP_TRAN = 0xFD;

// What is clocked out while a block comes in.
struct ff_block_t {
    uint8_t bytes[SDCARD_BLOCK_SIZE];
    constexpr ff_block_t() : bytes() {
        for (uint8_t &b : bytes) {
            b = 0xFF;
        }
    }
};
constexpr ff_block_t ff_block;

bool deadline_passed(uint64_t deadline) {
    return supervisor_ticks_ms64() >= deadline;
}

// One byte in (0xFF out); false on a bus failure.
bool read_byte(sdcardio_sdcard_obj_t *self, uint8_t *b) {
    return common_hal_busio_spi_transfer(self->bus, ff_block.bytes, b, 1);
}

bool read_bytes(sdcardio_sdcard_obj_t *self, uint8_t *buf, size_t len) {
    return common_hal_busio_spi_transfer(self->bus, ff_block.bytes, buf, len);
}

bool write_bytes(sdcardio_sdcard_obj_t *self, const uint8_t *buf, size_t len) {
    return common_hal_busio_spi_write(self->bus, buf, len);
}

// A 0xFF byte (the card is not busy) within the time.
bool wait_for_ready(sdcardio_sdcard_obj_t *self, uint32_t timeout_ms) {
    uint64_t deadline = supervisor_ticks_ms64() + timeout_ms;
    do {
        uint8_t b;
        if (!read_byte(self, &b)) {
            return false;
        }
        if (b == 0xFF) {
            return true;
        }
    } while (!deadline_passed(deadline));
    return false;
}

// Waits for the start token of a data block.
int wait_for_token(sdcardio_sdcard_obj_t *self, uint8_t token) {
    uint64_t deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
    do {
        uint8_t b;
        if (!read_byte(self, &b)) {
            return -E_IO;
        }
        if (b == token) {
            return 0;
        }
    } while (!deadline_passed(deadline));
    return -E_TIMEDOUT;
}

bool lock_bus(sdcardio_sdcard_obj_t *self) {
    if (common_hal_busio_spi_deinited(self->bus)) {
        return false;
    }
    if (!common_hal_busio_spi_wait_for_lock(self->bus, LOCK_TIMEOUT_MS)) {
        return false;
    }
    if (!gc_alloc_possible() && !self->persistent_mount) {
        common_hal_busio_spi_unlock(self->bus);
        return false;
    }
    common_hal_busio_spi_configure(self->bus, self->baudrate, 0, 0, 8);
    return true;
}

// Locks and configures the bus and selects the card.
bool take_bus(sdcardio_sdcard_obj_t *self) {
    if (!lock_bus(self)) {
        return false;
    }
    common_hal_digitalio_digitalinout_set_value(self->cs, false);
    return true;
}

// Deselects the card, gives it one more clock byte and unlocks the bus.
void release_bus(sdcardio_sdcard_obj_t *self) {
    common_hal_digitalio_digitalinout_set_value(self->cs, true);
    write_bytes(self, ff_block.bytes, 1);
    common_hal_busio_spi_unlock(self->bus);
}

// Ends an open multi-block write with the stop token.
int stop_multi_write(sdcardio_sdcard_obj_t *self) {
    if (!self->in_cmd25) {
        return 0;
    }
    self->in_cmd25 = false;
    const uint8_t stop[2] = {TOKEN_STOP_TRAN, 0xFF};
    if (!write_bytes(self, stop, sizeof(stop)) || !wait_for_ready(self, RESPONSE_TIMEOUT_MS)) {
        return -E_IO;
    }
    return 0;
}

// Sends one command and returns its R1 response (0..127), or a negative
// error. With response_len, that many bytes follow the R1 byte (a plain
// response) or, for a data block, follow the start token (its two CRC
// bytes are read and dropped). No response bytes are read for a non-zero
// R1 of a data-block command.
int cmd(sdcardio_sdcard_obj_t *self, uint8_t command, uint32_t arg, uint8_t *response, size_t response_len,
        bool data_block, bool wait) {
    if (stop_multi_write(self) != 0) {
        return -E_IO;
    }
    uint8_t frame[6] = {uint8_t(0x40 | command), uint8_t(arg >> 24), uint8_t(arg >> 16), uint8_t(arg >> 8),
                        uint8_t(arg), 0};
    frame[5] = sdcardio_crc7_byte(frame, 5);
    if (wait && !wait_for_ready(self, READY_TIMEOUT_MS)) {
        return -E_TIMEDOUT;
    }
    if (!write_bytes(self, frame, sizeof(frame))) {
        return -E_IO;
    }
    uint64_t deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
    uint8_t r1;
    for (;;) {
        if (!read_byte(self, &r1)) {
            return -E_IO;
        }
        if (!(r1 & 0x80)) {
            break;
        }
        if (deadline_passed(deadline)) {
            return -E_IO;
        }
    }
    if (response_len == 0) {
        return r1;
    }
    if (data_block) {
        if (r1 != 0) {
            return r1;
        }
        int err = wait_for_token(self, TOKEN_DATA);
        if (err != 0) {
            return err;
        }
    }
    if (!read_bytes(self, response, response_len)) {
        return -E_IO;
    }
    if (data_block) {
        uint8_t crc[2];
        if (!read_bytes(self, crc, sizeof(crc))) {
            return -E_IO;
        }
    }
    return r1;
}

// A command whose only acceptable answer is R1 = 0: 0, or a negative error
// (a card error in the R1 bits is an I/O error).
int cmd_ok(sdcardio_sdcard_obj_t *self, uint8_t command, uint32_t arg, uint8_t *response, size_t response_len,
           bool data_block) {
    int r = cmd(self, command, arg, response, response_len, data_block, true);
    return r < 0 ? r : r == 0 ? 0 : -E_IO;
}

uint64_t csd_sectors(const uint8_t csd[16], bool *ok) {
    *ok = true;
    switch (csd[0] >> 6) {
        case 0: {
            uint32_t c_size = (uint32_t(csd[6] & 0x03) << 10) | (uint32_t(csd[7]) << 2) | (csd[8] >> 6);
            uint32_t c_size_mult = (uint32_t(csd[9] & 0x03) << 1) | (csd[10] >> 7);
            uint32_t read_bl_len = csd[5] & 0x0F;
            uint64_t bytes = uint64_t(c_size + 1) << (c_size_mult + 2 + read_bl_len);
            return bytes / SDCARD_BLOCK_SIZE;
        }
        case 1: {
            // C_SIZE is 22 bits (bytes 7-9); units of 512 KiB.
            uint32_t c_size = (uint32_t(csd[7] & 0x3F) << 16) | (uint32_t(csd[8]) << 8) | csd[9];
            return (uint64_t(c_size) + 1) * 1024;
        }
        default:
            *ok = false;
            return 0;
    }
}

// The start-up sequence with the bus locked; null or the failing step.
vl_rom_error_text_t init_card(sdcardio_sdcard_obj_t *self) {
    // at least 74 clocks with the card deselected
    common_hal_digitalio_digitalinout_set_value(self->cs, true);
    write_bytes(self, ff_block.bytes, 10);
    common_hal_digitalio_digitalinout_set_value(self->cs, false);

    bool idle = false;
    for (int attempt = 0; attempt < 5 && !idle; attempt++) {
        wait_for_ready(self, READY_TIMEOUT_MS);
        idle = cmd(self, 0, 0, nullptr, 0, false, true) == 1;
    }
    if (!idle) {
        return VL_ERROR_TEXT("no SD card");
    }

    uint8_t ocr[4];
    int r = cmd(self, 8, 0x1AA, ocr, sizeof(ocr), false, true);
    if (r == 1) {
        uint64_t deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
        bool ready = false;
        while (!ready && !deadline_passed(deadline)) {
            vl_hal_delay_ms(50);
            cmd(self, 58, 0, ocr, sizeof(ocr), false, true);
            cmd(self, 55, 0, nullptr, 0, false, true);
            ready = cmd(self, 41, 0x40000000, nullptr, 0, false, true) == 0;
        }
        if (!ready) {
            return VL_ERROR_TEXT("timeout waiting for v2 card");
        }
        if (cmd(self, 58, 0, ocr, sizeof(ocr), false, true) != 0) {
            return VL_ERROR_TEXT("couldn't determine SD card version");
        }
        self->cdv = (ocr[0] & 0x40) ? 1 : 512;
    } else if (r == 5) {
        uint64_t deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
        bool ready = false;
        while (!ready && !deadline_passed(deadline)) {
            ready = cmd(self, 41, 0, nullptr, 0, false, true) == 0;
        }
        if (!ready) {
            return VL_ERROR_TEXT("timeout waiting for v1 card");
        }
        self->cdv = 512;
    } else {
        return VL_ERROR_TEXT("couldn't determine SD card version");
    }

    uint8_t csd[16];
    if (cmd(self, 9, 0, csd, sizeof(csd), true, true) != 0) {
        return VL_ERROR_TEXT("no response from SD card");
    }
    bool ok;
    self->sectors = csd_sectors(csd, &ok);
    if (!ok) {
        return VL_ERROR_TEXT("SD card CSD format not supported");
    }
    if (cmd(self, 16, SDCARD_BLOCK_SIZE, nullptr, 0, false, true) != 0) {
        return VL_ERROR_TEXT("can't set 512 block size");
    }
    return nullptr;
}

// Blocks start .. start + count - 1 all lie on the card.
bool in_range(sdcardio_sdcard_obj_t *self, uint32_t start, size_t count) {
    return uint64_t(start) + count <= self->sectors;
}

int read_multi(sdcardio_sdcard_obj_t *self, uint32_t start, uint8_t *buf, size_t count) {
    int err = cmd_ok(self, 18, start * self->cdv, nullptr, 0, false);
    for (size_t i = 0; err == 0 && i < count; i++) {
        err = wait_for_token(self, TOKEN_DATA);
        uint8_t crc[2];
        if (err == 0 && (!read_bytes(self, buf + i * SDCARD_BLOCK_SIZE, SDCARD_BLOCK_SIZE) ||
                         !read_bytes(self, crc, sizeof(crc)))) {
            err = -E_IO;
        }
    }
    // Stop transmission: no ready wait (the card is sending); a busy card
    // holds the line low after its answer.
    int last = cmd(self, 12, 0, nullptr, 0, false, false);
    uint64_t deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
    while (last != 0) {
        uint8_t b;
        if (last < 0 || deadline_passed(deadline) || !read_byte(self, &b)) {
            // the card never confirmed the end of the transfer
            return err != 0 ? err : -E_IO;
        }
        if (b & 0x80) {
            break;
        }
        last = b;
    }
    return err;
}

int write_multi(sdcardio_sdcard_obj_t *self, uint32_t start, const uint8_t *buf, size_t count) {
    if (!self->in_cmd25 || start != self->next_block) {
        int err = cmd_ok(self, 25, start * self->cdv, nullptr, 0, false);
        if (err != 0) {
            return err;
        }
        self->in_cmd25 = true;
    }
    for (size_t i = 0; i < count; i++) {
        self->next_block = start + uint32_t(i);
        if (!wait_for_ready(self, READY_TIMEOUT_MS)) {
            self->in_cmd25 = false;
            return -E_TIMEDOUT;
        }
        const uint8_t token = TOKEN_MULTI_WRITE;
        if (!write_bytes(self, &token, 1) ||
            !write_bytes(self, buf + i * SDCARD_BLOCK_SIZE, SDCARD_BLOCK_SIZE) ||
            !write_bytes(self, ff_block.bytes, 2)) {
            self->in_cmd25 = false;
            return -E_IO;
        }
        // the data response token: xxx0_sss1, status 010 = accepted
        uint64_t deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
        uint8_t response;
        bool got = false;
        do {
            if (!read_byte(self, &response)) {
                break;
            }
            got = (response & 0x11) == 0x01;
        } while (!got && !deadline_passed(deadline));
        if (!got || (response & 0x1F) != 0x05) {
            self->in_cmd25 = false;
            return -E_IO;
        }
        // busy while the card programs the block
        deadline = supervisor_ticks_ms64() + RESPONSE_TIMEOUT_MS;
        uint8_t b = 0;
        while (b == 0) {
            if (!read_byte(self, &b) || (b == 0 && deadline_passed(deadline))) {
                self->in_cmd25 = false;
                return -E_IO;
            }
        }
    }
    self->next_block = start + uint32_t(count);
    return 0;
}

}  // namespace

uint8_t sdcardio_crc7_byte(const uint8_t *data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; i++) {
        uint8_t d = data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc <<= 1;
            if ((d & 0x80) ^ (crc & 0x80)) {
                crc ^= 0x09;
            }
            d <<= 1;
        }
    }
    return uint8_t(((crc & 0x7F) << 1) | 1);
}

vl_rom_error_text_t common_hal_sdcardio_sdcard_construct(sdcardio_sdcard_obj_t *self, busio_spi_obj_t *bus,
                                                         digitalio_digitalinout_obj_t *cs, bool own_cs,
                                                         uint32_t baudrate) {
    self->bus = bus;
    self->cs = cs;
    self->own_cs = own_cs;
    self->in_cmd25 = false;
    self->persistent_mount = false;
    self->cdv = 512;
    self->baudrate = INIT_BAUDRATE;
    self->sectors = 0;
    self->next_block = 0;
    common_hal_digitalio_digitalinout_switch_to_output(cs, true, DRIVE_MODE_PUSH_PULL);

    vl_rom_error_text_t failure;
    if (!lock_bus(self)) {
        failure = VL_ERROR_TEXT("no SD card");
    } else {
        failure = init_card(self);
        release_bus(self);
    }
    if (failure != nullptr) {
        if (own_cs) {
            common_hal_digitalio_digitalinout_deinit(cs);
        }
        self->bus = nullptr;
        return failure;
    }
    self->baudrate = baudrate;
    return nullptr;
}

void common_hal_sdcardio_sdcard_deinit(sdcardio_sdcard_obj_t *self) {
    if (self->bus == nullptr) {
        return;
    }
    common_hal_sdcardio_sdcard_sync(self);
    self->bus = nullptr;
    if (self->own_cs) {
        common_hal_digitalio_digitalinout_deinit(self->cs);
    }
}

bool common_hal_sdcardio_sdcard_deinited(sdcardio_sdcard_obj_t *self) {
    return self->bus == nullptr;
}

bool common_hal_sdcardio_sdcard_check_for_deinit(sdcardio_sdcard_obj_t *self) {
    return self->bus == nullptr || common_hal_busio_spi_deinited(self->bus);
}

uint64_t common_hal_sdcardio_sdcard_get_blockcount(sdcardio_sdcard_obj_t *self) {
    return self->sectors;
}

int common_hal_sdcardio_sdcard_readblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, uint8_t *buf,
                                          size_t len) {
    size_t count = len / SDCARD_BLOCK_SIZE;
    if (!in_range(self, start_block, count)) {
        return -E_IO;
    }
    if (count == 0) {
        return 0;
    }
    if (!take_bus(self)) {
        return -E_IO;
    }
    int err = count == 1 ? cmd_ok(self, 17, start_block * self->cdv, buf, SDCARD_BLOCK_SIZE, true)
                         : read_multi(self, start_block, buf, count);
    release_bus(self);
    return err;
}

int common_hal_sdcardio_sdcard_writeblocks(sdcardio_sdcard_obj_t *self, uint32_t start_block, const uint8_t *buf,
                                           size_t len) {
    size_t count = len / SDCARD_BLOCK_SIZE;
    if (!in_range(self, start_block, count)) {
        return -E_IO;
    }
    if (count == 0) {
        return 0;
    }
    if (!take_bus(self)) {
        return -E_IO;
    }
    int err = write_multi(self, start_block, buf, count);
    release_bus(self);
    return err;
}

int common_hal_sdcardio_sdcard_sync(sdcardio_sdcard_obj_t *self) {
    if (!self->in_cmd25) {
        return 0;
    }
    if (!take_bus(self)) {
        return -E_IO;
    }
    int err = stop_multi_write(self);
    release_bus(self);
    return err;
}
