// FAT12/16/32 file system library with long file names.
//
// The library owns no memory: a volume (`fat_volume_t`), open files
// (`fat_file_t`) and open directories (`fat_dir_t`) are structs the caller
// places wherever it likes. It reaches the medium only through the 512-byte
// sector callbacks of `fat_disk_ops_t`. Names and paths are UTF-8; '/'
// separates components; a path without a leading '/' starts at the volume's
// current directory.
//
// Every structure read from the medium is checked before it is used: a
// damaged volume (bad boot record, cluster numbers out of range, chains that
// loop or end early) yields FR_INT_ERR or FR_NO_FILESYSTEM, never a crash or
// an endless loop.
#pragma once

#include <cstddef>
#include <cstdint>

// Result codes. The numbering is fixed: callers map these by index.
enum fat_result_t : uint8_t {
    FR_OK = 0,
    FR_DISK_ERR,             // the sector layer reported a failure
    FR_INT_ERR,              // the volume's structures are inconsistent
    FR_NOT_READY,            // the medium could not be initialised
    FR_NO_FILE,              // the final path component does not exist
    FR_NO_PATH,              // a directory on the way does not exist
    FR_INVALID_NAME,         // the name is not a valid FAT name
    FR_DENIED,               // directory full, not empty, read-only, disk full
    FR_EXIST,                // the name already exists
    FR_INVALID_OBJECT,       // file or directory not open, or volume remounted
    FR_WRITE_PROTECTED,      // the medium refuses writes
    FR_INVALID_DRIVE,
    FR_NOT_ENABLED,          // the volume is not mounted
    FR_NO_FILESYSTEM,        // no FAT volume on the medium
    FR_MKFS_ABORTED,         // format impossible with the given parameters
    FR_TIMEOUT,
    FR_LOCKED,
    FR_NOT_ENOUGH_CORE,      // a caller-supplied buffer is too small
    FR_TOO_MANY_OPEN_FILES,
    FR_INVALID_PARAMETER,
};
constexpr unsigned FAT_RESULT_COUNT = 20;

// ---------------------------------------------------------------------------
// Sector layer.

constexpr uint32_t FAT_SECTOR_SIZE = 512;

enum fat_disk_result_t : uint8_t {
    FAT_DISK_OK = 0,
    FAT_DISK_ERROR,
    FAT_DISK_WRPRT,
    FAT_DISK_NOTRDY,
    FAT_DISK_PARERR,
};

// Status bits returned by `initialize` and `status`.
constexpr uint8_t FAT_STA_NOINIT = 0x01;
constexpr uint8_t FAT_STA_NODISK = 0x02;
constexpr uint8_t FAT_STA_PROTECT = 0x04;

// ioctl commands; `buf` points to the value named.
enum fat_ioctl_t : uint8_t {
    FAT_IOCTL_SYNC = 0,          // buf unused
    FAT_IOCTL_SECTOR_COUNT = 1,  // uint32_t out
    FAT_IOCTL_SECTOR_SIZE = 2,   // uint16_t out
    FAT_IOCTL_BLOCK_SIZE = 3,    // uint32_t out: erase block in sectors
};

struct fat_disk_ops_t {
    uint8_t (*initialize)(void *ctx);   // status bits; may be null (always ready)
    uint8_t (*status)(void *ctx);       // status bits; may be null (always ready)
    fat_disk_result_t (*read)(void *ctx, uint8_t *buf, uint32_t sector, uint32_t count);
    fat_disk_result_t (*write)(void *ctx, const uint8_t *buf, uint32_t sector, uint32_t count);  // may be null
    fat_disk_result_t (*ioctl)(void *ctx, uint8_t cmd, void *buf);  // may be null
    uint32_t (*get_time)(void *ctx);    // FAT date-time for new entries; may be null
    uint32_t (*make_volid)(void *ctx);  // serial number for mkfs; may be null
};

// ---------------------------------------------------------------------------
// Objects.

// Longest name: 255 UTF-16 units, each at most 3 bytes of UTF-8.
constexpr size_t FAT_MAX_LFN = 255;
constexpr size_t FAT_NAME_BUF = FAT_MAX_LFN * 3 + 1;

// Attribute bits.
constexpr uint8_t FAT_AM_RDO = 0x01;
constexpr uint8_t FAT_AM_HID = 0x02;
constexpr uint8_t FAT_AM_SYS = 0x04;
constexpr uint8_t FAT_AM_VOL = 0x08;
constexpr uint8_t FAT_AM_DIR = 0x10;
constexpr uint8_t FAT_AM_ARC = 0x20;

struct fat_volume_t {
    const fat_disk_ops_t *ops;
    void *ctx;
    uint8_t fs_type;          // 0 (not mounted), 12, 16 or 32
    uint8_t n_fats;
    uint8_t csize;            // sectors per cluster, a power of two
    bool win_dirty;
    bool fsi_dirty;
    uint8_t part;             // partition asked for at mount
    uint16_t id;              // changes at every mount; stale objects are refused
    uint16_t n_rootdir;       // root entries (FAT12/16)
    uint32_t n_fatent;        // clusters + 2
    uint32_t fsize;           // sectors per FAT
    uint32_t volbase;         // first sector of the volume
    uint32_t fatbase;         // first sector of the first FAT
    uint32_t dirbase;         // root directory: sector (FAT12/16) or cluster (FAT32)
    uint32_t database;        // first sector of cluster 2
    uint32_t volsize;         // sectors in the volume
    uint32_t fsi_sector;      // FAT32 info sector, 0 when absent
    uint32_t free_clst;       // free clusters, 0xFFFFFFFF when unknown
    uint32_t last_clst;       // allocation hint
    uint32_t cdir;            // current directory cluster, 0 = root
    uint32_t win_sector;      // sector held in `win`, 0xFFFFFFFF when none
    uint8_t win[FAT_SECTOR_SIZE];
    uint16_t lfn[FAT_MAX_LFN + 1];  // scratch: name being looked up
    uint16_t lfn2[FAT_MAX_LFN + 1]; // scratch: name read from a directory
};

// Open modes for fat_open.
constexpr uint8_t FAT_READ = 0x01;
constexpr uint8_t FAT_WRITE = 0x02;
constexpr uint8_t FAT_OPEN_EXISTING = 0x00;
constexpr uint8_t FAT_CREATE_NEW = 0x04;     // fails with FR_EXIST if present
constexpr uint8_t FAT_CREATE_ALWAYS = 0x08;  // truncates if present
constexpr uint8_t FAT_OPEN_ALWAYS = 0x10;    // creates if missing
constexpr uint8_t FAT_OPEN_APPEND = 0x30;    // FAT_OPEN_ALWAYS, then position at the end

struct fat_file_t {
    fat_volume_t *fs;         // null when closed
    uint16_t id;
    uint8_t mode;             // FAT_READ | FAT_WRITE
    uint8_t err;              // sticky error after a failed transfer
    bool modified;            // the directory entry needs an update
    bool buf_dirty;
    uint32_t sclust;          // first cluster, 0 for an empty file
    uint32_t fsize;
    uint32_t fptr;
    uint32_t cur_clust;       // cluster number of chain index cur_index
    uint32_t cur_index;       // 0xFFFFFFFF when no cluster is cached
    uint32_t dir_sector;      // where the directory entry lives
    uint16_t dir_offset;
    uint32_t entry_clust;     // first cluster the directory entry names
    uint32_t buf_sector;      // sector held in buf, 0 when none
    uint32_t *linkmap;        // optional cluster map (fat_file_linkmap)
    uint32_t linkmap_len;
    uint8_t buf[FAT_SECTOR_SIZE];
};

struct fat_dir_t {
    fat_volume_t *fs;         // null when closed
    uint16_t id;
    bool at_end;
    uint32_t sclust;          // 0 = root
    uint32_t index;           // next entry to read
    uint32_t clust;           // cluster holding entry `index`
    uint32_t sect;            // sector holding entry `index`
};

struct fat_fileinfo_t {
    uint32_t fsize;
    uint16_t fdate;           // bits 15-9 year-1980, 8-5 month, 4-0 day
    uint16_t ftime;           // bits 15-11 hour, 10-5 minute, 4-0 second/2
    uint8_t fattrib;
    char altname[13];         // the 8.3 name
    char fname[FAT_NAME_BUF]; // the long name (or the 8.3 name), UTF-8
};

// ---------------------------------------------------------------------------
// Volume.

// Mount the FAT volume of partition `part` (1..4 of a master boot record),
// or with part 0 the volume at sector 0 or else the first partition holding
// one. The volume's structures are checked here.
fat_result_t fat_mount(fat_volume_t *fs, const fat_disk_ops_t *ops, void *ctx, uint8_t part);
// Write back everything cached and forget the volume.
fat_result_t fat_unmount(fat_volume_t *fs);
// Write back cached sectors and ask the medium to sync.
fat_result_t fat_sync_volume(fat_volume_t *fs);

// Format options.
constexpr uint8_t FAT_FMT_FAT12 = 0x01;
constexpr uint8_t FAT_FMT_FAT16 = 0x02;
constexpr uint8_t FAT_FMT_FAT32 = 0x04;
constexpr uint8_t FAT_FMT_ANY = 0x07;

struct fat_mkfs_opt_t {
    uint8_t fmt;              // FAT_FMT_* bits; 0 means FAT_FMT_ANY
    uint8_t n_fat;            // 1 or 2; 0 means 1
    uint16_t n_root;          // root entries for FAT12/16; 0 means 512
    uint32_t au_sectors;      // sectors per cluster; 0 chooses from the size
};

// Create a new volume. With part 0 the volume takes the whole medium from
// sector 0 (no partition table is read or written). With part 1..4 the
// volume fills that entry of the medium's master boot record, which is left
// as it is. `work` is a scratch buffer of at least one sector.
fat_result_t fat_mkfs(const fat_disk_ops_t *ops, void *ctx, uint8_t part, const fat_mkfs_opt_t *opt,
                      void *work, size_t work_len);

// Another writer (the USB host) wrote `sector` around the library: if the
// volume's sector window holds it, the window takes the new data so that the
// library does not write stale contents back.
void fat_sector_written_externally(fat_volume_t *fs, uint32_t sector, const uint8_t *data);

// Free clusters; the cluster size in sectors is fs->csize and the FAT holds
// fs->n_fatent entries.
fat_result_t fat_getfree(fat_volume_t *fs, uint32_t *nclst);

// Label: up to 11 bytes; `label` must hold 12 bytes. An empty label when none
// is set. `serial` may be null.
fat_result_t fat_getlabel(fat_volume_t *fs, char *label, uint32_t *serial);
// An empty label removes it. Letters are stored upper-case.
fat_result_t fat_setlabel(fat_volume_t *fs, const char *label);

// ---------------------------------------------------------------------------
// Files.

fat_result_t fat_open(fat_volume_t *fs, fat_file_t *fp, const char *path, uint8_t mode);
fat_result_t fat_close(fat_file_t *fp);
// Reads up to `len` bytes; *done < len only at the end of the file.
fat_result_t fat_read(fat_file_t *fp, void *dst, uint32_t len, uint32_t *done);
// Writes up to `len` bytes; *done < len when the volume is full. Writing
// after a seek past the end fills the gap with zeros.
fat_result_t fat_write(fat_file_t *fp, const void *src, uint32_t len, uint32_t *done);
// Any position is allowed, also past the end.
fat_result_t fat_lseek(fat_file_t *fp, uint32_t ofs);
// Cut the file at the current position.
fat_result_t fat_truncate(fat_file_t *fp);
fat_result_t fat_sync(fat_file_t *fp);
inline uint32_t fat_tell(const fat_file_t *fp) { return fp->fptr; }
inline uint32_t fat_size(const fat_file_t *fp) { return fp->fsize; }
// Give a read-only file a map of its cluster chain so that seeks do not walk
// the FAT. Called with tbl null or too short, it stores the number of words
// needed in *len and answers FR_NOT_ENOUGH_CORE. The map must stay valid
// while the file is open.
fat_result_t fat_file_linkmap(fat_file_t *fp, uint32_t *tbl, uint32_t *len);

// ---------------------------------------------------------------------------
// Directories and names.

fat_result_t fat_opendir(fat_volume_t *fs, fat_dir_t *dp, const char *path);
// The next entry ("." and ".." are skipped); fno->fname is empty at the end.
fat_result_t fat_readdir(fat_dir_t *dp, fat_fileinfo_t *fno);
fat_result_t fat_closedir(fat_dir_t *dp);
fat_result_t fat_mkdir(fat_volume_t *fs, const char *path);
// Remove a file or an empty directory.
fat_result_t fat_unlink(fat_volume_t *fs, const char *path);
// Rename or move; the new name must not exist.
fat_result_t fat_rename(fat_volume_t *fs, const char *oldpath, const char *newpath);
fat_result_t fat_stat(fat_volume_t *fs, const char *path, fat_fileinfo_t *fno);
fat_result_t fat_utime(fat_volume_t *fs, const char *path, uint16_t fdate, uint16_t ftime);
fat_result_t fat_chdir(fat_volume_t *fs, const char *path);
fat_result_t fat_getcwd(fat_volume_t *fs, char *buf, size_t len);
