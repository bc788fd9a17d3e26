// The drive's flash layer over the "tallow" flash area: block reads and
// writes with a one-page write cache (see flash.h).
//
// Cache states, for the page at _current_page_address:
// - RAM cache (flash_cache_table non-null): a row that is ROW_LOADED holds
//   the block's current data in its buffer; other rows are unchanged in flash.
// - Scratch cache (no table): a ROW_LOADED row has its current data at the
//   same position of the scratch page, which was erased when the page became
//   cached. NOR programming only clears bits, so a scratch position is
//   programmed at most once between two erases of the scratch page.
// A write-back that fails leaves the rows dirty, so a later flush retries it
// and nothing written is dropped.
#include "ports/zephyr-tw/supervisor/flash.h"

#include <cstring>

#include "os/flash_map.h"
#include "os/kernel.h"
#include "os/sys.h"
#include "ports/zephyr-tw/supervisor/port_heap.h"

namespace {

// Serves 512-byte block reads and writes over one flash area, gathering rewrites of a page so that
// the page is erased and reprogrammed once for several blocks. A write either programs a still
// erased block in place or goes through cache_page, which writes back the previous page before its
// row flags are reused. Reads prefer the cached copy of a row and otherwise go to flash.
// Initialisation must come first: until it succeeds the block count is zero and flushes fail with
// -OS_ENODEV. The public functions and the flush share the state below under one recursive mutex,
// as the write path calls the flush while already holding it.
constexpr uint32_t BLOCK = 512;
// Page starts are multiples of the page size, itself a multiple of 512, so this value never equals
// a real page and the comparisons with _current_page_address need no separate test.
constexpr uint32_t NO_PAGE = 0xFFFFFFFF;
constexpr uint8_t ROW_LOADED = 0x01;
constexpr uint8_t ROW_DIRTY = 0x02;
// Set only by flush_ram_cache on a row it read from flash and found blank, to spare programming it
// after the erase.
constexpr uint8_t ROW_ERASED = 0x04;

const os_flash_area_t *filesystem_area;
uint8_t _erase_value;
uint32_t _page_size;
uint32_t _blocks_per_page;
// Pages need not be a power of two, only a multiple of the block size, so
// page starts are found by division rather than by a mask.
uint32_t _scratch_page_address;
uint32_t _current_page_address = NO_PAGE;
// One byte of ROW_ flags per block of the cached page; meaningless while no page is cached.
uint8_t *_row_flags;
uint8_t **flash_cache_table;

bool flash_inited;
// Stays set through supervisor_flash_deinit, which itself holds the mutex while it clears the
// other state.
bool mutex_inited;
os_mutex_t flash_mutex;

// Unlocks on every return path, including the early error returns.
struct lock_guard_t {
    lock_guard_t() { supervisor_flash_lock(); }
    ~lock_guard_t() { supervisor_flash_unlock(); }
};

// Addresses are offsets within the area, so drive pages and the scratch page go through the same
// three wrappers. Each logs a failure and hands the error on for the caller to stop.
int flash_read(uint32_t addr, void *dst, size_t len) {
    int r = os_flash_area_read(filesystem_area, addr, dst, len);
    if (r != 0) {
        os_printk("flash read failed: %d\n", r);
        os_printk("  address %x length %d\n", unsigned(addr), int(len));
    }
    return r;
}

int flash_write(uint32_t addr, const void *src, size_t len) {
    int r = os_flash_area_write(filesystem_area, addr, src, len);
    if (r != 0) {
        os_printk("flash write failed: %d\n", r);
        os_printk("  address %x length %d\n", unsigned(addr), int(len));
    }
    return r;
}

int flash_erase(uint32_t addr) {
    int r = os_flash_area_erase(filesystem_area, addr, _page_size);
    if (r != 0) {
        os_printk("Erase of %d failed: %d\n", int(addr), r);
    }
    return r;
}

bool all_erased(const uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; i++) {
        if (p[i] != _erase_value) {
            return false;
        }
    }
    return true;
}

// Needs _blocks_per_page unchanged since the allocation. Does nothing in scratch mode, where there
// is no table.
void free_ram_cache() {
    if (!flash_cache_table) {
        return;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        port_free(flash_cache_table[i]);
    }
    port_free(flash_cache_table);
    flash_cache_table = nullptr;
}

// All or nothing: the table is published only once each row has its buffer, so a non-null table
// needs no null checks per row. With 4096-byte pages that is 8 pointers and 8 buffers of 512
// bytes. The buffers start with no meaningful data; a row counts only once it is flagged
// ROW_LOADED.
bool allocate_ram_cache() {
    uint8_t **table = static_cast<uint8_t **>(port_malloc(_blocks_per_page * sizeof(uint8_t *), false));
    if (!table) {
        os_printk("Unable to allocate ram cache table\n");
        return false;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        table[i] = static_cast<uint8_t *>(port_malloc(BLOCK, false));
        if (!table[i]) {
            os_printk("Unable to allocate ram cache pages\n");
            // Buffers 0 to i - 1 exist at this point; the one at i failed.
            for (uint32_t k = 0; k < i; k++) {
                port_free(table[k]);
            }
            port_free(table);
            return false;
        }
    }
    flash_cache_table = table;
    return true;
}

bool page_has_dirty_row() {
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (_row_flags[i] & ROW_DIRTY) {
            return true;
        }
    }
    return false;
}

// The erase hits the whole page, so rows never written by a caller must be loaded first or their
// data would vanish. Once the erase has begun every row is ROW_LOADED, so a retry after a failure
// reads nothing from the half-written page and starts again from RAM.
int flush_ram_cache() {
    uint32_t page = _current_page_address;
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_LOADED)) {
            int r = flash_read(page + i * BLOCK, flash_cache_table[i], BLOCK);
            if (r != 0) {
                return r;  // nothing erased yet: flash still holds the old page
            }
            _row_flags[i] |= ROW_LOADED;
            if (all_erased(flash_cache_table[i], BLOCK)) {
                _row_flags[i] |= ROW_ERASED;
            }
        }
    }
    int r = flash_erase(page);
    if (r != 0) {
        return r;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        // A blank row already matches the erased page. A caller's block of erase values lacks the
        // flag and is programmed anyway, which clears no bits.
        if (!(_row_flags[i] & ROW_ERASED)) {
            r = flash_write(page + i * BLOCK, flash_cache_table[i], BLOCK);
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
}

// Same order as the RAM flush, with the scratch page completed before the real page is erased. One
// block on the stack carries the copies, so no heap memory is needed.
int flush_scratch_cache() {
    uint32_t page = _current_page_address;
    uint8_t buf[BLOCK];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_LOADED)) {
            int r = flash_read(page + i * BLOCK, buf, BLOCK);
            if (r == 0) {
                r = flash_write(_scratch_page_address + i * BLOCK, buf, BLOCK);
            }
            if (r != 0) {
                return r;
            }
            // Marked only after the copy succeeded, so a retry does not program this scratch
            // position again.
            _row_flags[i] |= ROW_LOADED;
        }
    }
    int r = flash_erase(page);
    if (r != 0) {
        return r;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        r = flash_read(_scratch_page_address + i * BLOCK, buf, BLOCK);
        // Blankness is judged from the data here, since scratch rows never carry ROW_ERASED.
        if (r == 0 && !all_erased(buf, BLOCK)) {
            r = flash_write(page + i * BLOCK, buf, BLOCK);
        }
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// With keep false the cached page is also forgotten, so the next write that needs a cache tries
// the RAM allocation again.
int flush_keep_cache(bool keep) {
    lock_guard_t lock;
    if (!filesystem_area) {
        return -OS_ENODEV;
    }
    // Without a dirty row flash is already current, and the erase is skipped.
    if (_current_page_address != NO_PAGE && page_has_dirty_row()) {
        int r = flash_cache_table ? flush_ram_cache() : flush_scratch_cache();
        if (r != 0) {
            return r;
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
            // ROW_LOADED stays: the cached copies equal flash and go on serving reads.
            _row_flags[i] &= uint8_t(~ROW_DIRTY);
        }
    }
    if (!keep) {
        free_ram_cache();
        _current_page_address = NO_PAGE;
        memset(_row_flags, 0, _blocks_per_page);
    }
    return 0;
}

// Make `page` the cached page, writing back the one cached before.
int cache_page(uint32_t page) {
    if (_current_page_address != NO_PAGE) {
        // Keeping the cache lets the new page reuse the RAM buffers, as pages all have the same
        // number of rows.
        int r = flush_keep_cache(true);
        if (r != 0) {
            return r;  // the old page keeps its dirty rows
        }
    }
    // RAM is tried again at each page change while there is no table. The scratch page can be
    // erased here because the old page has just been written back from it.
    if (!flash_cache_table && !allocate_ram_cache()) {
        int r = flash_erase(_scratch_page_address);
        if (r != 0) {
            return r;
        }
    }
    // Switched only after the steps that can fail; the cleared flags then make each row of the new
    // page read from flash.
    _current_page_address = page;
    memset(_row_flags, 0, _blocks_per_page);
    return 0;
}

}  // namespace

void supervisor_flash_lock() {
    if (!mutex_inited) {
        os_mutex_init(&flash_mutex);
        mutex_inited = true;
    }
    os_mutex_lock(&flash_mutex, OS_FOREVER);
}

void supervisor_flash_unlock() { os_mutex_unlock(&flash_mutex); }

void supervisor_flash_init() {
    lock_guard_t lock;
    if (flash_inited) {
        return;
    }
    // Set before the outcome is known, so a failed attempt is not repeated until
    // supervisor_flash_deinit.
    flash_inited = true;
    const os_flash_area_t *fa = nullptr;
    int r = os_flash_area_open(OS_FLASH_AREA_TALLOW, &fa);
    if (r != 0) {
        os_printk("Unable to open TALLOW flash area: %d\n", r);
        return;
    }
    if (!fa) {
        os_printk("no flash found for filesystem\n");
        return;
    }
    size_t size = os_flash_area_size(fa);
    os_flash_page_info_t first, last;
    // The size test comes first so that size - BLOCK cannot wrap below zero.
    if (size < 2 * BLOCK || os_flash_get_page_info(fa, 0, &first) != 0 ||
        os_flash_get_page_info(fa, uint32_t(size - BLOCK), &last) != 0) {
        os_printk("no flash found for filesystem\n");
        return;
    }
    // Pages smaller than a block are handled in units of one block: 256-byte pages give a page
    // size of 512 and one row. A size such as 768 is refused below because blocks would straddle
    // pages.
    uint32_t page_size = uint32_t(first.size) < BLOCK ? BLOCK : uint32_t(first.size);
    if (page_size % BLOCK != 0) {
        os_printk("no flash found for filesystem\n");
        return;
    }
    _erase_value = os_flash_area_erased_val(fa);
    _page_size = page_size;
    _blocks_per_page = page_size / BLOCK;
    _scratch_page_address = last.start_offset;
    os_printk("  erase page size %d\n", int(_page_size));
    os_printk("  blocks per page %d\n", int(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (!_row_flags) {
        os_printk("Unable to allocate row flags (%d bytes)\n", int(_blocks_per_page));
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = NO_PAGE;
    // Assigned last, because a non-null area is what makes the block count non-zero and lets
    // flushes proceed.
    filesystem_area = fa;
}

void supervisor_flash_deinit() {
    lock_guard_t lock;
    free_ram_cache();
    port_free(_row_flags);
    _row_flags = nullptr;
    if (filesystem_area) {
        os_flash_area_close(filesystem_area);
    }
    filesystem_area = nullptr;
    _current_page_address = NO_PAGE;
    flash_inited = false;
}

uint32_t supervisor_flash_get_block_size() { return BLOCK; }

// The scratch page's offset is also the size of the drive. An area of 65536 bytes with 4096-byte
// pages has its scratch page at 61440, giving 120 blocks.
uint32_t supervisor_flash_get_block_count() { return filesystem_area ? _scratch_page_address / BLOCK : 0; }

int supervisor_flash_read_blocks(uint8_t *dest, uint32_t block, uint32_t count) {
    lock_guard_t lock;
    uint32_t n_blocks = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < count; i++, block++, dest += BLOCK) {
        // Also keeps the division by _page_size below from running before initialisation, when the
        // count is zero. Blocks handled before a failing one keep their effect.
        if (block >= n_blocks) {
            os_printk("error reading block %04d\n", int(block));
            return -OS_EINVAL;
        }
        uint32_t addr = block * BLOCK;
        // With 4096-byte pages, block 10 is at address 5120, so its page is 4096 and its row is
        // 1024 / 512 = 2.
        uint32_t page = addr - addr % _page_size;
        uint32_t row = (addr - page) / BLOCK;
        int r;
        if (page == _current_page_address && (_row_flags[row] & ROW_LOADED)) {
            if (flash_cache_table) {
                memcpy(dest, flash_cache_table[row], BLOCK);
                continue;
            }
            r = flash_read(_scratch_page_address + row * BLOCK, dest, BLOCK);
        } else {
            r = flash_read(addr, dest, BLOCK);
        }
        if (r != 0) {
            os_printk("error reading block %04d\n", int(block));
            return r;
        }
    }
    return 0;
}

int supervisor_flash_write_blocks(const uint8_t *src, uint32_t block, uint32_t count) {
    lock_guard_t lock;
    uint32_t n_blocks = supervisor_flash_get_block_count();
    for (uint32_t i = 0; i < count; i++, block++, src += BLOCK) {
        if (block >= n_blocks) {
            os_printk("error writing block %04d\n", int(block));
            return -OS_EINVAL;
        }
        uint32_t addr = block * BLOCK;
        uint32_t page = addr - addr % _page_size;
        uint32_t row = (addr - page) / BLOCK;
        int r;
        if (page != _current_page_address) {
            // An erased block outside the cached page is programmed in place.
            uint8_t cur[BLOCK];
            // Four bytes are enough to reject a block that starts with data; if they are blank,
            // the other 508 still have to be checked. A failed probe falls through to the cache.
            r = flash_read(addr, cur, 4);
            if (r == 0 && all_erased(cur, 4)) {
                r = flash_read(addr, cur, BLOCK);
                if (r == 0 && all_erased(cur, BLOCK)) {
                    r = flash_write(addr, src, BLOCK);
                    if (r != 0) {
                        os_printk("error writing block %04d\n", int(block));
                        return r;
                    }
                    // The cached page and its flags are untouched, as this block lies in another
                    // page.
                    continue;
                }
            }
            r = cache_page(page);
            if (r != 0) {
                os_printk("error writing block %04d\n", int(block));
                return r;
            }
        } else if (!flash_cache_table && (_row_flags[row] & ROW_LOADED)) {
            // The row's scratch position is already programmed: write the
            // page back and start the scratch page afresh.
            r = flush_keep_cache(true);
            // The flush must precede the erase, since the scratch page holds the newest copy of
            // the dirty rows.
            if (r == 0) {
                r = flash_erase(_scratch_page_address);
            }
            if (r != 0) {
                os_printk("error writing block %04d\n", int(block));
                return r;
            }
            // The page remains the cached one, but its rows now live only in flash, so none may
            // count as loaded.
            memset(_row_flags, 0, _blocks_per_page);
        }
        // The whole block is replaced, so its old contents need not be loaded first.
        if (flash_cache_table) {
            memcpy(flash_cache_table[row], src, BLOCK);
        } else {
            r = flash_write(_scratch_page_address + row * BLOCK, src, BLOCK);
            if (r != 0) {
                os_printk("error writing block %04d\n", int(block));
                return r;
            }
        }
        // Assigned rather than ORed to drop ROW_ERASED; if that flag stayed, flush_ram_cache would
        // skip the row and lose the new data.
        _row_flags[row] = ROW_LOADED | ROW_DIRTY;
    }
    return 0;
}

int port_internal_flash_flush() { return flush_keep_cache(true); }

int supervisor_flash_release_cache() { return flush_keep_cache(false); }
