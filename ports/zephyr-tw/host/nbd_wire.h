// The network block device protocol's wire pieces (fixed newstyle
// handshake, simple replies), shared by the board's USB disk export and the
// drive tool's client: magic numbers, big-endian fields, whole sends.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

namespace nbd_wire {

constexpr uint64_t NBDMAGIC = 0x4e42444d41474943ULL;
constexpr uint64_t IHAVEOPT = 0x49484156454f5054ULL;
constexpr uint64_t REPLY_MAGIC = 0x0003e889045565a9ULL;
constexpr uint32_t REQUEST_MAGIC = 0x25609513;
constexpr uint32_t SIMPLE_REPLY_MAGIC = 0x67446698;

inline void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void put32(uint8_t *p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (24 - 8 * i)); }
inline void put64(uint8_t *p, uint64_t v) { for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (56 - 8 * i)); }
inline uint16_t get16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t get64(const uint8_t *p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

// Sends all n bytes (no SIGPIPE); false when the peer is gone.
inline bool send_all(int fd, const void *src, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(src);
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

}  // namespace nbd_wire
