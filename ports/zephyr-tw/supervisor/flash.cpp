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
//
// Write-back through the journal. The area's last page is the scratch page
// and the page before it the journal page; neither belongs to the drive. A
// cached page is written back in four steps:
//   1. its new image is put in the (erased) scratch page: programmed from
//      the RAM cache, or completed from flash in scratch-cache mode;
//   2. a record (magic, page address, page size, CRC-32 of the scratch
//      image, CRC-32 of the record) goes into the next free slot of the
//      journal page: from now on the scratch image is the page's contents;
//   3. the page is erased and programmed from the image;
//   4. the record's done word is programmed.
// A record that is valid and not done when the layer starts is finished
// there (steps 3 and 4 again, from the scratch copy), so a power cut at any
// flash operation leaves every page with either its last written-back
// contents or its new ones. The journal page is erased only when its slots
// are used up, and never while a record in it is not done.
//
// A volume made before the journal page existed reaches into that page: it
// is recognised at start-up by the size in its boot sector and keeps the
// older layout (no journal, one page more for the drive) until a new volume
// is made.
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

constexpr uint32_t JOURNAL_MAGIC = 0x314A5754;  // "TWJ1"
constexpr uint32_t SLOT_BYTES = 32;
constexpr uint32_t SLOT_WORDS = SLOT_BYTES / 4;
constexpr uint32_t SLOT_CRC = 4;    // word index of the record's own CRC
constexpr uint32_t SLOT_DONE = 7;   // word index of the done word
constexpr uint32_t NO_SLOT = 0xFFFFFFFF;

constexpr auto crc_table = [] {
    struct {
        uint32_t v[256];
    } t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) {
            c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        t.v[i] = c;
    }
    return t;
}();

// CRC-32 (the one of zlib and Ethernet), continued from crc.
uint32_t crc32(uint32_t crc, const void *data, size_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    crc = ~crc;
    for (size_t i = 0; i < len; i++) {
        crc = (crc >> 8) ^ crc_table.v[(crc ^ p[i]) & 0xFF];
    }
    return ~crc;
}

const os_flash_area_t *filesystem_area;
uint8_t _erase_value;
uint32_t _page_size;
uint32_t _blocks_per_page;
// Pages need not be a power of two, only a multiple of the block size, so
// page starts are found by division rather than by a mask.
uint32_t _scratch_page_address;
uint32_t _current_page_address = NO_PAGE;
// NO_PAGE when the area is too small for a journal or an older volume
// covers the journal page.
uint32_t _journal_page_address = NO_PAGE;
// What is known of the journal page: the first free slot (NO_SLOT: the page
// is full or holds something else) and the slot of a record that is not
// done yet. Rescanned after any failure.
bool _journal_known;
uint32_t _journal_next;
uint32_t _journal_pending;
uint32_t _journal_pending_page;
uint32_t _journal_pending_crc;
// The scratch page is known to be erased.
bool _scratch_erased;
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

// Write-back of a volume without a journal page: the page is erased and
// programmed again, so a cut in between loses it.
int flush_ram_cache_unjournaled() {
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
        if (!(_row_flags[i] & ROW_ERASED)) {
            r = flash_write(page + i * BLOCK, flash_cache_table[i], BLOCK);
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
}

int flush_scratch_cache_unjournaled() {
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
            _row_flags[i] |= ROW_LOADED;
        }
    }
    int r = flash_erase(page);
    if (r != 0) {
        return r;
    }
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        r = flash_read(_scratch_page_address + i * BLOCK, buf, BLOCK);
        if (r == 0 && !all_erased(buf, BLOCK)) {
            r = flash_write(page + i * BLOCK, buf, BLOCK);
        }
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

uint32_t erased_word() { return uint32_t(_erase_value) * 0x01010101u; }

uint32_t slots_per_page() { return _page_size / SLOT_BYTES; }

bool record_valid(const uint32_t *w) {
    return w[0] == JOURNAL_MAGIC && w[1] < _journal_page_address && w[1] % _page_size == 0 && w[2] == _page_size &&
           w[SLOT_CRC] == crc32(0, w, SLOT_CRC * 4);
}

// Reads the journal page: the first free slot after the last used one, and
// the last used slot when it holds a record that is not done.
int journal_scan() {
    _journal_known = false;
    _journal_next = 0;
    _journal_pending = NO_SLOT;
    uint32_t buf[BLOCK / 4];
    uint32_t last_used = NO_SLOT;
    uint32_t last_words[SLOT_WORDS] = {};
    for (uint32_t off = 0; off < _page_size; off += BLOCK) {
        int r = flash_read(_journal_page_address + off, buf, BLOCK);
        if (r != 0) {
            return r;
        }
        for (uint32_t k = 0; k < BLOCK / SLOT_BYTES; k++) {
            const uint32_t *w = buf + k * SLOT_WORDS;
            if (!all_erased(reinterpret_cast<const uint8_t *>(w), SLOT_BYTES)) {
                last_used = (off / SLOT_BYTES) + k;
                memcpy(last_words, w, SLOT_BYTES);
            }
        }
    }
    if (last_used != NO_SLOT) {
        _journal_next = last_used + 1 < slots_per_page() ? last_used + 1 : NO_SLOT;
        if (record_valid(last_words) && last_words[SLOT_DONE] == erased_word()) {
            _journal_pending = last_used;
            _journal_pending_page = last_words[1];
            _journal_pending_crc = last_words[3];
        }
    }
    _journal_known = true;
    return 0;
}

int scratch_crc(uint32_t *out) {
    uint8_t buf[BLOCK];
    uint32_t crc = 0;
    for (uint32_t off = 0; off < _page_size; off += BLOCK) {
        int r = flash_read(_scratch_page_address + off, buf, BLOCK);
        if (r != 0) {
            return r;
        }
        crc = crc32(crc, buf, BLOCK);
    }
    *out = crc;
    return 0;
}

int mark_done(uint32_t slot) {
    uint32_t done = ~erased_word();
    int r = flash_write(_journal_page_address + slot * SLOT_BYTES + SLOT_DONE * 4, &done, 4);
    if (r == 0) {
        _journal_pending = NO_SLOT;
    }
    return r;
}

// Steps 3 and 4 for the pending record: the page is rewritten from the
// scratch image (or from the RAM cache, which holds the same image).
int journal_apply(bool from_ram) {
    uint32_t page = _journal_pending_page;
    int r = flash_erase(page);
    uint8_t buf[BLOCK];
    for (uint32_t i = 0; r == 0 && i < _blocks_per_page; i++) {
        const uint8_t *src;
        if (from_ram) {
            if (_row_flags[i] & ROW_ERASED) {
                continue;
            }
            src = flash_cache_table[i];
        } else {
            r = flash_read(_scratch_page_address + i * BLOCK, buf, BLOCK);
            if (r != 0 || all_erased(buf, BLOCK)) {
                continue;
            }
            src = buf;
        }
        r = flash_write(page + i * BLOCK, src, BLOCK);
    }
    if (r == 0) {
        r = mark_done(_journal_pending);
    }
    return r;
}

// Finishes a record that is not done, so that the scratch page may be
// reused. Run at start-up and before every use of the scratch page.
int journal_settle() {
    if (_journal_page_address == NO_PAGE) {
        return 0;
    }
    int r = _journal_known ? 0 : journal_scan();
    if (r != 0 || _journal_pending == NO_SLOT) {
        return r;
    }
    uint32_t crc;
    r = scratch_crc(&crc);
    if (r == 0 && crc != _journal_pending_crc) {
        // The scratch image is not the one recorded (it can only have been
        // replaced after the record was finished): nothing to redo.
        os_printk("flash journal: record for page %x does not match the scratch page\n",
                  unsigned(_journal_pending_page));
        r = mark_done(_journal_pending);
    } else if (r == 0) {
        os_printk("flash journal: finishing the write-back of page %x\n", unsigned(_journal_pending_page));
        r = journal_apply(false);
    }
    if (r != 0) {
        _journal_known = false;
    }
    return r;
}

int scratch_erase() {
    int r = journal_settle();
    if (r == 0) {
        _scratch_erased = false;
        r = flash_erase(_scratch_page_address);
    }
    if (r == 0) {
        _scratch_erased = true;
    }
    return r;
}

// Erases the scratch page unless it already reads erased.
int scratch_make_erased() {
    if (_scratch_erased) {
        return 0;
    }
    uint8_t buf[BLOCK];
    for (uint32_t off = 0; off < _page_size; off += BLOCK) {
        int r = flash_read(_scratch_page_address + off, buf, BLOCK);
        if (r != 0) {
            return r;
        }
        if (!all_erased(buf, BLOCK)) {
            return scratch_erase();
        }
    }
    _scratch_erased = true;
    return 0;
}

// Step 2: the scratch page holds the new image of `page`; record it. With
// `expect`, the image must have that CRC (a copy that does not read back as
// programmed is not recorded).
int journal_commit(uint32_t page, const uint32_t *expect) {
    uint32_t crc;
    int r = scratch_crc(&crc);
    if (r != 0) {
        return r;
    }
    if (expect && crc != *expect) {
        os_printk("flash journal: the scratch copy of page %x does not read back\n", unsigned(page));
        _scratch_erased = false;
        return -OS_EIO;
    }
    if (_journal_next == NO_SLOT) {
        // Every record here is done: the page may go.
        r = flash_erase(_journal_page_address);
        if (r != 0) {
            _journal_known = false;
            return r;
        }
        _journal_next = 0;
    }
    uint32_t w[SLOT_CRC + 1] = {JOURNAL_MAGIC, page, _page_size, crc, 0};
    w[SLOT_CRC] = crc32(0, w, SLOT_CRC * 4);
    uint32_t slot = _journal_next;
    _journal_next = slot + 1 < slots_per_page() ? slot + 1 : NO_SLOT;
    r = flash_write(_journal_page_address + slot * SLOT_BYTES, w, sizeof(w));
    if (r != 0) {
        _journal_known = false;
        return r;
    }
    _journal_pending = slot;
    _journal_pending_page = page;
    _journal_pending_crc = crc;
    return 0;
}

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
    int r = journal_settle();
    if (r == 0) {
        r = scratch_make_erased();
    }
    uint32_t crc = 0;
    for (uint32_t i = 0; r == 0 && i < _blocks_per_page; i++) {
        crc = crc32(crc, flash_cache_table[i], BLOCK);
        if (!(_row_flags[i] & ROW_ERASED)) {
            _scratch_erased = false;
            r = flash_write(_scratch_page_address + i * BLOCK, flash_cache_table[i], BLOCK);
        }
    }
    if (r == 0) {
        r = journal_commit(page, &crc);
    }
    if (r == 0) {
        r = journal_apply(true);
    }
    if (r != 0) {
        _journal_known = false;
    }
    return r;
}

int flush_scratch_cache() {
    uint32_t page = _current_page_address;
    uint8_t buf[BLOCK];
    for (uint32_t i = 0; i < _blocks_per_page; i++) {
        if (!(_row_flags[i] & ROW_LOADED)) {
            int r = flash_read(page + i * BLOCK, buf, BLOCK);
            if (r == 0 && !all_erased(buf, BLOCK)) {
                _scratch_erased = false;
                r = flash_write(_scratch_page_address + i * BLOCK, buf, BLOCK);
            }
            if (r != 0) {
                return r;
            }
            _row_flags[i] |= ROW_LOADED;
        }
    }
    // A record of this page that a failed write-back left is for the same
    // image: it is finished rather than recorded again.
    int r = _journal_known ? 0 : journal_scan();
    if (r == 0 && (_journal_pending == NO_SLOT || _journal_pending_page != page)) {
        r = journal_settle();
        if (r == 0) {
            r = journal_commit(page, nullptr);
        }
    }
    if (r == 0) {
        r = journal_apply(false);
    }
    if (r != 0) {
        _journal_known = false;
    }
    return r;
}
int flush_keep_cache(bool keep) {
    lock_guard_t lock;
    if (!filesystem_area) {
        return -OS_ENODEV;
    }
    if (_current_page_address != NO_PAGE && page_has_dirty_row()) {
        int r;
        if (_journal_page_address == NO_PAGE) {
            r = flash_cache_table ? flush_ram_cache_unjournaled() : flush_scratch_cache_unjournaled();
        } else {
            r = flash_cache_table ? flush_ram_cache() : flush_scratch_cache();
        }
        if (r != 0) {
            return r;
        }
        for (uint32_t i = 0; i < _blocks_per_page; i++) {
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


// Whether flash block 0 is the boot sector of a volume that reaches into
// the journal page (one made when the drive ended at the scratch page).
bool volume_covers_journal() {
    uint8_t b[BLOCK];
    if (flash_read(0, b, BLOCK) != 0 || b[510] != 0x55 || b[511] != 0xAA || (b[11] | b[12] << 8) != BLOCK) {
        return false;
    }
    uint32_t total = uint32_t(b[19] | b[20] << 8);
    if (total == 0) {
        total = uint32_t(b[32] | b[33] << 8 | b[34] << 16 | uint32_t(b[35]) << 24);
    }
    return total > _journal_page_address / BLOCK;
}

// Make `page` the cached page, writing back the one cached before.
int cache_page(uint32_t page) {
    if (_current_page_address != NO_PAGE) {
        int r = flush_keep_cache(true);
        if (r != 0) {
            return r;  // the old page keeps its dirty rows
        }
    }
    if (!flash_cache_table && !allocate_ram_cache()) {
        int r = scratch_erase();
        if (r != 0) {
            return r;
        }
    }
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
    if (size < 2 * BLOCK || os_flash_get_page_info(fa, 0, &first) != 0 ||
        os_flash_get_page_info(fa, uint32_t(size - BLOCK), &last) != 0) {
        os_printk("no flash found for filesystem\n");
        return;
    }
    uint32_t page_size = uint32_t(first.size) < BLOCK ? BLOCK : uint32_t(first.size);
    if (page_size % BLOCK != 0) {
        os_printk("no flash found for filesystem\n");
        return;
    }
    _erase_value = os_flash_area_erased_val(fa);
    _page_size = page_size;
    _blocks_per_page = page_size / BLOCK;
    _scratch_page_address = last.start_offset;
    _journal_page_address = NO_PAGE;
    _journal_known = false;
    _scratch_erased = false;
    os_flash_page_info_t before;
    if (_scratch_page_address >= 2 * page_size &&
        os_flash_get_page_info(fa, _scratch_page_address - 1, &before) == 0 && before.size == page_size &&
        page_size % SLOT_BYTES == 0) {
        _journal_page_address = before.start_offset;
    }
    os_printk("  erase page size %d\n", int(_page_size));
    os_printk("  blocks per page %d\n", int(_blocks_per_page));
    _row_flags = static_cast<uint8_t *>(port_malloc(_blocks_per_page, false));
    if (!_row_flags) {
        os_printk("Unable to allocate row flags (%d bytes)\n", int(_blocks_per_page));
        return;
    }
    memset(_row_flags, 0, _blocks_per_page);
    _current_page_address = NO_PAGE;
    filesystem_area = fa;
    if (_journal_page_address != NO_PAGE && volume_covers_journal()) {
        os_printk("  volume covers the journal page: page write-back is not power-safe\n");
        _journal_page_address = NO_PAGE;
    }
    // A write-back that a power cut interrupted is finished now.
    journal_settle();
}

void supervisor_flash_prepare_new_volume() {
    lock_guard_t lock;
    if (!filesystem_area || _journal_page_address != NO_PAGE) {
        return;
    }
    os_flash_page_info_t before;
    if (flush_keep_cache(false) != 0 || _scratch_page_address < 2 * _page_size ||
        os_flash_get_page_info(filesystem_area, _scratch_page_address - 1, &before) != 0 ||
        before.size != _page_size || _page_size % SLOT_BYTES != 0) {
        return;
    }
    _journal_page_address = before.start_offset;
    _journal_known = false;
    _scratch_erased = false;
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
    _journal_page_address = NO_PAGE;
    _journal_known = false;
    _scratch_erased = false;
    flash_inited = false;
}

uint32_t supervisor_flash_get_block_size() { return BLOCK; }

uint32_t supervisor_flash_get_block_count() {
    if (!filesystem_area) {
        return 0;
    }
    return (_journal_page_address != NO_PAGE ? _journal_page_address : _scratch_page_address) / BLOCK;
}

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
            r = flash_read(addr, cur, 4);
            if (r == 0 && all_erased(cur, 4)) {
                r = flash_read(addr, cur, BLOCK);
                if (r == 0 && all_erased(cur, BLOCK)) {
                    r = flash_write(addr, src, BLOCK);
                    if (r != 0) {
                        os_printk("error writing block %04d\n", int(block));
                        return r;
                    }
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
            if (r == 0) {
                r = scratch_erase();
            }
            if (r != 0) {
                os_printk("error writing block %04d\n", int(block));
                return r;
            }
            memset(_row_flags, 0, _blocks_per_page);
        }
        if (flash_cache_table) {
            memcpy(flash_cache_table[row], src, BLOCK);
        } else {
            _scratch_erased = false;
            r = flash_write(_scratch_page_address + row * BLOCK, src, BLOCK);
            if (r != 0) {
                os_printk("error writing block %04d\n", int(block));
                return r;
            }
        }
        _row_flags[row] = ROW_LOADED | ROW_DIRTY;
    }
    return 0;
}

int port_internal_flash_flush() { return flush_keep_cache(true); }

int supervisor_flash_release_cache() { return flush_keep_cache(false); }
