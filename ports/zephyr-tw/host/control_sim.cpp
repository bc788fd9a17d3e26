// The board's control channel: a Unix socket that takes one command per
// line and answers each with one line (docs/devices.md). Clients are served
// one at a time on the channel's own thread.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/board_sim.h"
#include "os/sys.h"

bool sim_control_start(const char *path);

namespace {

int listen_fd = -1;

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void serve(int fd) {
    char line[1024];
    size_t len = 0;
    for (;;) {
        char c;
        ssize_t r = read(fd, &c, 1);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return;
        }
        if (c != '\n') {
            if (len + 1 < sizeof(line)) {
                line[len++] = c;
            }
            continue;
        }
        line[len] = 0;
        len = 0;
        char reply[1200];
        sim_board_command(line, reply, sizeof(reply));
        size_t n = strlen(reply);
        reply[n++] = '\n';
        write_all(fd, reply, n);
        const char *p = line;
        while (*p == ' ' || *p == '\t') {
            p++;
        }
        if (strncmp(p, "reset", 5) == 0 && (p[5] == 0 || p[5] == ' ' || p[5] == '\r')) {
            close(fd);
            os_reboot_warm();
        }
    }
}

void *control_thread(void *) {
    for (;;) {
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return nullptr;
        }
        serve(fd);
        close(fd);
    }
}

}  // namespace

bool sim_control_start(const char *path) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) {
        fprintf(stderr, "tallow: control socket path too long: %s\n", path);
        return false;
    }
    strcpy(addr.sun_path, path);
    // a socket left by an earlier run is replaced, never another file
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            fprintf(stderr, "tallow: %s exists and is not a socket\n", path);
            return false;
        }
        unlink(path);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only the user running the simulator may connect: the channel drives
    // the board and can make the simulator open files.
    mode_t old_mask = umask(0077);
    int bound = fd < 0 ? -1 : bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    umask(old_mask);
    if (fd < 0 || bound != 0 || listen(fd, 4) != 0) {
        fprintf(stderr, "tallow: cannot listen on %s: %s\n", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    listen_fd = fd;
    pthread_t th;
    if (pthread_create(&th, nullptr, control_thread, nullptr) != 0) {
        fprintf(stderr, "tallow: cannot start the control channel\n");
        return false;
    }
    pthread_detach(th);
    return true;
}
