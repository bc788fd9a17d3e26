// FAT12/16/32 file system with long file names, over 512-byte sectors.
//
// Layout of the code: sector window and FAT entry access, cluster chains,
// directory cursors and entries, names (UTF-8 paths, long names, short-name
// generation), path resolution, then the public operations.
//
// Invariants:
// - Every cluster number taken from the medium is range-checked before use
//   (valid_clust); chains are walked with a step bound, so loops in a damaged
//   FAT end in FR_INT_ERR.
// - The volume window `win` caches one sector; changes mark it dirty and it
//   is written back before another sector is loaded. A dirty FAT sector is
//   mirrored to every FAT copy when written back.
// - Directories hold at most DIR_MAX_ENTRIES entries, which bounds every
//   directory walk.
#include "lib/fat/fat.h"

#include <cstring>

namespace {

// Stands for "no value" in several fields: no sector in the window, free count unknown, no cluster
// position cached in a file, no long-name entries before a short one. Zero could not serve for the
// free count, where it means a full volume.
constexpr uint32_t NONE = 0xFFFFFFFF;
constexpr uint32_t DIR_MAX_ENTRIES = 65536;
// A directory entry takes 32 bytes, so a 512-byte sector holds 16 of them.
constexpr uint32_t ENTRIES_PER_SECTOR = FAT_SECTOR_SIZE / 32;
// First name byte of an erased entry. It differs from a first byte of 0, which ends the whole
// directory: scans step over a deleted entry but stop at a 0.
constexpr uint8_t DELETED = 0xE5;
// Scans compare this after masking the attribute byte with 0x3F. The volume-label bit is part of
// the pattern, so the long-name test has to come before any test for FAT_AM_VOL.
constexpr uint8_t ATTR_LFN = 0x0F;
constexpr uint8_t NT_LOWER_BASE = 0x08;
constexpr uint8_t NT_LOWER_EXT = 0x10;
// 2000-01-01 00:00:00, used when the medium gives no clock.
constexpr uint32_t DEFAULT_TIME = (20u << 25) | (1u << 21) | (1u << 16);

// Directory entry fields.
constexpr unsigned DIR_NAME = 0;
constexpr unsigned DIR_ATTR = 11;
constexpr unsigned DIR_NTRES = 12;
constexpr unsigned DIR_CRT_TENTH = 13;
constexpr unsigned DIR_CRT_TIME = 14;
constexpr unsigned DIR_CRT_DATE = 16;
constexpr unsigned DIR_ACC_DATE = 18;
constexpr unsigned DIR_CLUS_HI = 20;
constexpr unsigned DIR_WRT_TIME = 22;
constexpr unsigned DIR_WRT_DATE = 24;
constexpr unsigned DIR_CLUS_LO = 26;
constexpr unsigned DIR_SIZE = 28;
// Long-name entry fields.
constexpr unsigned LFN_CHKSUM = 13;
constexpr unsigned LFN_CHARS_PER_ENTRY = 13;
constexpr uint8_t LFN_LAST = 0x40;
// The 13 characters sit in groups of 5, 6 and 2 because the gaps hold other fields: byte 0 the
// order number, 11 the attribute, 13 the checksum and 26 the cluster field, which stays zero.
// Reading and writing long names share this table.
constinit const uint8_t lfn_char_offsets[LFN_CHARS_PER_ENTRY] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

constinit const uint8_t zero_sector[FAT_SECTOR_SIZE] = {};

// Unique across all volumes, so that an object of an earlier mount is refused.
uint16_t mount_counter;

// These helpers go byte by byte, so on-disk values are little-endian on any host and the pointer
// needs no alignment; several FAT fields lie at odd offsets, such as the sector size at byte 11 of
// the boot sector.
inline uint16_t ld16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t ld32(const uint8_t *p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
inline void st16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void st32(uint8_t *p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24); }

// ---------------------------------------------------------------------------
// Sector access.

fat_result_t disk_rd(const fat_volume_t *fs, uint8_t *buf, uint32_t sect, uint32_t n) {
    return fs->ops->read(fs->ctx, buf, sect, n) == FAT_DISK_OK ? FR_OK : FR_DISK_ERR;
}

// Write protection is reported apart from other failures because file_fail latches FR_DISK_ERR but
// not FR_WRITE_PROTECTED: a file refused here can be used again once the medium is writable. A
// missing write operation counts as a protected medium.
fat_result_t disk_wr(const fat_volume_t *fs, const uint8_t *buf, uint32_t sect, uint32_t n) {
    if (!fs->ops->write) {
        return FR_WRITE_PROTECTED;
    }
    fat_disk_result_t r = fs->ops->write(fs->ctx, buf, sect, n);
    if (r == FAT_DISK_OK) {
        return FR_OK;
    }
    return r == FAT_DISK_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}

// Writes the cached sector back if it was changed. Directory entries and FAT entries both pass
// through here, so the order in which dirty sectors reach the medium is the order in which the
// code moved the window.
fat_result_t sync_window(fat_volume_t *fs) {
    if (!fs->win_dirty) {
        return FR_OK;
    }
    uint32_t s = fs->win_sector;
    fat_result_t res = disk_wr(fs, fs->win, s, 1);
    if (res != FR_OK) {
        return res;
    }
    fs->win_dirty = false;
    // The unsigned subtraction tests both bounds at once: a sector before the FAT wraps to a huge
    // number and fails. With fatbase 32 and fsize 100, sector 40 gives 8 and is copied to 140.
    // get_fat and put_fat address the first FAT, so the copies are brought up to date here.
    if (s - fs->fatbase < fs->fsize) {
        for (unsigned i = 1; i < fs->n_fats; i++) {
            res = disk_wr(fs, fs->win, s + i * fs->fsize, 1);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    return FR_OK;
}

// Makes `sect` the cached sector. Any pointer into fs->win taken earlier refers to other data
// after a successful move, so callers copy what they need first or ask dir_ptr again.
fat_result_t move_window(fat_volume_t *fs, uint32_t sect) {
    if (sect == fs->win_sector) {
        return FR_OK;
    }
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    if (disk_rd(fs, fs->win, sect, 1) != FR_OK) {
        // A failed read may have overwritten part of the buffer, so the window is marked as
        // holding no sector; otherwise a later request for the old sector would be served from
        // damaged contents.
        fs->win_sector = NONE;
        return FR_DISK_ERR;
    }
    fs->win_sector = sect;
    return FR_OK;
}

// Returns a packed time stamp: the FAT date in the upper 16 bits and the FAT time in the lower 16,
// which is why callers store uint16_t(t) as the time and t >> 16 as the date.
uint32_t now(const fat_volume_t *fs) {
    return fs->ops->get_time ? fs->ops->get_time(fs->ctx) : DEFAULT_TIME;
}

// Checks done at the start of every operation. The medium's protection may
// change while mounted, so it is asked each time.
fat_result_t check_volume(fat_volume_t *fs, bool write) {
    // A zero fs_type is the unmounted state: fat_mount sets the type on success and fat_unmount
    // clears it.
    if (!fs || fs->fs_type == 0) {
        return FR_NOT_ENABLED;
    }
    if (fs->ops->status) {
        uint8_t st = fs->ops->status(fs->ctx);
        if (st & (FAT_STA_NOINIT | FAT_STA_NODISK)) {
            return FR_NOT_READY;
        }
        if (write && (st & FAT_STA_PROTECT)) {
            return FR_WRITE_PROTECTED;
        }
    }
    // Covers a driver that has no write operation but does not report protection through status,
    // or has no status call at all.
    if (write && !fs->ops->write) {
        return FR_WRITE_PROTECTED;
    }
    return FR_OK;
}

// Ends an operation that changed the volume, in three steps: the window is written back, the FAT32
// info sector is rebuilt if its counters changed, and the driver is asked to flush. On a protected
// medium the counters stay marked dirty for a later call.
fat_result_t sync_fs(fat_volume_t *fs) {
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    // The info sector only caches counts: it is not written while the medium
    // is write-protected (the other writer may be changing the volume).
    bool writable = !fs->ops->status || !(fs->ops->status(fs->ctx) & FAT_STA_PROTECT);
    if (fs->fs_type == 32 && fs->fsi_dirty && fs->fsi_sector && writable) {
        res = move_window(fs, fs->fsi_sector);
        if (res != FR_OK) {
            return res;
        }
        uint8_t *w = fs->win;
        // The sector is rebuilt from zero instead of being patched. The three signature words
        // written below are the ones fat_mount checks before it believes the counters.
        memset(w, 0, FAT_SECTOR_SIZE);
        st32(w + 0, 0x41615252);
        st32(w + 484, 0x61417272);
        st32(w + 488, fs->free_clst);
        st32(w + 492, fs->last_clst);
        st32(w + 508, 0xAA550000);
        fs->win_dirty = true;
        res = sync_window(fs);
        if (res != FR_OK) {
            return res;
        }
        fs->fsi_dirty = false;
    }
    if (fs->ops->ioctl && fs->ops->ioctl(fs->ctx, FAT_IOCTL_SYNC, nullptr) != FAT_DISK_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// ---------------------------------------------------------------------------
// FAT entries and cluster chains.

inline bool valid_clust(const fat_volume_t *fs, uint32_t c) { return c >= 2 && c < fs->n_fatent; }
// Data clusters are numbered from 2. With database 100 and 8 sectors per cluster, cluster 5 starts
// at 100 + 3 * 8 = 124. The caller must have checked `c`, since 0 or 1 would wrap below the data
// area.
inline uint32_t clst2sect(const fat_volume_t *fs, uint32_t c) { return fs->database + (c - 2) * fs->csize; }
inline uint32_t cluster_bytes(const fat_volume_t *fs) { return uint32_t(fs->csize) * FAT_SECTOR_SIZE; }

// The end mark written into a chain. On reading, the eight highest values all mean the end, so
// callers compare with this value minus 7, for example 0xFF8 on FAT12.
uint32_t eoc_value(const fat_volume_t *fs) {
    return fs->fs_type == 12 ? 0xFFF : fs->fs_type == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// Reads the FAT entry of cluster `c` through the window, replacing whatever sector was cached.
// *val is set on success only.
fat_result_t get_fat(fat_volume_t *fs, uint32_t c, uint32_t *val) {
    if (!valid_clust(fs, c)) {
        return FR_INT_ERR;
    }
    fat_result_t res;
    switch (fs->fs_type) {
        case 12: {
            // FAT12 packs two entries into three bytes, so entry c starts at byte c * 1.5. Cluster
            // 5 starts at byte 7. Cluster 341 starts at byte 511, the last of its sector, so its
            // second byte is in the next sector.
            uint32_t ofs = c + c / 2;
            res = move_window(fs, fs->fatbase + ofs / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            // The low byte is saved before the second move_window, which may replace the sector it
            // came from.
            uint32_t lo = fs->win[ofs % FAT_SECTOR_SIZE];
            ofs++;
            res = move_window(fs, fs->fatbase + ofs / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            uint32_t w = lo | (uint32_t(fs->win[ofs % FAT_SECTOR_SIZE]) << 8);
            *val = (c & 1) ? (w >> 4) : (w & 0xFFF);
            return FR_OK;
        }
        case 16:
            // With 256 two-byte entries to a sector, cluster 300 is in the second FAT sector at
            // byte 600 % 512 = 88.
            res = move_window(fs, fs->fatbase + c / (FAT_SECTOR_SIZE / 2));
            if (res == FR_OK) {
                *val = ld16(fs->win + (c * 2) % FAT_SECTOR_SIZE);
            }
            return res;
        default:
            res = move_window(fs, fs->fatbase + c / (FAT_SECTOR_SIZE / 4));
            if (res == FR_OK) {
                *val = ld32(fs->win + (c * 4) % FAT_SECTOR_SIZE) & 0x0FFFFFFF;
            }
            return res;
    }
}

// Writes a FAT entry into the window and marks it dirty; it reaches the medium at the next window
// change or sync. Reserved entries 0 and 1 are refused by the range check.
fat_result_t put_fat(fat_volume_t *fs, uint32_t c, uint32_t val) {
    if (!valid_clust(fs, c)) {
        return FR_INT_ERR;
    }
    fat_result_t res;
    switch (fs->fs_type) {
        case 12: {
            uint32_t ofs = c + c / 2;
            res = move_window(fs, fs->fatbase + ofs / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            // An odd entry shares its first byte with the entry before it, an even one shares its
            // second byte with the entry after it, and the neighbour's four bits are kept. Value
            // 0xABC is stored as high nibble C then byte AB when c is odd, and as byte BC then low
            // nibble A when it is even.
            uint8_t *p = fs->win + ofs % FAT_SECTOR_SIZE;
            *p = (c & 1) ? uint8_t((*p & 0x0F) | ((val << 4) & 0xF0)) : uint8_t(val);
            // Must be set before the next move_window: if the entry straddles two sectors, that
            // call writes this half out, and without the mark the half would be lost.
            fs->win_dirty = true;
            ofs++;
            res = move_window(fs, fs->fatbase + ofs / FAT_SECTOR_SIZE);
            if (res != FR_OK) {
                return res;
            }
            p = fs->win + ofs % FAT_SECTOR_SIZE;
            *p = (c & 1) ? uint8_t(val >> 4) : uint8_t((*p & 0xF0) | ((val >> 8) & 0x0F));
            fs->win_dirty = true;
            return FR_OK;
        }
        case 16:
            res = move_window(fs, fs->fatbase + c / (FAT_SECTOR_SIZE / 2));
            if (res == FR_OK) {
                st16(fs->win + (c * 2) % FAT_SECTOR_SIZE, uint16_t(val));
                fs->win_dirty = true;
            }
            return res;
        default: {
            res = move_window(fs, fs->fatbase + c / (FAT_SECTOR_SIZE / 4));
            if (res == FR_OK) {
                uint8_t *p = fs->win + (c * 4) % FAT_SECTOR_SIZE;
                // A FAT32 entry has 28 bits. The top four are reserved and keep the value they had
                // on the medium; get_fat masks them off.
                st32(p, (ld32(p) & 0xF0000000) | (val & 0x0FFFFFFF));
                fs->win_dirty = true;
            }
            return res;
        }
    }
}

// The cluster after `c`: *next is 0 at the end of the chain. A free, reserved,
// bad or out-of-range link is damage.
fat_result_t next_cluster(fat_volume_t *fs, uint32_t c, uint32_t *next) {
    // Callers rely on 0 being unambiguous: cluster 0 is not a valid link, so a free entry met
    // inside a chain takes the error return and is not mistaken for the end.
    uint32_t v;
    fat_result_t res = get_fat(fs, c, &v);
    if (res != FR_OK) {
        return res;
    }
    uint32_t eoc_min = eoc_value(fs) - 7;
    if (v >= eoc_min) {
        *next = 0;
        return FR_OK;
    }
    // This also catches the bad-cluster mark, 0xFF7 on FAT12, because fat_mount limits the cluster
    // count so that n_fatent stays at or below that value.
    if (!valid_clust(fs, v)) {
        return FR_INT_ERR;
    }
    *next = v;
    return FR_OK;
}

// An unknown count stays unknown, since adjusting it would make up a number; fat_getfree counts it
// when asked. A delta of -1 becomes an unsigned addition that wraps to a decrement.
void free_count_add(fat_volume_t *fs, int32_t delta) {
    if (fs->free_clst != NONE) {
        fs->free_clst += delta;
        fs->fsi_dirty = true;
    }
}

// Free the chain starting at `c`; when `prev` is non-zero it becomes the end.
fat_result_t remove_chain(fat_volume_t *fs, uint32_t c, uint32_t prev) {
    fat_result_t res;
    if (prev) {
        // The part that stays is closed off before anything behind it is freed. In the other order
        // an interruption could leave a live chain pointing at free clusters.
        res = put_fat(fs, prev, eoc_value(fs));
        if (res != FR_OK) {
            return res;
        }
    }
    for (uint32_t steps = 0; steps < fs->n_fatent; steps++) {
        // The link is read before the entry is cleared, because clearing it destroys the way to
        // the rest of the chain.
        uint32_t v;
        res = get_fat(fs, c, &v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            // Already free: the chain was broken (or looped back on itself).
            return FR_INT_ERR;
        }
        res = put_fat(fs, c, 0);
        if (res != FR_OK) {
            return res;
        }
        free_count_add(fs, 1);
        if (v >= eoc_value(fs) - 7) {
            return FR_OK;
        }
        if (!valid_clust(fs, v)) {
            return FR_INT_ERR;
        }
        c = v;
    }
    return FR_INT_ERR;
}

// Allocate a cluster and link it after `prev` (0 starts a new chain).
// *out is 0 when the volume is full.
fat_result_t create_chain(fat_volume_t *fs, uint32_t prev, uint32_t *out) {
    *out = 0;
    // A known count of zero saves a search of the whole FAT. An unknown count is NONE and goes on
    // to the search.
    if (fs->free_clst == 0) {
        return FR_OK;
    }
    // Searching from the cluster before keeps files contiguous where possible. When appending to
    // cluster 50 the first candidate is 51. Without a usable hint the search starts after cluster
    // 2.
    uint32_t start = prev ? prev : fs->last_clst;
    if (!valid_clust(fs, start)) {
        start = 2;
    }
    uint32_t c = start;
    // Tries n_fatent - 2 clusters, which is the number of data clusters. The number wraps to 2 at
    // the end, so the starting cluster itself is tried last.
    for (uint32_t n = fs->n_fatent - 2; n; n--) {
        c++;
        if (c >= fs->n_fatent) {
            c = 2;
        }
        uint32_t v;
        fat_result_t res = get_fat(fs, c, &v);
        if (res != FR_OK) {
            return res;
        }
        if (v == 0) {
            // The new cluster gets its end mark before `prev` is linked to it, so a chain is not
            // made to point at an entry that still reads as free.
            res = put_fat(fs, c, eoc_value(fs));
            if (res == FR_OK && prev) {
                res = put_fat(fs, prev, c);
            }
            if (res != FR_OK) {
                return res;
            }
            fs->last_clst = c;
            fs->fsi_dirty = true;
            free_count_add(fs, -1);
            *out = c;
            return FR_OK;
        }
    }
    // The full search found nothing, so a known count that claimed otherwise is corrected, and
    // later calls return at once. An unknown count is left for fat_getfree.
    if (fs->free_clst != NONE) {
        fs->free_clst = 0;
    }
    return FR_OK;
}

// Fill a cluster with zeros; the window ends up holding its first sector.
fat_result_t clear_cluster(fat_volume_t *fs, uint32_t c) {
    // The window is about to be taken over, so pending changes are written first. The zeros go
    // directly to the medium and do not pass through the window.
    fat_result_t res = sync_window(fs);
    if (res != FR_OK) {
        return res;
    }
    uint32_t s = clst2sect(fs, c);
    for (uint32_t i = 0; i < fs->csize; i++) {
        res = disk_wr(fs, zero_sector, s + i, 1);
        if (res != FR_OK) {
            return res;
        }
    }
    // The window adopts the first sector without reading it. That saves a disk access, and
    // fat_mkdir relies on it to fill in the "." and ".." entries directly in fs->win.
    memset(fs->win, 0, FAT_SECTOR_SIZE);
    fs->win_sector = s;
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Directory cursors. Cluster 0 names the root directory of every FAT type.

struct dcur {
    // The start cluster as the caller gave it, with 0 for the root. dir_next needs it to tell a
    // fixed FAT12/16 root, which has no chain, from a directory made of clusters.
    uint32_t sclust;
    // The cluster the cursor is in, or 0 inside a fixed root.
    uint32_t clust;
    uint32_t sect;
    // Counted from the start of the directory, across sectors and clusters; index % 16 gives the
    // place within the sector.
    uint32_t index;
};

// On FAT12 and FAT16 the root is a fixed run of sectors before the data area. It cannot grow, and
// fs->dirbase is then a sector number; on FAT32 dirbase is a cluster number.
inline bool fixed_root(const fat_volume_t *fs, uint32_t sclust) { return sclust == 0 && fs->fs_type != 32; }

// Places the cursor on entry `index`, walking the chain from its start. An index past the end
// gives FR_NO_FILE, which callers read as an ordinary end or as damage, depending on what they
// know must exist.
fat_result_t dir_seek(fat_volume_t *fs, dcur *d, uint32_t sclust, uint32_t index) {
    d->sclust = sclust;
    d->index = index;
    if (fixed_root(fs, sclust)) {
        if (index >= fs->n_rootdir) {
            return FR_NO_FILE;
        }
        d->clust = 0;
        d->sect = fs->dirbase + index / ENTRIES_PER_SECTOR;
        return FR_OK;
    }
    uint32_t c = sclust ? sclust : fs->dirbase;
    if (!valid_clust(fs, c)) {
        return FR_INT_ERR;
    }
    if (index >= DIR_MAX_ENTRIES) {
        return FR_NO_FILE;
    }
    // With 4 sectors per cluster there are 64 entries in each. Index 150 follows 150 / 64 = 2
    // links, and (150 % 64) / 16 = 1 selects the second sector of that cluster.
    uint32_t epc = fs->csize * ENTRIES_PER_SECTOR;
    for (uint32_t n = index / epc; n; n--) {
        uint32_t nx;
        fat_result_t res = next_cluster(fs, c, &nx);
        if (res != FR_OK) {
            return res;
        }
        if (nx == 0) {
            return FR_NO_FILE;
        }
        c = nx;
    }
    d->clust = c;
    d->sect = clst2sect(fs, c) + (index % epc) / ENTRIES_PER_SECTOR;
    return FR_OK;
}

// Advance one entry. At the end: FR_NO_FILE, or with `stretch` a new zeroed
// cluster is added (FR_DENIED when that is impossible).
fat_result_t dir_next(fat_volume_t *fs, dcur *d, bool stretch) {
    // Works on a copy of the index, and the cursor fields change only once the next position is
    // known, so after any result other than FR_OK the cursor is still on the old entry.
    uint32_t i = d->index + 1;
    if (i >= DIR_MAX_ENTRIES) {
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    // Nothing but the index changes inside a sector. At a sector boundary there are three cases:
    // the next sector of a fixed root, a new cluster, or the next sector of the same cluster.
    if (i % ENTRIES_PER_SECTOR == 0) {
        if (fixed_root(fs, d->sclust)) {
            if (i >= fs->n_rootdir) {
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            d->sect++;
        } else if ((i / ENTRIES_PER_SECTOR) % fs->csize == 0) {
            uint32_t nx;
            fat_result_t res = next_cluster(fs, d->clust, &nx);
            if (res != FR_OK) {
                return res;
            }
            if (nx == 0) {
                if (!stretch) {
                    return FR_NO_FILE;
                }
                res = create_chain(fs, d->clust, &nx);
                if (res != FR_OK) {
                    return res;
                }
                if (nx == 0) {
                    return FR_DENIED;
                }
                // The cluster must be zeroed before it is scanned: its old contents would
                // otherwise be read as entries, while a zero first byte marks the end of the
                // directory.
                res = clear_cluster(fs, nx);
                if (res != FR_OK) {
                    return res;
                }
            }
            d->clust = nx;
            d->sect = clst2sect(fs, nx);
        } else {
            d->sect++;
        }
    }
    d->index = i;
    return FR_OK;
}

// The entry under the cursor, loaded into the window.
uint8_t *dir_ptr(fat_volume_t *fs, const dcur *d, fat_result_t *res) {
    *res = move_window(fs, d->sect);
    if (*res != FR_OK) {
        return nullptr;
    }
    // The pointer goes into the shared window and holds until another sector is loaded. A caller
    // that changes the entry must set win_dirty itself.
    return fs->win + (d->index % ENTRIES_PER_SECTOR) * 32;
}

uint32_t ld_clust(const fat_volume_t *fs, const uint8_t *e) {
    // The upper half of the cluster number is read on FAT32 only; on FAT12/16 those two bytes are
    // ignored, and st_clust leaves them alone.
    uint32_t c = ld16(e + DIR_CLUS_LO);
    if (fs->fs_type == 32) {
        c |= uint32_t(ld16(e + DIR_CLUS_HI)) << 16;
    }
    return c;
}

void st_clust(const fat_volume_t *fs, uint8_t *e, uint32_t c) {
    st16(e + DIR_CLUS_LO, uint16_t(c));
    if (fs->fs_type == 32) {
        st16(e + DIR_CLUS_HI, uint16_t(c >> 16));
    }
}

// A directory's cluster as stored in entries: the FAT32 root is written 0.
uint32_t dir_cluster_of(const fat_volume_t *fs, const uint8_t *e) {
    // Turning the FAT32 root's real cluster into 0 gives the root one name throughout, so
    // comparisons with fs->cdir and path walks up to the root work for any FAT type.
    uint32_t c = ld_clust(fs, e);
    return (fs->fs_type == 32 && c == fs->dirbase) ? 0 : c;
}

// Rotates the sum right by one bit and adds the next byte, over the 11 name bytes as stored. Each
// long-name entry carries the result, which ties it to its short entry: a short entry rewritten by
// software that ignores long names no longer matches.
uint8_t sfn_checksum(const uint8_t *name) {
    uint8_t sum = 0;
    for (unsigned i = 0; i < 11; i++) {
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + name[i]);
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Names.

inline uint16_t upcase(uint16_t c) {
    if (c >= 'a' && c <= 'z') {
        return uint16_t(c - 32);
    }
    // Folds the accented Latin-1 letters 0xE0 to 0xFE onto 0xC0 to 0xDE. 0xF7 is left out because
    // it is the division sign, and subtracting 32 would turn it into the multiplication sign.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return uint16_t(c - 32);
    }
    return c;
}

// Compares without regard to case, for ASCII and Latin-1 letters; other characters must be
// identical. Lengths are in UTF-16 units.
bool names_equal(const uint16_t *a, size_t alen, const uint16_t *b, size_t blen) {
    if (alen != blen) {
        return false;
    }
    for (size_t i = 0; i < alen; i++) {
        if (upcase(a[i]) != upcase(b[i])) {
            return false;
        }
    }
    return true;
}

bool sfn_char_ok(uint16_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        return true;
    }
    // The test c > ' ' also keeps 0 away from strchr, which would find the string's terminator and
    // accept it. Characters such as '+', ',' and '[' are missing from the set, so a name with one
    // of them needs a long name.
    return c < 0x80 && c > ' ' && strchr("!#$%&'()-@^_`{}~", int(c)) != nullptr;
}

// A parsed path component (its UTF-16 text is in fs->lfn).
struct pname {
    // In UTF-16 units, without trailing spaces and dots, which are cut from the name.
    uint16_t len;
    bool dot;              // "."
    bool dotdot;           // ".."
    bool sfn_ok;           // a valid 8.3 name apart from letter case
    bool need_lfn;         // cannot be stored as a short name alone
    uint8_t case_bits;     // NT case bits when stored as a short name
    uint8_t sfn[11];       // the 8.3 form, upper-case (valid when sfn_ok)
};

// Decode one component of a UTF-8 path into fs->lfn and advance *pp past it
// and the separators after it.
fat_result_t parse_component(fat_volume_t *fs, const char **pp, pname *nm) {
    // Works in two passes: the UTF-8 bytes are decoded and checked into fs->lfn, then that text is
    // examined for an 8.3 form. *pp moves on only after the whole component has decoded.
    const uint8_t *p = reinterpret_cast<const uint8_t *>(*pp);
    uint16_t *out = fs->lfn;
    size_t n = 0;
    while (*p && *p != '/') {
        uint32_t c = *p++;
        if (c >= 0x80) {
            int extra;
            if ((c & 0xE0) == 0xC0) {
                extra = 1;
                c &= 0x1F;
            } else if ((c & 0xF0) == 0xE0) {
                extra = 2;
                c &= 0x0F;
            } else if ((c & 0xF8) == 0xF0) {
                extra = 3;
                c &= 0x07;
            } else {
                return FR_INVALID_NAME;
            }
            for (int k = 0; k < extra; k++) {
                // A string that ends in the middle of a sequence stops here as well, because the
                // terminating 0 is not a continuation byte; the loop does not read past it.
                if ((*p & 0xC0) != 0x80) {
                    return FR_INVALID_NAME;
                }
                c = (c << 6) | (*p++ & 0x3F);
            }
            // Smallest code point allowed for each sequence length. Bytes C0 AF decode to 0x2F, a
            // '/', which is below 0x80 and refused, so a character has one accepted encoding.
            // Surrogate values are refused since UTF-8 does not encode them.
            static constexpr uint32_t min_for[4] = {0, 0x80, 0x800, 0x10000};
            if (c < min_for[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                return FR_INVALID_NAME;
            }
        } else if (c < 0x20 || strchr("\"*:<>?\\|", int(c))) {
            return FR_INVALID_NAME;
        }
        if (c >= 0x10000) {
            if (n + 2 > FAT_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            // Characters beyond 16 bits become a surrogate pair and count as two units towards the
            // length limit. U+1F600 leaves 0xF600, which gives D83D and DE00.
            c -= 0x10000;
            out[n++] = uint16_t(0xD800 | (c >> 10));
            out[n++] = uint16_t(0xDC00 | (c & 0x3FF));
        } else {
            if (n + 1 > FAT_MAX_LFN) {
                return FR_INVALID_NAME;
            }
            out[n++] = uint16_t(c);
        }
    }
    // Repeated and trailing separators are skipped here, so "a//b/" reads as "a/b", and
    // follow_path knows the last component by finding the end of the string.
    while (*p == '/') {
        p++;
    }
    *pp = reinterpret_cast<const char *>(p);

    memset(nm, 0, sizeof(*nm));
    // The dot names are recognised before trailing dots are cut, which would otherwise leave them
    // empty. A name such as "..." does end up empty and is refused.
    if (n == 1 && out[0] == '.') {
        nm->dot = true;
        nm->len = 1;
        return FR_OK;
    }
    if (n == 2 && out[0] == '.' && out[1] == '.') {
        nm->dotdot = true;
        nm->len = 2;
        return FR_OK;
    }
    // Trailing spaces and dots are not part of a FAT name.
    while (n && (out[n - 1] == ' ' || out[n - 1] == '.')) {
        n--;
    }
    if (n == 0) {
        return FR_INVALID_NAME;
    }
    nm->len = uint16_t(n);
    out[n] = 0;

    // Is it an 8.3 name?
    memset(nm->sfn, ' ', 11);
    bool ok = out[0] != '.';
    unsigned bl = 0, el = 0;
    bool in_ext = false;
    // Case is recorded separately for base (index 0) and extension (index 1), because a short
    // entry has one lower-case flag for each.
    bool lower[2] = {false, false}, upper[2] = {false, false};
    for (size_t i = 0; i < n && ok; i++) {
        uint16_t c = out[i];
        if (c == '.') {
            // A second dot rules out an 8.3 name: "a.b.c" needs a long name.
            if (in_ext) {
                ok = false;
            }
            in_ext = true;
            continue;
        }
        if (!sfn_char_ok(c)) {
            ok = false;
            break;
        }
        if (in_ext) {
            if (el == 3) {
                ok = false;
                break;
            }
            nm->sfn[8 + el++] = uint8_t(upcase(c));
        } else {
            if (bl == 8) {
                ok = false;
                break;
            }
            nm->sfn[bl++] = uint8_t(upcase(c));
        }
        if (c >= 'a' && c <= 'z') {
            lower[in_ext] = true;
        } else if (c >= 'A' && c <= 'Z') {
            upper[in_ext] = true;
        }
    }
    if (bl == 0 || (in_ext && el == 0)) {
        ok = false;
    }
    nm->sfn_ok = ok;
    // The flags can express an all-lower or all-upper part but not a mixture. "readme.TXT" fits a
    // short entry with just the base flag set, while "ReadMe.txt" needs long-name entries to keep
    // its spelling.
    bool mixed = (lower[0] && upper[0]) || (lower[1] && upper[1]);
    nm->need_lfn = !ok || mixed;
    nm->case_bits = uint8_t((lower[0] ? NT_LOWER_BASE : 0) | (lower[1] ? NT_LOWER_EXT : 0));
    return FR_OK;
}

// The short name as text ("NAME.EXT"); with `cased` the NT case bits apply.
// Bytes above 0x7F are taken as Latin-1.
size_t sfn_to_utf16(const uint8_t *e, bool cased, uint16_t *out) {
    // Needs room for 12 units: 8 for the base, the dot and 3 for the extension. No terminator is
    // written.
    size_t n = 0;
    uint8_t nt = cased ? e[DIR_NTRES] : 0;
    for (unsigned i = 0; i < 8 && e[i] != ' '; i++) {
        // A name that really starts with 0xE5 is stored with 0x05, since 0xE5 would mark the entry
        // deleted; the real character is put back here.
        uint16_t c = (i == 0 && e[0] == 0x05) ? DELETED : e[i];
        if ((nt & NT_LOWER_BASE) && c >= 'A' && c <= 'Z') {
            c = uint16_t(c + 32);
        }
        out[n++] = c;
    }
    if (e[8] != ' ') {
        out[n++] = '.';
        for (unsigned i = 8; i < 11 && e[i] != ' '; i++) {
            uint16_t c = e[i];
            if ((nt & NT_LOWER_EXT) && c >= 'A' && c <= 'Z') {
                c = uint16_t(c + 32);
            }
            out[n++] = c;
        }
    }
    return n;
}

// UTF-16 to UTF-8; unpaired surrogates become '?'. Returns false when `cap`
// (including the terminator) is too small.
bool utf16_to_utf8(const uint16_t *in, size_t n, char *out, size_t cap) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        uint32_t c = in[i];
        // A high surrogate followed by a low one is joined into one code point, and the extra i++
        // consumes the second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        char tmp[4];
        size_t k;
        if (c < 0x80) {
            tmp[0] = char(c);
            k = 1;
        } else if (c < 0x800) {
            tmp[0] = char(0xC0 | (c >> 6));
            tmp[1] = char(0x80 | (c & 0x3F));
            k = 2;
        } else if (c < 0x10000) {
            tmp[0] = char(0xE0 | (c >> 12));
            tmp[1] = char(0x80 | ((c >> 6) & 0x3F));
            tmp[2] = char(0x80 | (c & 0x3F));
            k = 3;
        } else {
            tmp[0] = char(0xF0 | (c >> 18));
            tmp[1] = char(0x80 | ((c >> 12) & 0x3F));
            tmp[2] = char(0x80 | ((c >> 6) & 0x3F));
            tmp[3] = char(0x80 | (c & 0x3F));
            k = 4;
        }
        // Checked a whole character at a time, counting the terminator, so a short buffer receives
        // a valid, terminated prefix and no partial sequence. `cap` must be at least 1.
        if (o + k + 1 > cap) {
            out[o] = 0;
            return false;
        }
        memcpy(out + o, tmp, k);
        o += k;
    }
    out[o] = 0;
    return true;
}

// Assembles long-name entries while a directory is scanned; the text goes
// into fs->lfn2.
struct lfn_state {
    // Entries are stored with the highest order number first. A 15-character name has entry 2,
    // marked as last (0x42), then entry 1, then the short entry; `want` counts down 2, 1, 0, and 0
    // while active means complete.
    uint8_t want;      // order number expected next, 0 when none in progress
    uint8_t sum;
    uint8_t count;     // entries in the sequence
    bool active;
    uint32_t start;    // index of the first entry of the sequence

    void reset() { active = false; want = 0; }

    // Takes one long-name entry. The text is placed by order number, so it comes out in reading
    // order although the entries arrive backwards. Any break in the sequence drops what was
    // collected, and the file is then known by its short name.
    void feed(fat_volume_t *fs, const uint8_t *e, uint32_t index) {
        uint8_t ord = e[0] & 0x3F;
        if (e[0] & LFN_LAST) {
            if (ord == 0 || ord > 20) {
                reset();
                return;
            }
            active = true;
            count = ord;
            want = ord;
            sum = e[LFN_CHKSUM];
            start = index;
        }
        // Every part must have the expected number, the same checksum and a zero cluster field. A
        // first entry passes the number and checksum tests trivially, having just set them.
        if (!active || ord != want || e[LFN_CHKSUM] != sum || ld16(e + DIR_CLUS_LO) != 0) {
            reset();
            return;
        }
        for (unsigned k = 0; k < LFN_CHARS_PER_ENTRY; k++) {
            unsigned pos = (ord - 1) * LFN_CHARS_PER_ENTRY + k;
            // Twenty entries can carry 260 characters, more than the buffer takes, so the excess
            // is dropped here and finish() decides whether the length is acceptable.
            if (pos < FAT_MAX_LFN + 1) {
                fs->lfn2[pos] = ld16(e + lfn_char_offsets[k]);
            }
        }
        want = uint8_t(ord - 1);
    }

    // Length of the long name belonging to short entry `e`, 0 when none.
    size_t finish(fat_volume_t *fs, const uint8_t *e) {
        size_t len = 0;
        // The name counts only if the last part has arrived and the checksum fits this short
        // entry. The state is cleared in either case, so the name cannot be attached to a later
        // entry.
        if (active && want == 0 && sfn_checksum(e) == sum) {
            size_t cap = size_t(count) * LFN_CHARS_PER_ENTRY;
            if (cap > FAT_MAX_LFN + 1) {
                cap = FAT_MAX_LFN + 1;
            }
            // A name that fills its entries exactly has no terminator: 13 characters in one entry
            // stop at cap = 13. Shorter names stop at the stored zero.
            while (len < cap && fs->lfn2[len] != 0) {
                len++;
            }
            if (len > FAT_MAX_LFN) {
                len = 0;
            }
        }
        reset();
        return len;
    }
};

// A directory entry found by name.
struct dfound {
    // Sector and offset let the entry be rewritten later without another search, as fat_open,
    // fat_utime and fat_sync do.
    uint32_t sect;        // sector of the short entry
    uint16_t ofs;         // its offset in the sector
    uint32_t index;       // its index in the directory
    uint32_t lfn_index;   // first long-name entry, NONE without one
    uint16_t lfn_len;     // long name in fs->lfn2, 0 without one
    uint8_t ent[32];
};

// Looks for the name in fs->lfn, comparing each entry's long name (assembled in fs->lfn2) and then
// its short name. It relies on fs->lfn being unchanged since parse_component. A directory without
// the name gives FR_NO_FILE.
fat_result_t dir_find(fat_volume_t *fs, uint32_t dclust, const pname *nm, dfound *f) {
    dcur d;
    fat_result_t res = dir_seek(fs, &d, dclust, 0);
    lfn_state ls{};
    uint16_t sname[12];
    while (res == FR_OK) {
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        uint8_t c = e[DIR_NAME];
        if (c == 0) {
            return FR_NO_FILE;
        }
        uint8_t attr = e[DIR_ATTR];
        if (c == DELETED) {
            ls.reset();
        } else if ((attr & 0x3F) == ATTR_LFN) {
            ls.feed(fs, e, d.index);
        } else if (attr & FAT_AM_VOL) {
            ls.reset();
        } else {
            uint32_t lfn_start = ls.start;
            size_t llen = ls.finish(fs, e);
            bool match = llen && names_equal(fs->lfn, nm->len, fs->lfn2, llen);
            if (!match) {
                // The short name is compared even if a long one exists, so a file can also be
                // reached as "MYDOCU~1.TEX". Case flags are not applied, because the comparison
                // ignores case.
                size_t sl = sfn_to_utf16(e, false, sname);
                match = names_equal(fs->lfn, nm->len, sname, sl);
            }
            if (match) {
                f->sect = d.sect;
                f->ofs = uint16_t((d.index % ENTRIES_PER_SECTOR) * 32);
                f->index = d.index;
                // Recorded even when the short name matched, so that dir_remove deletes the
                // long-name entries along with the short one.
                f->lfn_index = llen ? lfn_start : NONE;
                f->lfn_len = uint16_t(llen);
                // A copy is kept because the window will hold other sectors by the time the caller
                // uses the entry.
                memcpy(f->ent, e, 32);
                return FR_OK;
            }
        }
        res = dir_next(fs, &d, false);
    }
    return res;
}

// Is there an entry with this short name?
fat_result_t sfn_exists(fat_volume_t *fs, uint32_t dclust, const uint8_t *sfn, bool *exists) {
    dcur d;
    fat_result_t res = dir_seek(fs, &d, dclust, 0);
    *exists = false;
    while (res == FR_OK) {
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        if (e[0] == 0) {
            return FR_OK;
        }
        // Directories and the volume label count as well, so a generated name does not share its
        // 11 bytes with any of them.
        if (e[0] != DELETED && (e[DIR_ATTR] & 0x3F) != ATTR_LFN && memcmp(e, sfn, 11) == 0) {
            *exists = true;
            return FR_OK;
        }
        res = dir_next(fs, &d, false);
    }
    // Running off the end of the directory is a normal answer here: the name is not there.
    return res == FR_NO_FILE ? FR_OK : res;
}

// Short-name basis of a long name: upper case, characters outside the
// short-name set replaced by '_', spaces and embedded dots dropped.
void sfn_basis(const uint16_t *lfn, size_t n, uint8_t *sfn) {
    memset(sfn, ' ', 11);
    size_t i = 0;
    // Leading dots and spaces are passed over first, so ".profile" has no extension and gives the
    // base PROFILE.
    while (i < n && (lfn[i] == '.' || lfn[i] == ' ')) {
        i++;
    }
    // The last dot separates the extension. With no dot left this stays n, and the extension loop
    // below does not run. "My Document.text" gives base MYDOCUME and extension TEX.
    size_t last_dot = n;
    for (size_t k = n; k > i; k--) {
        if (lfn[k - 1] == '.') {
            last_dot = k - 1;
            break;
        }
    }
    auto conv = [](uint16_t c) -> uint8_t {
        if (c >= 0xDC00 && c <= 0xDFFF) {
            return 0;  // second half of a pair: one '_' for the pair
        }
        return sfn_char_ok(c) ? uint8_t(upcase(c)) : uint8_t('_');
    };
    unsigned bl = 0;
    for (size_t k = i; k < last_dot && bl < 8; k++) {
        if (lfn[k] == ' ' || lfn[k] == '.') {
            continue;
        }
        uint8_t c = conv(lfn[k]);
        if (c) {
            sfn[bl++] = c;
        }
    }
    // A base must not be blank, so a name that yields no characters before its extension gets '_'.
    if (bl == 0) {
        sfn[bl++] = '_';
    }
    unsigned el = 0;
    for (size_t k = last_dot + 1; k < n && el < 3; k++) {
        if (lfn[k] == ' ' || lfn[k] == '.') {
            continue;
        }
        uint8_t c = conv(lfn[k]);
        if (c) {
            sfn[8 + el++] = c;
        }
    }
}

// Short name with the numeric tail ~num.
void sfn_with_tail(const uint8_t *basis, uint32_t num, uint8_t *out) {
    // The tail replaces the end of the base and leaves the extension as it is. MYDOCUME with
    // number 1 becomes MYDOCU~1, and with number 12 it becomes MYDOC~12.
    memcpy(out, basis, 11);
    char tail[8];
    unsigned tl = 0;
    char digits[8];
    unsigned dl = 0;
    // Digits come out lowest first and are copied back in reverse. dir_register stops at 999999,
    // so the tail has at most seven characters and leaves at least one of the base.
    do {
        digits[dl++] = char('0' + num % 10);
        num /= 10;
    } while (num);
    tail[tl++] = '~';
    while (dl) {
        tail[tl++] = digits[--dl];
    }
    unsigned bl = 0;
    while (bl < 8 && basis[bl] != ' ') {
        bl++;
    }
    // A short base keeps all its characters: "AB" becomes "AB~1". A longer one is cut so that base
    // and tail fill 8.
    unsigned keep = bl + tl > 8 ? 8 - tl : bl;
    for (unsigned k = keep; k < 8; k++) {
        out[k] = ' ';
    }
    memcpy(out + keep, tail, tl);
}

// Find `n` consecutive free entries (extending the directory if needed); the
// cursor is left on the first. *past_end is set when the run lies after the
// end marker, so that the caller keeps a marker after it.
fat_result_t dir_alloc(fat_volume_t *fs, uint32_t dclust, unsigned n, dcur *first, bool *past_end) {
    dcur d;
    fat_result_t res = dir_seek(fs, &d, dclust, 0);
    if (res != FR_OK) {
        // The start of a directory must exist before it can take an entry; a missing one is
        // reported as no room.
        return res == FR_NO_FILE ? FR_DENIED : res;
    }
    unsigned run = 0;
    bool after_marker = false;
    for (;;) {
        // After the end marker the remaining entries are free whatever they contain, so they are
        // counted without being read.
        bool free_entry = after_marker;
        if (!after_marker) {
            uint8_t *e = dir_ptr(fs, &d, &res);
            if (!e) {
                return res;
            }
            if (e[0] == 0) {
                after_marker = true;
            }
            free_entry = e[0] == 0 || e[0] == DELETED;
        }
        if (free_entry) {
            // The start of each run is remembered by copying the cursor. An entry in use sets the
            // run back to 0, and the next free entry then overwrites the copy.
            if (run == 0) {
                *first = d;
            }
            if (++run == n) {
                *past_end = after_marker;
                return FR_OK;
            }
        } else {
            run = 0;
        }
        // Stretching lets the run continue into a new cluster. A fixed root cannot stretch and
        // ends in FR_DENIED, as does a full volume.
        res = dir_next(fs, &d, true);
        if (res != FR_OK) {
            return res;
        }
    }
}

// Create the entries for name `nm` in directory `dclust`. `tmpl`, when given,
// supplies everything but the name (used by rename).
fat_result_t dir_register(fat_volume_t *fs, uint32_t dclust, const pname *nm, const uint8_t *tmpl, uint8_t attr,
                          dfound *f) {
    // Chooses a short name first, then finds room, writes the long-name entries and finally the
    // short one. The long text is taken from fs->lfn, so nothing may parse another path between
    // follow_path and this call. The changes stay in the window until the caller syncs.
    uint8_t sfn[11];
    unsigned n_lfn = 0;
    uint8_t ntres = 0;
    fat_result_t res;
    if (!nm->need_lfn) {
        memcpy(sfn, nm->sfn, 11);
        ntres = nm->case_bits;
    } else {
        // Rounds up: 13 characters take one entry and 14 take two.
        n_lfn = (nm->len + LFN_CHARS_PER_ENTRY - 1) / LFN_CHARS_PER_ENTRY;
        uint8_t basis[11];
        if (nm->sfn_ok) {
            memcpy(basis, nm->sfn, 11);
        } else {
            sfn_basis(fs->lfn, nm->len, basis);
        }
        // A name that is valid as 8.3 apart from mixed case is first tried without a tail:
        // "ReadMe.txt" gets README.TXT if that is free. Other names start with ~1 directly,
        // because `taken` is still true.
        bool taken = true;
        if (nm->sfn_ok) {
            memcpy(sfn, basis, 11);
            res = sfn_exists(fs, dclust, sfn, &taken);
            if (res != FR_OK) {
                return res;
            }
        }
        for (uint32_t num = 1; taken; num++) {
            // Bounds the search and the length of the tail. Each attempt scans the directory once.
            if (num > 999999) {
                return FR_DENIED;
            }
            sfn_with_tail(basis, num, sfn);
            res = sfn_exists(fs, dclust, sfn, &taken);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    if (sfn[0] == DELETED) {
        sfn[0] = 0x05;
    }

    dcur d;
    bool past_end = false;
    res = dir_alloc(fs, dclust, n_lfn + 1, &d, &past_end);
    if (res != FR_OK) {
        return res;
    }
    uint32_t lfn_start = d.index;
    uint8_t sum = sfn_checksum(sfn);
    // The entries go out with the highest number first, the order lfn_state expects. With n_lfn 0
    // the loop does not run.
    for (unsigned ord = n_lfn; ord >= 1; ord--) {
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        memset(e, 0, 32);
        e[0] = uint8_t(ord | (ord == n_lfn ? LFN_LAST : 0));
        e[DIR_ATTR] = ATTR_LFN;
        e[LFN_CHKSUM] = sum;
        for (unsigned k = 0; k < LFN_CHARS_PER_ENTRY; k++) {
            unsigned pos = (ord - 1) * LFN_CHARS_PER_ENTRY + k;
            // After the text comes one zero and then 0xFFFF filling. For 15 characters, the second
            // entry holds 2 characters, the zero and ten fillers. A name that fills its entries
            // gets no zero.
            uint16_t ch = pos < nm->len ? fs->lfn[pos] : pos == nm->len ? 0x0000 : 0xFFFF;
            st16(e + lfn_char_offsets[k], ch);
        }
        fs->win_dirty = true;
        res = dir_next(fs, &d, false);
        if (res != FR_OK) {
            // dir_alloc has already secured the whole run, so meeting the end of the directory
            // here means the structure is inconsistent.
            return res == FR_NO_FILE ? FR_INT_ERR : res;
        }
    }
    uint8_t *e = dir_ptr(fs, &d, &res);
    if (!e) {
        return res;
    }
    uint32_t t = now(fs);
    // A template carries over attributes, times, start cluster and size. The name, the case flags
    // and the access date are set afterwards in either case.
    if (tmpl) {
        memcpy(e, tmpl, 32);
    } else {
        memset(e, 0, 32);
        e[DIR_ATTR] = attr;
        st16(e + DIR_CRT_TIME, uint16_t(t));
        st16(e + DIR_CRT_DATE, uint16_t(t >> 16));
        st16(e + DIR_WRT_TIME, uint16_t(t));
        st16(e + DIR_WRT_DATE, uint16_t(t >> 16));
    }
    memcpy(e, sfn, 11);
    e[DIR_NTRES] = ntres;
    st16(e + DIR_ACC_DATE, uint16_t(t >> 16));
    fs->win_dirty = true;
    f->sect = d.sect;
    f->ofs = uint16_t((d.index % ENTRIES_PER_SECTOR) * 32);
    f->index = d.index;
    f->lfn_index = n_lfn ? lfn_start : NONE;
    // fs->lfn2 was used by the scans above and does not hold this name, so no long name is offered
    // to the caller.
    f->lfn_len = 0;
    memcpy(f->ent, e, 32);
    if (past_end) {
        // Entries after a marker may hold anything: keep the marker after ours.
        res = dir_next(fs, &d, false);
        // If our entry is the last one the directory has room for, there is nowhere to put a
        // marker and none is needed, since the end of the directory itself stops a scan.
        if (res == FR_OK) {
            uint8_t *m = dir_ptr(fs, &d, &res);
            if (!m) {
                return res;
            }
            if (m[0] != 0) {
                m[0] = 0;
                fs->win_dirty = true;
            }
        } else if (res != FR_NO_FILE) {
            return res;
        }
    }
    return FR_OK;
}

// Mark a found entry and its long-name entries deleted.
fat_result_t dir_remove(fat_volume_t *fs, uint32_t dclust, const dfound *f) {
    dcur d;
    // Deletes from the first long-name entry up to and including the short one, which are
    // consecutive. The cluster chain is not touched; that is the caller's work.
    uint32_t from = f->lfn_index != NONE ? f->lfn_index : f->index;
    fat_result_t res = dir_seek(fs, &d, dclust, from);
    while (res == FR_OK) {
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        e[0] = DELETED;
        fs->win_dirty = true;
        if (d.index >= f->index) {
            return FR_OK;
        }
        res = dir_next(fs, &d, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Parent of directory `dclust` (0 = root), read from its ".." entry.
fat_result_t dir_parent(fat_volume_t *fs, uint32_t dclust, uint32_t *parent) {
    if (dclust == 0) {
        *parent = 0;
        return FR_OK;
    }
    dcur d;
    // Entry 0 of a subdirectory is "." and entry 1 is "..", so the parent is at a fixed place. The
    // name is compared below, because a damaged directory may hold something else there.
    fat_result_t res = dir_seek(fs, &d, dclust, 1);
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    uint8_t *e = dir_ptr(fs, &d, &res);
    if (!e) {
        return res;
    }
    if (memcmp(e, "..         ", 11) != 0 || !(e[DIR_ATTR] & FAT_AM_DIR)) {
        return FR_INT_ERR;
    }
    uint32_t p = dir_cluster_of(fs, e);
    if (p != 0 && !valid_clust(fs, p)) {
        return FR_INT_ERR;
    }
    *parent = p;
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Paths.

struct path_res {
    // Valid when dir_only is false, also when the last component was not found: this is where
    // fat_open and fat_mkdir create the new entry.
    uint32_t dclust;      // directory holding the last component
    bool found;           // the last component exists (f is valid)
    bool dir_only;        // the path names a directory without an entry of
                          // its own: the root, "." or ".."
    uint32_t dir_clust;   // that directory (when dir_only)
    pname nm;             // the last component (text in fs->lfn)
    dfound f;
};

// Walks the path one directory at a time. A missing last component is a success with found false,
// so callers can create it, whereas a missing or non-directory component on the way gives
// FR_NO_PATH.
fat_result_t follow_path(fat_volume_t *fs, const char *path, path_res *r) {
    memset(r, 0, sizeof(*r));
    // Relative paths start at the current directory. An empty path therefore names that directory.
    uint32_t dc = fs->cdir;
    if (*path == '/') {
        dc = 0;
        while (*path == '/') {
            path++;
        }
    }
    if (*path == 0) {
        r->dir_only = true;
        r->dir_clust = dc;
        return FR_OK;
    }
    for (;;) {
        fat_result_t res = parse_component(fs, &path, &r->nm);
        if (res != FR_OK) {
            return res;
        }
        bool last = *path == 0;
        if (r->nm.dot || r->nm.dotdot) {
            if (r->nm.dotdot) {
                // From the root, dir_parent answers with the root again, so extra ".." components
                // have no effect.
                res = dir_parent(fs, dc, &dc);
                if (res != FR_OK) {
                    return res;
                }
            }
            if (last) {
                r->dir_only = true;
                r->dir_clust = dc;
                return FR_OK;
            }
            continue;
        }
        res = dir_find(fs, dc, &r->nm, &r->f);
        if (last) {
            r->dclust = dc;
            r->found = res == FR_OK;
            return res == FR_NO_FILE ? FR_OK : res;
        }
        if (res != FR_OK) {
            return res == FR_NO_FILE ? FR_NO_PATH : res;
        }
        if (!(r->f.ent[DIR_ATTR] & FAT_AM_DIR)) {
            return FR_NO_PATH;
        }
        // An ordinary entry must not lead to the root: 0 fails the range check below, so an entry
        // that points there is treated as damage.
        dc = dir_cluster_of(fs, r->f.ent);
        if (!valid_clust(fs, dc)) {
            return FR_INT_ERR;
        }
    }
}

// The long name is read from fs->lfn2, so this has to run before another directory scan overwrites
// it. Without a long name, the short name with its case flags serves as both names.
void fill_info(fat_volume_t *fs, const uint8_t *e, size_t lfn_len, fat_fileinfo_t *fno) {
    fno->fsize = ld32(e + DIR_SIZE);
    fno->fdate = ld16(e + DIR_WRT_DATE);
    fno->ftime = ld16(e + DIR_WRT_TIME);
    fno->fattrib = e[DIR_ATTR];
    uint16_t sname[12];
    size_t sl = sfn_to_utf16(e, true, sname);
    utf16_to_utf8(sname, sl, fno->altname, sizeof(fno->altname));
    if (lfn_len) {
        utf16_to_utf8(fs->lfn2, lfn_len, fno->fname, sizeof(fno->fname));
    } else {
        utf16_to_utf8(sname, sl, fno->fname, sizeof(fno->fname));
    }
}

// ---------------------------------------------------------------------------
// Mounting.

enum class bs_kind { fat, other, none, error };

// Separates a FAT boot sector from a partition table, which has the same 0xAA55 signature. The
// cluster size must be a power of two because the read and write code finds the sector within a
// cluster with a mask of csize - 1.
bool bpb_plausible(const uint8_t *b) {
    uint8_t cs = b[13];
    return (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8) && ld16(b + 11) == FAT_SECTOR_SIZE && cs != 0 &&
           (cs & (cs - 1)) == 0 && ld16(b + 14) != 0 && (b[16] == 1 || b[16] == 2);
}

// On bs_kind::fat the sector is still in the window, and fat_mount goes on to read the parameters
// from there.
bs_kind check_boot_sector(fat_volume_t *fs, uint32_t sect) {
    if (move_window(fs, sect) != FR_OK) {
        return bs_kind::error;
    }
    if (ld16(fs->win + 510) != 0xAA55) {
        return bs_kind::none;
    }
    return bpb_plausible(fs->win) ? bs_kind::fat : bs_kind::other;
}

// Returns 0 when the driver cannot tell, and the caller then skips its size check.
uint32_t disk_sector_count(fat_volume_t *fs) {
    uint32_t n = 0;
    if (fs->ops->ioctl && fs->ops->ioctl(fs->ctx, FAT_IOCTL_SECTOR_COUNT, &n) == FAT_DISK_OK) {
        return n;
    }
    return 0;
}

// Checks that the FAT is large enough for every cluster plus the two reserved entries, so that an
// entry of a valid cluster lies inside it. On FAT12, 4084 clusters need 4086 entries, or 6129
// bytes, which is 12 sectors.
fat_result_t fat_bytes_needed_ok(uint8_t type, uint32_t nclst, uint32_t fatsz) {
    uint64_t entries = uint64_t(nclst) + 2;
    uint64_t bytes = type == 12 ? (entries * 3 + 1) / 2 : entries * (type == 16 ? 2 : 4);
    return bytes <= uint64_t(fatsz) * FAT_SECTOR_SIZE ? FR_OK : FR_NO_FILESYSTEM;
}

// The number of clusters alone decides the type; the type text in the boot sector is not
// consulted.
uint8_t fat_type_for(uint32_t nclst) {
    return nclst < 4085 ? 12 : nclst < 65525 ? 16 : 32;
}

}  // namespace

fat_result_t fat_mount(fat_volume_t *fs, const fat_disk_ops_t *ops, void *ctx, uint8_t part) {
    // Clears the state in front of the window buffer and leaves the buffers alone. With win_sector
    // set to NONE just below, the first request reads from the medium.
    memset(fs, 0, offsetof(fat_volume_t, win));
    fs->ops = ops;
    fs->ctx = ctx;
    fs->win_sector = NONE;
    fs->part = part;
    if (!ops || !ops->read || part > 4) {
        return FR_INVALID_PARAMETER;
    }
    if (ops->initialize && (ops->initialize(ctx) & (FAT_STA_NOINIT | FAT_STA_NODISK))) {
        return FR_NOT_READY;
    }
    if (ops->ioctl) {
        uint16_t ss = 0;
        if (ops->ioctl(ctx, FAT_IOCTL_SECTOR_SIZE, &ss) == FAT_DISK_OK && ss != FAT_SECTOR_SIZE) {
            return FR_DISK_ERR;
        }
    }
    fs->fs_type = 0;
    // Locate the boot sector.
    uint32_t base = 0;
    // With partition 0 the medium may have no partition table, so sector 0 is tried as a boot
    // sector first. If it is not one, the four table entries are tried in order. A given partition
    // number goes straight to its own table entry.
    bs_kind k = part == 0 ? check_boot_sector(fs, 0) : bs_kind::other;
    if (k == bs_kind::error) {
        return FR_DISK_ERR;
    }
    if (k != bs_kind::fat) {
        if (move_window(fs, 0) != FR_OK) {
            return FR_DISK_ERR;
        }
        if (ld16(fs->win + 510) != 0xAA55) {
            return FR_NO_FILESYSTEM;
        }
        // The start sectors are copied out first because check_boot_sector loads other sectors
        // into the window that holds the table.
        uint32_t starts[4];
        for (unsigned i = 0; i < 4; i++) {
            const uint8_t *pe = fs->win + 446 + i * 16;
            starts[i] = (pe[4] != 0) ? ld32(pe + 8) : 0;
        }
        k = bs_kind::none;
        for (unsigned i = part ? part - 1 : 0; i < (part ? part : 4u) && k != bs_kind::fat; i++) {
            if (starts[i] == 0) {
                continue;
            }
            k = check_boot_sector(fs, starts[i]);
            if (k == bs_kind::error) {
                return FR_DISK_ERR;
            }
            base = starts[i];
        }
        if (k != bs_kind::fat) {
            return FR_NO_FILESYSTEM;
        }
    }

    // Check the parameter block.
    const uint8_t *b = fs->win;
    uint32_t csize = b[13];
    uint32_t rsv = ld16(b + 14);
    uint32_t nfats = b[16];
    uint32_t nroot = ld16(b + 17);
    // The 16-bit field is used if it is non-zero, otherwise the 32-bit one; the FAT size on the
    // next line works the same way.
    uint32_t tot = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    uint32_t fatsz = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
    if (nroot % ENTRIES_PER_SECTOR != 0 || tot == 0 || fatsz == 0) {
        return FR_NO_FILESYSTEM;
    }
    // Reserved sectors, FATs and fixed root come before the data. With 1 reserved sector, 2 FATs
    // of 9 and 224 root entries this is 1 + 18 + 14 = 33; 2880 sectors then leave 2847 one-sector
    // clusters, a FAT12 volume. The 64-bit sum cannot wrap on bad input.
    uint64_t sysect = uint64_t(rsv) + uint64_t(nfats) * fatsz + nroot / ENTRIES_PER_SECTOR;
    if (sysect >= tot) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t nclst = uint32_t((tot - sysect) / csize);
    // The upper limit keeps cluster numbers below 0x0FFFFFF7, the bad-cluster mark, so marks and
    // links cannot be confused.
    if (nclst == 0 || nclst > 0x0FFFFFF5) {
        return FR_NO_FILESYSTEM;
    }
    uint8_t type = fat_type_for(nclst);
    if (fat_bytes_needed_ok(type, nclst, fatsz) != FR_OK) {
        return FR_NO_FILESYSTEM;
    }
    uint32_t disk_count = disk_sector_count(fs);
    // The volume must lie inside the medium when its size is known. Adding in 64 bits avoids a
    // wrapped sum that would look small.
    if (disk_count && uint64_t(base) + tot > disk_count) {
        return FR_NO_FILESYSTEM;
    }
    fs->n_fats = uint8_t(nfats);
    fs->csize = uint8_t(csize);
    fs->n_fatent = nclst + 2;
    fs->fsize = fatsz;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + rsv;
    fs->database = base + uint32_t(sysect);
    fs->free_clst = NONE;
    fs->last_clst = NONE;
    fs->fsi_sector = 0;
    if (type == 32) {
        uint32_t root = ld32(b + 44);
        // A FAT32 volume must have no fixed root entries, no 16-bit FAT size and version 0, and
        // its root must start at a valid cluster.
        if (nroot != 0 || ld16(b + 22) != 0 || ld16(b + 42) != 0 || root < 2 || root >= fs->n_fatent) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = root;
        fs->n_rootdir = 0;
        uint32_t fsi = ld16(b + 48);
        fs->fs_type = 32;  // needed by the window write-back from here on
        // The info sector is optional. If it lies outside the reserved area or lacks its
        // signatures, the mount goes on with an unknown free count.
        if (fsi >= 1 && fsi < rsv) {
            if (move_window(fs, base + fsi) != FR_OK) {
                fs->fs_type = 0;
                return FR_DISK_ERR;
            }
            const uint8_t *w = fs->win;
            if (ld32(w) == 0x41615252 && ld32(w + 484) == 0x61417272 && ld32(w + 508) == 0xAA550000) {
                fs->fsi_sector = base + fsi;
                uint32_t fc = ld32(w + 488), nx = ld32(w + 492);
                // The stored counters are hints and are taken over only when they are in range;
                // fat_getfree and create_chain cope with NONE.
                if (fc <= nclst) {
                    fs->free_clst = fc;
                }
                if (valid_clust(fs, nx)) {
                    fs->last_clst = nx;
                }
            }
        }
    } else {
        if (nroot == 0) {
            return FR_NO_FILESYSTEM;
        }
        fs->dirbase = fs->fatbase + nfats * fatsz;
        fs->n_rootdir = uint16_t(nroot);
    }
    fs->fs_type = type;
    fs->cdir = 0;
    fs->win_dirty = false;
    fs->fsi_dirty = false;
    // Zero is skipped when the counter wraps, so a mounted volume has a non-zero id. Files and
    // directories copy the id on opening and are refused when it no longer agrees.
    if (++mount_counter == 0) {
        mount_counter = 1;
    }
    fs->id = mount_counter;
    return FR_OK;
}

fat_result_t fat_sync_volume(fat_volume_t *fs) {
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

// The volume counts as unmounted even when the last sync fails; the result tells the caller about
// the failure. Open files are not flushed here, and they are refused afterwards because fs_type is
// 0.
fat_result_t fat_unmount(fat_volume_t *fs) {
    if (!fs || fs->fs_type == 0) {
        return FR_NOT_ENABLED;
    }
    fat_result_t res = FR_OK;
    if (fs->win_dirty || fs->fsi_dirty) {
        res = sync_fs(fs);
    }
    fs->fs_type = 0;
    return res;
}

// For a caller that writes the medium without going through this code. If the sector is the cached
// one, the window takes the new data and any pending change to it is dropped.
void fat_sector_written_externally(fat_volume_t *fs, uint32_t sector, const uint8_t *data) {
    if (fs && fs->fs_type != 0 && sector == fs->win_sector) {
        memcpy(fs->win, data, FAT_SECTOR_SIZE);
        fs->win_dirty = false;
    }
}

fat_result_t fat_getfree(fat_volume_t *fs, uint32_t *nclst) {
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    // Counts free entries by reading the whole FAT when the number is unknown or impossible. The
    // result is cached and kept current by later allocations and frees.
    if (fs->free_clst == NONE || fs->free_clst > fs->n_fatent - 2) {
        uint32_t n = 0;
        for (uint32_t c = 2; c < fs->n_fatent; c++) {
            uint32_t v;
            res = get_fat(fs, c, &v);
            if (res != FR_OK) {
                return res;
            }
            if (v == 0) {
                n++;
            }
        }
        fs->free_clst = n;
        fs->fsi_dirty = true;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Format.

namespace {

struct layout {
    uint8_t type;
    uint32_t au;
    uint32_t rsv;
    uint32_t fatsz;
    uint32_t rootsecs;
    uint32_t nclst;
};

// Computes the sizes for one type and cluster size, and accepts them only if the resulting cluster
// count really belongs to that type, since a mount derives the type from the count.
bool try_layout(uint32_t total, uint8_t type, uint32_t au, uint32_t nfat, uint32_t nroot, layout *l) {
    l->type = type;
    l->au = au;
    l->rsv = type == 32 ? 32 : 1;
    l->rootsecs = type == 32 ? 0 : nroot / ENTRIES_PER_SECTOR;
    // The FAT is sized for every cluster the volume could hold, which is at
    // least as many as remain once the FAT itself is placed.
    uint64_t est = uint64_t(total) / au + 2;
    uint64_t bytes = type == 12 ? (est * 3 + 1) / 2 : est * (type == 16 ? 2 : 4);
    // Rounded up to whole sectors. For 2880 sectors, FAT12, 1-sector clusters, one FAT and 512
    // root entries: 2882 entries take 4323 bytes, so 9 sectors; 1 + 9 + 32 = 42 leaves 2838
    // clusters, which is FAT12.
    l->fatsz = uint32_t((bytes + FAT_SECTOR_SIZE - 1) / FAT_SECTOR_SIZE);
    uint64_t meta = uint64_t(l->rsv) + uint64_t(nfat) * l->fatsz + l->rootsecs;
    if (meta >= total) {
        return false;
    }
    l->nclst = uint32_t((total - meta) / au);
    if (l->nclst < 1 || l->nclst > 0x0FFFFFF5) {
        return false;
    }
    return fat_type_for(l->nclst) == type;
}

bool choose_layout(uint32_t total, uint8_t fmt, uint32_t au_req, uint32_t nfat, uint32_t nroot, layout *l) {
    const bool allow12 = fmt & FAT_FMT_FAT12, allow16 = fmt & FAT_FMT_FAT16, allow32 = fmt & FAT_FMT_FAT32;
    // Large volumes (or FAT32 only) take FAT32 with 4 KiB clusters and up.
    if (allow32 && (total >= 0x100000 || !(allow12 || allow16))) {
        uint32_t au = au_req;
        // Without a requested size the cluster grows with the volume: 8 sectors up to 0x1000000
        // sectors (8 GiB), then 16, 32 and 64 at each doubling.
        if (!au) {
            au = total <= 0x1000000 ? 8 : total <= 0x2000000 ? 16 : total <= 0x4000000 ? 32 : 64;
        }
        for (; au <= 128; au *= 2) {
            if (try_layout(total, 32, au, nfat, 0, l)) {
                return true;
            }
            if (au_req) {
                break;
            }
        }
        // FAT32 needs at least 65525 clusters; a smaller cluster would give more.
        if (!au_req) {
            for (uint32_t a = 1; a < 8; a *= 2) {
                if (try_layout(total, 32, a, nfat, 0, l)) {
                    return true;
                }
            }
        }
    }
    // Goes from small clusters to large, FAT12 before FAT16 at each size. 8192 sectors with
    // 1-sector clusters are too many for FAT12 and become FAT16; if only FAT12 is allowed,
    // 2-sector clusters give 4073 and fit. A requested size is tried once.
    for (uint32_t au = au_req ? au_req : 1; au <= 128; au *= 2) {
        if (allow12 && try_layout(total, 12, au, nfat, nroot, l)) {
            return true;
        }
        if (allow16 && try_layout(total, 16, au, nfat, nroot, l)) {
            return true;
        }
        if (au_req) {
            break;
        }
    }
    // Below 0x100000 sectors FAT32 comes last, after the smaller types have failed.
    if (allow32 && total < 0x100000) {
        for (uint32_t au = au_req ? au_req : 1; au <= 128; au *= 2) {
            if (try_layout(total, 32, au, nfat, 0, l)) {
                return true;
            }
            if (au_req) {
                break;
            }
        }
    }
    return false;
}

// Plays the part of disk_wr for formatting, when there is no mounted volume to pass.
fat_result_t mk_write(const fat_disk_ops_t *ops, void *ctx, const uint8_t *buf, uint32_t sect) {
    fat_disk_result_t r = ops->write(ctx, buf, sect, 1);
    return r == FAT_DISK_OK ? FR_OK : r == FAT_DISK_WRPRT ? FR_WRITE_PROTECTED : FR_DISK_ERR;
}

}  // namespace

// Writes an empty file system one sector at a time through `work`, of which the first 512 bytes
// are used. In the order boot sector, info sector, FATs, root directory, it overwrites what was
// there. The partition table is read but not changed.
fat_result_t fat_mkfs(const fat_disk_ops_t *ops, void *ctx, uint8_t part, const fat_mkfs_opt_t *opt, void *work,
                      size_t work_len) {
    if (!ops || !ops->read || !work || work_len < FAT_SECTOR_SIZE || part > 4) {
        return FR_INVALID_PARAMETER;
    }
    if (!ops->write) {
        return FR_WRITE_PROTECTED;
    }
    uint8_t fmt = opt && (opt->fmt & FAT_FMT_ANY) ? uint8_t(opt->fmt & FAT_FMT_ANY) : FAT_FMT_ANY;
    uint32_t nfat = opt && opt->n_fat ? opt->n_fat : 1;
    uint32_t nroot = opt && opt->n_root ? opt->n_root : 512;
    uint32_t au = opt ? opt->au_sectors : 0;
    // The test au & (au - 1) allows powers of two, and 0 for an automatic choice. The root must
    // fill whole sectors, a condition fat_mount checks too.
    if (nfat > 2 || nroot % ENTRIES_PER_SECTOR != 0 || (au & (au - 1)) != 0 || au > 128) {
        return FR_INVALID_PARAMETER;
    }
    if (ops->initialize) {
        uint8_t st = ops->initialize(ctx);
        if (st & (FAT_STA_NOINIT | FAT_STA_NODISK)) {
            return FR_NOT_READY;
        }
        if (st & FAT_STA_PROTECT) {
            return FR_WRITE_PROTECTED;
        }
    }
    uint8_t *buf = static_cast<uint8_t *>(work);
    uint32_t count = 0;
    // An unknown size becomes 0. Without a partition that leaves total at 0 and the call is
    // aborted below; with one, the size comes from the table.
    if (ops->ioctl && ops->ioctl(ctx, FAT_IOCTL_SECTOR_COUNT, &count) != FAT_DISK_OK) {
        count = 0;
    }
    uint32_t base = 0, total = count;
    if (part) {
        if (ops->read(ctx, buf, 0, 1) != FAT_DISK_OK) {
            return FR_DISK_ERR;
        }
        const uint8_t *pe = buf + 446 + (part - 1) * 16;
        if (ld16(buf + 510) != 0xAA55 || pe[4] == 0) {
            return FR_MKFS_ABORTED;
        }
        base = ld32(pe + 8);
        total = ld32(pe + 12);
        if (base == 0 || (count && uint64_t(base) + total > count)) {
            return FR_MKFS_ABORTED;
        }
    }
    if (total < 16) {
        return FR_MKFS_ABORTED;
    }
    layout l;
    if (!choose_layout(total, fmt, au, nfat, nroot, &l)) {
        return FR_MKFS_ABORTED;
    }
    uint32_t volid = ops->make_volid ? ops->make_volid(ctx) : (ops->get_time ? ops->get_time(ctx) : DEFAULT_TIME);

    // Boot sector.
    memset(buf, 0, FAT_SECTOR_SIZE);
    buf[0] = 0xEB;
    buf[1] = l.type == 32 ? 0x58 : 0x3C;
    buf[2] = 0x90;
    memcpy(buf + 3, "MSDOS5.0", 8);
    st16(buf + 11, FAT_SECTOR_SIZE);
    buf[13] = uint8_t(l.au);
    st16(buf + 14, uint16_t(l.rsv));
    buf[16] = uint8_t(nfat);
    st16(buf + 17, uint16_t(l.type == 32 ? 0 : nroot));
    // A count below 0x10000 goes into the 16-bit field unless the volume is FAT32; otherwise that
    // field stays 0 and the 32-bit one is used, matching the way fat_mount reads them.
    if (total < 0x10000 && l.type != 32) {
        st16(buf + 19, uint16_t(total));
    } else {
        st32(buf + 32, total);
    }
    buf[21] = 0xF8;
    st16(buf + 24, 63);
    st16(buf + 26, 255);
    st32(buf + 28, base);
    // The block with drive number, volume id, label and type text follows the parameters, which
    // are longer on FAT32. The id thus lies at 36 + 3 = 39 or 64 + 3 = 67, the offsets
    // fat_getlabel uses.
    unsigned ext;
    if (l.type == 32) {
        st32(buf + 36, l.fatsz);
        st32(buf + 44, 2);
        st16(buf + 48, 1);
        st16(buf + 50, 6);
        ext = 64;
    } else {
        st16(buf + 22, uint16_t(l.fatsz));
        ext = 36;
    }
    buf[ext] = 0x80;
    buf[ext + 2] = 0x29;
    st32(buf + ext + 3, volid);
    memcpy(buf + ext + 7, "NO NAME    ", 11);
    memcpy(buf + ext + 18, l.type == 12 ? "FAT12   " : l.type == 16 ? "FAT16   " : "FAT32   ", 8);
    st16(buf + 510, 0xAA55);
    fat_result_t res = mk_write(ops, ctx, buf, base);
    if (res == FR_OK && l.type == 32) {
        // FAT32 keeps a second boot sector at sector 6, as announced in byte 50, and a second info
        // sector behind it at 7.
        res = mk_write(ops, ctx, buf, base + 6);
        if (res == FR_OK) {
            memset(buf, 0, FAT_SECTOR_SIZE);
            st32(buf + 0, 0x41615252);
            st32(buf + 484, 0x61417272);
            // The root directory occupies cluster 2, so one cluster fewer is free, and the
            // allocation hint points at 2.
            st32(buf + 488, l.nclst - 1);
            st32(buf + 492, 2);
            st32(buf + 508, 0xAA550000);
            res = mk_write(ops, ctx, buf, base + 1);
            if (res == FR_OK) {
                res = mk_write(ops, ctx, buf, base + 7);
            }
        }
    }
    if (res != FR_OK) {
        return res;
    }
    // FATs: the first sector holds the media entries (and the FAT32 root's end).
    uint32_t fatbase = base + l.rsv;
    for (uint32_t i = 0; i < nfat; i++) {
        for (uint32_t s = 0; s < l.fatsz; s++) {
            // Cleared for each sector because the first sector of a FAT leaves its entries in the
            // buffer. Zero entries mean free clusters.
            memset(buf, 0, FAT_SECTOR_SIZE);
            if (s == 0) {
                if (l.type == 12) {
                    buf[0] = 0xF8, buf[1] = 0xFF, buf[2] = 0xFF;
                } else if (l.type == 16) {
                    st16(buf, 0xFFF8);
                    st16(buf + 2, 0xFFFF);
                } else {
                    st32(buf, 0x0FFFFFF8);
                    st32(buf + 4, 0x0FFFFFFF);
                    st32(buf + 8, 0x0FFFFFFF);
                }
            }
            res = mk_write(ops, ctx, buf, fatbase + i * l.fatsz + s);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    // Root directory: the fixed area, or cluster 2 for FAT32.
    memset(buf, 0, FAT_SECTOR_SIZE);
    // For FAT32 there is no fixed root area, so this sector is already the start of cluster 2.
    uint32_t dir = fatbase + nfat * l.fatsz;
    uint32_t dirsecs = l.type == 32 ? l.au : l.rootsecs;
    for (uint32_t s = 0; s < dirsecs; s++) {
        res = mk_write(ops, ctx, buf, dir + s);
        if (res != FR_OK) {
            return res;
        }
    }
    if (ops->ioctl && ops->ioctl(ctx, FAT_IOCTL_SYNC, nullptr) != FAT_DISK_OK) {
        return FR_DISK_ERR;
    }
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Label.

namespace {

// The root's volume-label entry; *found false when there is none.
fat_result_t find_label(fat_volume_t *fs, dcur *d, bool *found) {
    *found = false;
    // A found label leaves the cursor on its entry and the entry's sector in the window. The
    // search covers the root directory, where the label is kept.
    fat_result_t res = dir_seek(fs, d, 0, 0);
    while (res == FR_OK) {
        uint8_t *e = dir_ptr(fs, d, &res);
        if (!e) {
            return res;
        }
        if (e[0] == 0) {
            return FR_OK;
        }
        if (e[0] != DELETED && (e[DIR_ATTR] & 0x3F) != ATTR_LFN && (e[DIR_ATTR] & FAT_AM_VOL)) {
            *found = true;
            return FR_OK;
        }
        res = dir_next(fs, d, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

}  // namespace

fat_result_t fat_getlabel(fat_volume_t *fs, char *label, uint32_t *serial) {
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (label) {
        dcur d;
        bool found;
        res = find_label(fs, &d, &found);
        if (res != FR_OK) {
            return res;
        }
        // `label` needs room for 12 bytes: 11 characters and the terminator. A volume without a
        // label entry gives an empty string.
        label[0] = 0;
        if (found) {
            // Reads the window directly, as find_label has just loaded this entry's sector.
            const uint8_t *e = fs->win + (d.index % ENTRIES_PER_SECTOR) * 32;
            unsigned n = 11;
            while (n && e[n - 1] == ' ') {
                n--;
            }
            memcpy(label, e, n);
            label[n] = 0;
        }
    }
    if (serial) {
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) {
            return res;
        }
        *serial = ld32(fs->win + (fs->fs_type == 32 ? 67 : 39));
    }
    return FR_OK;
}

fat_result_t fat_setlabel(fat_volume_t *fs, const char *label) {
    fat_result_t res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    uint8_t name[11];
    memset(name, ' ', 11);
    size_t n = strlen(label);
    // Trailing spaces are dropped because the entry is padded with spaces anyway. An empty or
    // blank label means that the label is removed.
    while (n && label[n - 1] == ' ') {
        n--;
    }
    if (n > 11) {
        return FR_INVALID_NAME;
    }
    for (size_t i = 0; i < n; i++) {
        uint8_t c = uint8_t(label[i]);
        if (c < 0x20 || c >= 0x80 || strchr("\"*+,./:;<=>?[\\]|", c)) {
            return FR_INVALID_NAME;
        }
        name[i] = uint8_t(upcase(c));
    }
    if (n && name[0] == ' ') {
        return FR_INVALID_NAME;
    }
    dcur d;
    bool found;
    res = find_label(fs, &d, &found);
    if (res != FR_OK) {
        return res;
    }
    if (!found && n) {
        bool past_end;
        res = dir_alloc(fs, 0, 1, &d, &past_end);
        if (res != FR_OK) {
            return res;
        }
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        memset(e, 0, 32);
        if (past_end) {
            dcur m = d;
            if (dir_next(fs, &m, false) == FR_OK) {
                uint8_t *me = dir_ptr(fs, &m, &res);
                if (!me) {
                    return res;
                }
                me[0] = 0;
                fs->win_dirty = true;
                e = dir_ptr(fs, &d, &res);
                if (!e) {
                    return res;
                }
            }
        }
    }
    if (found || n) {
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        if (n) {
            uint32_t t = now(fs);
            memcpy(e, name, 11);
            e[DIR_ATTR] = FAT_AM_VOL;
            st16(e + DIR_WRT_TIME, uint16_t(t));
            st16(e + DIR_WRT_DATE, uint16_t(t >> 16));
        } else {
            e[0] = DELETED;
        }
        fs->win_dirty = true;
    }
    // Hosts read the label from either place: keep the boot record's copy
    // (and the FAT32 backup record's) the same as the directory entry.
    const uint8_t *bs_label = n ? name : reinterpret_cast<const uint8_t *>("NO NAME    ");
    unsigned ofs = fs->fs_type == 32 ? 71 : 43;
    const uint32_t records[2] = {fs->volbase, fs->fs_type == 32 ? fs->volbase + 6 : NONE};
    for (uint32_t s : records) {
        if (s == NONE) {
            continue;
        }
        res = move_window(fs, s);
        if (res != FR_OK) {
            return res;
        }
        // The copy is changed only in a sector that really looks like a FAT boot record and has
        // the 0x29 mark, which says that the id and label fields exist. The mark is 5 bytes before
        // the label: 43 - 5 = 38 or 71 - 5 = 66.
        if (ld16(fs->win + 510) == 0xAA55 && bpb_plausible(fs->win) && fs->win[ofs - 5] == 0x29) {
            memcpy(fs->win + ofs, bs_label, 11);
            fs->win_dirty = true;
        }
    }
    return sync_fs(fs);
}

// ---------------------------------------------------------------------------
// Files.

namespace {

// Run first by every file operation on an open file. The id comparison refuses a file opened under
// an earlier mount, even if the same volume structure is mounted again.
fat_result_t check_file(fat_file_t *fp, bool write) {
    if (!fp || !fp->fs || fp->fs->fs_type == 0 || fp->fs->id != fp->id) {
        return FR_INVALID_OBJECT;
    }
    if (fp->err) {
        return fat_result_t(fp->err);
    }
    return check_volume(fp->fs, write);
}

// Disk and structure errors stick to the file: later calls return the same error until it is
// opened again, since the cached position and buffer can no longer be relied on. Write protection
// or a refused request does not stick.
fat_result_t file_fail(fat_file_t *fp, fat_result_t res) {
    if (res == FR_DISK_ERR || res == FR_INT_ERR) {
        fp->err = res;
    }
    return res;
}

// Writes the file's own one-sector buffer, which is separate from the volume window and holds data
// for partly read or written sectors.
fat_result_t flush_buf(fat_file_t *fp) {
    if (fp->buf_dirty) {
        fat_result_t res = disk_wr(fp->fs, fp->buf, fp->buf_sector, 1);
        if (res != FR_OK) {
            return res;
        }
        fp->buf_dirty = false;
    }
    return FR_OK;
}

// The cluster with chain index `idx`. With `alloc` the chain is extended as
// needed; *out is 0 when the volume is full.
fat_result_t locate(fat_file_t *fp, uint32_t idx, bool alloc, uint32_t *out) {
    fat_volume_t *fs = fp->fs;
    // The last position is cached, so sequential access does not touch the FAT while it stays
    // within a cluster, and follows one link when it enters the next.
    if (fp->cur_index == idx) {
        *out = fp->cur_clust;
        return FR_OK;
    }
    if (fp->linkmap && !alloc) {
        uint32_t rem = idx;
        // The map holds pairs of run length and first cluster, ended by a zero. With pairs (3, 5)
        // and (1, 20), index 3 passes the first run, leaving 0, and gives cluster 20. No FAT
        // sector is read.
        for (const uint32_t *m = fp->linkmap + 1; m + 1 < fp->linkmap + fp->linkmap_len && m[0]; m += 2) {
            if (rem < m[0]) {
                fp->cur_clust = m[1] + rem;
                fp->cur_index = idx;
                *out = fp->cur_clust;
                return FR_OK;
            }
            rem -= m[0];
        }
        return FR_INT_ERR;
    }
    uint32_t c, i;
    // Moving forward continues from the cached cluster. Moving back has to start again at the
    // first one, because links lead forward only.
    if (fp->cur_index != NONE && idx > fp->cur_index) {
        c = fp->cur_clust;
        i = fp->cur_index;
    } else {
        // An empty file has no cluster. The first write allocates one, and the directory entry
        // learns of it at the next fat_sync, which is why the file is marked modified.
        if (fp->sclust == 0) {
            if (!alloc) {
                return FR_INT_ERR;
            }
            fat_result_t res = create_chain(fs, 0, &c);
            if (res != FR_OK || c == 0) {
                *out = 0;
                return res;
            }
            fp->sclust = c;
            fp->modified = true;
        }
        c = fp->sclust;
        i = 0;
    }
    // No chain can have more links than the FAT has entries, so this bounds the walk even when the
    // chain loops.
    if (idx >= fs->n_fatent) {
        return FR_INT_ERR;
    }
    while (i < idx) {
        uint32_t nx;
        fat_result_t res = next_cluster(fs, c, &nx);
        if (res != FR_OK) {
            return res;
        }
        if (nx == 0) {
            if (!alloc) {
                return FR_INT_ERR;  // the chain is shorter than the file
            }
            res = create_chain(fs, c, &nx);
            if (res != FR_OK || nx == 0) {
                *out = 0;
                return res;
            }
        }
        c = nx;
        i++;
    }
    fp->cur_clust = c;
    fp->cur_index = idx;
    *out = c;
    return FR_OK;
}

// Write `len` bytes from src (zeros when src is null) at fptr.
fat_result_t file_write_bytes(fat_file_t *fp, const uint8_t *src, uint32_t len, uint32_t *done) {
    fat_volume_t *fs = fp->fs;
    uint32_t cb = cluster_bytes(fs);
    *done = 0;
    // A FAT file size has 32 bits, so the write is shortened to end at 0xFFFFFFFF at most; *done
    // tells the caller how much was written.
    if (len > 0xFFFFFFFF - fp->fptr) {
        len = 0xFFFFFFFF - fp->fptr;
    }
    while (len) {
        uint32_t clst;
        fat_result_t res = locate(fp, fp->fptr / cb, true, &clst);
        if (res != FR_OK) {
            return file_fail(fp, res);
        }
        // A full volume is not an error code here: the call returns FR_OK with *done below the
        // requested length.
        if (clst == 0) {
            break;  // volume full
        }
        uint32_t sic = (fp->fptr / FAT_SECTOR_SIZE) & (fs->csize - 1);
        uint32_t sect = clst2sect(fs, clst) + sic;
        uint32_t off = fp->fptr % FAT_SECTOR_SIZE;
        uint32_t n;
        // Whole sectors go straight between the caller's memory and the medium, up to the end of
        // the cluster in one request. Partial sectors take the path through the buffer.
        if (off == 0 && len >= FAT_SECTOR_SIZE) {
            uint32_t ns = len / FAT_SECTOR_SIZE;
            if (ns > fs->csize - sic) {
                ns = fs->csize - sic;
            }
            if (fp->buf_sector >= sect && fp->buf_sector < sect + ns) {
                // Sector 0 stands for an empty buffer, which works because the reserved area comes
                // first and no data sector is number 0. Keeping the old contents would let a later
                // flush overwrite the new data.
                fp->buf_sector = 0;  // superseded by this write
                fp->buf_dirty = false;
            }
            if (src) {
                res = disk_wr(fs, src, sect, ns);
            } else {
                for (uint32_t k = 0; k < ns && res == FR_OK; k++) {
                    res = disk_wr(fs, zero_sector, sect + k, 1);
                }
            }
            if (res != FR_OK) {
                return file_fail(fp, res);
            }
            n = ns * FAT_SECTOR_SIZE;
        } else {
            if (fp->buf_sector != sect) {
                res = flush_buf(fp);
                if (res != FR_OK) {
                    return file_fail(fp, res);
                }
                // Old contents are needed only if the sector begins inside the file. With size
                // 1000, a write at 1000 reads the sector that starts at 512; with size 1024, a
                // write at 1024 starts a fresh sector, and zeros replace a disk read.
                if (fp->fptr - off < fp->fsize) {
                    res = disk_rd(fs, fp->buf, sect, 1);
                    if (res != FR_OK) {
                        fp->buf_sector = 0;
                        return file_fail(fp, res);
                    }
                } else {
                    memset(fp->buf, 0, FAT_SECTOR_SIZE);
                }
                fp->buf_sector = sect;
            }
            n = FAT_SECTOR_SIZE - off;
            if (n > len) {
                n = len;
            }
            if (src) {
                memcpy(fp->buf + off, src, n);
            } else {
                memset(fp->buf + off, 0, n);
            }
            fp->buf_dirty = true;
        }
        if (src) {
            src += n;
        }
        len -= n;
        *done += n;
        fp->fptr += n;
        if (fp->fptr > fp->fsize) {
            fp->fsize = fp->fptr;
        }
        fp->modified = true;
    }
    return FR_OK;
}

}  // namespace

// On success the file records where its directory entry is, but the entry itself is updated later,
// by fat_sync. fp->fs stays null until all checks have passed, so a failed open leaves an object
// that later calls refuse.
fat_result_t fat_open(fat_volume_t *fs, fat_file_t *fp, const char *path, uint8_t mode) {
    if (!fp) {
        return FR_INVALID_OBJECT;
    }
    fp->fs = nullptr;
    const uint8_t create = mode & (FAT_CREATE_NEW | FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS);
    // Any creating mode also gives write access, so the medium and the read-only attribute are
    // checked accordingly.
    const bool writes = (mode & FAT_WRITE) || create;
    fat_result_t res = check_volume(fs, writes);
    if (res != FR_OK) {
        return res;
    }
    path_res r;
    res = follow_path(fs, path, &r);
    if (res != FR_OK) {
        return res;
    }
    if (r.dir_only) {
        return FR_INVALID_NAME;
    }
    if (r.found) {
        // FR_EXIST applies when FAT_CREATE_NEW is the only creating flag; combined with one of the
        // others, the existing file is opened.
        if ((create & FAT_CREATE_NEW) && !(create & (FAT_CREATE_ALWAYS | FAT_OPEN_ALWAYS))) {
            return FR_EXIST;
        }
        uint8_t attr = r.f.ent[DIR_ATTR];
        if (attr & FAT_AM_DIR) {
            return FR_DENIED;
        }
        if (writes && (attr & FAT_AM_RDO)) {
            return FR_DENIED;
        }
        if (create & FAT_CREATE_ALWAYS) {
            // Point the entry at nothing before freeing the old chain: a cut
            // here leaks clusters but never leaves two owners.
            uint32_t old = ld_clust(fs, r.f.ent);
            res = move_window(fs, r.f.sect);
            if (res != FR_OK) {
                return res;
            }
            uint8_t *e = fs->win + r.f.ofs;
            uint32_t t = now(fs);
            st_clust(fs, e, 0);
            st32(e + DIR_SIZE, 0);
            st16(e + DIR_WRT_TIME, uint16_t(t));
            st16(e + DIR_WRT_DATE, uint16_t(t >> 16));
            e[DIR_ATTR] |= FAT_AM_ARC;
            fs->win_dirty = true;
            // The saved copy is refreshed so that the start cluster and size taken from it below
            // are the emptied ones.
            memcpy(r.f.ent, e, 32);
            if (old) {
                if (!valid_clust(fs, old)) {
                    return FR_INT_ERR;
                }
                res = remove_chain(fs, old, 0);
                if (res != FR_OK) {
                    return res;
                }
                // Points the next search at the clusters just freed: with old chain start 100 the
                // hint is 99, and create_chain tries 100 first.
                fs->last_clst = old - 1;
            }
            res = sync_fs(fs);
            if (res != FR_OK) {
                return res;
            }
        }
    } else {
        if (!create) {
            return FR_NO_FILE;
        }
        res = dir_register(fs, r.dclust, &r.nm, nullptr, FAT_AM_ARC, &r.f);
        if (res != FR_OK) {
            return res;
        }
        res = sync_fs(fs);
        if (res != FR_OK) {
            return res;
        }
    }
    uint32_t sclust = ld_clust(fs, r.f.ent);
    uint32_t size = ld32(r.f.ent + DIR_SIZE);
    // A file with data must have a valid first cluster. The reverse, a first cluster with size 0,
    // is accepted.
    if ((sclust != 0 && !valid_clust(fs, sclust)) || (sclust == 0 && size != 0)) {
        return FR_INT_ERR;
    }
    memset(fp, 0, offsetof(fat_file_t, buf));
    fp->fs = fs;
    fp->id = fs->id;
    fp->mode = uint8_t((mode & FAT_READ) | (writes ? FAT_WRITE : 0));
    if (!(mode & (FAT_READ | FAT_WRITE))) {
        fp->mode |= FAT_READ;
    }
    fp->sclust = sclust;
    fp->fsize = size;
    fp->cur_index = NONE;
    fp->dir_sector = r.f.sect;
    fp->dir_offset = r.f.ofs;
    // Remembers the start cluster as the directory entry has it. fat_sync compares it to recognise
    // the entry, while sclust may change as the file grows or is truncated.
    fp->entry_clust = sclust;
    // Compares with the whole mask, so the position moves to the end only if all bits of
    // FAT_OPEN_APPEND are given. Later seeks can still move it away.
    if ((mode & FAT_OPEN_APPEND) == FAT_OPEN_APPEND) {
        fp->fptr = size;
    }
    return FR_OK;
}

fat_result_t fat_read(fat_file_t *fp, void *dst, uint32_t len, uint32_t *done) {
    *done = 0;
    fat_result_t res = check_file(fp, false);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->mode & FAT_READ)) {
        return FR_DENIED;
    }
    fat_volume_t *fs = fp->fs;
    uint8_t *out = static_cast<uint8_t *>(dst);
    uint32_t cb = cluster_bytes(fs);
    // Reading stops at the file size, so a position at or past the end yields FR_OK with *done 0.
    uint32_t remain = fp->fptr >= fp->fsize ? 0 : fp->fsize - fp->fptr;
    if (len > remain) {
        len = remain;
    }
    while (len) {
        uint32_t clst;
        res = locate(fp, fp->fptr / cb, false, &clst);
        if (res != FR_OK) {
            return file_fail(fp, res);
        }
        uint32_t sic = (fp->fptr / FAT_SECTOR_SIZE) & (fs->csize - 1);
        uint32_t sect = clst2sect(fs, clst) + sic;
        uint32_t off = fp->fptr % FAT_SECTOR_SIZE;
        uint32_t n;
        if (off == 0 && len >= FAT_SECTOR_SIZE) {
            uint32_t ns = len / FAT_SECTOR_SIZE;
            if (ns > fs->csize - sic) {
                ns = fs->csize - sic;
            }
            // This read bypasses the buffer, so unsaved bytes for a sector in its range must reach
            // the medium first, or stale data would be returned.
            if (fp->buf_dirty && fp->buf_sector >= sect && fp->buf_sector < sect + ns) {
                res = flush_buf(fp);
                if (res != FR_OK) {
                    return file_fail(fp, res);
                }
            }
            res = disk_rd(fs, out, sect, ns);
            if (res != FR_OK) {
                return file_fail(fp, res);
            }
            n = ns * FAT_SECTOR_SIZE;
        } else {
            if (fp->buf_sector != sect) {
                res = flush_buf(fp);
                if (res != FR_OK) {
                    return file_fail(fp, res);
                }
                res = disk_rd(fs, fp->buf, sect, 1);
                if (res != FR_OK) {
                    fp->buf_sector = 0;
                    return file_fail(fp, res);
                }
                fp->buf_sector = sect;
            }
            n = FAT_SECTOR_SIZE - off;
            if (n > len) {
                n = len;
            }
            memcpy(out, fp->buf + off, n);
        }
        out += n;
        len -= n;
        *done += n;
        fp->fptr += n;
    }
    return FR_OK;
}

fat_result_t fat_write(fat_file_t *fp, const void *src, uint32_t len, uint32_t *done) {
    *done = 0;
    fat_result_t res = check_file(fp, true);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->mode & FAT_WRITE)) {
        return FR_DENIED;
    }
    // After a seek past the end, the gap is first filled with zeros from the old end, because new
    // clusters hold old data. Size 100 and position 300 write 200 zeros. If the volume fills up
    // meanwhile, the call returns with *done still 0.
    if (fp->fptr > fp->fsize) {
        uint32_t target = fp->fptr;
        uint32_t gap = target - fp->fsize, filled;
        fp->fptr = fp->fsize;
        res = file_write_bytes(fp, nullptr, gap, &filled);
        if (res != FR_OK || filled < gap) {
            return res;
        }
    }
    return file_write_bytes(fp, static_cast<const uint8_t *>(src), len, done);
}

// Just stores the position; nothing is read or allocated. A position past the end is allowed:
// fat_read finds nothing there, and fat_write fills the gap.
fat_result_t fat_lseek(fat_file_t *fp, uint32_t ofs) {
    fat_result_t res = check_file(fp, false);
    if (res != FR_OK) {
        return res;
    }
    fp->fptr = ofs;
    return FR_OK;
}

// Cuts the file at the current position; a position at or after the end changes nothing. The new
// size reaches the directory entry at the next fat_sync or fat_close.
fat_result_t fat_truncate(fat_file_t *fp) {
    fat_result_t res = check_file(fp, true);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->mode & FAT_WRITE)) {
        return FR_DENIED;
    }
    if (fp->fptr >= fp->fsize) {
        return FR_OK;
    }
    fat_volume_t *fs = fp->fs;
    // The buffered sector may lie in a cluster about to be freed.
    res = flush_buf(fp);
    if (res != FR_OK) {
        return file_fail(fp, res);
    }
    fp->buf_sector = 0;
    fp->fsize = fp->fptr;
    fp->modified = true;
    if (fp->fptr == 0) {
        uint32_t c = fp->sclust;
        fp->sclust = 0;
        fp->cur_index = NONE;
        if (c) {
            res = remove_chain(fs, c, 0);
        }
    } else {
        // Finds the last cluster still needed. The minus 1 matters on a boundary: with 4096-byte
        // clusters, a length of 4096 needs cluster index 0 only, and 4097 needs index 1 as well.
        uint32_t cb = cluster_bytes(fs), idx = (fp->fptr - 1) / cb, c, nx;
        res = locate(fp, idx, false, &c);
        if (res == FR_OK) {
            res = next_cluster(fs, c, &nx);
        }
        if (res == FR_OK && nx) {
            // Passing c as the new end makes remove_chain terminate the kept part before freeing
            // the rest.
            res = remove_chain(fs, nx, c);
        }
    }
    return res == FR_OK ? FR_OK : file_fail(fp, res);
}

fat_result_t fat_sync(fat_file_t *fp) {
    fat_result_t res = check_file(fp, false);
    if (res != FR_OK) {
        return res;
    }
    if (!(fp->mode & FAT_WRITE)) {
        return FR_OK;
    }
    fat_volume_t *fs = fp->fs;
    // Data goes out before the directory entry that describes it, so an interruption leaves the
    // old size rather than a size covering unwritten data.
    res = flush_buf(fp);
    if (res != FR_OK) {
        return file_fail(fp, res);
    }
    if (fp->modified) {
        res = move_window(fs, fp->dir_sector);
        if (res != FR_OK) {
            return file_fail(fp, res);
        }
        uint8_t *e = fs->win + fp->dir_offset;
        // The entry must still be this file's: after the file was removed
        // (or renamed) the slot may belong to another file by now.
        if (e[0] == DELETED || e[0] == 0 || (e[DIR_ATTR] & (FAT_AM_DIR | FAT_AM_VOL)) ||
            ld_clust(fs, e) != fp->entry_clust) {
            return file_fail(fp, FR_INT_ERR);
        }
        uint32_t t = now(fs);
        st_clust(fs, e, fp->sclust);
        // Keeps the identity check working for the next sync, now that the entry holds the new
        // start cluster.
        fp->entry_clust = fp->sclust;
        st32(e + DIR_SIZE, fp->fsize);
        st16(e + DIR_WRT_TIME, uint16_t(t));
        st16(e + DIR_WRT_DATE, uint16_t(t >> 16));
        st16(e + DIR_ACC_DATE, uint16_t(t >> 16));
        e[DIR_ATTR] |= FAT_AM_ARC;
        fs->win_dirty = true;
        fp->modified = false;
    }
    res = sync_fs(fs);
    return res == FR_OK ? FR_OK : file_fail(fp, res);
}

// The object is released even when the final sync fails, and the error is returned.
// FR_INVALID_OBJECT leaves it as it was.
fat_result_t fat_close(fat_file_t *fp) {
    fat_result_t res = check_file(fp, false);
    if (res == FR_OK && (fp->mode & FAT_WRITE)) {
        res = fat_sync(fp);
    }
    if (fp && res != FR_INVALID_OBJECT) {
        fp->fs = nullptr;
    }
    return res;
}

// Builds the table that locate uses instead of the FAT. It is allowed for files opened without
// write access, whose chain this code does not extend. The caller owns the table and must keep it
// while the file is open.
fat_result_t fat_file_linkmap(fat_file_t *fp, uint32_t *tbl, uint32_t *len) {
    fat_result_t res = check_file(fp, false);
    if (res != FR_OK) {
        return res;
    }
    if (fp->mode & FAT_WRITE) {
        return FR_INVALID_PARAMETER;
    }
    fat_volume_t *fs = fp->fs;
    uint32_t cb = cluster_bytes(fs);
    uint32_t nclst = fp->fsize ? (fp->fsize - 1) / cb + 1 : 0;
    // Count runs of consecutive clusters; fill the table when it is big enough.
    uint32_t need = 1, c = fp->sclust;
    bool fill = tbl && *len >= 1;
    uint32_t run_start = c, run_len = 0;
    uint32_t w = 1;
    for (uint32_t i = 0; i < nclst; i++) {
        if (i > 0) {
            uint32_t nx;
            res = next_cluster(fs, c, &nx);
            if (res != FR_OK) {
                return res;
            }
            if (nx == 0) {
                return FR_INT_ERR;
            }
            c = nx;
        } else if (!valid_clust(fs, c)) {
            return FR_INT_ERR;
        }
        if (run_len && c == run_start + run_len) {
            run_len++;
            continue;
        }
        if (run_len) {
            need += 2;
            // Counting goes on when the table is full, so that the needed length can be reported.
            // Such a table is partly filled and is not attached to the file.
            if (fill && w + 2 <= *len) {
                tbl[w++] = run_len;
                tbl[w++] = run_start;
            }
        }
        run_start = c;
        run_len = 1;
    }
    if (run_len) {
        need += 2;
        if (fill && w + 2 <= *len) {
            tbl[w++] = run_len;
            tbl[w++] = run_start;
        }
    }
    need += 1;  // terminating zero
    if (!tbl || *len < need) {
        *len = need;
        return FR_NOT_ENOUGH_CORE;
    }
    tbl[0] = need;
    tbl[w] = 0;
    fp->linkmap = tbl;
    fp->linkmap_len = need;
    return FR_OK;
}

// ---------------------------------------------------------------------------
// Directories.

fat_result_t fat_opendir(fat_volume_t *fs, fat_dir_t *dp, const char *path) {
    if (!dp) {
        return FR_INVALID_OBJECT;
    }
    dp->fs = nullptr;
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    path_res r;
    res = follow_path(fs, path, &r);
    if (res != FR_OK) {
        return res;
    }
    uint32_t dc;
    if (r.dir_only) {
        dc = r.dir_clust;
    } else if (!r.found || !(r.f.ent[DIR_ATTR] & FAT_AM_DIR)) {
        return FR_NO_PATH;
    } else {
        dc = dir_cluster_of(fs, r.f.ent);
        if (!valid_clust(fs, dc)) {
            return FR_INT_ERR;
        }
    }
    dcur d;
    // Seeking to entry 0 checks that the directory can be reached before the object is marked
    // open, and supplies the first position for fat_readdir.
    res = dir_seek(fs, &d, dc, 0);
    if (res != FR_OK) {
        return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    dp->fs = fs;
    dp->id = fs->id;
    dp->at_end = false;
    dp->sclust = dc;
    dp->index = 0;
    dp->clust = d.clust;
    dp->sect = d.sect;
    return FR_OK;
}

// Returns one entry per call; an empty fname with FR_OK means the end. The position saved in dp is
// always just after a complete entry or skipped item.
fat_result_t fat_readdir(fat_dir_t *dp, fat_fileinfo_t *fno) {
    if (!dp || !dp->fs || dp->fs->fs_type == 0 || dp->fs->id != dp->id) {
        return FR_INVALID_OBJECT;
    }
    fat_volume_t *fs = dp->fs;
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    fno->fname[0] = 0;
    fno->altname[0] = 0;
    // The end is remembered because the cursor cannot move beyond the last entry; without the flag
    // a further call would return that entry again.
    if (dp->at_end) {
        return FR_OK;
    }
    dcur d{dp->sclust, dp->clust, dp->sect, dp->index};
    // Starting fresh at each call loses nothing: a call that returned an entry stopped behind its
    // short entry, so no long name is split between two calls.
    lfn_state ls{};
    for (;;) {
        uint8_t *e = dir_ptr(fs, &d, &res);
        if (!e) {
            return res;
        }
        uint8_t c = e[0];
        if (c == 0) {
            dp->at_end = true;
            return FR_OK;
        }
        uint8_t attr = e[DIR_ATTR];
        bool got = false;
        if (c == DELETED) {
            ls.reset();
        } else if ((attr & 0x3F) == ATTR_LFN) {
            ls.feed(fs, e, d.index);
        } else if ((attr & FAT_AM_VOL) || c == '.') {
            ls.reset();
        } else {
            size_t llen = ls.finish(fs, e);
            // Must come before dir_next, which may load another sector and leave `e` pointing at
            // different data.
            fill_info(fs, e, llen, fno);
            got = true;
        }
        res = dir_next(fs, &d, false);
        if (res == FR_NO_FILE) {
            dp->at_end = true;
            return FR_OK;
        }
        if (res != FR_OK) {
            return res;
        }
        dp->index = d.index;
        dp->clust = d.clust;
        dp->sect = d.sect;
        if (got) {
            return FR_OK;
        }
    }
}

fat_result_t fat_closedir(fat_dir_t *dp) {
    if (!dp || !dp->fs) {
        return FR_INVALID_OBJECT;
    }
    dp->fs = nullptr;
    return FR_OK;
}

// Builds the new directory completely before its name is entered in the parent, so an interruption
// costs a cluster but leaves no entry pointing at unfinished contents.
fat_result_t fat_mkdir(fat_volume_t *fs, const char *path) {
    fat_result_t res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    path_res r;
    res = follow_path(fs, path, &r);
    if (res != FR_OK) {
        return res;
    }
    if (r.dir_only || r.found) {
        return FR_EXIST;
    }
    uint32_t dcl;
    res = create_chain(fs, 0, &dcl);
    if (res != FR_OK) {
        return res;
    }
    if (dcl == 0) {
        return FR_DENIED;
    }
    res = clear_cluster(fs, dcl);
    if (res == FR_OK) {
        uint32_t t = now(fs);
        uint8_t *e = fs->win;  // first sector of the new cluster
        for (unsigned k = 0; k < 2; k++, e += 32) {
            memset(e, ' ', 11);
            e[0] = '.';
            if (k) {
                e[1] = '.';
            }
            e[DIR_ATTR] = FAT_AM_DIR;
            st16(e + DIR_CRT_TIME, uint16_t(t));
            st16(e + DIR_CRT_DATE, uint16_t(t >> 16));
            st16(e + DIR_WRT_TIME, uint16_t(t));
            st16(e + DIR_WRT_DATE, uint16_t(t >> 16));
            // "." points at the directory itself and ".." at its parent, written as 0 when the
            // parent is the root, on FAT32 too.
            st_clust(fs, e, k ? r.dclust : dcl);
        }
        fs->win_dirty = true;
        dfound f;
        uint8_t tmpl[32];
        // The "." entry already has the attribute, times and cluster that the entry in the parent
        // needs, so it serves as the template and dir_register just replaces the name.
        memcpy(tmpl, fs->win, 32);
        res = sync_window(fs);
        if (res == FR_OK) {
            res = dir_register(fs, r.dclust, &r.nm, tmpl, FAT_AM_DIR, &f);
        }
    }
    if (res != FR_OK) {
        // Gives the cluster back after a failure. The result of this step is ignored so that the
        // caller sees the first error.
        remove_chain(fs, dcl, 0);
        return res;
    }
    return sync_fs(fs);
}


// The existing entry a path names, for an operation on it: the volume
// checked (writable when `write`), the path followed, a path that names only
// a directory by its trailing separator refused, a missing entry reported.
static fat_result_t find_existing(fat_volume_t *fs, const char *path, bool write, path_res *r) {
    fat_result_t res = check_volume(fs, write);
    if (res != FR_OK) {
        return res;
    }
    res = follow_path(fs, path, r);
    if (res != FR_OK) {
        return res;
    }
    if (r->dir_only) {
        return FR_INVALID_NAME;
    }
    if (!r->found) {
        return FR_NO_FILE;
    }
    return FR_OK;
}

fat_result_t fat_unlink(fat_volume_t *fs, const char *path) {
    path_res r;
    fat_result_t res = find_existing(fs, path, true, &r);
    if (res != FR_OK) {
        return res;
    }
    if (r.f.ent[DIR_ATTR] & FAT_AM_RDO) {
        return FR_DENIED;
    }
    uint32_t c = ld_clust(fs, r.f.ent);
    if (c != 0 && !valid_clust(fs, c)) {
        return FR_INT_ERR;
    }
    if (r.f.ent[DIR_ATTR] & FAT_AM_DIR) {
        if (c == 0) {
            return FR_INT_ERR;
        }
        // The current directory is kept as a cluster number, which would point at freed space
        // after the removal.
        if (c == fs->cdir) {
            return FR_DENIED;
        }
        dcur d;
        res = dir_seek(fs, &d, c, 0);
        while (res == FR_OK) {
            uint8_t *e = dir_ptr(fs, &d, &res);
            if (!e) {
                return res;
            }
            if (e[0] == 0) {
                break;
            }
            // A directory may be removed when it holds nothing but deleted entries, long-name
            // entries, labels and names that start with a dot, such as "." and "..".
            if (e[0] != DELETED && (e[DIR_ATTR] & 0x3F) != ATTR_LFN && !(e[DIR_ATTR] & FAT_AM_VOL) && e[0] != '.') {
                return FR_DENIED;
            }
            res = dir_next(fs, &d, false);
        }
        if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
    }
    // The entry goes first and the chain second. Loading a FAT sector writes the changed directory
    // sector out, so an interruption leaves unused clusters and not a name whose clusters are
    // free.
    res = dir_remove(fs, r.dclust, &r.f);
    if (res == FR_OK && c) {
        res = remove_chain(fs, c, 0);
    }
    if (res != FR_OK) {
        return res;
    }
    return sync_fs(fs);
}

fat_result_t fat_rename(fat_volume_t *fs, const char *oldpath, const char *newpath) {
    fat_result_t res = check_volume(fs, true);
    if (res != FR_OK) {
        return res;
    }
    path_res r;
    res = follow_path(fs, oldpath, &r);
    if (res != FR_OK) {
        return res;
    }
    if (r.dir_only) {
        return FR_INVALID_NAME;
    }
    if (!r.found) {
        return FR_NO_FILE;
    }
    const uint32_t old_dir = r.dclust;
    // Copied because the second follow_path reuses r. fs->lfn then holds the new name, which is
    // what dir_register needs.
    const dfound old = r.f;
    res = follow_path(fs, newpath, &r);
    if (res != FR_OK) {
        return res;
    }
    if (r.dir_only) {
        return FR_EXIST;
    }
    // The new name may find the old entry itself; this lets a file change just the case of its
    // name.
    if (r.found && !(r.dclust == old_dir && r.f.index == old.index)) {
        return FR_EXIST;
    }
    const bool is_dir = old.ent[DIR_ATTR] & FAT_AM_DIR;
    const uint32_t moved = dir_cluster_of(fs, old.ent);
    if (is_dir && r.dclust != old_dir) {
        // A directory must not move below itself: that would cut it off
        // from the root and make its parent chain a loop.
        uint32_t p = r.dclust;
        for (uint32_t depth = 0; p != 0; depth++) {
            // Climbs from the target directory to the root and refuses if the moved directory is
            // met on the way. Moving /a to /a/b/c climbs from b to a and stops there.
            if (p == moved) {
                return FR_INVALID_NAME;
            }
            if (depth > DIR_MAX_ENTRIES) {
                return FR_INT_ERR;
            }
            res = dir_parent(fs, p, &p);
            if (res != FR_OK) {
                return res;
            }
        }
    }
    uint8_t tmpl[32];
    memcpy(tmpl, old.ent, 32);
    if (!is_dir) {
        tmpl[DIR_ATTR] |= FAT_AM_ARC;
    }
    dfound nf;
    // The new entry is made before the old one is removed, so an interruption leaves two names for
    // the data instead of none. Existing entries do not move, which keeps the old indexes valid.
    res = dir_register(fs, r.dclust, &r.nm, tmpl, 0, &nf);
    if (res != FR_OK) {
        return res;
    }
    res = dir_remove(fs, old_dir, &old);
    if (res != FR_OK) {
        return res;
    }
    if (is_dir && r.dclust != old_dir && valid_clust(fs, moved)) {
        dcur d;
        // A directory that changed parents still has ".." pointing at the old one, and relative
        // paths and fat_getcwd would go wrong, so it is updated here.
        res = dir_seek(fs, &d, moved, 1);
        uint8_t *e = res == FR_OK ? dir_ptr(fs, &d, &res) : nullptr;
        if (e && memcmp(e, "..         ", 11) == 0) {
            st_clust(fs, e, r.dclust);
            fs->win_dirty = true;
        } else if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
    }
    return sync_fs(fs);
}

fat_result_t fat_stat(fat_volume_t *fs, const char *path, fat_fileinfo_t *fno) {
    path_res r;
    fat_result_t res = find_existing(fs, path, false, &r);
    if (res != FR_OK) {
        return res;
    }
    // Uses the long name that the search left in fs->lfn2; no other scan may come between.
    fill_info(fs, r.f.ent, r.f.lfn_len, fno);
    return FR_OK;
}

fat_result_t fat_utime(fat_volume_t *fs, const char *path, uint16_t fdate, uint16_t ftime) {
    path_res r;
    fat_result_t res = find_existing(fs, path, true, &r);
    if (res != FR_OK) {
        return res;
    }
    res = move_window(fs, r.f.sect);
    if (res != FR_OK) {
        return res;
    }
    // Only the last-write time and date are replaced; size, attributes and the other stamps stay
    // as they are.
    uint8_t *e = fs->win + r.f.ofs;
    st16(e + DIR_WRT_TIME, ftime);
    st16(e + DIR_WRT_DATE, fdate);
    fs->win_dirty = true;
    return sync_fs(fs);
}

// Only the cluster number is stored, not the path, so fat_getcwd has to work out the names by
// climbing to the root.
fat_result_t fat_chdir(fat_volume_t *fs, const char *path) {
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    path_res r;
    res = follow_path(fs, path, &r);
    if (res != FR_OK) {
        return res;
    }
    if (r.dir_only) {
        fs->cdir = r.dir_clust;
        return FR_OK;
    }
    if (!r.found || !(r.f.ent[DIR_ATTR] & FAT_AM_DIR)) {
        return FR_NO_PATH;
    }
    uint32_t dc = dir_cluster_of(fs, r.f.ent);
    if (dc != 0 && !valid_clust(fs, dc)) {
        return FR_INT_ERR;
    }
    fs->cdir = dc;
    return FR_OK;
}

fat_result_t fat_getcwd(fat_volume_t *fs, char *buf, size_t len) {
    fat_result_t res = check_volume(fs, false);
    if (res != FR_OK) {
        return res;
    }
    if (len < 2) {
        return FR_NOT_ENOUGH_CORE;
    }
    // Built from the end of buf towards its start, then moved down.
    size_t pos = len - 1;
    buf[pos] = 0;
    uint32_t c = fs->cdir;
    char name[FAT_NAME_BUF];
    // Each round finds the name of one directory in its parent and puts it in front of the text so
    // far. The depth limit ends a parent chain that loops.
    for (uint32_t depth = 0; c != 0; depth++) {
        if (depth > DIR_MAX_ENTRIES) {
            return FR_INT_ERR;
        }
        uint32_t parent;
        res = dir_parent(fs, c, &parent);
        if (res != FR_OK) {
            return res;
        }
        // Find the entry in the parent that points at c.
        dcur d;
        lfn_state ls{};
        bool found = false;
        res = dir_seek(fs, &d, parent, 0);
        while (res == FR_OK && !found) {
            uint8_t *e = dir_ptr(fs, &d, &res);
            if (!e) {
                return res;
            }
            if (e[0] == 0) {
                break;
            }
            uint8_t attr = e[DIR_ATTR];
            if (e[0] == DELETED) {
                ls.reset();
            } else if ((attr & 0x3F) == ATTR_LFN) {
                ls.feed(fs, e, d.index);
            } else if ((attr & FAT_AM_VOL) || e[0] == '.') {
                ls.reset();
            } else {
                size_t llen = ls.finish(fs, e);
                // The match is by start cluster, since ".." tells where the parent is but not what
                // the directory is called there.
                if ((attr & FAT_AM_DIR) && dir_cluster_of(fs, e) == c) {
                    uint16_t sname[12];
                    if (llen) {
                        utf16_to_utf8(fs->lfn2, llen, name, sizeof(name));
                    } else {
                        size_t sl = sfn_to_utf16(e, true, sname);
                        utf16_to_utf8(sname, sl, name, sizeof(name));
                    }
                    found = true;
                    break;
                }
            }
            res = dir_next(fs, &d, false);
        }
        if (res != FR_OK && res != FR_NO_FILE) {
            return res;
        }
        if (!found) {
            return FR_NO_PATH;
        }
        size_t nl = strlen(name);
        // One more byte is needed for the slash in front of the name.
        if (nl + 1 > pos) {
            return FR_NOT_ENOUGH_CORE;
        }
        pos -= nl;
        memcpy(buf + pos, name, nl);
        buf[--pos] = '/';
        c = parent;
    }
    // Nothing was added, so the current directory is the root and the path is a single slash.
    if (pos == len - 1) {
        buf[--pos] = '/';
    }
    // The regions can overlap, hence memmove. For /a/bc in a 16-byte buffer the text starts at 10,
    // and 6 bytes including the terminator move to the front.
    memmove(buf, buf + pos, len - pos);
    return FR_OK;
}
