// The simulator's serial console: the process's standard input and output.
// A receive thread stands in for the console's receive interrupt: it reads
// standard input one byte at a time, turns the interrupt character into a
// KeyboardInterrupt and queues every other byte. When the queue is full the
// thread waits (the host side is flow-controlled) instead of dropping bytes.
//
// When standard input is a terminal it is switched to raw mode (the board
// does its own echo and line editing) and Ctrl-] ends the simulator.
//
// These are stand-ins until the real serial layer is linked.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "host/sim.h"
#include "host/sim_console.h"
#include "py/vlhal.h"
#include "py/vm.h"
#include "shared/runtime/interrupt_char.h"
#include "supervisor/shared/cycle.h"

namespace {

constexpr size_t QUEUE_SIZE = 4096;
// Ctrl-] typed at a terminal ends the simulator.
constexpr unsigned char QUIT_CHAR = 0x1D;

pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queue_space = PTHREAD_COND_INITIALIZER;
unsigned char queue[QUEUE_SIZE];
size_t queue_head = 0;  // next byte to read
size_t queue_count = 0;
bool input_ended = false;
std::atomic<bool> reader_started{false};
pthread_t reader_thread;

bool board_mode = false;

bool saved_termios_valid = false;
bool terminal_raw = false;
struct termios saved_termios;

void restore_terminal();

void interrupt_handler(void *) {
    pthread_mutex_lock(&queue_lock);
    queue_count = 0;
    pthread_cond_broadcast(&queue_space);
    pthread_mutex_unlock(&queue_lock);
    vl_sched_keyboard_interrupt();
    port_wake_main_task();
}

void *reader_main(void *) {
    for (;;) {
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            pthread_mutex_lock(&queue_lock);
            input_ended = true;
            pthread_mutex_unlock(&queue_lock);
            port_wake_main_task();
            return nullptr;
        }
        if (c == QUIT_CHAR && terminal_raw) {
            // the terminal's way out of the simulator (the board has none)
            restore_terminal();
            _exit(0);
        }
        if (int(c) == vl_interrupt_char) {
            sim_isr_run(interrupt_handler, nullptr);
            continue;
        }
        if (c == '\n' && !board_mode) {
            // host shortcuts read host text: its lines end as a terminal's Enter
            c = '\r';
        }
        pthread_mutex_lock(&queue_lock);
        while (queue_count == QUEUE_SIZE) {
            pthread_cond_wait(&queue_space, &queue_lock);
        }
        queue[(queue_head + queue_count) % QUEUE_SIZE] = c;
        queue_count++;
        pthread_mutex_unlock(&queue_lock);
        port_wake_main_task();
    }
}

void start_reader() {
    bool expected = false;
    if (reader_started.compare_exchange_strong(expected, true)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_create(&reader_thread, &attr, reader_main, nullptr);
        pthread_attr_destroy(&attr);
    }
}

void restore_terminal() {
    if (saved_termios_valid) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
    }
}

void restore_terminal_before_reboot(void *) { restore_terminal(); }

void write_all(const char *str, size_t len) {
    while (len > 0) {
        ssize_t n = write(STDOUT_FILENO, str, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        str += n;
        len -= size_t(n);
    }
}

}  // namespace

void sim_console_board_mode() {
    board_mode = true;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_termios) == 0) {
        saved_termios_valid = true;
        struct termios raw = saved_termios;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        terminal_raw = true;
        atexit(restore_terminal);
        sim_set_reboot_hook(restore_terminal_before_reboot, nullptr);
    }
}

bool sim_console_is_board() { return board_mode; }

void sim_console_lf_only() { vl_hal_stdout_cooked_crlf = false; }

void sim_console_write(const char *str, size_t len) { write_all(str, len); }

__attribute__((weak)) void serial_early_init() { start_reader(); }

__attribute__((weak)) void serial_init() {}

__attribute__((weak)) uint32_t serial_bytes_available() {
    start_reader();
    pthread_mutex_lock(&queue_lock);
    uint32_t n = uint32_t(queue_count);
    pthread_mutex_unlock(&queue_lock);
    return n;
}

__attribute__((weak)) char serial_read() {
    char c = char(0xFF);
    pthread_mutex_lock(&queue_lock);
    if (queue_count > 0) {
        c = char(queue[queue_head]);
        queue_head = (queue_head + 1) % QUEUE_SIZE;
        queue_count--;
        pthread_cond_signal(&queue_space);
    }
    pthread_mutex_unlock(&queue_lock);
    return c;
}

__attribute__((weak)) uint32_t serial_write_substring(const char *text, uint32_t length) {
    sim_console_write(text, length);
    return length;
}

__attribute__((weak)) void serial_write(const char *text) {
    serial_write_substring(text, uint32_t(strlen(text)));
}

bool port_serial_input_ended() {
    pthread_mutex_lock(&queue_lock);
    bool ended = input_ended && queue_count == 0;
    pthread_mutex_unlock(&queue_lock);
    if (ended && board_mode) {
        // nothing more can reach the board's console: the simulator stops
        fflush(stdout);
        exit(0);
    }
    return ended;
}
