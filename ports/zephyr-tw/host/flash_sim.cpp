// Simulated NOR flash holding the drive's flash area, and the flash map of
// the board over it. The area's bytes live in memory and, when a file backs
// the flash, every change is written to the file before the operation
// returns, so a killed simulator loses nothing that was reported written.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include "os/device.h"
#include "os/flash_map.h"
#include "os/sys.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/host/sim_internal.h"

// Page lookup reports a full page for every offset in the area, which holds only if the area ends
// on a page boundary.
static_assert(SIM_FLASH_AREA_SIZE % SIM_FLASH_PAGE_SIZE == 0);

namespace {

// Not ready until sim_flash_open succeeds, and not ready again after a close; os_flash_area_open
// refuses the area meanwhile.
os_device_t flash_device = {"flash@30000000", nullptr, nullptr, false};
// The one area there is. The calls below compare the caller's pointer with its address, so a copy
// of the struct is refused.
const os_flash_area_t tallow_area = {
    OS_FLASH_AREA_TALLOW, SIM_FLASH_AREA_OFFSET, SIM_FLASH_AREA_SIZE, &flash_device, "tallow"};

// A power failure set up in advance. With op = write, countdown = 2 and torn_bytes = 3, two writes
// go through and the third stores its first 3 bytes, then fails.
struct power_cut_t {
    bool armed;
    sim_flash_op_t op;
    uint32_t countdown;   // operations of that kind to let through first
    size_t torn_bytes;
};

// Guards the image, the backing file and the state below. Helpers in this namespace expect it to
// be held already.
pthread_mutex_t flash_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t *image;          // SIM_FLASH_AREA_SIZE bytes while open
// -1 means the flash lives in memory only.
int backing_fd = -1;
sim_flash_stats_t stats;
power_cut_t cut;
// Once set, reads, writes and erases fail until the power is restored or the flash is opened
// again.
bool power_off;
bool configured;         // a backing was chosen (or dropped) explicitly
char *backing_path;
bool backing_locked;

// Subtracting avoids the overflow that off + len could have, and the first test keeps the
// subtraction from wrapping. An empty range right at the end of the area is accepted.
bool range_ok(uint32_t off, size_t len) { return off <= SIM_FLASH_AREA_SIZE && len <= SIM_FLASH_AREA_SIZE - off; }

// Writes image[off, off + len) through to the file.
int persist(uint32_t off, size_t len) {
    if (backing_fd < 0) {
        return 0;
    }
    while (len > 0) {
        ssize_t n = pwrite(backing_fd, image + off, len, off);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            os_printk("flash: write to backing file failed: %s\n", n < 0 ? strerror(errno) : "short write");
            return -OS_EIO;
        }
        // pwrite may take fewer bytes than asked: after 100 of 256, the loop goes on at off + 100
        // with 156 left.
        off += uint32_t(n);
        len -= size_t(n);
    }
    return 0;
}

// Whether this operation is the one the power dies in; *torn gets how much
// of it still happens.
bool power_dies_now(sim_flash_op_t op, size_t len, size_t *torn) {
    // Operations of the other kind neither trigger the cut nor use up its countdown.
    if (!cut.armed || cut.op != op) {
        return false;
    }
    if (cut.countdown > 0) {
        cut.countdown--;
        return false;
    }
    // The cut fires once; power_off is what keeps the flash dead afterwards.
    cut.armed = false;
    power_off = true;
    *torn = cut.torn_bytes < len ? cut.torn_bytes : len;
    // A torn length beyond the operation is capped: 100 torn bytes in a 64-byte write store all
    // 64, and the caller still gets an error.
    return true;
}

// Can be called in any state, also halfway through a failed open, since each member is either
// tested or harmless to free when null.
void close_locked() {
    if (backing_fd >= 0) {
        close(backing_fd);   // also drops the lock
        backing_fd = -1;
    }
    free(backing_path);
    backing_path = nullptr;
    backing_locked = false;
    free(image);
    image = nullptr;
    flash_device.ready = false;
}

}  // namespace

const os_device_t *sim_flash_device() { return &flash_device; }

// Takes an exclusive lock on the backing file without waiting; false means the lock could not be
// had. Repeated calls succeed, and memory-only flash has nothing to lock. A reopen drops the lock,
// so it must be taken again.
bool sim_flash_lock() {
    pthread_mutex_lock(&flash_mutex);
    bool ok = backing_fd < 0 || backing_locked || flock(backing_fd, LOCK_EX | LOCK_NB) == 0;
    if (ok && backing_fd >= 0) {
        backing_locked = true;
    }
    pthread_mutex_unlock(&flash_mutex);
    return ok;
}

// Null without a backing file. The string stays owned here and is freed by the next open or close.
const char *sim_flash_path() {
    pthread_mutex_lock(&flash_mutex);
    const char *p = backing_path;
    pthread_mutex_unlock(&flash_mutex);
    return p;
}

bool sim_flash_configured() {
    pthread_mutex_lock(&flash_mutex);
    bool c = configured;
    pthread_mutex_unlock(&flash_mutex);
    return c;
}

int sim_flash_open(const char *path) {
    pthread_mutex_lock(&flash_mutex);
    // Set even if the open fails below, so the choice itself is what gets remembered.
    configured = true;
    close_locked();
    // A newly opened flash starts powered, with zero counters and no cut pending from the previous
    // one.
    stats = sim_flash_stats_t{};
    cut = power_cut_t{};
    power_off = false;
    int r = 0;
    image = static_cast<uint8_t *>(malloc(SIM_FLASH_AREA_SIZE));
    if (!image) {
        r = -OS_ENOMEM;
    } else {
        memset(image, SIM_FLASH_ERASED, SIM_FLASH_AREA_SIZE);
        if (path) {
            backing_fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            // Stored before the descriptor is checked; on failure close_locked frees it again.
            backing_path = strdup(path);
            if (backing_fd < 0) {
                os_printk("flash: cannot open %s: %s\n", path, strerror(errno));
                r = -OS_EIO;
            } else {
                // Whatever the file holds is the flash; bytes it lacks
                // read as erased and are written out now.
                size_t have = 0;
                // A single pread may return less than asked, so reading goes on until the area is
                // full or nothing more comes. A file longer than the area keeps its tail unread
                // and unchanged.
                while (have < SIM_FLASH_AREA_SIZE) {
                    ssize_t n = pread(backing_fd, image + have, SIM_FLASH_AREA_SIZE - have, off_t(have));
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        break;
                    }
                    have += size_t(n);
                }
                // A file of 100 bytes keeps those, and the rest of the area is written as erased
                // from offset 100. A file just created has 0, so the whole area is written.
                if (have < SIM_FLASH_AREA_SIZE) {
                    memset(image + have, SIM_FLASH_ERASED, SIM_FLASH_AREA_SIZE - have);
                    r = persist(uint32_t(have), SIM_FLASH_AREA_SIZE - have);
                }
            }
        }
    }
    if (r != 0) {
        // Undoes whatever was set up so far, leaving no image and a device that is not ready.
        close_locked();
    } else {
        flash_device.ready = true;
    }
    pthread_mutex_unlock(&flash_mutex);
    return r;
}

void sim_flash_close() {
    pthread_mutex_lock(&flash_mutex);
    configured = true;
    close_locked();
    pthread_mutex_unlock(&flash_mutex);
}

sim_flash_stats_t sim_flash_stats() {
    pthread_mutex_lock(&flash_mutex);
    sim_flash_stats_t s = stats;
    pthread_mutex_unlock(&flash_mutex);
    return s;
}

void sim_flash_reset_stats() {
    pthread_mutex_lock(&flash_mutex);
    stats = sim_flash_stats_t{};
    pthread_mutex_unlock(&flash_mutex);
}

// Arms one cut and replaces any pending one. With after = 0 the very next operation of that kind
// dies.
void sim_flash_cut_power(sim_flash_op_t op, uint32_t after, size_t torn_bytes) {
    pthread_mutex_lock(&flash_mutex);
    cut = power_cut_t{true, op, after, torn_bytes};
    pthread_mutex_unlock(&flash_mutex);
}

void sim_flash_power_restore() {
    pthread_mutex_lock(&flash_mutex);
    // Also disarms a cut that has not fired yet. The image is left alone, so torn data is still
    // there to be found.
    cut = power_cut_t{};
    power_off = false;
    pthread_mutex_unlock(&flash_mutex);
}

bool sim_flash_power_is_off() {
    pthread_mutex_lock(&flash_mutex);
    bool off = power_off;
    pthread_mutex_unlock(&flash_mutex);
    return off;
}

// Looks at the image directly: it works with the power off and does not count as a read. A closed
// flash or a bad range gives zeros.
void sim_flash_peek(uint32_t off, void *dst, size_t len) {
    pthread_mutex_lock(&flash_mutex);
    if (image && range_ok(off, len)) {
        memcpy(dst, image + off, len);
    } else {
        memset(dst, 0, len);
    }
    pthread_mutex_unlock(&flash_mutex);
}

// ---------------------------------------------------------------------------
// Flash map

int os_flash_area_open(uint8_t id, const os_flash_area_t **fa) {
    if (id != OS_FLASH_AREA_TALLOW) {
        return -OS_ENOENT;
    }
    sim_flash_ensure_open();
    if (!os_device_is_ready(&flash_device)) {
        return -OS_ENODEV;
    }
    *fa = &tallow_area;
    return 0;
}

void os_flash_area_close(const os_flash_area_t *fa) {}

int os_flash_area_read(const os_flash_area_t *fa, uint32_t off, void *dst, size_t len) {
    // A null buffer is accepted with a length of 0. The same rule holds for writes.
    if (fa != &tallow_area || !range_ok(off, len) || (len && !dst)) {
        return -OS_EINVAL;
    }
    pthread_mutex_lock(&flash_mutex);
    int r = 0;
    if (!image) {
        r = -OS_ENODEV;
    } else if (power_off) {
        r = -OS_EIO;
    } else {
        memcpy(dst, image + off, len);
        stats.reads++;
        stats.bytes_read += len;
    }
    pthread_mutex_unlock(&flash_mutex);
    return r;
}

int os_flash_area_write(const os_flash_area_t *fa, uint32_t off, const void *src, size_t len) {
    if (fa != &tallow_area || !range_ok(off, len) || (len && !src)) {
        return -OS_EINVAL;
    }
    pthread_mutex_lock(&flash_mutex);
    int r = 0;
    if (!image) {
        r = -OS_ENODEV;
    } else if (power_off) {
        r = -OS_EIO;
    } else {
        size_t programmed = len;
        // Asked only once the flash is known to be open and powered, so refused operations do not
        // use up the countdown.
        bool dies = power_dies_now(sim_flash_op_t::write, len, &programmed);
        // Programming can only clear bits.
        const uint8_t *s = static_cast<const uint8_t *>(src);
        for (size_t i = 0; i < programmed; i++) {
            // Writing 0xF0 over 0x3C leaves 0x30. Getting a cleared bit back to 1 takes an erase.
            image[off + i] &= s[i];
        }
        // The torn part goes to the file too, so a restart finds the same half-done write as the
        // image.
        r = persist(off, programmed);
        // The power failure decides the result even if the file was written, and the counters skip
        // the operation.
        if (dies) {
            r = -OS_EIO;
        } else if (r == 0) {
            stats.writes++;
            stats.bytes_written += len;
        }
    }
    pthread_mutex_unlock(&flash_mutex);
    return r;
}

int os_flash_area_erase(const os_flash_area_t *fa, uint32_t off, size_t len) {
    // Erases work on whole pages. A length of 0 passes and counts as an erase of no pages.
    if (fa != &tallow_area || !range_ok(off, len) || off % SIM_FLASH_PAGE_SIZE || len % SIM_FLASH_PAGE_SIZE) {
        return -OS_EINVAL;
    }
    pthread_mutex_lock(&flash_mutex);
    int r = 0;
    if (!image) {
        r = -OS_ENODEV;
    } else if (power_off) {
        r = -OS_EIO;
    } else {
        size_t erased = len;
        bool dies = power_dies_now(sim_flash_op_t::erase, len, &erased);
        // Here torn_bytes may end inside a page, leaving its start erased and the remainder with
        // its old data.
        memset(image + off, SIM_FLASH_ERASED, erased);
        r = persist(off, erased);
        if (dies) {
            r = -OS_EIO;
        } else if (r == 0) {
            stats.erases++;
            stats.pages_erased += uint32_t(len / SIM_FLASH_PAGE_SIZE);
        }
    }
    pthread_mutex_unlock(&flash_mutex);
    return r;
}

uint8_t os_flash_area_erased_val(const os_flash_area_t *fa) { return SIM_FLASH_ERASED; }

// Matches the write above, which accepts any offset and length.
size_t os_flash_area_write_block_size(const os_flash_area_t *fa) { return 1; }

int os_flash_get_page_info(const os_flash_area_t *fa, uint32_t off, os_flash_page_info_t *info) {
    // Unlike the range check for reads, the offset one past the end is refused, because no page
    // starts there.
    if (fa != &tallow_area || off >= SIM_FLASH_AREA_SIZE || !info) {
        return -OS_EINVAL;
    }
    info->index = off / SIM_FLASH_PAGE_SIZE;
    // The division rounds down: if a page had 4096 bytes, offset 5000 would give index 1 and start
    // 4096.
    info->start_offset = info->index * SIM_FLASH_PAGE_SIZE;
    info->size = SIM_FLASH_PAGE_SIZE;
    return 0;
}
