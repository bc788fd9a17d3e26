// The board's UART ("uart@4007c000"). Received bytes wait in the receive
// FIFO until the driver's interrupt callback drains them; the interrupt
// runs on the UART's own thread whenever bytes are waiting and the receive
// interrupt is enabled. Transmitted bytes go, by the attached peer, back
// into the receiver (loopback), into a file, to a pseudo-terminal, or
// nowhere. A peer can send the contents of a file, or what is typed at the
// pseudo-terminal.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"
#include "host/sim.h"
#include "os/kernel.h"
#include "os/sys.h"
#include "os/uart.h"

namespace {

// Once this many bytes wait, fifo_push discards new ones and counts them in dropped, so the bytes
// already queued keep their order.
constexpr size_t FIFO_SIZE = 4096;

enum peer_t : uint8_t { PEER_NONE, PEER_LOOPBACK, PEER_FILE, PEER_PTY };

// The state of the one simulated UART. The mutex guards it, and cond is shared by irq_thread and
// uart_poll_out, which wait for different things, so wakers broadcast and waiters test their own
// condition again.
struct uart_state_t {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint8_t fifo[FIFO_SIZE];
    // head indexes the oldest byte, and the next free slot is (head + count) % FIFO_SIZE. With
    // head 4095 and count 2, the next byte goes into slot 1.
    size_t head, count;
    uint32_t dropped;
    os_uart_irq_callback_t cb;
    void *cb_data;
    bool rx_irq;
    bool in_isr;             // the receive interrupt is being handled
    bool thread_started;
    peer_t peer;
    FILE *out;               // where transmitted bytes go, for a file peer
    int pty_master;          // a pseudo-terminal peer, or -1
    int pty_slave;           // kept open so that the master never reads an end
    char pty_name[64];
    char pty_link[256];
    uint32_t generation;     // changes on every attach, ending older feeds
};

// The initialiser names just the mutex and the condition variable, so the other fields start as
// zero.
uart_state_t uart = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER};

// Zero is a valid descriptor, so the zeroed pty fields have to become -1 before detach_locked or
// uart_poll_out tests them with >= 0.
__attribute__((constructor)) void uart_state_init() {
    uart.pty_master = -1;
    uart.pty_slave = -1;
}

// Printable bytes are also shown as a character, so 0x41 in direction rx gives "uart rx 41 'A'".
// The quote itself is left out to keep the quoted form readable, and 0x0A gives just "uart rx 0a".
void trace_byte(const char *dir, uint8_t c) {
    if (c >= 0x20 && c < 0x7F && c != '\'') {
        sim_trace("uart %s %02x '%c'", dir, c, c);
    } else {
        sim_trace("uart %s %02x", dir, c);
    }
}

// Lock held.
void fifo_push(uint8_t c) {
    if (uart.count == FIFO_SIZE) {
        uart.dropped++;
        return;
    }
    uart.fifo[(uart.head + uart.count) % FIFO_SIZE] = c;
    uart.count++;
    // Broadcast rather than signal, because a single wake-up could go to uart_poll_out and leave
    // irq_thread asleep.
    pthread_cond_broadcast(&uart.cond);
}

// Queues the bytes under one hold of the mutex, so bytes from another sender cannot land between
// them. The caller must not hold the mutex, since it is locked here again.
void receive(const uint8_t *data, size_t len) {
    for (size_t i = 0; i < len; i++) {
        trace_byte("rx", data[i]);
    }
    pthread_mutex_lock(&uart.mutex);
    for (size_t i = 0; i < len; i++) {
        fifo_push(data[i]);
    }
    pthread_mutex_unlock(&uart.mutex);
}

// A copy of the callback and its argument, taken together under the mutex, so that run_isr can use
// a matching pair after the mutex is released.
struct isr_call_t {
    os_uart_irq_callback_t cb;
    void *data;
};

const os_device_t *self_device();

void run_isr(void *arg) {
    isr_call_t *c = static_cast<isr_call_t *>(arg);
    c->cb(self_device(), c->data);
}

// Waits until bytes are queued, the interrupt is enabled and a callback is set, then runs the
// callback through sim_isr_run. It behaves as a level-triggered interrupt: bytes the callback
// leaves behind cause another call.
void *irq_thread(void *) {
    pthread_mutex_lock(&uart.mutex);
    for (;;) {
        while (uart.count == 0 || !uart.rx_irq || uart.cb == nullptr) {
            pthread_cond_wait(&uart.cond, &uart.mutex);
        }
        isr_call_t call = {uart.cb, uart.cb_data};
        size_t before = uart.count;
        uart.in_isr = true;
        // The callback drains the FIFO through uart_fifo_read or uart_poll_in, which lock this
        // same mutex, so it has to be free during the call.
        pthread_mutex_unlock(&uart.mutex);
        sim_isr_run(run_isr, &call);
        pthread_mutex_lock(&uart.mutex);
        uart.in_isr = false;
        // uart_poll_out may be waiting for in_isr to clear, and no new byte need arrive to wake
        // it.
        pthread_cond_broadcast(&uart.cond);
        if (uart.count >= before && uart.count > 0) {
            // the handler took nothing: wait for a change rather than spin
            struct timespec ts;
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_nsec += 1000000;
            // tv_nsec must stay below one second. For example, 999500000 + 1000000 gives
            // 1000500000, which becomes one more second and 500000 ns.
            if (ts.tv_nsec >= 1000000000) {
                ts.tv_sec++;
                ts.tv_nsec -= 1000000000;
            }
            pthread_cond_timedwait(&uart.cond, &uart.mutex, &ts);
        }
    }
    return nullptr;
}

// The caller holds the mutex, which makes the test and the start one step. If the thread cannot be
// created the flag stays false, so the next uart_irq_callback_set tries again.
void start_thread_locked() {
    if (!uart.thread_started) {
        pthread_t th;
        if (pthread_create(&th, nullptr, irq_thread, nullptr) == 0) {
            pthread_detach(th);
            uart.thread_started = true;
        }
    }
}

// Sends one byte to whichever peer is attached. File and terminal writes happen under the mutex,
// so detach_locked cannot take the stream or descriptor away halfway. Loopback is handled after
// unlocking, because receive takes the mutex itself.
void uart_poll_out(const os_device_t *, unsigned char c) {
    trace_byte("tx", c);
    pthread_mutex_lock(&uart.mutex);
    peer_t peer = uart.peer;
    if (peer == PEER_FILE && uart.out) {
        fputc(c, uart.out);
        // Flushing after each byte lets another process follow the output file while the board
        // runs.
        fflush(uart.out);
    }
    if (peer == PEER_PTY && uart.pty_master >= 0) {
        // nobody reading the terminal must not stop the board: a full
        // terminal drops the byte
        ssize_t n;
        do {
            // attach_pty made the master non-blocking, so a full terminal returns EAGAIN and ends
            // this loop. A call interrupted by a signal is repeated.
            n = write(uart.pty_master, &c, 1);
        } while (n < 0 && errno == EINTR);
    }
    pthread_mutex_unlock(&uart.mutex);
    if (peer == PEER_LOOPBACK) {
        receive(&c, 1);
        // The byte's time on the wire: the receive interrupt has taken it
        // before the next one is sent (unless interrupts stay masked or
        // nothing listens, which the bounded wait rides out).
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // The deadline is an absolute time 100 ms ahead, so being woken several times in the loop
        // below does not lengthen the wait.
        ts.tv_nsec += 100 * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000L;
        }
        pthread_mutex_lock(&uart.mutex);
        // An empty FIFO is not enough: the callback may have taken the byte and still be working
        // on it, which in_isr shows.
        while ((uart.count > 0 && uart.rx_irq && uart.cb != nullptr) || uart.in_isr) {
            if (pthread_cond_timedwait(&uart.cond, &uart.mutex, &ts) != 0) {
                break;
            }
        }
        pthread_mutex_unlock(&uart.mutex);
    }
}

// Takes the oldest byte without waiting. It returns 0 on success, or -1 with *c untouched when the
// FIFO is empty.
int uart_poll_in(const os_device_t *, unsigned char *c) {
    pthread_mutex_lock(&uart.mutex);
    int rc = -1;
    if (uart.count > 0) {
        *c = uart.fifo[uart.head];
        uart.head = (uart.head + 1) % FIFO_SIZE;
        uart.count--;
        rc = 0;
    }
    pthread_mutex_unlock(&uart.mutex);
    return rc;
}

// Replaces the callback and its argument under one lock so that irq_thread cannot pair an old one
// with a new one. The first call also starts that thread, and a null callback leaves it waiting.
void uart_irq_callback_set(const os_device_t *, os_uart_irq_callback_t cb, void *data) {
    pthread_mutex_lock(&uart.mutex);
    uart.cb = cb;
    uart.cb_data = data;
    start_thread_locked();
    pthread_cond_broadcast(&uart.cond);
    pthread_mutex_unlock(&uart.mutex);
}

void uart_irq_rx_enable(const os_device_t *) {
    pthread_mutex_lock(&uart.mutex);
    uart.rx_irq = true;
    // Bytes queued while the interrupt was off are delivered now, without waiting for another byte
    // to arrive.
    pthread_cond_broadcast(&uart.cond);
    pthread_mutex_unlock(&uart.mutex);
}

// Bytes go on queueing while the interrupt is off. irq_thread checks the flag before its next
// call, so a callback already running is not stopped.
void uart_irq_rx_disable(const os_device_t *) {
    pthread_mutex_lock(&uart.mutex);
    uart.rx_irq = false;
    pthread_mutex_unlock(&uart.mutex);
}

// There is no latched interrupt status to refresh: uart_irq_rx_ready looks at the live count.
int uart_irq_update(const os_device_t *) {
    return 1;
}

int uart_irq_rx_ready(const os_device_t *) {
    pthread_mutex_lock(&uart.mutex);
    int ready = uart.count > 0;
    pthread_mutex_unlock(&uart.mutex);
    return ready;
}

// Takes what is there, up to size bytes, and returns the number taken without waiting. A size of
// zero or less returns 0.
int uart_fifo_read(const os_device_t *, uint8_t *buf, int size) {
    int n = 0;
    pthread_mutex_lock(&uart.mutex);
    while (n < size && uart.count > 0) {
        buf[n++] = uart.fifo[uart.head];
        uart.head = (uart.head + 1) % FIFO_SIZE;
        uart.count--;
    }
    pthread_mutex_unlock(&uart.mutex);
    return n;
}

// The entries are matched to the table's fields by position, so their order must follow
// os_uart_driver_api_t.
constexpr os_uart_driver_api_t uart_api = {
    uart_poll_out, uart_poll_in, uart_irq_callback_set, uart_irq_rx_enable, uart_irq_rx_disable,
    uart_irq_update, uart_irq_rx_ready, uart_fifo_read,
};
os_device_t uart_device = {"uart@4007c000", &uart_api, nullptr, true};

const os_device_t *self_device() {
    return &uart_device;
}

// Runs before main, so the device is registered without any set-up call from the simulator.
__attribute__((constructor)) void uart_register() {
    sim_device_register(&uart_device);
}

// Sends a file's bytes to the receiver after a delay.
struct feed_t {
    // The feed owns this array. feed_thread frees it together with the feed, or sim_uart_attach
    // does when the thread is not started.
    uint8_t *data;
    size_t len;
    uint32_t delay_ms;
    uint32_t generation;
};

void *feed_thread(void *arg) {
    feed_t *f = static_cast<feed_t *>(arg);
    // The delay comes before the generation check, so a detach or a new attach during the delay
    // cancels the feed.
    os_sleep(os_msec(f->delay_ms));
    pthread_mutex_lock(&uart.mutex);
    bool current = uart.generation == f->generation;
    pthread_mutex_unlock(&uart.mutex);
    if (current) {
        receive(f->data, f->len);
    }
    delete[] f->data;
    delete f;
    return nullptr;
}

// Ends the current peer, whichever kind it is; the caller holds the mutex. Bytes already in the
// FIFO stay there, and sim_uart_reset is what discards them.
void detach_locked() {
    if (uart.out) {
        fclose(uart.out);
        uart.out = nullptr;
    }
    if (uart.pty_master >= 0) {
        // the reader thread sees the new generation and closes the fds
        uart.pty_master = -1;
        uart.pty_slave = -1;
        if (uart.pty_link[0]) {
            unlink(uart.pty_link);
        }
        uart.pty_name[0] = 0;
        uart.pty_link[0] = 0;
    }
    uart.peer = PEER_NONE;
    // Raised even when nothing was attached. feed_thread and pty_thread compare it with the number
    // they were given and stop when it differs.
    uart.generation++;
}

// "\n", "\r", "\t", "\\" and "\xHH" in control-channel text.
size_t unescape(const char *text, uint8_t *out, size_t max) {
    // The result is counted, not terminated, because "\x00" can put a zero byte in it. Output
    // stops at max bytes.
    size_t n = 0;
    for (const char *p = text; *p && n < max; p++) {
        // A backslash at the very end has nothing to escape and is copied as it stands.
        if (*p != '\\' || p[1] == 0) {
            out[n++] = uint8_t(*p);
            continue;
        }
        p++;
        switch (*p) {
            case 'n': out[n++] = '\n'; break;
            case 'r': out[n++] = '\r'; break;
            case 't': out[n++] = '\t'; break;
            case 'x': {
                uint8_t b;
                // p[2] is read just when p[1] is not the terminator, so the lookup stays inside
                // the string. For "\x41b" the digits are "41", giving the byte 0x41, and the b
                // then follows as ordinary text.
                char hex[3] = {p[1], p[1] ? p[2] : char(0), 0};
                if (sim_parse_hex(hex, &b, 1) == 1) {
                    out[n++] = b;
                    p += 2;
                } else {
                    out[n++] = 'x';
                }
                break;
            }
            // Covers the escaped backslash, and turns an unknown escape such as "\q" into the bare
            // letter.
            default: out[n++] = uint8_t(*p); break;
        }
    }
    return n;
}

// The reader's own copy of the descriptors. detach_locked sets the shared fields to -1, and the
// thread still needs the numbers to close them.
struct pty_reader_t {
    int master, slave;
    uint32_t generation;
};

// What is typed at the terminal arrives at the UART, until the peer is
// detached.
void *pty_thread(void *arg) {
    pty_reader_t r = *static_cast<pty_reader_t *>(arg);
    delete static_cast<pty_reader_t *>(arg);
    for (;;) {
        pthread_mutex_lock(&uart.mutex);
        bool current = uart.generation == r.generation;
        pthread_mutex_unlock(&uart.mutex);
        if (!current) {
            break;
        }
        struct pollfd p = {r.master, POLLIN, 0};
        // The 50 ms limit bounds how long a detach goes unnoticed on a quiet terminal, since a
        // detach does not wake this poll.
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        uint8_t buf[256];
        ssize_t n = read(r.master, buf, sizeof(buf));
        if (n > 0) {
            receive(buf, size_t(n));
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            // An error that keeps the descriptor ready would otherwise make this loop spin.
            os_sleep(os_msec(50));
        }
    }
    // Closed here, after the loop, so the descriptors are not closed while this thread is polling
    // or reading them.
    close(r.slave);
    close(r.master);
    return nullptr;
}

// Creates and prepares the terminal before touching the UART's state, so a failure up to and
// including the link leaves the previous peer attached.
int attach_pty(char **w, int n, char *err, size_t es) {
    const char *link = nullptr;
    for (int i = 2; i < n; i++) {
        if (strncmp(w[i], "link=", 5) == 0 && w[i][5]) {
            link = w[i] + 5;
        } else {
            return sim_fail(err, es, "uart: bad option %s", w[i]);
        }
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) {
            close(master);
        }
        return sim_fail(err, es, "uart: no pseudo-terminal: %s", strerror(errno));
    }
    const char *name = ptsname(master);
    int slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        close(master);
        return sim_fail(err, es, "uart: cannot open the pseudo-terminal");
    }
    struct termios t;
    if (tcgetattr(slave, &t) == 0) {
        // Raw mode turns off echo, line editing and character translation. With echo on,
        // transmitted bytes would come back through the master and appear as received ones.
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
    // uart_poll_out writes while holding the mutex, so a blocking write to a full terminal would
    // hold up the whole UART.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (link) {
        // only a link left by an earlier run is replaced, never a file
        struct stat st;
        if (lstat(link, &st) == 0 && S_ISLNK(st.st_mode)) {
            unlink(link);
        }
        if (symlink(name, link) != 0) {
            close(slave);
            close(master);
            return sim_fail(err, es, "uart: cannot link %s: %s", link, strerror(errno));
        }
    }
    pthread_mutex_lock(&uart.mutex);
    detach_locked();
    uart.peer = PEER_PTY;
    uart.pty_master = master;
    uart.pty_slave = slave;
    snprintf(uart.pty_name, sizeof(uart.pty_name), "%s", name);
    snprintf(uart.pty_link, sizeof(uart.pty_link), "%s", link ? link : "");
    // The generation is read after detach_locked raised it and before the mutex is released, so
    // the new reader matches this attachment and no other.
    pty_reader_t *r = new pty_reader_t{master, slave, uart.generation};
    pthread_mutex_unlock(&uart.mutex);
    os_printk("uart: pseudo-terminal %s\n", name);
    pthread_t th;
    if (pthread_create(&th, nullptr, pty_thread, r) != 0) {
        delete r;
        return sim_fail(err, es, "uart: cannot start the pseudo-terminal reader");
    }
    pthread_detach(th);
    return 0;
}

}  // namespace

// uart loopback | uart peer [FILE] [out=PATH] [delay=MS] | uart pty [link=PATH]
int sim_uart_attach(char **w, int n, char *err, size_t es) {
    if (n >= 2 && strcmp(w[1], "loopback") == 0 && n == 2) {
        pthread_mutex_lock(&uart.mutex);
        detach_locked();
        uart.peer = PEER_LOOPBACK;
        pthread_mutex_unlock(&uart.mutex);
        return 0;
    }
    if (n >= 2 && strcmp(w[1], "pty") == 0) {
        return attach_pty(w, n, err, es);
    }
    if (n < 2 || strcmp(w[1], "peer") != 0) {
        return sim_fail(err, es, "uart: expected loopback, peer [FILE] [out=PATH] [delay=MS] or pty [link=PATH]");
    }
    const char *in_path = nullptr;
    const char *out_path = nullptr;
    long delay = 0;
    // Words after "peer" may come in any order. The first one without a known prefix is the input
    // file, and a second such word is an error.
    for (int i = 2; i < n; i++) {
        if (strncmp(w[i], "out=", 4) == 0) {
            out_path = w[i] + 4;
        } else if (strncmp(w[i], "delay=", 6) == 0) {
            if (!sim_parse_long(w[i] + 6, &delay) || delay < 0) {
                return sim_fail(err, es, "uart: bad delay %s", w[i] + 6);
            }
        } else if (in_path == nullptr) {
            in_path = w[i];
        } else {
            return sim_fail(err, es, "uart: bad option %s", w[i]);
        }
    }
    feed_t *feed = nullptr;
    if (in_path) {
        FILE *f = fopen(in_path, "rb");
        if (f == nullptr) {
            return sim_fail(err, es, "uart: cannot open %s", in_path);
        }
        fseek(f, 0, SEEK_END);
        long size = ftell(f);
        fseek(f, 0, SEEK_SET);
        // The limit is 1 << 20, or 1048576 bytes, and a file of exactly that size is accepted.
        // ftell gives a negative value where it cannot tell the position.
        if (size < 0 || size > 1 << 20) {
            fclose(f);
            return sim_fail(err, es, "uart: %s is too large", in_path);
        }
        feed = new feed_t{new uint8_t[size_t(size) + 1], size_t(size), uint32_t(delay), 0};
        feed->len = fread(feed->data, 1, size_t(size), f);
        fclose(f);
    }
    FILE *out = nullptr;
    // Append mode keeps what earlier attachments wrote to the same file. Both files are opened
    // before the old peer is detached, so a bad path leaves that peer working.
    if (out_path && (out = fopen(out_path, "ab")) == nullptr) {
        if (feed) {
            delete[] feed->data;
            delete feed;
        }
        return sim_fail(err, es, "uart: cannot open %s", out_path);
    }
    pthread_mutex_lock(&uart.mutex);
    detach_locked();
    uart.peer = PEER_FILE;
    uart.out = out;
    if (feed) {
        // Stamped after detach_locked, since a number taken earlier would already be out of date
        // and feed_thread would send nothing.
        feed->generation = uart.generation;
    }
    pthread_mutex_unlock(&uart.mutex);
    if (feed) {
        pthread_t th;
        if (pthread_create(&th, nullptr, feed_thread, feed) != 0) {
            delete[] feed->data;
            delete feed;
            return sim_fail(err, es, "uart: cannot start the peer");
        }
        pthread_detach(th);
    }
    return 0;
}

int sim_uart_detach(char **, int, char *, size_t) {
    pthread_mutex_lock(&uart.mutex);
    detach_locked();
    pthread_mutex_unlock(&uart.mutex);
    return 0;
}

// uart send TEXT | uart send-hex HEX: bytes arrive at the receiver.
// uart pty: the pseudo-terminal's name (answered with 1, in err).
int sim_uart_command(char **w, int n, char *err, size_t es) {
    uint8_t bytes[1024];
    int len;
    if (n == 2 && strcmp(w[1], "pty") == 0) {
        pthread_mutex_lock(&uart.mutex);
        // The name is copied under the mutex because detach_locked clears it. The comma expression
        // makes the result 1, which marks err as holding an answer.
        int rc = uart.peer == PEER_PTY ? (snprintf(err, es, "%s", uart.pty_name), 1)
                                       : sim_fail(err, es, "uart: no pseudo-terminal attached");
        pthread_mutex_unlock(&uart.mutex);
        return rc;
    }
    if (n == 3 && strcmp(w[1], "send") == 0) {
        len = int(unescape(w[2], bytes, sizeof(bytes)));
    } else if (n == 3 && strcmp(w[1], "send-hex") == 0) {
        len = sim_parse_hex(w[2], bytes, sizeof(bytes));
        if (len < 0) {
            return sim_fail(err, es, "uart: bad hex %s", w[2]);
        }
    } else {
        return sim_fail(err, es, "uart: expected send TEXT or send-hex HEX");
    }
    // This path does not look at the peer, so bytes can be sent with nothing attached.
    receive(bytes, size_t(len));
    return 0;
}

// Goes further than a detach by emptying the FIFO. The callback and the receive-enable flag are
// left as they were.
void sim_uart_reset() {
    pthread_mutex_lock(&uart.mutex);
    detach_locked();
    uart.head = uart.count = 0;
    pthread_mutex_unlock(&uart.mutex);
}
