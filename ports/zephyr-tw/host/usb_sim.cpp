// The simulated USB device controller and what a host computer sees of it:
// the CDC-ACM interfaces as the process's standard streams or as
// pseudo-terminals, the disk-access layer, and the mass-storage class
// served as an NBD export on a Unix socket.
//
// Threads: each serial line has a reader thread (host fd into the line's
// receive buffer) and an interrupt thread that runs the firmware's receive
// callback as a simulated interrupt. The USB stack thread delivers the
// device's messages (VBUS) and serves the NBD clients, one at a time, by
// calling the registered disk's operations, as the mass-storage class does.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "os/sys.h"
#include "os/usb.h"
#include "ports/zephyr-tw/host/nbd_wire.h"
#include "ports/zephyr-tw/host/sim.h"
#include "ports/zephyr-tw/host/sim_internal.h"
#include "supervisor/shared/filesystem.h"

namespace {

using namespace nbd_wire;

// ---------------------------------------------------------------------------
// Serial lines.

constexpr size_t LINE_BUFFER = 64 * 1024;   // what the host side holds before it stops reading

// unset records that no option was given; sim_usb_setup then picks stdio.
enum class console_mode_t { unset, stdio, pty };

// One serial line with two separate locks. out_m guards the output buffer, while m guards the
// receive ring and the flags after it. No function here holds both at once, so output can go on
// while a reader waits.
struct line_t {
    os_device_t dev;
    // -1 means the line has no host side yet: start_reader then starts nothing and line_out
    // discards. On a pseudo-terminal both descriptors are the same master.
    int in_fd = -1;
    int out_fd = -1;
    int slave_fd = -1;           // pty: kept open so output waits for a reader
    bool is_pty = false;
    bool text_mode = false;      // plain pipes: line feeds stay line feeds
    bool out_stalled = false;    // pty nobody reads: output is dropped
    bool registered = false;     // its class is part of the USB configuration
    char path[64] = {};

    pthread_mutex_t out_m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t out_cv = PTHREAD_COND_INITIALIZER;
    uint8_t out[4096];
    size_t out_len = 0;
    bool flusher_started = false;

    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv = PTHREAD_COND_INITIALIZER;
    uint8_t *buf = nullptr;
    size_t head = 0, count = 0;
    // Set when the host side reaches its end or fails. Bytes already in buf can still be read
    // afterwards.
    bool ended = false;
    bool reader_started = false;
    bool irq_started = false;
    bool rx_enabled = false;
    // A request for one callback. irq_main clears it before the call, so bytes the callback leaves
    // are not offered again until new input, a kick or an enable sets it.
    bool signal = false;
    bool in_callback = false;    // bytes taken by the callback may not be queued yet
    os_cdc_irq_callback_t cb = nullptr;
    void *cb_data = nullptr;
};

line_t console_line;
line_t data_line;
bool lines_inited;

console_mode_t console_mode = console_mode_t::unset;
bool usb_unplugged_option;
char *usb_disk_option;

// Terminal state of standard input, restored at every exit.
struct termios saved_termios;
// on_fatal_signal reads and clears this, hence the type that the language allows a handler to
// access.
volatile sig_atomic_t termios_saved;
// Typed at a console terminal in raw mode, ends the simulator (as the
// escape key of a telnet or serial terminal program does).
constexpr uint8_t SIM_QUIT_CHAR = 0x1D;
// Set by sim_usb_setup and used up by enter_raw_mode when the console is first listened to.
bool console_raw_pending;

// The USB device.
pthread_mutex_t usb_m = PTHREAD_MUTEX_INITIALIZER;
// Read by every thread; vbus is also set from signal handlers.
std::atomic<bool> vbus{true};
std::atomic<bool> usbd_enabled{false};
std::atomic<bool> direct_console{false};
// Written to wake the USB thread from poll, also from signal handlers. Both ends are non-blocking,
// so a full pipe cannot stall a writer and draining it ends by itself.
int wake_pipe[2] = {-1, -1};

// Whether the firmware has a host on this line. USB must be enabled, VBUS present and the class
// registered; direct_console lets the console do without all three. irq_main waits on this result,
// so code that makes it true has to kick the line.
bool line_connected(const line_t *l) {
    return l == &console_line ? (direct_console || (usbd_enabled && vbus && l->registered))
                              : (usbd_enabled && vbus && l->registered);
}

// Relies on init_lines_once having stored each line's own address in its device's data field.
line_t *line_of(const os_device_t *dev) {
    return dev ? static_cast<line_t *>(dev->data) : nullptr;
}

// Writes the whole block, continuing after short writes: if 4 of 10 bytes go out, the next call
// offers the other 6. Callers hold out_m, which keeps blocks from mixing. An error that is not
// retried discards the rest.
void write_fd(line_t *l, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(l->out_fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            l->out_stalled = false;
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // The first time a terminal is full, this waits up to a second for room. After that
        // out_stalled makes further full writes return at once, until a write succeeds and clears
        // it.
        if (w < 0 && errno == EAGAIN && l->is_pty && !l->out_stalled) {
            // Wait a while for a reader; a terminal nobody reads drops
            // output rather than stopping the board.
            struct pollfd pf = {l->out_fd, POLLOUT, 0};
            if (poll(&pf, 1, 1000) > 0) {
                continue;
            }
            l->out_stalled = true;
        }
        return;
    }
}

// Output is collected per line and written at a line feed, when the buffer
// is full, or by the line's flush thread at most 2 ms after the first byte
// waited (a prompt without a line feed).
void flush_out_locked(line_t *l) {
    if (l->out_len > 0) {
        write_fd(l, l->out, l->out_len);
        // Cleared whether or not write_fd got everything out, so a stalled terminal cannot leave
        // the buffer full.
        l->out_len = 0;
    }
}

// Sleeps while the buffer is empty, gives further bytes 2 ms to join the first, then writes them.
// The waits release out_m so that line_out can go on adding. If line_out flushed in the meantime,
// the flush here finds nothing to do.
void *flusher_main(void *arg) {
    line_t *l = static_cast<line_t *>(arg);
    pthread_mutex_lock(&l->out_m);
    for (;;) {
        while (l->out_len == 0) {
            pthread_cond_wait(&l->out_cv, &l->out_m);
        }
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        t.tv_nsec += 2000000;
        if (t.tv_nsec >= 1000000000) {
            t.tv_sec++;
            t.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&l->out_cv, &l->out_m, &t);
        flush_out_locked(l);
    }
    return nullptr;
}

void line_out(line_t *l, uint8_t c) {
    if (l->out_fd < 0) {
        return;
    }
    pthread_mutex_lock(&l->out_m);
    // The thread is started with the first byte, and the flag is set under out_m so that two
    // writers cannot start two.
    if (!l->flusher_started) {
        l->flusher_started = true;
        pthread_t t;
        if (pthread_create(&t, nullptr, flusher_main, l) == 0) {
            pthread_detach(t);
        }
    }
    // There is room for this byte because a buffer that reaches its full size is flushed before
    // out_m is released.
    l->out[l->out_len++] = c;
    if (c == '\n' || l->out_len == sizeof(l->out)) {
        // A line feed or a full buffer is written at once. Otherwise only the first waiting byte
        // wakes the flusher, as later ones fall within the delay it has already begun.
        flush_out_locked(l);
    } else if (l->out_len == 1) {
        pthread_cond_signal(&l->out_cv);
    }
    pthread_mutex_unlock(&l->out_m);
}

void flush_line(line_t *l) {
    pthread_mutex_lock(&l->out_m);
    flush_out_locked(l);
    pthread_mutex_unlock(&l->out_m);
}

// Moves bytes from the host descriptor into the line's ring until the end of input. It is the only
// code that adds to the ring.
void *reader_main(void *arg) {
    line_t *l = static_cast<line_t *>(arg);
    uint8_t tmp[4096];
    for (;;) {
        pthread_mutex_lock(&l->m);
        // With a full ring nothing more is read, so the host's writes back up instead of bytes
        // being lost. Functions that take bytes broadcast cv to end this wait.
        while (l->count == LINE_BUFFER) {
            pthread_cond_wait(&l->cv, &l->m);
        }
        size_t room = LINE_BUFFER - l->count;
        // read may block for a long time, so the lock is released first. The room measured can
        // only grow meanwhile, because other threads just remove bytes.
        pthread_mutex_unlock(&l->m);
        ssize_t n = read(l->in_fd, tmp, room < sizeof(tmp) ? room : sizeof(tmp));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN) {
                struct pollfd pf = {l->in_fd, POLLIN, 0};
                // The master is non-blocking, so this waits up to 100 ms for input rather than
                // repeating the read at once.
                poll(&pf, 1, 100);
            }
            continue;
        }
        pthread_mutex_lock(&l->m);
        if (n <= 0) {
            // Wakes port_early_console_read, which would otherwise wait for a byte that will not
            // come.
            l->ended = true;
            l->signal = true;
            pthread_cond_broadcast(&l->cv);
            pthread_mutex_unlock(&l->m);
            return nullptr;
        }
        for (ssize_t i = 0; i < n; i++) {
            // The quit key counts on the console alone, and just while the terminal is in raw
            // mode; from a pipe or a pseudo-terminal the same byte is ordinary input.
            if (tmp[i] == SIM_QUIT_CHAR && l == &console_line && termios_saved) {
                // The terminal is in raw mode, so Ctrl-C is the board's:
                // Ctrl-] ends the simulator, with the drive written back.
                pthread_mutex_unlock(&l->m);
                supervisor_flash_flush();
                fputs("\r\ntallow: ended by Ctrl-]\r\n", stderr);
                exit(0);
            }
            // The slot wraps around the ring: with head 65530 and count 10 the byte goes to 65540
            // % 65536 = 4.
            l->buf[(l->head + l->count++) % LINE_BUFFER] = tmp[i];
        }
        l->signal = true;
        pthread_cond_broadcast(&l->cv);
        pthread_mutex_unlock(&l->m);
    }
}

// Plays the line's receive interrupt. It sleeps until a callback is requested, enabled and set,
// bytes are waiting and the line is connected, then runs the callback once through sim_isr_run.
void *irq_main(void *arg) {
    line_t *l = static_cast<line_t *>(arg);
    for (;;) {
        pthread_mutex_lock(&l->m);
        while (!(l->signal && l->rx_enabled && l->cb && l->count > 0 && line_connected(l))) {
            pthread_cond_wait(&l->cv, &l->m);
        }
        // Cleared before the callback rather than after, so input that arrives during it sets the
        // flag again and leads to another call.
        l->signal = false;
        l->in_callback = true;
        // The callback reads through os_cdc_fifo_read, which takes m, so m must not be held here.
        pthread_mutex_unlock(&l->m);
        sim_isr_run([](void *a) {
            line_t *ln = static_cast<line_t *>(a);
            ln->cb(&ln->dev, ln->cb_data);
        }, l);
        pthread_mutex_lock(&l->m);
        l->in_callback = false;
        pthread_mutex_unlock(&l->m);
    }
}

void enter_raw_mode() {
    // Clearing the flag makes this a one-time change; later reader starts leave the terminal's
    // settings alone.
    if (!console_raw_pending) {
        return;
    }
    console_raw_pending = false;
    if (tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        struct termios raw = saved_termios;
        cfmakeraw(&raw);
        // Output keeps the line-feed translation, so that the log on the
        // same terminal (standard error) stays readable; the board's CR LF
        // shows the same either way.
        raw.c_oflag |= OPOST | ONLCR;
        // Set before the settings change, so a fatal signal arriving in between still restores the
        // terminal.
        termios_saved = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    }
}

// Starts the line's reader once, when there is a descriptor to read. Callers use it freely before
// looking for input, because repeated calls do nothing.
void start_reader(line_t *l) {
    if (l == &console_line) {
        enter_raw_mode();
    }
    pthread_mutex_lock(&l->m);
    // A line without its host side yet (the data port before the USB
    // start) gets its reader when the side appears.
    bool start = !l->reader_started && l->in_fd >= 0;
    if (start) {
        // Claimed under the lock, so of two threads arriving together just one creates the reader.
        l->reader_started = true;
    }
    pthread_mutex_unlock(&l->m);
    if (start) {
        pthread_t t;
        if (pthread_create(&t, nullptr, reader_main, l) == 0) {
            pthread_detach(t);
        } else {
            pthread_mutex_lock(&l->m);
            // Without a reader no input can come, so the line is marked as ended and
            // port_early_console_read returns -1 instead of waiting.
            l->ended = true;
            pthread_mutex_unlock(&l->m);
        }
    }
}

// Starts the interrupt thread once and then the reader, which supplies the bytes that thread waits
// for.
void start_irq(line_t *l) {
    pthread_mutex_lock(&l->m);
    bool start = !l->irq_started;
    l->irq_started = true;
    pthread_mutex_unlock(&l->m);
    if (start) {
        pthread_t t;
        if (pthread_create(&t, nullptr, irq_main, l) == 0) {
            pthread_detach(t);
        }
    }
    start_reader(l);
}

// Makes irq_main look at its conditions again. It is needed when something outside the line
// changes, such as USB being enabled, because that does not touch cv.
void kick(line_t *l) {
    pthread_mutex_lock(&l->m);
    l->signal = true;
    pthread_cond_broadcast(&l->cv);
    pthread_mutex_unlock(&l->m);
}

// Gives the line a new pseudo-terminal as its host side. On failure it returns -1 and leaves the
// line's descriptors as they were.
int open_pty(line_t *l) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        if (m >= 0) {
            close(m);
        }
        return -1;
    }
    const char *name = ptsname(m);
    if (name == nullptr) {
        close(m);
        return -1;
    }
    // ptsname returns a shared buffer that a later call may overwrite, so the name is copied into
    // the line.
    snprintf(l->path, sizeof(l->path), "%s", name);
    int s = open(l->path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) {
        struct termios t;
        if (tcgetattr(s, &t) == 0) {
            // Raw mode passes bytes through unchanged and stops the terminal from echoing the
            // board's output back as input.
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
    }
    // write_fd and reader_main both expect EAGAIN from a pseudo-terminal instead of a call that
    // blocks.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    l->in_fd = m;
    l->out_fd = m;
    l->slave_fd = s;
    l->is_pty = true;
    return 0;
}

void restore_terminal() {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        termios_saved = 0;
    }
}

// A pseudo-terminal drops what its reader has not read yet when the
// simulator closes it: give a reader up to a second to take the last output.
void drain_pty(line_t *l) {
    if (!l->is_pty || l->slave_fd < 0) {
        return;
    }
    // The kernel moves written bytes to the reading side a little later, so
    // the queue must be seen empty a few times in a row.
    int quiet = 0;
    // At most 100 rounds of 10 ms make up the one-second limit. Three empty readings in a row end
    // it early, and a reading with bytes waiting starts the count again.
    for (int i = 0; i < 100 && quiet < 3; i++) {
        int waiting = 0;
        if (ioctl(l->slave_fd, FIONREAD, &waiting) != 0) {
            return;
        }
        quiet = waiting == 0 ? quiet + 1 : 0;
        usleep(10000);
    }
}

// The order matters: buffered output is written first, then terminal readers get time to take it,
// and the user's terminal settings come back last. A second call finds the buffers empty and the
// settings already restored.
void at_exit() {
    flush_line(&console_line);
    flush_line(&data_line);
    drain_pty(&console_line);
    drain_pty(&data_line);
    restore_terminal();
}

// Does no more than restore the terminal and pass the signal on. Flushing the lines is left out
// because the interrupted thread may hold their locks.
void on_fatal_signal(int sig) {
    if (termios_saved) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
        termios_saved = 0;
    }
    // With the default action back in place, raising the signal again ends the process with the
    // status its parent expects for that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

// SIGUSR2 plugs the cable in and SIGUSR1 pulls it out. The handler just stores the level and wakes
// the USB thread, which calls the firmware's message callback outside signal context.
void on_vbus_signal(int sig) {
    vbus = sig == SIGUSR2;
    if (wake_pipe[1] >= 0) {
        char c = 'v';
        ssize_t r = write(wake_pipe[1], &c, 1);
        (void)r;
    }
}

pthread_once_t lines_once = PTHREAD_ONCE_INIT;

// Runs once, however many threads call init_lines. The data line keeps its descriptors at -1 until
// os_usbd_init opens a pseudo-terminal for it.
void init_lines_once() {
    console_line.dev = {"Tallow Console", nullptr, &console_line, true};
    data_line.dev = {"Tallow Data", nullptr, &data_line, true};
    console_line.buf = static_cast<uint8_t *>(malloc(LINE_BUFFER));
    data_line.buf = static_cast<uint8_t *>(malloc(LINE_BUFFER));
    // Until sim_init says otherwise (unit tests): the standard streams.
    console_line.in_fd = STDIN_FILENO;
    console_line.out_fd = STDOUT_FILENO;
    console_line.text_mode = true;
    sim_device_register(&console_line.dev);
    sim_device_register(&data_line.dev);
    // Paired with the acquire loads in sim_usb_flush_output and sim_usb_release_host: a thread
    // that sees true there also sees the finished lines.
    __atomic_store_n(&lines_inited, true, __ATOMIC_RELEASE);
}

void init_lines() { pthread_once(&lines_once, init_lines_once); }

// ---------------------------------------------------------------------------
// Disk access.

pthread_mutex_t disks_m = PTHREAD_MUTEX_INITIALIZER;
// A list linked through the disks' own next fields and guarded by disks_m. The entries belong to
// whoever registered them.
os_disk_info_t *disks;

// ---------------------------------------------------------------------------
// USB device stack.

constexpr size_t MAX_CLASSES = 6;

// The stack's private state, kept inside the caller's os_usbd_t. Arrays of three are indexed
// directly by the speed value, and has_class scans entries 1 and 2.
struct usbd_state_t {
    char manufacturer[64];
    char product[64];
    uint16_t langid;
    bool config[3];                        // by speed
    bool self_powered[3];
    uint8_t triple[3][3];
    // These point into the table in os_usbd_register_class, so they outlast the caller's string
    // and can be compared by address there.
    const char *classes[3][MAX_CLASSES];
    size_t n_classes[3];
    os_usbd_msg_cb_t cb;
    bool inited;
};
// state_of reinterprets the opaque storage, so a state larger than the context would write past
// it; adding fields may trip this check.
static_assert(sizeof(usbd_state_t) <= sizeof(os_usbd_t));

usbd_state_t *state_of(os_usbd_t *ctx) { return reinterpret_cast<usbd_state_t *>(ctx->opaque); }

os_usbd_t *the_usbd;
// The pointer given to os_usbd_msc_define_lun is kept, not copied, so that string has to stay
// alive.
const char *msc_disk_name;
pthread_t usb_thread;

bool has_class(usbd_state_t *s, const char *name) {
    for (int sp = 1; sp <= 2; sp++) {
        for (size_t i = 0; i < s->n_classes[sp]; i++) {
            if (strcmp(s->classes[sp][i], name) == 0) {
                return true;
            }
        }
    }
    return false;
}

void log_enumeration(usbd_state_t *s) {
    char list[128] = "";
    for (size_t i = 0; i < s->n_classes[OS_USBD_SPEED_FS]; i++) {
        // The bound leaves space for the terminator, so a long class list is cut short instead of
        // overrunning the buffer.
        strncat(list, " ", sizeof(list) - strlen(list) - 1);
        strncat(list, s->classes[OS_USBD_SPEED_FS][i], sizeof(list) - strlen(list) - 1);
    }
    // High speed is reported when it has been configured, and full speed otherwise.
    int sp = s->config[OS_USBD_SPEED_HS] ? OS_USBD_SPEED_HS : OS_USBD_SPEED_FS;
    os_printk("usb: host enumerated %02x/%02x/%02x \"%s\" \"%s\" %s, %s:%s\n", s->triple[sp][0], s->triple[sp][1],
              s->triple[sp][2], s->manufacturer, s->product, sp == OS_USBD_SPEED_HS ? "high speed" : "full speed",
              s->self_powered[sp] ? "self powered" : "bus powered", list);
}

// --- NBD --------------------------------------------------------------------

constexpr uint32_t OPT_EXPORT_NAME = 1, OPT_ABORT = 2, OPT_LIST = 3, OPT_INFO = 6, OPT_GO = 7;
constexpr uint32_t REP_ACK = 1, REP_SERVER = 2, REP_INFO = 3;
// In NBD option replies, error types have the top bit set, which is how a client tells them from
// ordinary replies.
constexpr uint32_t REP_ERR_UNSUP = 0x80000001, REP_ERR_INVALID = 0x80000003, REP_ERR_UNKNOWN = 0x80000006;
constexpr uint16_t FLAG_HAS_FLAGS = 1, FLAG_READ_ONLY = 2, FLAG_SEND_FLUSH = 4;
constexpr uint16_t CMD_READ = 0, CMD_WRITE = 1, CMD_DISC = 2, CMD_FLUSH = 3;
constexpr uint32_t NBD_EPERM = 1, NBD_EIO = 5, NBD_ENOMEM = 12, NBD_EINVAL = 22, NBD_ENOSPC = 28;
// The largest read or write payload served, 33554432 bytes. It is also announced to clients as the
// maximum block size.
constexpr uint32_t MAX_REQUEST = 32 * 1024 * 1024;
constexpr uint32_t SECTOR = 512;

int listen_fd = -1;


// Declared early because recv_all needs it, while its body relies on deliver_vbus further down.
bool detach_requested();

// Reads exactly n bytes; false at the end of the connection, on an error,
// or when the device goes away meanwhile.
bool recv_all(int fd, void *dst, size_t n) {
    uint8_t *p = static_cast<uint8_t *>(dst);
    while (n > 0) {
        // The wake pipe is polled next to the client, so a VBUS change is handled even while a
        // client sits idle; the USB thread has no other chance to look while it serves one.
        struct pollfd pf[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        if (poll(pf, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // The pipe is checked before the client's data. If the device is still attached after the
        // change, the loop goes back to waiting for the same bytes.
        if (pf[1].revents & POLLIN) {
            if (detach_requested()) {
                return false;
            }
            continue;
        }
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


bool opt_reply(int fd, uint32_t opt, uint32_t type, const void *data, uint32_t len) {
    // The header takes 8 + 4 + 4 + 4 = 20 bytes: magic, the option answered, the reply type and
    // the length of the data after it.
    uint8_t h[20];
    put64(h, REPLY_MAGIC);
    put32(h + 8, opt);
    put32(h + 12, type);
    put32(h + 16, len);
    return send_all(fd, h, sizeof(h)) && (len == 0 || send_all(fd, data, len));
}

// The text is sent as the reply's data without its terminator, since the header already gives the
// length.
bool opt_error(int fd, uint32_t opt, uint32_t type, const char *msg) {
    return opt_reply(fd, opt, type, msg, uint32_t(strlen(msg)));
}

os_disk_info_t *msc_disk() { return msc_disk_name ? os_disk_access_find(msc_disk_name) : nullptr; }

// The host's view at connection: size and whether it may write.
bool query_disk(uint64_t *size, bool *read_only, const char **why) {
    // Prepares the disk if it has an init operation, then asks for its status and size. When it
    // returns false, *why holds a short text that serve_client can send to the client.
    os_disk_info_t *d = msc_disk();
    if (d == nullptr) {
        *why = "no disk";
        return false;
    }
    if (d->ops->init) {
        d->ops->init(d);
    }
    int st = d->ops->status(d);
    if (st & (OS_DISK_STATUS_NOMEDIA | OS_DISK_STATUS_UNINIT)) {
        *why = "no medium";
        return false;
    }
    // The count is widened to 64 bits before it is multiplied, so large disks do not overflow.
    // 2048 sectors give 1048576 bytes.
    uint32_t n = 0;
    if (d->ops->ioctl(d, OS_DISK_IOCTL_GET_SECTOR_COUNT, &n) != 0) {
        *why = "no medium";
        return false;
    }
    *size = uint64_t(n) * SECTOR;
    *read_only = (st & OS_DISK_STATUS_WR_PROTECT) != 0;
    return true;
}

// Disk operations return negative error codes, hence the sign change. Codes without a counterpart
// here become a general I/O error.
uint32_t nbd_error_of(int err) {
    switch (-err) {
        case OS_EROFS:
        case OS_EPERM:
        case OS_EACCES:
            return NBD_EPERM;
        case OS_ENOMEM:
            return NBD_ENOMEM;
        case OS_EINVAL:
            return NBD_EINVAL;
        default:
            return NBD_EIO;
    }
}

// Transmission phase: one request at a time.
void serve_transmission(int fd, uint64_t size) {
    os_disk_info_t *d = msc_disk();
    // True while data has been written without a later flush, so that the end of the connection
    // can sync it.
    bool unsynced = false;
    uint8_t *data = nullptr;
    for (;;) {
        // A request header is 28 bytes: magic 4, flags 2, type 2, handle 8, offset 16 to 23 and
        // length 24 to 27. After a wrong magic the position in the stream is unknown, so the
        // connection ends.
        uint8_t rq[28];
        if (!recv_all(fd, rq, sizeof(rq)) || get32(rq) != REQUEST_MAGIC) {
            break;
        }
        uint16_t type = get16(rq + 6);
        // Returned unchanged in the reply, which is how the client matches it to its request.
        uint64_t handle = get64(rq + 8);
        uint64_t offset = get64(rq + 16);
        uint32_t len = get32(rq + 24);
        uint32_t error = 0;
        if (type == CMD_DISC) {
            break;
        }
        if (type == CMD_WRITE) {
            if (len > MAX_REQUEST) {
                break;   // cannot skip the data safely
            }
            free(data);
            // malloc(0) may return null, which would look like a lack of memory, so an empty
            // request still asks for one byte.
            data = static_cast<uint8_t *>(malloc(len ? len : 1));
            // The payload is read before the range and protection checks, because a refused write
            // must still leave the stream at the next request header.
            if (data == nullptr || !recv_all(fd, data, len)) {
                break;
            }
        }
        bool aligned = offset % SECTOR == 0 && len % SECTOR == 0;
        // Written as a subtraction so that a huge offset plus length cannot wrap around. With size
        // 1024, offset 512 and length 1024, the test 1024 <= 512 fails and the request is refused.
        bool in_range = offset <= size && len <= size - offset;
        if (type == CMD_READ) {
            if (len > MAX_REQUEST) {
                error = NBD_EINVAL;
            } else if (!aligned || !in_range) {
                error = NBD_EINVAL;
            } else {
                free(data);
                data = static_cast<uint8_t *>(malloc(len ? len : 1));
                if (data == nullptr) {
                    error = NBD_ENOMEM;
                } else {
                    // The status is asked for again on each read, because the medium can go away
                    // after the client connected.
                    int st = d->ops->status(d);
                    if (st & OS_DISK_STATUS_NOMEDIA) {
                        error = NBD_EIO;
                    }
                    // The disk is read in pieces of up to 64 sectors, or 32768 bytes, and the
                    // first error stops the loop. A length of 40960 becomes one call for 64
                    // sectors and one for 16.
                    for (uint32_t done = 0; !error && done < len; done += 64 * SECTOR) {
                        uint32_t n = len - done < 64 * SECTOR ? len - done : 64 * SECTOR;
                        int r = d->ops->read(d, data + done, uint32_t((offset + done) / SECTOR), n / SECTOR);
                        if (r != 0) {
                            error = nbd_error_of(r);
                        }
                    }
                }
            }
        } else if (type == CMD_WRITE) {
            // The range is tested before alignment, so a write past the end is reported as no
            // space left even when it is also unaligned.
            if (!in_range) {
                error = NBD_ENOSPC;
            } else if (!aligned) {
                error = NBD_EINVAL;
            } else {
                int st = d->ops->status(d);
                if (st & OS_DISK_STATUS_NOMEDIA) {
                    error = NBD_EIO;
                } else if (st & OS_DISK_STATUS_WR_PROTECT) {
                    error = NBD_EPERM;
                }
                for (uint32_t done = 0; !error && done < len; done += 64 * SECTOR) {
                    uint32_t n = len - done < 64 * SECTOR ? len - done : 64 * SECTOR;
                    int r = d->ops->write(d, data + done, uint32_t((offset + done) / SECTOR), n / SECTOR);
                    // Set even when the write fails, as part of the piece may have reached the
                    // disk.
                    unsynced = true;
                    if (r != 0) {
                        error = nbd_error_of(r);
                    }
                }
            }
        } else if (type == CMD_FLUSH) {
            if (d->ops->ioctl(d, OS_DISK_IOCTL_CTRL_SYNC, nullptr) != 0) {
                error = NBD_EIO;
            }
            unsynced = false;
        } else {
            error = NBD_EINVAL;
        }
        uint8_t rp[16];
        put32(rp, SIMPLE_REPLY_MAGIC);
        put32(rp + 4, error);
        put64(rp + 8, handle);
        if (!send_all(fd, rp, sizeof(rp))) {
            break;
        }
        // Data follows the reply header just for a read that succeeded; after an error the client
        // expects the header alone.
        if (type == CMD_READ && error == 0 && !send_all(fd, data, len)) {
            break;
        }
    }
    free(data);
    // A host that goes away (eject, disconnect) syncs what it wrote first.
    if (unsynced) {
        d->ops->ioctl(d, OS_DISK_IOCTL_CTRL_SYNC, nullptr);
    }
}

// Handles one connection: the greeting, then a loop of options until the client picks the export,
// then the transmission phase. The caller closes the descriptor, so returning is how a connection
// is ended.
void serve_client(int fd) {
    uint8_t hello[18];
    put64(hello, NBDMAGIC);
    put64(hello + 8, IHAVEOPT);
    put16(hello + 16, 3);   // fixed newstyle, no zeroes
    uint8_t cf[4];
    if (!send_all(fd, hello, sizeof(hello)) || !recv_all(fd, cf, 4)) {
        return;
    }
    uint32_t client_flags = get32(cf);
    // Just the two flags offered in the greeting may come back; a client that sets others is
    // dropped.
    if (client_flags & ~3u) {
        return;
    }
    bool no_zeroes = client_flags & 2;
    for (;;) {
        uint8_t oh[16];
        if (!recv_all(fd, oh, sizeof(oh)) || get64(oh) != IHAVEOPT) {
            return;
        }
        uint32_t opt = get32(oh + 8);
        uint32_t len = get32(oh + 12);
        // The option data goes into an array on the stack, so its length is limited before the
        // array is made.
        if (len > 65536) {
            return;
        }
        uint8_t odata[len ? len : 1];
        if (!recv_all(fd, odata, len)) {
            return;
        }
        uint64_t size = 0;
        bool ro = false;
        const char *why = "";
        if (opt == OPT_EXPORT_NAME) {
            if (!query_disk(&size, &ro, &why)) {
                return;   // the only refusal this option allows
            }
            // The reply is 8 bytes of size and 2 of flags. The protocol adds 124 zero bytes, 134
            // in all, unless the client agreed to leave them out.
            uint8_t r[10 + 124] = {};
            put64(r, size);
            put16(r + 8, uint16_t(FLAG_HAS_FLAGS | FLAG_SEND_FLUSH | (ro ? FLAG_READ_ONLY : 0)));
            if (!send_all(fd, r, no_zeroes ? 10 : sizeof(r))) {
                return;
            }
            serve_transmission(fd, size);
            return;
        }
        if (opt == OPT_ABORT) {
            opt_reply(fd, opt, REP_ACK, nullptr, 0);
            return;
        }
        if (opt == OPT_LIST) {
            uint8_t r[4] = {0, 0, 0, 0};   // one export, with the empty name
            if (!opt_reply(fd, opt, REP_SERVER, r, 4) || !opt_reply(fd, opt, REP_ACK, nullptr, 0)) {
                return;
            }
            continue;
        }
        if (opt == OPT_INFO || opt == OPT_GO) {
            // The data holds a 4-byte name length, the name, a 2-byte count and 2 bytes per
            // information request. The first two tests must come first, as they keep the read of
            // the count inside the data. A 6-byte name with one request needs 6 + 6 + 2 = 14
            // bytes.
            if (len < 6 || get32(odata) > len - 6 || len != 6 + get32(odata) + 2 * get16(odata + 4 + get32(odata))) {
                if (!opt_error(fd, opt, REP_ERR_INVALID, "malformed request")) {
                    return;
                }
                continue;
            }
            uint32_t name_len = get32(odata);
            // The empty name stands for the default export, so it selects the same disk as the
            // full name.
            if (name_len != 0 && !(name_len == 6 && memcmp(odata + 4, "TALLOW", 6) == 0)) {
                if (!opt_error(fd, opt, REP_ERR_UNKNOWN, "unknown export")) {
                    return;
                }
                continue;
            }
            if (!query_disk(&size, &ro, &why)) {
                if (!opt_error(fd, opt, REP_ERR_UNKNOWN, why)) {
                    return;
                }
                continue;
            }
            uint8_t info[12];
            // Information type 0 describes the export: its size and its flags.
            put16(info, 0);
            put64(info + 2, size);
            put16(info + 10, uint16_t(FLAG_HAS_FLAGS | FLAG_SEND_FLUSH | (ro ? FLAG_READ_ONLY : 0)));
            uint8_t bs[14];
            // Information type 3 gives the block sizes: minimum, preferred and maximum. The
            // minimum matches the alignment that serve_transmission requires.
            put16(bs, 3);
            put32(bs + 2, SECTOR);
            put32(bs + 6, 4096);
            put32(bs + 10, MAX_REQUEST);
            if (!opt_reply(fd, opt, REP_INFO, info, sizeof(info)) || !opt_reply(fd, opt, REP_INFO, bs, sizeof(bs)) ||
                !opt_reply(fd, opt, REP_ACK, nullptr, 0)) {
                return;
            }
            // Both options get the same replies, but OPT_INFO stays in negotiation while OPT_GO
            // moves on to serving requests.
            if (opt == OPT_GO) {
                serve_transmission(fd, size);
                return;
            }
            continue;
        }
        if (!opt_error(fd, opt, REP_ERR_UNSUP, "unsupported option")) {
            return;
        }
    }
}

// Also removes the socket's name from the file system, so that clients do not find a path with
// nothing behind it.
void close_listener() {
    if (listen_fd >= 0) {
        close(listen_fd);
        listen_fd = -1;
        unlink(sim_usb_disk_path());
    }
}

// Creates the disk's socket. It does nothing when one is already open or no disk has been assigned
// to mass storage.
void open_listener() {
    if (listen_fd >= 0 || msc_disk_name == nullptr) {
        return;
    }
    const char *path = sim_usb_disk_path();
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The test leaves room for the terminator, which the strcpy below depends on.
    if (strlen(path) >= sizeof(a.sun_path)) {
        os_printk("usb: disk socket path too long: %s\n", path);
        return;
    }
    strcpy(a.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 && errno == EADDRINUSE) {
        // A socket left by a board that is gone is replaced; a live one is not.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct stat st;
        // Connecting is the test for a living owner: a socket file whose process is gone refuses
        // the connection.
        bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
        if (probe >= 0) {
            close(probe);
        }
        // The type is checked so that an ordinary file at this path is left alone.
        if (!live && stat(path, &st) == 0 && S_ISSOCK(st.st_mode)) {
            unlink(path);
        }
        if (live || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
            os_printk("usb: cannot serve the disk on %s: %s\n", path, live ? "in use" : strerror(errno));
            close(fd);
            return;
        }
    }
    if (listen(fd, 4) != 0) {
        close(fd);
        return;
    }
    // Stored after listen succeeded, so a descriptor in listen_fd is one that can accept clients.
    listen_fd = fd;
}

// Applies a VBUS change: the device's message callback decides.
void deliver_vbus() {
    // These need no lock because just the USB thread gets here, directly or through
    // detach_requested. The first call reports the level even if it is unchanged, so the callback
    // learns the state at start-up. Changes that cancel out between two calls are not reported.
    static bool last_vbus = true;
    static bool first = true;
    bool now = vbus;
    if (!first && now == last_vbus) {
        return;
    }
    first = false;
    last_vbus = now;
    usbd_state_t *s = state_of(the_usbd);
    if (s->cb) {
        os_usbd_msg_t msg = {now ? OS_USBD_MSG_VBUS_READY : OS_USBD_MSG_VBUS_REMOVED, 0};
        s->cb(the_usbd, &msg);
    }
}

bool detach_requested() {
    char buf[16];
    // The pipe is emptied before the level is read. A change that comes after the emptying leaves
    // a new byte, so the next poll wakes again and the change is not lost.
    while (read(wake_pipe[0], buf, sizeof(buf)) > 0) {
    }
    deliver_vbus();
    // Evaluated after the callback has run, because the callback may itself enable or disable the
    // device.
    return !(usbd_enabled && vbus);
}

pthread_mutex_t started_m = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t started_cv = PTHREAD_COND_INITIALIZER;
bool started;

void *usb_thread_main(void *) {
    // A host on the cable enumerates the device as it starts.
    deliver_vbus();
    pthread_mutex_lock(&started_m);
    // Set after the first VBUS message was handled, so os_usbd_init, which waits for this, returns
    // with the device's first reaction finished.
    started = true;
    pthread_cond_broadcast(&started_cv);
    pthread_mutex_unlock(&started_m);
    for (;;) {
        struct pollfd pf[2] = {{wake_pipe[0], POLLIN, 0}, {listen_fd, POLLIN, 0}};
        // Without a listener just the wake pipe is polled, because the second entry would hold -1.
        int n = poll(pf, listen_fd >= 0 ? 2 : 1, -1);
        if (n < 0) {
            continue;
        }
        // Pending VBUS changes are handled before a client is accepted, as they may close the
        // listener.
        if (pf[0].revents & POLLIN) {
            detach_requested();
            continue;
        }
        if (listen_fd >= 0 && (pf[1].revents & POLLIN)) {
            int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                // Runs to the end of the connection on this thread, so further clients wait in the
                // listen queue meanwhile.
                serve_client(c);
                close(c);
            }
        }
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Simulator options and set-up (called by sim_init).

int sim_usb_parse_option(int argc, char **argv, int *i) {
    // Returns 1 when the argument was used, 0 when it is not one of these options, and -1 after
    // reporting an error.
    const char *a = argv[*i];
    // Accepts "--console=pty" as well as "--console pty"; the second form moves *i on so that the
    // caller skips the value. A longer word with the same beginning gives null.
    auto value = [&](const char *name) -> const char * {
        size_t n = strlen(name);
        if (strncmp(a, name, n) != 0) {
            return nullptr;
        }
        if (a[n] == '=') {
            return a + n + 1;
        }
        if (a[n] == 0 && *i + 1 < argc) {
            return argv[++*i];
        }
        return nullptr;
    };
    const char *v;
    if ((v = value("--console"))) {
        if (strcmp(v, "stdio") == 0) {
            console_mode = console_mode_t::stdio;
        } else if (strcmp(v, "pty") == 0) {
            console_mode = console_mode_t::pty;
        } else {
            fprintf(stderr, "tallow: --console takes stdio or pty, not %s\n", v);
            return -1;
        }
        return 1;
    }
    if ((v = value("--usb-disk"))) {
        // When the option is repeated, the last value wins and the earlier copy is freed.
        free(usb_disk_option);
        usb_disk_option = strdup(v);
        return 1;
    }
    if (strcmp(a, "--usb-unplugged") == 0) {
        usb_unplugged_option = true;
        return 1;
    }
    // Reached when the option was the last argument, since value() then had nothing to return.
    if (strcmp(a, "--console") == 0 || strcmp(a, "--usb-disk") == 0) {
        fprintf(stderr, "tallow: %s needs a value\n", a);
        return -1;
    }
    return 0;
}

int sim_usb_setup() {
    init_lines();
    vbus = !usb_unplugged_option;
    bool tty = isatty(STDIN_FILENO);
    console_mode_t mode = console_mode;
    if (mode == console_mode_t::unset) {
        mode = console_mode_t::stdio;
    }
    if (mode == console_mode_t::pty) {
        if (open_pty(&console_line) != 0) {
            fprintf(stderr, "tallow: cannot create the console pseudo-terminal: %s\n", strerror(errno));
            return -1;
        }
        console_line.text_mode = false;
        fprintf(stderr, "tallow: console on %s\n", console_line.path);
    } else if (tty) {
        // Raw mode starts when the board first listens to the console, so
        // that commands which never read it (the drive tool) leave the
        // terminal alone. Output sent to a file or a pipe stays text.
        console_line.text_mode = !isatty(STDOUT_FILENO);
        console_raw_pending = true;
        fprintf(stderr, "tallow: console on this terminal; Ctrl-] ends the simulator\n");
    } else {
        console_line.text_mode = true;
    }
    atexit(at_exit);
    static const int fatal[] = {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
    for (int s : fatal) {
        struct sigaction sa = {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        // The handler is removed as the signal is delivered, and the signal is not blocked
        // meanwhile, so raise in on_fatal_signal takes effect at once.
        sa.sa_flags = SA_RESETHAND | SA_NODEFER;
        // Keep a handler someone else installed (the sanitizer runtime).
        struct sigaction old;
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
            continue;
        }
        sigaction(s, &sa, nullptr);
    }
    // Created before the VBUS handlers are installed, so a signal caught by them finds a pipe to
    // write to.
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    struct sigaction sv = {};
    sv.sa_handler = on_vbus_signal;
    sigemptyset(&sv.sa_mask);
    // Lets an interrupted read or write go on after a VBUS signal. poll still returns EINTR, which
    // the loops here handle by polling again.
    sv.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &sv, nullptr);
    sigaction(SIGUSR2, &sv, nullptr);
    return 0;
}

// Does from ordinary code what on_vbus_signal does from a handler. The callback runs later on the
// USB thread, not before this returns.
void sim_usb_set_vbus(bool present) {
    vbus = present;
    if (wake_pipe[1] >= 0) {
        char c = 'v';
        ssize_t r = write(wake_pipe[1], &c, 1);
        (void)r;
    }
}

bool sim_usb_vbus() { return vbus; }

void sim_usb_direct_console() {
    init_lines();
    direct_console = true;
    // The console now counts as connected without USB, and input that is already waiting needs a
    // new request to be delivered.
    kick(&console_line);
}

void sim_usb_set_disk_path(const char *path) {
    free(usb_disk_option);
    usb_disk_option = path ? strdup(path) : nullptr;
}

// Null until the data line has been given its pseudo-terminal.
const char *sim_usb_data_path() { return data_line.path[0] ? data_line.path : nullptr; }

// An explicit option comes first. Otherwise the path is formed once from the flash file's name, so
// flash.bin gives flash.bin.usb.sock, and is kept in a static buffer for later calls.
const char *sim_usb_disk_path() {
    static char path[512];
    if (usb_disk_option) {
        return usb_disk_option;
    }
    if (path[0] == 0) {
        const char *flash = sim_flash_path();
        snprintf(path, sizeof(path), "%s.usb.sock", flash ? flash : "build/host/flash.bin");
    }
    return path;
}

// ---------------------------------------------------------------------------
// The early console: the host's side of console traffic before the USB
// console interface exists (and in unit tests).

void port_early_console_write(const char *text, size_t len) {
    // Unbuffered: before the console interface exists (and in unit tests,
    // which look at standard output right after each write).
    init_lines();
    line_t *l = &console_line;
    if (l->out_fd < 0) {
        return;
    }
    pthread_mutex_lock(&l->out_m);
    // Bytes that line_out collected earlier go out first, which keeps the two kinds of output in
    // order.
    flush_out_locked(l);
    write_fd(l, reinterpret_cast<const uint8_t *>(text), len);
    pthread_mutex_unlock(&l->out_m);
}

int port_early_console_read() {
    init_lines();
    // A prompt may still be in the output buffer; it has to be visible before this waits for the
    // answer.
    flush_line(&console_line);
    start_reader(&console_line);
    line_t *l = &console_line;
    pthread_mutex_lock(&l->m);
    // Waits for a byte or the end of input. Bytes buffered before the end are still handed out,
    // and -1 comes once they are used up.
    while (l->count == 0 && !l->ended) {
        pthread_cond_wait(&l->cv, &l->m);
    }
    int c = -1;
    if (l->count > 0) {
        c = l->buf[l->head];
        l->head = (l->head + 1) % LINE_BUFFER;
        l->count--;
        pthread_cond_broadcast(&l->cv);
    }
    pthread_mutex_unlock(&l->m);
    return c;
}

bool port_early_console_connected() { return true; }

bool port_early_console_any() {
    init_lines();
    // Nothing fills the ring until a reader runs, so a caller that just polls would otherwise see
    // no input.
    start_reader(&console_line);
    pthread_mutex_lock(&console_line.m);
    bool any = console_line.count > 0;
    pthread_mutex_unlock(&console_line.m);
    return any;
}

bool port_console_converts_newlines() {
    init_lines();
    return console_line.text_mode;
}

// ---------------------------------------------------------------------------
// CDC devices.

void os_cdc_irq_callback_set(const os_device_t *dev, os_cdc_irq_callback_t cb, void *user_data) {
    line_t *l = line_of(dev);
    if (!l) {
        return;
    }
    pthread_mutex_lock(&l->m);
    l->cb = cb;
    l->cb_data = user_data;
    pthread_mutex_unlock(&l->m);
    // Called after unlocking, since start_irq takes the same lock.
    start_irq(l);
}

void os_cdc_irq_rx_enable(const os_device_t *dev) {
    line_t *l = line_of(dev);
    if (!l) {
        return;
    }
    pthread_mutex_lock(&l->m);
    l->rx_enabled = true;
    // Requests a callback for bytes that came in while reception was disabled.
    l->signal = true;
    pthread_cond_broadcast(&l->cv);
    pthread_mutex_unlock(&l->m);
}

void os_cdc_irq_rx_disable(const os_device_t *dev) {
    line_t *l = line_of(dev);
    if (!l) {
        return;
    }
    pthread_mutex_lock(&l->m);
    l->rx_enabled = false;
    pthread_mutex_unlock(&l->m);
}

int os_cdc_irq_update(const os_device_t *dev) { return line_of(dev) ? 1 : 0; }

// Waiting bytes are reported just while the line is connected, the same condition irq_main uses
// before a callback.
int os_cdc_irq_rx_ready(const os_device_t *dev) {
    line_t *l = line_of(dev);
    if (!l) {
        return 0;
    }
    pthread_mutex_lock(&l->m);
    int r = l->count > 0 && line_connected(l);
    pthread_mutex_unlock(&l->m);
    return r;
}

int os_cdc_fifo_read(const os_device_t *dev, uint8_t *buf, int size) {
    line_t *l = line_of(dev);
    if (!l || size <= 0) {
        return 0;
    }
    pthread_mutex_lock(&l->m);
    int n = 0;
    while (n < size && l->count > 0) {
        buf[n++] = l->buf[l->head];
        l->head = (l->head + 1) % LINE_BUFFER;
        l->count--;
    }
    // Room has been made, which reader_main may be waiting for.
    if (n > 0) {
        pthread_cond_broadcast(&l->cv);
    }
    pthread_mutex_unlock(&l->m);
    return n;
}

// Drops everything up to and including the first c; if c is not queued, nothing is removed. With
// five bytes waiting and c in the third place, head moves on by 3 and two bytes remain.
bool os_cdc_rx_discard_through(const os_device_t *dev, uint8_t c) {
    line_t *l = line_of(dev);
    if (!l) {
        return false;
    }
    pthread_mutex_lock(&l->m);
    bool found = false;
    for (size_t i = 0; i < l->count; i++) {
        if (l->buf[(l->head + i) % LINE_BUFFER] == c) {
            l->head = (l->head + i + 1) % LINE_BUFFER;
            l->count -= i + 1;
            found = true;
            pthread_cond_broadcast(&l->cv);
            break;
        }
    }
    pthread_mutex_unlock(&l->m);
    return found;
}

// Output to a line without a host is discarded here, so it does not turn up later when one
// connects.
void os_cdc_poll_out(const os_device_t *dev, uint8_t c) {
    line_t *l = line_of(dev);
    if (l && line_connected(l)) {
        line_out(l, c);
    }
}

bool os_cdc_rx_ended(const os_device_t *dev) {
    line_t *l = line_of(dev);
    if (!l) {
        return true;
    }
    pthread_mutex_lock(&l->m);
    // The end is reported once the buffer is empty and no callback is running, because a callback
    // may have taken the last bytes without having passed them on yet.
    bool e = l->ended && l->count == 0 && !l->in_callback;
    pthread_mutex_unlock(&l->m);
    return e;
}

// ---------------------------------------------------------------------------
// Disk access.

int os_disk_access_register(os_disk_info_t *disk) {
    // Puts the caller's own object at the front of the list, so it must stay alive afterwards. A
    // second disk with the same name is refused, which keeps os_disk_access_find unambiguous.
    if (!disk || !disk->name || !disk->ops) {
        return -OS_EINVAL;
    }
    pthread_mutex_lock(&disks_m);
    for (os_disk_info_t *d = disks; d; d = d->next) {
        if (strcmp(d->name, disk->name) == 0) {
            pthread_mutex_unlock(&disks_m);
            return -OS_EALREADY;
        }
    }
    disk->next = disks;
    disks = disk;
    pthread_mutex_unlock(&disks_m);
    return 0;
}

// Returns null for an unknown name. The result is used after the lock is released, which works
// because no function here takes a disk off the list.
os_disk_info_t *os_disk_access_find(const char *name) {
    pthread_mutex_lock(&disks_m);
    os_disk_info_t *d = disks;
    while (d && strcmp(d->name, name) != 0) {
        d = d->next;
    }
    pthread_mutex_unlock(&disks_m);
    return d;
}

// ---------------------------------------------------------------------------
// USB device stack.

int os_usbd_add_string(os_usbd_t *ctx, os_usbd_string_t kind, uint16_t langid, const char *text) {
    // Texts longer than 63 characters are cut to fit, and a null text is stored as an empty one.
    usbd_state_t *s = state_of(ctx);
    switch (kind) {
        case OS_USBD_STRING_LANG:
            s->langid = langid;
            return 0;
        case OS_USBD_STRING_MANUFACTURER:
            snprintf(s->manufacturer, sizeof(s->manufacturer), "%s", text ? text : "");
            return 0;
        case OS_USBD_STRING_PRODUCT:
            snprintf(s->product, sizeof(s->product), "%s", text ? text : "");
            return 0;
        default:
            return -OS_EINVAL;
    }
}

int os_usbd_add_configuration(os_usbd_t *ctx, os_usbd_speed_t speed, bool self_powered, bool remote_wakeup,
    uint16_t max_power_ma) {
    usbd_state_t *s = state_of(ctx);
    if (speed != OS_USBD_SPEED_FS && speed != OS_USBD_SPEED_HS) {
        return -OS_EINVAL;
    }
    // One configuration is kept for each speed. It has to exist before classes can be registered
    // or the power setting changed for that speed.
    if (s->config[speed]) {
        return -OS_EALREADY;
    }
    s->config[speed] = true;
    s->self_powered[speed] = self_powered;
    return 0;
}

int os_usbd_register_class(os_usbd_t *ctx, const char *name, os_usbd_speed_t speed, uint8_t config) {
    usbd_state_t *s = state_of(ctx);
    if ((speed != OS_USBD_SPEED_FS && speed != OS_USBD_SPEED_HS) || !s->config[speed] || config != 1) {
        return -OS_EINVAL;
    }
    static const char *const known[] = {"cdc_acm_0", "cdc_acm_1", "msc_0"};
    const char *k = nullptr;
    for (const char *n : known) {
        if (strcmp(n, name) == 0) {
            // The table's own pointer is stored in place of the caller's, which allows the
            // comparison by address below.
            k = n;
        }
    }
    if (k == nullptr) {
        return -OS_ENODEV;
    }
    for (size_t i = 0; i < s->n_classes[speed]; i++) {
        if (s->classes[speed][i] == k) {
            return -OS_EALREADY;
        }
    }
    if (s->n_classes[speed] == MAX_CLASSES) {
        return -OS_ENOMEM;
    }
    s->classes[speed][s->n_classes[speed]++] = k;
    return 0;
}

void os_usbd_device_set_code_triple(os_usbd_t *ctx, os_usbd_speed_t speed, uint8_t cls, uint8_t subclass,
    uint8_t protocol) {
    usbd_state_t *s = state_of(ctx);
    if (speed == OS_USBD_SPEED_FS || speed == OS_USBD_SPEED_HS) {
        s->triple[speed][0] = cls;
        s->triple[speed][1] = subclass;
        s->triple[speed][2] = protocol;
    }
}

int os_usbd_config_self_powered(os_usbd_t *ctx, os_usbd_speed_t speed, uint8_t config, bool self_powered) {
    usbd_state_t *s = state_of(ctx);
    if ((speed != OS_USBD_SPEED_FS && speed != OS_USBD_SPEED_HS) || !s->config[speed]) {
        return -OS_EINVAL;
    }
    s->self_powered[speed] = self_powered;
    return 0;
}

int os_usbd_msg_register_cb(os_usbd_t *ctx, os_usbd_msg_cb_t cb) {
    state_of(ctx)->cb = cb;
    return 0;
}

// The disk has to be registered first. Just its name is kept; the identification texts are
// accepted without being stored.
int os_usbd_msc_define_lun(const char *disk_name, const char *vendor, const char *product, const char *revision) {
    if (!disk_name || !os_disk_access_find(disk_name)) {
        return -OS_ENODEV;
    }
    msc_disk_name = disk_name;
    return 0;
}

// Needs a full-speed configuration, and the classes registered beforehand, because it decides here
// which lines exist and whether there is a disk. It can succeed once per context.
int os_usbd_init(os_usbd_t *ctx) {
    init_lines();
    usbd_state_t *s = state_of(ctx);
    if (s->inited) {
        return -OS_EALREADY;
    }
    if (!s->config[OS_USBD_SPEED_FS]) {
        return -OS_EINVAL;
    }
    s->inited = true;
    // Set before the USB thread is created, because deliver_vbus uses it at once.
    the_usbd = ctx;
    console_line.registered = has_class(s, "cdc_acm_0");
    data_line.registered = has_class(s, "cdc_acm_1");
    if (data_line.registered && data_line.in_fd < 0) {
        if (open_pty(&data_line) == 0) {
            fprintf(stderr, "tallow: data on %s\n", data_line.path);
            start_reader(&data_line);
        } else {
            os_printk("usb: cannot create the data pseudo-terminal: %s\n", strerror(errno));
        }
    }
    if (has_class(s, "msc_0") && msc_disk_name) {
        if (!sim_flash_lock()) {
            os_printk("usb: the flash file is in use by another process\n");
        }
        fprintf(stderr, "tallow: USB disk on %s\n", sim_usb_disk_path());
    }
    // sim_usb_setup normally creates this pipe; programs that skip the set-up get it here, since
    // the USB thread polls it.
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -OS_EIO;
    }
    if (pthread_create(&usb_thread, nullptr, usb_thread_main, nullptr) != 0) {
        return -OS_ENOMEM;
    }
    pthread_detach(usb_thread);
    // Console output that follows the start reaches a host already there.
    pthread_mutex_lock(&started_m);
    while (!started) {
        pthread_cond_wait(&started_cv, &started_m);
    }
    pthread_mutex_unlock(&started_m);
    return 0;
}

int os_usbd_enable(os_usbd_t *ctx) {
    usbd_state_t *s = state_of(ctx);
    if (!s->inited) {
        return -OS_EINVAL;
    }
    pthread_mutex_lock(&usb_m);
    // The old value is read and replaced under the lock, so of several callers just one goes on to
    // log and open the listener.
    bool was = usbd_enabled;
    usbd_enabled = true;
    pthread_mutex_unlock(&usb_m);
    if (!was) {
        log_enumeration(s);
        open_listener();
        // line_connected may have just become true for both lines, and irq_main has to test it
        // again for input already waiting.
        kick(&console_line);
        kick(&data_line);
    }
    return 0;
}

int os_usbd_disable(os_usbd_t *ctx) {
    pthread_mutex_lock(&usb_m);
    bool was = usbd_enabled;
    // Cleared before the listener is closed, so a client being served is dropped at the next
    // wake-up, when detach_requested sees it.
    usbd_enabled = false;
    pthread_mutex_unlock(&usb_m);
    if (was) {
        os_printk("usb: device disconnected\n");
        close_listener();
    }
    return 0;
}

bool os_usbd_can_detect_vbus(os_usbd_t *ctx) { return true; }

os_usbd_speed_t os_usbd_caps_speed(os_usbd_t *ctx) { return OS_USBD_SPEED_HS; }

void sim_usb_flush_output() {
    // Lines that were not set up have nothing to flush, and this check avoids creating them just
    // for that.
    if (__atomic_load_n(&lines_inited, __ATOMIC_ACQUIRE)) {
        flush_line(&console_line);
        flush_line(&data_line);
    }
}

void sim_usb_release_host() {
    if (__atomic_load_n(&lines_inited, __ATOMIC_ACQUIRE)) {
        // Does the exit work early. The exit handler may run it again later without harm to the
        // terminal's settings, as restore_terminal acts once.
        at_exit();
    }
}

void sim_usb_register_devices() { init_lines(); }
