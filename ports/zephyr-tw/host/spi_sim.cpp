// An SPI controller ("spi@40114000") with the targets attached to it. A
// transfer runs on the controller's own thread for the time its bits take
// on the wire and ends with the completion signal raised from interrupt
// context. A target answers from its script: after the bytes of a command
// it shifts out the command's reply, otherwise 0xff. A target with a chip
// select listens while that pin is at its active level; one without
// treats every transfer as a whole transaction.
#include <cstdio>
#include <cstring>
#include <pthread.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"
#include "host/sim.h"
#include "os/spi.h"

namespace {

// Applied to the transmit and receive totals separately, and published as the limit in spi_api.
constexpr uint32_t MAX_LEN = 65535;
constexpr int MAX_TARGETS = 4;
constexpr int MAX_RULES = 8;
// A target stores only this many bytes of a transaction but goes on counting past it. A rule's
// command is at most 16 bytes, so matching never needs more.
constexpr size_t MAX_SEEN = 64;

// Both lengths fit in a uint8_t because the arrays hold at most 16 and 64 bytes. A cmd_len of 0
// would match from the first byte of a transaction.
struct rule_t {
    uint8_t cmd[16];
    uint8_t cmd_len;
    uint8_t reply[64];
    uint8_t reply_len;
};

// One scripted target. count and seen describe the transaction in progress; last_count and last
// keep the previous one until the next finishes, so it can still be queried after the target is
// deselected.
struct target_t {
    bool used;
    bool has_cs;
    unsigned cs_port, cs_line;
    int cs_active;
    bool selected;
    size_t count;             // bytes received in this transaction
    uint8_t seen[MAX_SEEN];   // its first bytes
    size_t last_count;        // the last finished transaction
    uint8_t last[MAX_SEEN];
    int n_rules;
    rule_t rules[MAX_RULES];
};

target_t targets[MAX_TARGETS];
// Guards targets and models. The models' exchange and select callbacks run with it held, so they
// must not call back into functions here that lock it: it is not recursive.
pthread_mutex_t spi_mutex = PTHREAD_MUTEX_INITIALIZER;

// Targets that answer in code (board_sim_internal.h).
constexpr int MAX_MODELS = 8;
sim_spi_model_t *models[MAX_MODELS];

// Picks the byte to shift out from what arrived before it. With command 9F and a three-byte reply,
// count 0 gives 0xFF, counts 1 to 3 give reply[0] to reply[2], and count 4 gives 0xFF again. Rules
// are tried in the order given and the first that matches with reply bytes left wins.
uint8_t answer(const target_t &t) {
    for (int r = 0; r < t.n_rules; r++) {
        const rule_t &rule = t.rules[r];
        if (t.count < rule.cmd_len || t.count - rule.cmd_len >= rule.reply_len) {
            continue;
        }
        if (memcmp(t.seen, rule.cmd, rule.cmd_len) == 0) {
            return rule.reply[t.count - rule.cmd_len];
        }
    }
    return 0xFF;
}

// Copies the whole array, stale bytes included; last_count tells how much of it is valid.
void finish(target_t &t) {
    t.last_count = t.count;
    memcpy(t.last, t.seen, sizeof(t.last));
}

void take(target_t &t, uint8_t byte) {
    if (t.count < MAX_SEEN) {
        t.seen[t.count] = byte;
    }
    t.count++;
}

// The job of the controller thread.
struct job_t {
    // True from submission until the worker has finished the transfer. There is a single slot, so
    // it also serves as the busy flag.
    bool pending;
    os_spi_config_t config;
    // Only the descriptors are copied, so the memory they point to must stay valid until the
    // completion signal.
    os_spi_buf_t tx[4];
    size_t n_tx;
    os_spi_buf_t rx[4];
    size_t n_rx;
    os_poll_signal_t *sig;
};

// Guards job and worker_started. The worker lets go of it while a transfer runs, so a second
// caller gets its busy answer at once instead of blocking.
pthread_mutex_t job_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t job_cond = PTHREAD_COND_INITIALIZER;
job_t job;
bool worker_started;

size_t set_len(const os_spi_buf_t *b, size_t n) {
    size_t len = 0;
    for (size_t i = 0; i < n; i++) {
        len += b[i].len;
    }
    return len;
}

// Byte i of a buffer set: a pointer, or null for idle/discarded bytes.
uint8_t *set_at(const os_spi_buf_t *b, size_t n, size_t i) {
    // Walks the buffers, taking each length off i. With lengths 2 and 3, i = 3 becomes 1 in the
    // second buffer. An index past the end gives null as well, which lets the shorter direction
    // run out before the longer one.
    for (size_t k = 0; k < n; k++) {
        if (i < b[k].len) {
            return b[k].buf ? static_cast<uint8_t *>(b[k].buf) + i : nullptr;
        }
        i -= b[k].len;
    }
    return nullptr;
}

void raise_signal(void *sig) {
    os_poll_signal_raise(static_cast<os_poll_signal_t *>(sig), 0);
}

// Performs one full-duplex transfer. Both directions start at byte 0 and the longer one sets the
// length: 1 byte out and 4 in clocks 4 bytes, with zeros sent after the first.
void run_job(job_t &j) {
    size_t len = set_len(j.tx, j.n_tx);
    size_t rx_len = set_len(j.rx, j.n_rx);
    if (rx_len > len) {
        len = rx_len;
    }
    char out_hex[400], in_hex[400];
    uint8_t out_bytes[128], in_bytes[128];
    pthread_mutex_lock(&spi_mutex);
    for (target_t &t : targets) {
        // Without a chip select there is no edge to mark a start, so the transfer itself opens the
        // transaction here and closes it after the loop.
        if (t.used && !t.has_cs) {
            t.selected = true;
            t.count = 0;
        }
    }
    for (size_t i = 0; i < len; i++) {
        uint8_t *txp = set_at(j.tx, j.n_tx, i);
        uint8_t mosi = txp ? *txp : 0;
        uint8_t miso = 0xFF;
        for (target_t &t : targets) {
            if (t.used && t.selected) {
                // The answer is taken before the incoming byte is recorded, since both cross the
                // wire at once: a reply can depend only on earlier bytes. Answers are ANDed, so an
                // idle 0xFF leaves the others unchanged.
                miso &= answer(t);
                take(t, mosi);
            }
        }
        for (sim_spi_model_t *m : models) {
            if (m && m->selected) {
                miso &= m->exchange(m->ctx, mosi);
            }
        }
        // The outgoing byte was read above before this store, so a transfer may use the same
        // memory for both directions.
        if (uint8_t *rxp = set_at(j.rx, j.n_rx, i)) {
            *rxp = miso;
        }
        if (i < sizeof(out_bytes)) {
            out_bytes[i] = mosi;
            in_bytes[i] = miso;
        }
    }
    for (target_t &t : targets) {
        // Targets with a chip select are left open: their transaction can span several transfers
        // and ends when the pin changes.
        if (t.used && !t.has_cs) {
            t.selected = false;
            finish(t);
        }
    }
    pthread_mutex_unlock(&spi_mutex);
    // The trace keeps the first 128 bytes and marks longer transfers as cut.
    size_t shown = len < sizeof(out_bytes) ? len : sizeof(out_bytes);
    if (sim_trace_enabled()) {
        sim_format_hex(out_bytes, shown, out_hex, sizeof(out_hex));
        sim_format_hex(in_bytes, shown, in_hex, sizeof(in_hex));
        sim_trace("spi %u Hz mode %u%s write %s read %s", unsigned(j.config.frequency),
              unsigned(((j.config.operation & OS_SPI_MODE_CPOL) ? 2 : 0) | ((j.config.operation & OS_SPI_MODE_CPHA) ? 1 : 0)),
                  len > shown ? " (cut)" : "", out_hex, in_hex);
    }
    // the bits' time on the wire, at most 20 ms
    uint64_t us = j.config.frequency ? uint64_t(len) * 8 * 1000000 / j.config.frequency : 0;
    // 1000 bytes at 1 MHz take 8000 us; 65535 bytes would take 524280 us and are held to 20000. A
    // frequency of 0 gives no wait rather than a division by zero. The sleep comes after spi_mutex
    // is released, so pin changes are not held up.
    os_sleep(os_usec(int64_t(us > 20000 ? 20000 : us)));
}

void *worker(void *) {
    pthread_mutex_lock(&job_mutex);
    for (;;) {
        // A loop, because a condition wait can wake without a signal.
        while (!job.pending) {
            pthread_cond_wait(&job_cond, &job_mutex);
        }
        job_t j = job;
        pthread_mutex_unlock(&job_mutex);
        run_job(j);
        pthread_mutex_lock(&job_mutex);
        // Cleared before the signal is raised, so that a thread woken by it can start the next
        // transfer without getting -OS_EBUSY. From here job may be overwritten, which is why the
        // signal comes from the copy j.
        job.pending = false;
        // the completion interrupt, without the job lock (a thread that has
        // interrupts masked may be starting the next transfer)
        pthread_mutex_unlock(&job_mutex);
        sim_isr_run(raise_signal, j.sig);
        pthread_mutex_lock(&job_mutex);
    }
    return nullptr;
}

int spi_transceive_async(const os_device_t *, const os_spi_config_t *config, const os_spi_buf_set_t *tx,
                         const os_spi_buf_set_t *rx, os_poll_signal_t *sig) {
    // A buffer set may be null, meaning nothing in that direction, but can have no more than the 4
    // buffers a job holds. A return of 0 means only that the transfer was queued; its end is
    // reported through sig.
    if (config == nullptr || sig == nullptr || os_spi_word_size_get(config->operation) < 4 ||
        (tx && tx->count > 4) || (rx && rx->count > 4)) {
        return -OS_EINVAL;
    }
    size_t tx_len = tx ? set_len(tx->buffers, tx->count) : 0;
    size_t rx_len = rx ? set_len(rx->buffers, rx->count) : 0;
    if (tx_len > MAX_LEN || rx_len > MAX_LEN) {
        return -OS_EMSGSIZE;
    }
    pthread_mutex_lock(&job_mutex);
    if (job.pending) {
        pthread_mutex_unlock(&job_mutex);
        return -OS_EBUSY;
    }
    // The thread is created on the first transfer, under job_mutex, so there is only ever one. If
    // creation fails the flag stays false and the next call tries again.
    if (!worker_started) {
        pthread_t th;
        if (pthread_create(&th, nullptr, worker, nullptr) != 0) {
            pthread_mutex_unlock(&job_mutex);
            return -OS_ENOMEM;
        }
        pthread_detach(th);
        worker_started = true;
    }
    job.config = *config;
    job.n_tx = tx ? tx->count : 0;
    job.n_rx = rx ? rx->count : 0;
    for (size_t i = 0; i < job.n_tx; i++) {
        job.tx[i] = tx->buffers[i];
    }
    for (size_t i = 0; i < job.n_rx; i++) {
        job.rx[i] = rx->buffers[i];
    }
    job.sig = sig;
    job.pending = true;
    pthread_cond_signal(&job_cond);
    pthread_mutex_unlock(&job_mutex);
    return 0;
}

constexpr os_spi_driver_api_t spi_api = {spi_transceive_async, MAX_LEN};
os_device_t spi_device = {"spi@40114000", &spi_api, nullptr, true};

// Runs before main, so the controller is registered without a call from start-up code.
__attribute__((constructor)) void spi_register() {
    sim_device_register(&spi_device);
}

}  // namespace

void sim_spi_pin_changed(unsigned port, unsigned line, int level) {
    pthread_mutex_lock(&spi_mutex);
    for (target_t &t : targets) {
        if (t.used && t.has_cs && t.cs_port == port && t.cs_line == line) {
            bool sel = level == t.cs_active;
            // Only a change of selection counts. Going active restarts the byte count, going
            // inactive saves the transaction, and a repeated level does neither.
            if (sel && !t.selected) {
                t.count = 0;
            } else if (!sel && t.selected) {
                finish(t);
            }
            t.selected = sel;
        }
    }
    for (sim_spi_model_t *m : models) {
        // Models are always active low, and select is called only when the state really changes.
        if (m && m->cs_port == port && m->cs_line == line && m->selected != (level == 0)) {
            m->selected = level == 0;
            m->select(m->ctx, m->selected);
        }
    }
    pthread_mutex_unlock(&spi_mutex);
}

int sim_spi_model_add(sim_spi_model_t *model) {
    // Takes the starting state from the pin without calling select. The pointer itself is stored,
    // so the model must outlive its registration; -1 means all slots are taken.
    model->selected = sim_pin_level(model->cs_port, model->cs_line) == 0;
    pthread_mutex_lock(&spi_mutex);
    int rc = -1;
    for (sim_spi_model_t *&m : models) {
        if (m == nullptr) {
            m = model;
            rc = 0;
            break;
        }
    }
    pthread_mutex_unlock(&spi_mutex);
    return rc;
}

void sim_spi_model_remove(sim_spi_model_t *model) {
    // A transfer holds this lock through all its bytes, so once this function returns no exchange
    // with the model is still running.
    pthread_mutex_lock(&spi_mutex);
    for (sim_spi_model_t *&m : models) {
        if (m == model) {
            m = nullptr;
        }
    }
    pthread_mutex_unlock(&spi_mutex);
}

// spi [cs=PIN] [cs-active-high] [on HEX reply HEX]...
int sim_spi_attach(char **w, int n, char *err, size_t es) {
    // Built in a local and copied to a slot only when every option parsed, so an error leaves the
    // attached targets as they were.
    target_t t = {};
    t.used = true;
    t.cs_active = 0;
    for (int i = 1; i < n; i++) {
        if (strncmp(w[i], "cs=", 3) == 0) {
            if (!sim_pin_lookup(w[i] + 3, &t.cs_port, &t.cs_line)) {
                return sim_fail(err, es, "spi: unknown pin %s", w[i] + 3);
            }
            t.has_cs = true;
        } else if (strcmp(w[i], "cs-active-high") == 0) {
            t.cs_active = 1;
        } else if (strcmp(w[i], "on") == 0 && i + 3 < n && strcmp(w[i + 2], "reply") == 0) {
            if (t.n_rules == MAX_RULES) {
                return sim_fail(err, es, "spi: too many replies");
            }
            rule_t &r = t.rules[t.n_rules];
            int c = sim_parse_hex(w[i + 1], r.cmd, sizeof(r.cmd));
            int p = sim_parse_hex(w[i + 3], r.reply, sizeof(r.reply));
            if (c < 0 || p < 0) {
                return sim_fail(err, es, "spi: bad bytes in on %s reply %s", w[i + 1], w[i + 3]);
            }
            r.cmd_len = uint8_t(c);
            r.reply_len = uint8_t(p);
            t.n_rules++;
            // Skips the three words after "on"; the loop's own increment passes "on" itself.
            i += 3;
        } else {
            return sim_fail(err, es, "spi: bad option %s", w[i]);
        }
    }
    if (t.has_cs) {
        // A target attached while its chip select is already active starts in the middle of a
        // selection, with a count of 0.
        t.selected = sim_pin_level(t.cs_port, t.cs_line) == t.cs_active;
    }
    pthread_mutex_lock(&spi_mutex);
    target_t *slot = nullptr;
    for (target_t &s : targets) {
        // Takes the first free slot, so a target attached after a detach can come before older
        // ones in the numbering used by the commands below.
        if (!s.used) {
            slot = &s;
            break;
        }
    }
    if (slot) {
        *slot = t;
    }
    pthread_mutex_unlock(&spi_mutex);
    return slot ? 0 : sim_fail(err, es, "spi: too many devices");
}

// detach spi N: the Nth attached target, from 0.
int sim_spi_detach(char **w, int n, char *err, size_t es) {
    // Without a number, the first target is detached.
    long index = 0;
    if (n > 1 && !sim_parse_long(w[1], &index)) {
        return sim_fail(err, es, "detach spi: expected a number");
    }
    pthread_mutex_lock(&spi_mutex);
    long seen = 0;
    bool found = false;
    for (target_t &t : targets) {
        // seen advances only for used slots: with slots 0 and 2 in use, index 1 is slot 2.
        // Detaching therefore renumbers the targets after it.
        if (t.used && seen++ == index) {
            t.used = false;
            found = true;
            break;
        }
    }
    pthread_mutex_unlock(&spi_mutex);
    return found ? 0 : sim_fail(err, es, "detach spi: no device %ld", index);
}

// spi N received: the bytes target N received in its last transaction
// (answered with 1, in reply).
int sim_spi_command(char **w, int n, char *reply, size_t rs) {
    long index;
    if (n != 3 || !sim_parse_long(w[1], &index) || strcmp(w[2], "received") != 0) {
        return sim_fail(reply, rs, "spi: expected spi N received");
    }
    pthread_mutex_lock(&spi_mutex);
    long seen = 0;
    target_t *found = nullptr;
    for (target_t &t : targets) {
        if (t.used && seen++ == index) {
            found = &t;
            break;
        }
    }
    int rc;
    if (found == nullptr) {
        rc = sim_fail(reply, rs, "spi: no device %ld", index);
    } else if (found->last_count == 0) {
        snprintf(reply, rs, "(none)");
        rc = 1;
    } else {
        // last_count can exceed what was stored, so the output stops at the first 64 bytes.
        size_t shown = found->last_count < MAX_SEEN ? found->last_count : MAX_SEEN;
        sim_format_hex(found->last, shown, reply, rs);
        rc = 1;
    }
    pthread_mutex_unlock(&spi_mutex);
    return rc;
}

void sim_spi_reset() {
    pthread_mutex_lock(&spi_mutex);
    // Drops the scripted targets only; registered models and a queued transfer are untouched.
    memset(targets, 0, sizeof(targets));
    pthread_mutex_unlock(&spi_mutex);
}
