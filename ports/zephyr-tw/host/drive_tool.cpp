// `tallow drive`: the board's drive from the host's side, with the
// firmware's own FAT library.
//
//   tallow drive [--flash PATH | --board SOCKET | --image FILE] COMMAND [ARGS]
//
// With --flash (or neither option: the default flash file) the tool works
// on the flash file through the board's flash layer while no board runs; a
// running board holds a lock on the file and the tool refuses. With --board
// it works through a running board's USB disk (an NBD export), as a
// computer's own FAT driver does: a fresh mount per command, a flush at the
// end, so the board sees the change (and reloads after a sync). With
// --image it works on a disk image file (a bare FAT volume, or a disk whose
// first partition holds one), such as a copy of the USB disk.
//
// Test hooks (environment): TALLOW_DRIVE_POWER_CUT=N[:BYTES] cuts the
// flash's power at its N-th write from the start (0 = the first) keeping
// BYTES of it (default 0), and eN[:BYTES] at its N-th erase, of which BYTES
// are erased; TALLOW_DRIVE_FLASH_STATS=1 prints the flash
// operation counts on standard error at the end.
#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "lib/fat/fat.h"
#include "ports/zephyr-tw/host/nbd_wire.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/host/sim_internal.h"
#include "ports/zephyr-tw/supervisor/flash.h"
#include "ports/zephyr-tw/supervisor/port_heap.h"
#include "supervisor/shared/filesystem.h"

namespace {

using namespace nbd_wire;

// Unit of all disk requests here. Byte offsets on the socket and in an image are the sector number
// times this, and df and fsck multiply it by the volume's sectors per cluster.
constexpr uint32_t SECTOR = 512;

// The attribute makes the compiler check the arguments, from the second on, against the format
// string. The function only prints; the caller still has to return a failing status.
void fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("tallow drive: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

void usage() {
    fputs("usage: tallow drive [--flash PATH | --board SOCKET | --image FILE] COMMAND\n"
          "commands:\n"
          "  format                 make an empty volume labelled TALLOW\n"
          "  ls [PATH]              list a directory (default /)\n"
          "  get DRIVE_PATH [LOCAL] copy a file from the drive (LOCAL - is standard output)\n"
          "  put LOCAL DRIVE_PATH   copy a file to the drive\n"
          "  mkdir PATH             make a directory\n"
          "  rm PATH                remove a file or an empty directory\n"
          "  mv OLD NEW             rename or move\n"
          "  df                     label, serial, FAT type, size and free space\n"
          "  fsck                   check the volume's structures\n",
          stderr);
}

// Codes without a text of their own share the default one, so a new result code still gives a
// usable message.
const char *fat_message(fat_result_t r) {
    switch (r) {
        case FR_OK: return "ok";
        case FR_DISK_ERR: return "I/O error";
        case FR_INT_ERR: return "the volume is damaged";
        case FR_NOT_READY: return "the drive is not ready";
        case FR_NO_FILE: return "no such file or directory";
        case FR_NO_PATH: return "no such directory";
        case FR_INVALID_NAME: return "invalid name";
        case FR_DENIED: return "denied (directory not empty, drive full or read-only entry)";
        case FR_EXIST: return "already exists";
        case FR_WRITE_PROTECTED: return "the drive is write-protected";
        case FR_NO_FILESYSTEM: return "no FAT volume on the drive (format it first)";
        case FR_MKFS_ABORTED: return "the drive is too small to format";
        default: return "file system error";
    }
}

// --- The drive over NBD -----------------------------------------------------

struct nbd_t {
    // Stays -1 until nbd_connect stores its socket.
    int fd = -1;
    // In bytes, taken from the export's info reply; nbd_ioctl turns it into sectors.
    uint64_t size = 0;
    bool read_only = false;
    // Raised before each request, so the first one goes out as 1. The reply has to echo the same
    // number.
    uint64_t handle = 0;
    // Set before a write is sent, so a write that failed counts too. It decides whether a sync and
    // the end of drive_tool_main send a flush, and a command that only reads sends none.
    bool wrote = false;
};


// A stream socket may hand over fewer bytes than asked, so this loops until n have arrived. End of
// stream counts as failure. With n = 0 it succeeds without reading, which replies with no payload
// rely on.
bool recv_all(int fd, void *dst, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}


// Runs the NBD handshake: read the greeting, send the client flags and one option request, then
// read replies until the acknowledgement. After that the socket carries only requests and their
// replies, and nbd_request can be used.
bool nbd_connect(nbd_t *n, const char *path) {
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused as well, since strcpy also needs room for the
    // terminating zero.
    if (strlen(path) >= sizeof(a.sun_path)) {
        fail("socket path too long: %s", path);
        return false;
    }
    strcpy(a.sun_path, path);
    n->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (n->fd < 0 || connect(n->fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
        fail("cannot reach the board's USB disk at %s: %s", path, strerror(errno));
        return false;
    }
    // The greeting is two 8-byte magic numbers and 16 bits of flags, 18 bytes in all. Bit 0 of the
    // flags announces the fixed newstyle handshake, which the option request below depends on.
    uint8_t hello[18];
    if (!recv_all(n->fd, hello, sizeof(hello)) || get64(hello) != NBDMAGIC ||
        get64(hello + 8) != IHAVEOPT || !(get16(hello + 16) & 1)) {
        fail("%s does not speak the NBD protocol", path);
        return false;
    }
    // Bit 1 is the server's offer to leave out zero padding. It may be accepted only if offered,
    // so the client flags are 3 with it and 1 without.
    bool no_zeroes = get16(hello + 16) & 2;
    uint8_t cf[4];
    put32(cf, no_zeroes ? 3 : 1);
    // NBD_OPT_GO for the default export, asking for nothing extra.
    uint8_t opt[16 + 6];
    // Layout of the 22 bytes: magic at 0, option number 7 at 8, payload length 6 at 12, then the
    // payload, which is a name length of 0 at 16 (the default export) and 0 information requests
    // at 20.
    put64(opt, IHAVEOPT);
    put32(opt + 8, 7);
    put32(opt + 12, 6);
    put32(opt + 16, 0);
    put16(opt + 20, 0);
    if (!send_all(n->fd, cf, 4) || !send_all(n->fd, opt, sizeof(opt))) {
        fail("the board closed its USB disk");
        return false;
    }
    bool have_info = false;
    for (;;) {
        uint8_t rh[20];
        // A reply header is 20 bytes: magic, the option it answers, the reply type at 12 and the
        // payload length at 16.
        if (!recv_all(n->fd, rh, sizeof(rh)) || get64(rh) != REPLY_MAGIC) {
            fail("the board closed its USB disk");
            return false;
        }
        uint32_t type = get32(rh + 12);
        uint32_t len = get32(rh + 16);
        // The length comes from the other side and must fit data[] before anything is read into
        // it.
        if (len > 4096) {
            fail("bad NBD reply");
            return false;
        }
        uint8_t data[4096];
        if (!recv_all(n->fd, data, len)) {
            fail("the board closed its USB disk");
            return false;
        }
        // Types with the top bit set are errors. Their payload is a text without a terminating
        // zero, so the length is passed to the format.
        if (type & 0x80000000u) {
            fail("the board's USB disk is not available: %.*s", int(len), reinterpret_cast<char *>(data));
            return false;
        }
        // Type 3 carries information, and information type 0 describes the export: 2 bytes of
        // type, 8 of size and 2 of flags, hence at least 12. Bit 1 of the flags means read-only.
        if (type == 3 && len >= 12 && get16(data) == 0) {
            n->size = get64(data + 2);
            n->read_only = get16(data + 10) & 2;
            have_info = true;
        }
        // Type 1 is the acknowledgement that ends the negotiation. Other information replies are
        // passed over; their payload has already been read, so the stream stays in step.
        if (type == 1) {
            break;
        }
    }
    if (!have_info) {
        fail("the board did not say how large its USB disk is");
        return false;
    }
    return true;
}

// One request; the reply's error (0 on success), or -1 when the connection
// broke.
int nbd_request(nbd_t *n, uint16_t type, uint64_t offset, uint32_t len, const uint8_t *out, uint8_t *in) {
    // The header is magic (4 bytes), flags (2), type (2), handle (8), offset (8) and length (4),
    // 28 in all. Types used here: 0 read, 1 write, 2 disconnect, 3 flush.
    uint8_t rq[28];
    put32(rq, REQUEST_MAGIC);
    put16(rq + 4, 0);
    put16(rq + 6, type);
    put64(rq + 8, ++n->handle);
    put64(rq + 16, offset);
    put32(rq + 24, len);
    // A write's data follows its header at once, before any reply is awaited.
    if (!send_all(n->fd, rq, sizeof(rq)) || (type == 1 && !send_all(n->fd, out, len))) {
        return -1;
    }
    // The server does not answer a disconnect, so waiting for a reply would end only when the
    // connection closes.
    if (type == 2) {
        return 0;
    }
    uint8_t rp[16];
    // One request is outstanding at a time, so a reply with another handle means the stream is out
    // of step and is treated like a broken connection.
    if (!recv_all(n->fd, rp, sizeof(rp)) || get32(rp) != SIMPLE_REPLY_MAGIC || get64(rp + 8) != n->handle) {
        return -1;
    }
    uint32_t err = get32(rp + 4);
    // Data follows only a successful read. After an error there is none, and reading on would wait
    // for bytes that do not come.
    if (err == 0 && type == 0 && !recv_all(n->fd, in, len)) {
        return -1;
    }
    return int(err);
}

uint8_t nbd_status(void *ctx) { return static_cast<nbd_t *>(ctx)->read_only ? FAT_STA_PROTECT : 0; }

// The sector is widened before multiplying: sector 8388608 starts at 4 GiB, which would wrap to 0
// in 32 bits.
fat_disk_result_t nbd_read(void *ctx, uint8_t *buf, uint32_t sector, uint32_t count) {
    nbd_t *n = static_cast<nbd_t *>(ctx);
    return nbd_request(n, 0, uint64_t(sector) * SECTOR, count * SECTOR, nullptr, buf) == 0 ? FAT_DISK_OK
                                                                                           : FAT_DISK_ERROR;
}

fat_disk_result_t nbd_write(void *ctx, const uint8_t *buf, uint32_t sector, uint32_t count) {
    nbd_t *n = static_cast<nbd_t *>(ctx);
    // A read-only export is answered here, without a request to the board.
    if (n->read_only) {
        return FAT_DISK_WRPRT;
    }
    n->wrote = true;
    int r = nbd_request(n, 1, uint64_t(sector) * SECTOR, count * SECTOR, buf, nullptr);
    // NBD error 1 means the operation is not permitted, so it becomes write-protected. Other
    // errors, and -1 for a lost connection, become a plain disk error.
    return r == 0 ? FAT_DISK_OK : r == 1 ? FAT_DISK_WRPRT : FAT_DISK_ERROR;
}

fat_disk_result_t nbd_ioctl(void *ctx, uint8_t cmd, void *buf) {
    nbd_t *n = static_cast<nbd_t *>(ctx);
    switch (cmd) {
        case FAT_IOCTL_SYNC:
            // Nothing written means nothing to flush, so the sync succeeds without a request.
            return !n->wrote || nbd_request(n, 3, 0, 0, nullptr, nullptr) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
        case FAT_IOCTL_SECTOR_COUNT:
            *static_cast<uint32_t *>(buf) = uint32_t(n->size / SECTOR);
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_SIZE:
            *static_cast<uint16_t *>(buf) = SECTOR;
            return FAT_DISK_OK;
        // Erase block size, counted in sectors; 1 asks for no particular alignment when
        // formatting.
        case FAT_IOCTL_BLOCK_SIZE:
            *static_cast<uint32_t *>(buf) = 1;
            return FAT_DISK_OK;
    }
    return FAT_DISK_PARERR;
}

// Packs local time in FAT form: years since 1980 from bit 25, month from 21, day from 16, hour
// from 11, minute from 5, and seconds halved. In 2024 tm_year is 124, so the year field is 44; 30
// seconds are stored as 15. FAT cannot express years before 1980, so these fall back to
// get_fattime().
uint32_t host_time(void *) {
    time_t t = time(nullptr);
    struct tm tm;
    localtime_r(&t, &tm);
    if (tm.tm_year < 80) {
        return get_fattime();
    }
    return uint32_t(tm.tm_year - 80) << 25 | uint32_t(tm.tm_mon + 1) << 21 | uint32_t(tm.tm_mday) << 16 |
           uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 | uint32_t(tm.tm_sec / 2);
}

uint32_t host_volid(void *) { return make_volid(); }

// The context handed to these functions has to be an nbd_t that nbd_connect has already set up.
constexpr fat_disk_ops_t nbd_ops = {nullptr, nbd_status, nbd_read, nbd_write, nbd_ioctl, host_time, host_volid};

// --- A disk image file ------------------------------------------------------

struct image_t {
    int fd = -1;
    // Whole sectors only. A partial sector at the end of the file is dropped by the division in
    // drive_tool_main and cannot be reached.
    uint32_t sectors = 0;
};

fat_disk_result_t image_read(void *ctx, uint8_t *buf, uint32_t sector, uint32_t count) {
    image_t *im = static_cast<image_t *>(ctx);
    // Compared in two steps because sector + count could overflow. With 100 sectors, a request for
    // 3 from sector 98 is refused, since only 2 remain.
    if (sector >= im->sectors || count > im->sectors - sector) {
        return FAT_DISK_PARERR;
    }
    size_t len = size_t(count) * SECTOR;
    // A short read counts as an error, so the FAT library does not get a partly filled buffer
    // reported as good.
    return pread(im->fd, buf, len, off_t(sector) * SECTOR) == ssize_t(len) ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t image_write(void *ctx, const uint8_t *buf, uint32_t sector, uint32_t count) {
    image_t *im = static_cast<image_t *>(ctx);
    // The same bounds as for reading, which also keeps a write from making the image file longer.
    if (sector >= im->sectors || count > im->sectors - sector) {
        return FAT_DISK_PARERR;
    }
    size_t len = size_t(count) * SECTOR;
    return pwrite(im->fd, buf, len, off_t(sector) * SECTOR) == ssize_t(len) ? FAT_DISK_OK : FAT_DISK_ERROR;
}

fat_disk_result_t image_ioctl(void *ctx, uint8_t cmd, void *buf) {
    image_t *im = static_cast<image_t *>(ctx);
    switch (cmd) {
        case FAT_IOCTL_SYNC:
            return fsync(im->fd) == 0 ? FAT_DISK_OK : FAT_DISK_ERROR;
        case FAT_IOCTL_SECTOR_COUNT:
            *static_cast<uint32_t *>(buf) = im->sectors;
            return FAT_DISK_OK;
        case FAT_IOCTL_SECTOR_SIZE:
            *static_cast<uint16_t *>(buf) = SECTOR;
            return FAT_DISK_OK;
        case FAT_IOCTL_BLOCK_SIZE:
            *static_cast<uint32_t *>(buf) = 1;
            return FAT_DISK_OK;
    }
    return FAT_DISK_PARERR;
}

uint32_t host_time(void *);
uint32_t host_volid(void *);
constexpr fat_disk_ops_t image_ops = {nullptr, nullptr, image_read, image_write, image_ioctl, host_time, host_volid};

// --- The drive over the flash file ------------------------------------------

fs_user_mount_t flash_vfs;
// Filled in by drive_tool_main as a copy of the flash layer's operations with the computer's clock
// put in, which is why it is not a constant like the other two tables.
fat_disk_ops_t flash_ops;

// --- Commands ---------------------------------------------------------------

struct drive_t {
    // The commands reach the drive only through this table and ctx, so the same code serves the
    // flash file, the board and an image. The two must belong together.
    const fat_disk_ops_t *ops;
    void *ctx;
    uint8_t part;   // 1: the board's drive layout; 0: whatever the image holds
    // Zero until a mount succeeds. drive_tool_main reads fs_type to tell whether there is a volume
    // to unmount.
    fat_volume_t fs;
};

// Reports its own failure, so run() only has to return 1.
bool mount(drive_t *d) {
    fat_result_t r = fat_mount(&d->fs, d->ops, d->ctx, d->part);
    if (r != FR_OK) {
        fail("cannot mount the drive: %s", fat_message(r));
        return false;
    }
    return true;
}

// "/lib/a.txt" gives "a.txt", a name without a slash is returned whole, and a path ending in a
// slash gives an empty string. The result points into p.
const char *base_name(const char *p) {
    const char *s = strrchr(p, '/');
    return s ? s + 1 : p;
}

// Drive paths are absolute; a relative one is taken from the root.
void drive_path(const char *in, char *out, size_t len) {
    // "lib" becomes "/lib" and an empty string becomes "/". The result therefore has at least one
    // character, and the commands may look at its last one without checking.
    snprintf(out, len, "%s%s", in[0] == '/' ? "" : "/", in);
}

// The root has no directory entry that fat_stat could find, so it is answered first. A path that
// cannot be examined counts as not a directory.
bool is_dir(fat_volume_t *fs, const char *path) {
    if (strcmp(path, "/") == 0) {
        return true;
    }
    fat_fileinfo_t fi;
    return fat_stat(fs, path, &fi) == FR_OK && (fi.fattrib & FAT_AM_DIR);
}

int cmd_ls(drive_t *d, const char *arg) {
    char path[1024];
    drive_path(arg ? arg : "/", path, sizeof(path));
    size_t n = strlen(path);
    // "/lib//" becomes "/lib"; stopping at length 1 keeps the root's own slash.
    while (n > 1 && path[n - 1] == '/') {
        path[--n] = 0;
    }
    static fat_fileinfo_t fi;
    // Anything but a directory is listed as a single line. A missing path also comes through here
    // and gets its error from fat_stat.
    if (!is_dir(&d->fs, path)) {
        fat_result_t r = fat_stat(&d->fs, path, &fi);
        if (r != FR_OK) {
            fail("%s: %s", path, fat_message(r));
            return 1;
        }
        printf("- %10u %s\n", unsigned(fi.fsize), fi.fname);
        return 0;
    }
    fat_dir_t dir;
    fat_result_t r = fat_opendir(&d->fs, &dir, path);
    while (r == FR_OK) {
        r = fat_readdir(&dir, &fi);
        // The end of a directory is reported as success with an empty name, so r stays FR_OK and
        // the command returns 0.
        if (r != FR_OK || fi.fname[0] == 0) {
            break;
        }
        bool sub = fi.fattrib & FAT_AM_DIR;
        printf("%c %10u %s%s\n", sub ? 'd' : '-', unsigned(sub ? 0 : fi.fsize), fi.fname, sub ? "/" : "");
    }
    fat_closedir(&dir);
    if (r != FR_OK) {
        fail("%s: %s", path, fat_message(r));
        return 1;
    }
    return 0;
}

int cmd_get(drive_t *d, const char *src, const char *dst) {
    char path[1024];
    drive_path(src, path, sizeof(path));
    static fat_file_t f;
    // The drive file is opened before the local one, so a wrong drive path does not truncate an
    // existing local file.
    fat_result_t r = fat_open(&d->fs, &f, path, FAT_READ);
    if (r != FR_OK) {
        fail("%s: %s", path, fat_message(r));
        return 1;
    }
    if (dst == nullptr) {
        dst = base_name(path);
    }
    bool to_stdout = strcmp(dst, "-") == 0;
    int out = to_stdout ? STDOUT_FILENO : open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        fail("%s: %s", dst, strerror(errno));
        fat_close(&f);
        return 1;
    }
    uint8_t buf[4096];
    int status = 0;
    for (;;) {
        uint32_t got = 0;
        r = fat_read(&f, buf, sizeof(buf), &got);
        if (r != FR_OK) {
            fail("%s: %s", path, fat_message(r));
            status = 1;
            break;
        }
        // Success with no bytes is the end of the file; an empty file ends here on the first pass.
        if (got == 0) {
            break;
        }
        // write() may take only part of the buffer, to a pipe for instance, so the rest is offered
        // again from off.
        for (uint32_t off = 0; off < got;) {
            ssize_t w = write(out, buf + off, got - off);
            if (w <= 0) {
                fail("%s: %s", dst, strerror(errno));
                status = 1;
                break;
            }
            off += uint32_t(w);
        }
        // The break above leaves only the inner loop; this one ends the copy.
        if (status) {
            break;
        }
    }
    fat_close(&f);
    // Closing can report a write error that was held back until then, so it counts as a failed
    // copy. Standard output stays open, and an earlier error is not followed by a second message.
    if (!to_stdout && close(out) != 0 && status == 0) {
        fail("%s: %s", dst, strerror(errno));
        status = 1;
    }
    return status;
}

int cmd_put(drive_t *d, const char *src, const char *dst) {
    int in = open(src, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a directory for reading succeeds, so the type has to be checked separately. This
    // happens before the drive is touched.
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        fail("%s: %s", src, in < 0 ? strerror(errno) : "not a regular file");
        if (in >= 0) {
            close(in);
        }
        return 1;
    }
    char path[1024];
    drive_path(dst, path, sizeof(path));
    size_t n = strlen(path);
    // A trailing slash or an existing directory means copying into it under the source's name:
    // "put a/b.txt /lib" writes /lib/b.txt. The slash is added first if it is missing, so that the
    // name can simply be appended at n.
    if (path[n - 1] == '/' || is_dir(&d->fs, path)) {
        if (path[n - 1] != '/') {
            path[n++] = '/';
            path[n] = 0;
        }
        snprintf(path + n, sizeof(path) - n, "%s", base_name(src));
    }
    static fat_file_t f;
    // An existing file of that name is emptied here, so its old contents are gone even if the copy
    // fails later.
    fat_result_t r = fat_open(&d->fs, &f, path, FAT_WRITE | FAT_CREATE_ALWAYS);
    if (r != FR_OK) {
        fail("%s: %s", path, fat_message(r));
        close(in);
        return 1;
    }
    uint8_t buf[4096];
    int status = 0;
    for (;;) {
        ssize_t got = read(in, buf, sizeof(buf));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("%s: %s", src, strerror(errno));
            status = 1;
            break;
        }
        if (got == 0) {
            break;
        }
        uint32_t done = 0;
        r = fat_write(&f, buf, uint32_t(got), &done);
        // The FAT library reports a full volume as success with fewer bytes written than asked, so
        // both the result and the count have to be checked.
        if (r != FR_OK || done != uint32_t(got)) {
            fail("%s: %s", path, r != FR_OK ? fat_message(r) : "the drive is full");
            status = 1;
            break;
        }
    }
    close(in);
    // Closing writes out the last buffered data and the directory entry, so it can fail after all
    // writes succeeded. It has to come before the unlink below.
    r = fat_close(&f);
    if (r != FR_OK && status == 0) {
        fail("%s: %s", path, fat_message(r));
        status = 1;
    }
    if (status) {
        // A copy that did not complete is not left behind half-written.
        fat_unlink(&d->fs, path);
    }
    return status;
}

// Turns a library result into the exit status, with a message only on failure.
int simple(fat_result_t r, const char *path) {
    if (r != FR_OK) {
        fail("%s: %s", path, fat_message(r));
        return 1;
    }
    return 0;
}

int cmd_mkdir(drive_t *d, const char *arg) {
    char path[1024];
    drive_path(arg, path, sizeof(path));
    return simple(fat_mkdir(&d->fs, path), path);
}

int cmd_rm(drive_t *d, const char *arg) {
    char path[1024];
    drive_path(arg, path, sizeof(path));
    if (strcmp(path, "/") == 0) {
        fail("/: the root directory cannot be removed");
        return 1;
    }
    fat_result_t r = fat_unlink(&d->fs, path);
    // FR_DENIED covers more than one cause; for a directory it is reported as not being empty,
    // while a file keeps the general text.
    if (r == FR_DENIED && is_dir(&d->fs, path)) {
        fail("%s: directory not empty", path);
        return 1;
    }
    return simple(r, path);
}

int cmd_mv(drive_t *d, const char *from, const char *to) {
    char a[1024], b[1024];
    drive_path(from, a, sizeof(a));
    drive_path(to, b, sizeof(b));
    size_t n = strlen(b);
    // "mv /a.txt /lib" with an existing directory /lib becomes a rename to /lib/a.txt. Without a
    // directory or trailing slash, the second path is the new name itself.
    if (b[n - 1] == '/' || is_dir(&d->fs, b)) {
        // into the directory, under the same name; a path cut short would
        // name another file
        int w = snprintf(b + n, sizeof(b) - n, "%s%s", b[n - 1] == '/' ? "" : "/", base_name(a));
        // snprintf returns the length it wanted to write. With 10 bytes left, a 10-character
        // result is already cut, because the terminating zero takes one.
        if (w < 0 || size_t(w) >= sizeof(b) - n) {
            fail("%s: path too long", to);
            return 1;
        }
    }
    return simple(fat_rename(&d->fs, a, b), a);
}

int cmd_df(drive_t *d) {
    // A FAT label has at most 11 characters, plus the terminating zero.
    char label[12];
    uint32_t serial = 0, free_clusters = 0;
    fat_result_t r = fat_getlabel(&d->fs, label, &serial);
    if (r == FR_OK) {
        r = fat_getfree(&d->fs, &free_clusters);
    }
    if (r != FR_OK) {
        return simple(r, "/");
    }
    // csize counts sectors: 8 of them make clusters of 4096 bytes.
    uint32_t cluster = uint32_t(d->fs.csize) * SECTOR;
    printf("label: %s\n", label);
    // The usual way to show a FAT serial: 0x1234ABCD prints as 1234-ABCD.
    printf("serial: %04X-%04X\n", unsigned(serial >> 16), unsigned(serial & 0xFFFF));
    printf("type: FAT%u\n", unsigned(d->fs.fs_type));
    printf("cluster: %u bytes\n", unsigned(cluster));
    // n_fatent includes the two reserved entries at the start of the table, so 1002 entries are
    // 1000 clusters. The cast comes first so that the product is computed in 64 bits.
    printf("total: %llu bytes\n", (unsigned long long)(d->fs.n_fatent - 2) * cluster);
    printf("free: %llu bytes\n", (unsigned long long)free_clusters * cluster);
    return 0;
}

// --- fsck ---------------------------------------------------------------------

struct checker_t {
    drive_t *d;
    uint8_t *seen;        // one byte per cluster: 0 free, 1 reached
    // No FAT sector has this number, so the first lookup always reads.
    uint32_t cached_sector = 0xFFFFFFFF;
    uint8_t sec[2 * SECTOR];
    // Faults in the volume's structures. Lost clusters are counted apart and do not make the check
    // fail.
    unsigned errors = 0;
    // Set when the FAT cannot be read. It stops the walk at all levels, and cmd_fsck then reports
    // the I/O error in place of a verdict.
    bool io_error = false;
};

// FAT entry of cluster c (from the first FAT), or 0xFFFFFFFF on a read error.
uint32_t fat_entry(checker_t *k, uint32_t c) {
    fat_volume_t *fs = &k->d->fs;
    uint32_t off;
    switch (fs->fs_type) {
        // A FAT12 entry takes one and a half bytes: cluster 2 starts at byte 3, cluster 3 at byte
        // 4, sharing that byte with its neighbour.
        case 12: off = c + c / 2; break;
        case 16: off = c * 2; break;
        default: off = c * 4; break;
    }
    // off is relative to the start of the FAT. For FAT12 cluster 341 it is 341 + 170 = 511, so the
    // entry's first byte ends one sector and its second begins the next.
    uint32_t s = fs->fatbase + off / SECTOR;
    if (s != k->cached_sector) {
        // two sectors: a FAT12 entry may straddle them
        uint32_t n = s + 1 < fs->fatbase + fs->fsize ? 2 : 1;
        // Reads through the drive's own operations, past the FAT library's sector buffer. That
        // works because fsck changes nothing on the volume, so the buffer holds nothing newer.
        if (k->d->ops->read(k->d->ctx, k->sec, s, n) != FAT_DISK_OK) {
            k->io_error = true;
            return 0xFFFFFFFF;
        }
        k->cached_sector = s;
    }
    // The offset is at most 511 here, so the bytes after it lie inside the two-sector buffer.
    const uint8_t *p = k->sec + off % SECTOR;
    switch (fs->fs_type) {
        case 12: {
            uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8;
            // Two bytes hold one entry and half of a neighbour. If v is 0x1234, an even cluster
            // takes the low 12 bits, 0x234, and an odd one the high 12 bits, 0x123.
            return c & 1 ? v >> 4 : v & 0xFFF;
        }
        case 16: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
        // Only 28 bits of a FAT32 entry are the cluster number; the top four are reserved and must
        // not affect comparisons.
        default: return (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24) & 0x0FFFFFFF;
    }
}

// The end of a chain is a range of values, the last eight for each FAT type, so a comparison with
// a single value would miss valid ends.
bool is_eoc(fat_volume_t *fs, uint32_t v) {
    switch (fs->fs_type) {
        case 12: return v >= 0xFF8;
        case 16: return v >= 0xFFF8;
        default: return v >= 0x0FFFFFF8;
    }
}

// Follows a chain from `first`, marking its clusters; the number of
// clusters, or 0 after reporting a fault.
uint32_t walk_chain(checker_t *k, const char *path, uint32_t first) {
    fat_volume_t *fs = &k->d->fs;
    uint32_t n = 0;
    for (uint32_t c = first;;) {
        // Clusters are numbered from 2 to n_fatent - 1. The test has to come before seen[c], which
        // has only n_fatent bytes.
        if (c < 2 || c >= fs->n_fatent) {
            printf("%s: cluster chain points outside the volume (%u)\n", path, unsigned(c));
            k->errors++;
            return 0;
        }
        // A cluster may be reached once in the whole check. Meeting a marked one means two owners
        // or a loop, and stopping here is also what ends the walk of a looping chain.
        if (k->seen[c]) {
            printf("%s: cluster %u is shared with another chain or loops\n", path, unsigned(c));
            k->errors++;
            return 0;
        }
        // Marked before its entry is read, so the clusters ahead of a break in the chain still
        // count as reached and are not reported as lost too.
        k->seen[c] = 1;
        n++;
        uint32_t v = fat_entry(k, c);
        // No fault is printed here; the caller sees io_error and stops.
        if (k->io_error) {
            return 0;
        }
        // For a chain 5, 6, end mark, the first pass counts 5 and moves on to 6, the second counts
        // 6 and returns 2.
        if (is_eoc(fs, v)) {
            return n;
        }
        if (v == 0) {
            printf("%s: cluster chain runs into a free cluster after %u\n", path, unsigned(c));
            k->errors++;
            return 0;
        }
        c = v;
    }
}

// Walks the tree depth first, marking the clusters of each directory and file in k->seen. Faults
// are printed and counted, and the check goes on with the next entry; only an I/O error ends it
// early.
void check_dir(checker_t *k, const char *path, int depth) {
    fat_volume_t *fs = &k->d->fs;
    // On a damaged volume a directory can contain itself. walk_chain reports the repeated cluster,
    // but its result is not used here, so this limit is what ends the recursion.
    if (depth > 64) {
        printf("%s: directories nested too deep\n", path);
        k->errors++;
        return;
    }
    fat_dir_t dir;
    fat_result_t r = fat_opendir(fs, &dir, path);
    if (r != FR_OK) {
        printf("%s: cannot open the directory: %s\n", path, fat_message(r));
        k->errors++;
        return;
    }
    // A start cluster of 0 stands for the root. On FAT32 the root is a chain starting at dirbase.
    // On FAT12 and FAT16 it lies in a fixed area outside the clusters, so there is nothing to
    // mark.
    if (dir.sclust != 0) {
        walk_chain(k, path, dir.sclust);
    } else if (fs->fs_type == 32) {
        walk_chain(k, path, fs->dirbase);
    }
    // Shared by all levels of the recursion: a nested call overwrites it, so nothing may be read
    // from it after check_dir returns.
    static fat_fileinfo_t fi;
    uint32_t cluster_bytes = uint32_t(fs->csize) * SECTOR;
    for (;;) {
        r = fat_readdir(&dir, &fi);
        if (r != FR_OK) {
            printf("%s: unreadable directory entries: %s\n", path, fat_message(r));
            k->errors++;
            break;
        }
        if (fi.fname[0] == 0) {
            break;
        }
        // The 2 is for a separating slash and the terminating zero. Below the root the slash is
        // already in path, and one byte stays unused.
        size_t len = strlen(path) + strlen(fi.fname) + 2;
        char *child = static_cast<char *>(malloc(len));
        snprintf(child, len, "%s%s%s", path, strcmp(path, "/") == 0 ? "" : "/", fi.fname);
        if (fi.fattrib & FAT_AM_DIR) {
            check_dir(k, child, depth + 1);
        } else {
            static fat_file_t f;
            // Opened only to learn the file's size and first cluster; its data is not read.
            r = fat_open(fs, &f, child, FAT_READ);
            if (r != FR_OK) {
                printf("%s: cannot open: %s\n", child, fat_message(r));
                k->errors++;
            } else {
                // Rounds up to whole clusters: with 4096-byte clusters, 5000 bytes need (5000 +
                // 4095) / 4096 = 2, 4096 bytes need 1 and an empty file 0.
                uint32_t need = (f.fsize + cluster_bytes - 1) / cluster_bytes;
                // A file without clusters is right only if it is empty.
                if (f.sclust == 0) {
                    if (f.fsize != 0) {
                        printf("%s: %u bytes but no clusters\n", child, unsigned(f.fsize));
                        k->errors++;
                    }
                } else {
                    uint32_t have = walk_chain(k, child, f.sclust);
                    // 0 means walk_chain stopped early and has already reported any fault, so the
                    // length is not judged as well.
                    if (have != 0 && have != need) {
                        printf("%s: %u bytes need %u clusters, the chain has %u\n", child, unsigned(f.fsize),
                               unsigned(need), unsigned(have));
                        k->errors++;
                    }
                }
                fat_close(&f);
            }
        }
        free(child);
        // Each level returns to this test, so the whole recursion unwinds after a read error.
        if (k->io_error) {
            break;
        }
    }
    fat_closedir(&dir);
}

int cmd_fsck(drive_t *d) {
    fat_volume_t *fs = &d->fs;
    checker_t k;
    k.d = d;
    // Indexed directly by cluster number; the bytes for 0 and 1 stay unused.
    k.seen = static_cast<uint8_t *>(calloc(fs->n_fatent, 1));
    check_dir(&k, "/", 0);
    uint32_t lost = 0;
    // Has to follow check_dir, which fills seen: an entry in use that no directory or file led to
    // is lost space.
    for (uint32_t c = 2; c < fs->n_fatent && !k.io_error; c++) {
        uint32_t v = fat_entry(&k, c);
        // Clusters marked bad are set aside on purpose and belong to no file, so they are not
        // counted as lost.
        bool bad = fs->fs_type == 12 ? v == 0xFF7 : fs->fs_type == 16 ? v == 0xFFF7 : v == 0x0FFFFFF7;
        if (v != 0 && !bad && !k.seen[c]) {
            lost++;
        }
    }
    // The copies of the FAT must agree.
    if (!k.io_error && fs->n_fats > 1) {
        uint8_t a[SECTOR], b[SECTOR];
        // The second copy starts fsize sectors after the first. The first difference ends the
        // comparison and counts as one error, however many sectors differ.
        for (uint32_t s = 0; s < fs->fsize; s++) {
            if (d->ops->read(d->ctx, a, fs->fatbase + s, 1) != FAT_DISK_OK ||
                d->ops->read(d->ctx, b, fs->fatbase + fs->fsize + s, 1) != FAT_DISK_OK) {
                k.io_error = true;
                break;
            }
            if (memcmp(a, b, SECTOR) != 0) {
                printf("the FAT copies differ (sector %u)\n", unsigned(s));
                k.errors++;
                break;
            }
        }
    }
    free(k.seen);
    // Checked before the results, because after a read error part of the tree was not visited and
    // neither the counts nor a clean verdict would mean anything.
    if (k.io_error) {
        fail("I/O error while checking");
        return 1;
    }
    // Only a remark: lost clusters waste space but harm no file, so the exit status can still be
    // 0.
    if (lost) {
        printf("%u clusters are allocated but belong to no file (lost free space)\n", unsigned(lost));
    }
    if (k.errors) {
        printf("%u errors\n", k.errors);
        return 1;
    }
    printf("FAT%u volume: no errors\n", unsigned(fs->fs_type));
    return 0;
}

int cmd_format(drive_t *d) {
    uint8_t work[SECTOR];
    fat_mkfs_opt_t opt = {FAT_FMT_ANY, 0, 0, 0};
    fat_result_t r = fat_mkfs(d->ops, d->ctx, d->part, &opt, work, sizeof(work));
    if (r == FR_OK) {
        // Setting the label needs a mounted volume. The mount also sets fs_type, so
        // drive_tool_main unmounts the new volume at the end.
        r = fat_mount(&d->fs, d->ops, d->ctx, d->part);
    }
    if (r == FR_OK) {
        r = fat_setlabel(&d->fs, "TALLOW");
    }
    return simple(r, "format");
}

struct command_t {
    const char *name;
    // Counts the arguments after the command's name. drive_tool_main checks them before run(), so
    // the commands do not test for missing ones; only ls and the second argument of get may be
    // null.
    int min_args;
    int max_args;
};

constexpr command_t commands[] = {
    {"format", 0, 0}, {"ls", 0, 1}, {"get", 1, 2}, {"put", 2, 2}, {"mkdir", 1, 1},
    {"rm", 1, 1}, {"mv", 2, 2}, {"df", 0, 0}, {"fsck", 0, 0},
};

int run(drive_t *d, const char *cmd, int argc, char **argv) {
    // Handled before the mount, since a drive without a volume could not be mounted.
    if (strcmp(cmd, "format") == 0) {
        return cmd_format(d);
    }
    if (!mount(d)) {
        return 1;
    }
    const char *a = argc > 0 ? argv[0] : nullptr;
    const char *b = argc > 1 ? argv[1] : nullptr;
    if (strcmp(cmd, "ls") == 0) return cmd_ls(d, a);
    if (strcmp(cmd, "get") == 0) return cmd_get(d, a, b);
    if (strcmp(cmd, "put") == 0) return cmd_put(d, a, b);
    if (strcmp(cmd, "mkdir") == 0) return cmd_mkdir(d, a);
    if (strcmp(cmd, "rm") == 0) return cmd_rm(d, a);
    if (strcmp(cmd, "mv") == 0) return cmd_mv(d, a, b);
    if (strcmp(cmd, "df") == 0) return cmd_df(d);
    // What remains is fsck, because drive_tool_main lets only names from commands[] through. A new
    // command needs a branch above as well as a table entry, or it would run fsck.
    return cmd_fsck(d);
}

void arm_power_cut() {
    const char *cut = getenv("TALLOW_DRIVE_POWER_CUT");
    if (cut == nullptr || *cut == 0) {
        return;
    }
    // "3:100" cuts at write 3 keeping 100 bytes; "e2" cuts at erase 2 with 0 bytes erased. strtoul
    // leaves end at the colon when there is one.
    sim_flash_op_t op = sim_flash_op_t::write;
    if (*cut == 'e') {
        op = sim_flash_op_t::erase;
        cut++;
    }
    char *end;
    unsigned long after = strtoul(cut, &end, 10);
    unsigned long torn = *end == ':' ? strtoul(end + 1, nullptr, 10) : 0;
    sim_flash_cut_power(op, uint32_t(after), size_t(torn));
}

}  // namespace

// Returns 2 for a wrong command line, 1 when the work failed and 0 on success. An image is looked
// at first, then a board, then the flash file, so with both options given the image is used.
int drive_tool_main(int argc, char **argv) {
    const char *board = nullptr;
    const char *image = nullptr;
    int i = 1;
    // Options end at the first argument without two dashes, so a later "-" reaches get as its
    // local name. An option whose value is missing falls through to the usage text.
    while (i < argc && argv[i][0] == '-' && argv[i][1] == '-') {
        if (strcmp(argv[i], "--board") == 0 && i + 1 < argc) {
            board = argv[i + 1];
            i += 2;
        } else if (strncmp(argv[i], "--board=", 8) == 0) {
            board = argv[i] + 8;
            i++;
        } else if (strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
            image = argv[i + 1];
            i += 2;
        } else {
            usage();
            return 2;
        }
    }
    if (i >= argc) {
        usage();
        return 2;
    }
    const char *cmd = argv[i++];
    const command_t *c = nullptr;
    for (const command_t &k : commands) {
        if (strcmp(k.name, cmd) == 0) {
            c = &k;
        }
    }
    int n = argc - i;
    if (c == nullptr || n < c->min_args || n > c->max_args) {
        if (c == nullptr) {
            fail("unknown command %s", cmd);
        }
        usage();
        return 2;
    }

    // Static, so it starts zeroed: if run() returns before a mount, fs_type is still 0 and no
    // unmount is tried.
    static drive_t d;
    static nbd_t nbd;
    int status;
    d.part = 1;
    if (image != nullptr) {
        static image_t im;
        im.fd = open(image, O_RDWR | O_CLOEXEC);
        struct stat st;
        if (im.fd < 0 || fstat(im.fd, &st) != 0) {
            fail("%s: %s", image, strerror(errno));
            return 1;
        }
        // Does not wait: if another process holds the lock, the tool gives up at once. The lock
        // goes when the file is closed.
        if (flock(im.fd, LOCK_EX | LOCK_NB) != 0) {
            fail("%s is in use by another process", image);
            return 1;
        }
        im.sectors = uint32_t(st.st_size / SECTOR);
        d.ops = &image_ops;
        d.ctx = &im;
        d.part = 0;
        status = run(&d, cmd, n, argv + i);
        // Unmounting comes before fsync so that anything it writes reaches the disk too. fsync
        // runs even if the unmount failed, and the first of the two errors is kept.
        fat_result_t r = d.fs.fs_type ? fat_unmount(&d.fs) : FR_OK;
        if (fsync(im.fd) != 0 && r == FR_OK) {
            r = FR_DISK_ERR;
        }
        close(im.fd);
        // A command that failed has already printed its reason, so a write-back error is reported
        // only after a successful one.
        if (r != FR_OK && status == 0) {
            fail("writing back: %s", fat_message(r));
            status = 1;
        }
        return status;
    }
    if (board != nullptr) {
        if (!nbd_connect(&nbd, board)) {
            return 1;
        }
        d.ops = &nbd_ops;
        d.ctx = &nbd;
        status = run(&d, cmd, n, argv + i);
        fat_result_t r = d.fs.fs_type ? fat_unmount(&d.fs) : FR_OK;
        // The flush has to follow the unmount, or its last writes would not be covered, and
        // precede the disconnect. It is sent even if the unmount failed.
        if (nbd.wrote && nbd_request(&nbd, 3, 0, 0, nullptr, nullptr) != 0 && r == FR_OK) {
            r = FR_DISK_ERR;
        }
        nbd_request(&nbd, 2, 0, 0, nullptr, nullptr);
        close(nbd.fd);
        if (r != FR_OK && status == 0) {
            fail("writing back: %s", fat_message(r));
            status = 1;
        }
        return status;
    }

    struct stat fst;
    // Only format may start without a flash file. The check comes before sim_flash_ensure_open,
    // while a missing file can still be told from an empty drive.
    if (strcmp(cmd, "format") != 0 && stat(sim_flash_default_path(), &fst) != 0) {
        fail("no flash file %s (format makes one)", sim_flash_default_path());
        return 1;
    }
    sim_flash_ensure_open();
    const char *path = sim_flash_path();
    if (!os_device_is_ready(sim_flash_device())) {
        fail("cannot open the flash file %s", path ? path : "");
        return 1;
    }
    // Taken before the flash layer is started and the drive is touched, so a running board's drive
    // is not changed under it.
    if (!sim_flash_lock()) {
        fail("the flash file %s is in use by a running board; use --board SOCKET to reach its drive", path);
        return 1;
    }
    port_heap_init();
    supervisor_flash_init();
    if (supervisor_flash_get_block_count() == 0) {
        fail("the flash file %s has no drive area", path);
        return 1;
    }
    supervisor_flash_init_vfs(&flash_vfs);
    // A copy, so that only the clock is replaced and files get the computer's time; the remaining
    // entries stay those of the flash layer, which expect flash_vfs as their context.
    flash_ops = fs_user_mount_disk_ops;
    flash_ops.get_time = host_time;
    d.ops = &flash_ops;
    d.ctx = &flash_vfs;
    if (strcmp(cmd, "format") == 0) {
        supervisor_flash_prepare_new_volume();
    }
    // The counters are reset and the power cut armed only now, after setup and the preparation for
    // format, so that earlier flash operations are not in the counts.
    sim_flash_reset_stats();
    arm_power_cut();
    status = run(&d, cmd, n, argv + i);
    fat_result_t r = d.fs.fs_type ? fat_unmount(&d.fs) : FR_OK;
    // Comes after the unmount, whose last writes go through the flash layer, and runs even if that
    // failed. Its own failure makes the command fail.
    int fr = supervisor_flash_release_cache();
    if ((r != FR_OK || fr != 0) && status == 0) {
        fail("writing back: %s", r != FR_OK ? fat_message(r) : "I/O error");
        status = 1;
    }
    // Only the variable's presence matters, so even "0" prints the counts. They are taken after
    // the cache is released and include its writes.
    if (getenv("TALLOW_DRIVE_FLASH_STATS")) {
        sim_flash_stats_t s = sim_flash_stats();
        fprintf(stderr, "flash: %u writes, %u erases\n", unsigned(s.writes), unsigned(s.erases));
    }
    return status;
}
