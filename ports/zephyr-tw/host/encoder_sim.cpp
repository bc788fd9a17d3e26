// Simulated quadrature rotary encoders: two input lines driven from
// outside through the Gray-code states (A level in bit 1, B in bit 0). A
// turn of one detent forward goes 0 -> 2 -> 3 -> 1 -> 0 from wherever the
// encoder rests, backward the other way round. The lines change in the
// calling thread, so the board's pin interrupts have run when a control
// command answers; a script plays its moves on a thread of its own.
//
//   encoder NAME PIN_A PIN_B [state=S] [script T:MOVE ...] [repeat MS]
//     MOVE: +N or -N detents, or =S,S,... raw states
//   control: encoder NAME turn +N|-N, encoder NAME states S ..., encoder NAME get
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "host/board_sim.h"
#include "host/board_sim_internal.h"
#include "os/kernel.h"

namespace {

constexpr int MAX_ENCODERS = 4;
constexpr int MAX_EVENTS = 32;
// Limits the raw states in one script move; a "states" command has its own, larger limit below.
constexpr int MAX_STATES = 16;
constexpr int MAX_COMMAND_STATES = 40;

// One script step. n_states selects the kind: 0 means a turn by detents, anything else means that
// many entries of states are driven in order.
struct event_t {
    uint32_t at_ms;
    int16_t turn;       // detents, when n_states is 0
    uint8_t n_states;
    uint8_t states[MAX_STATES];
};

struct encoder_t {
    bool used;
    char name[24];
    unsigned port_a, line_a, port_b, line_b;
    // The state last driven. turn() steps on from it, and set_state() compares against it to find
    // which line has to move.
    uint8_t state;
    int n_events;
    event_t events[MAX_EVENTS];
    // 0 plays the script once; otherwise the distance in ms between the starts of two passes.
    uint32_t period_ms;
    uint32_t generation;   // a script thread stops when this changes
};

// Slots are static and reused, so the pointer a script thread holds stays valid after a detach.
// What the slot then contains may belong to another attachment, which is why the thread compares
// generations.
encoder_t encoders[MAX_ENCODERS];
// Guards the whole table. It is held while lines are driven, so gpio_mutex is taken inside it;
// keep that order.
pthread_mutex_t encoder_mutex = PTHREAD_MUTEX_INITIALIZER;

// Indexed by the current state. From 0, FORWARD gives 2, then FORWARD[2] = 3, FORWARD[3] = 1 and
// FORWARD[1] = 0, one full detent. BACKWARD undoes each of those steps.
constexpr uint8_t FORWARD[4] = {2, 0, 3, 1};    // next state of each state
constexpr uint8_t BACKWARD[4] = {1, 3, 0, 2};

// Drives the lines to the new state; both at once when they share a port.
void set_state(encoder_t &e, uint8_t s) {
    int a = (s >> 1) & 1;
    int b = s & 1;
    if (e.port_a == e.port_b) {
        sim_pin_drive_port(e.port_a, (1u << e.line_a) | (1u << e.line_b), (uint32_t(a) << e.line_a) | (uint32_t(b) << e.line_b));
    } else {
        // On separate ports the lines move one after the other, A first. A raw jump from 0 to 3
        // therefore passes through 2 for a moment, while on a shared port both levels change under
        // one lock.
        if (((e.state >> 1) & 1) != a) {
            sim_pin_drive(e.port_a, e.line_a, a);
        }
        if ((e.state & 1) != b) {
            sim_pin_drive(e.port_b, e.line_b, b);
        }
    }
    // Updated last, because the comparisons above need the old state.
    e.state = s;
}

void turn(encoder_t &e, long detents) {
    // A detent is four state changes, so "+3" makes 12 and ends in the state it started from. Zero
    // detents drive nothing.
    for (long q = 0; q < 4 * labs(detents); q++) {
        set_state(e, detents > 0 ? FORWARD[e.state] : BACKWARD[e.state]);
    }
}

void play(encoder_t &e, const event_t &ev) {
    if (ev.n_states == 0) {
        turn(e, ev.turn);
    }
    for (unsigned i = 0; i < ev.n_states; i++) {
        set_state(e, ev.states[i]);
    }
}

// The caller must hold encoder_mutex, also for as long as it uses the result. A freed slot keeps
// its old name, so the used flag has to be tested too.
encoder_t *find(const char *name) {
    for (encoder_t &e : encoders) {
        if (e.used && strcmp(e.name, name) == 0) {
            return &e;
        }
    }
    return nullptr;
}

struct script_arg_t {
    encoder_t *encoder;
    uint32_t generation;
};

void pause_ms(int64_t ms) {
    timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000};
    nanosleep(&ts, nullptr);
}

// Plays the script against the uptime, from its attachment on.
void *script_thread(void *arg_in) {
    script_arg_t arg = *static_cast<script_arg_t *>(arg_in);
    // The argument was allocated for this thread, which owns it; it is copied first and then
    // freed, so no exit below has to think of it.
    free(arg_in);
    int64_t start = os_uptime_ms();
    for (;;) {
        for (int i = 0;; i++) {
            pthread_mutex_lock(&encoder_mutex);
            encoder_t &e = *arg.encoder;
            // Checked under the lock before each step: a detach, a reset or a new attachment of
            // the slot changes the generation, and this thread then leaves without touching the
            // lines again.
            if (e.generation != arg.generation || !e.used) {
                pthread_mutex_unlock(&encoder_mutex);
                return nullptr;
            }
            if (i == e.n_events) {
                pthread_mutex_unlock(&encoder_mutex);
                break;
            }
            // Step times count from the start of the pass. With start = 5000 and at_ms = 200 the
            // step is due at uptime 5200.
            int64_t due = start + e.events[i].at_ms;
            if (os_uptime_ms() < due) {
                // The lock is dropped while waiting so that commands can reach the encoder between
                // steps. The wait is polled in 1 ms naps, so a detached script notices soon.
                pthread_mutex_unlock(&encoder_mutex);
                pause_ms(1);
                // Cancels the loop's i++, so the same step is looked at again.
                i--;
                continue;
            }
            play(e, e.events[i]);
            pthread_mutex_unlock(&encoder_mutex);
        }
        // The slot may have been attached anew since the inner loop ended. The period read here
        // may then be the new one, but the generation check at the start of the next pass stops
        // this thread.
        pthread_mutex_lock(&encoder_mutex);
        uint32_t period = arg.encoder->period_ms;
        pthread_mutex_unlock(&encoder_mutex);
        if (period == 0) {
            return nullptr;
        }
        // Advancing by the period, not from the current time, keeps passes from drifting. With
        // steps at 0 and 100 and a period of 500, the second pass is due at start + 500 and start
        // + 600.
        start += period;
    }
}

bool parse_state(const char *w, uint8_t *out) {
    long v;
    if (!sim_parse_long(w, &v) || v < 0 || v > 3) {
        return false;
    }
    *out = uint8_t(v);
    return true;
}

// "+3", "-1" or "=0,2,3"; false for anything else.
bool parse_move(const char *w, event_t *ev) {
    // Set before any parsing, since n_states doubles as the write index below and tells the caller
    // which form was given.
    ev->n_states = 0;
    ev->turn = 0;
    if (*w == '=') {
        char buf[64];
        snprintf(buf, sizeof(buf), "%s", w + 1);
        for (char *tok = strtok(buf, ","); tok; tok = strtok(nullptr, ",")) {
            // The count is tested before the element's address is used, so a seventeenth state is
            // refused, not stored.
            if (ev->n_states == MAX_STATES || !parse_state(tok, &ev->states[ev->n_states])) {
                return false;
            }
            ev->n_states++;
        }
        return ev->n_states > 0;
    }
    long v;
    // A leading plus is skipped before the number is parsed, while a minus is left in as its sign.
    // The limit of 1000 detents keeps the value inside int16_t.
    if ((*w != '+' && *w != '-') || !sim_parse_long(w + (*w == '+'), &v) || v < -1000 || v > 1000) {
        return false;
    }
    ev->turn = int16_t(v);
    return true;
}

}  // namespace

int sim_encoder_attach(char **w, int n, char *err, size_t es) {
    if (n < 4) {
        return sim_fail(err, es, "encoder: expected a name and two pins");
    }
    // Everything is parsed into this local copy, so a bad option leaves an existing encoder of the
    // same name running untouched.
    encoder_t e = {};
    e.used = true;
    if (strlen(w[1]) >= sizeof(e.name)) {
        return sim_fail(err, es, "encoder: name too long");
    }
    snprintf(e.name, sizeof(e.name), "%s", w[1]);
    if (!sim_pin_lookup(w[2], &e.port_a, &e.line_a) || !sim_pin_lookup(w[3], &e.port_b, &e.line_b)) {
        return sim_fail(err, es, "encoder: unknown pin %s", sim_pin_lookup(w[2], &e.port_a, &e.line_a) ? w[3] : w[2]);
    }
    if (e.port_a == e.port_b && e.line_a == e.line_b) {
        return sim_fail(err, es, "encoder: the two pins must differ");
    }
    uint8_t initial = 0;
    bool script = false;
    for (int i = 4; i < n; i++) {
        if (strncmp(w[i], "state=", 6) == 0) {
            if (!parse_state(w[i] + 6, &initial)) {
                return sim_fail(err, es, "encoder: bad state %s", w[i] + 6);
            }
        } else if (strcmp(w[i], "script") == 0) {
            script = true;
        } else if (strcmp(w[i], "repeat") == 0 && i + 1 < n) {
            long v;
            if (!sim_parse_long(w[++i], &v) || v <= 0) {
                return sim_fail(err, es, "encoder: bad repeat period %s", w[i]);
            }
            e.period_ms = uint32_t(v);
        } else if (script) {
            char *colon = strchr(w[i], ':');
            long t;
            if (colon == nullptr || e.n_events == MAX_EVENTS) {
                return sim_fail(err, es, "encoder: bad script step %s (TIME_MS:MOVE)", w[i]);
            }
            *colon = 0;
            // The step is filled in place but counts only once n_events is raised, after all
            // checks have passed.
            event_t &ev = e.events[e.n_events];
            // Times may repeat but not go back; two steps with the same time play one after the
            // other. The colon was overwritten to split the word, so the error text puts it back
            // between the halves.
            if (!sim_parse_long(w[i], &t) || t < 0 || !parse_move(colon + 1, &ev) ||
                (e.n_events > 0 && uint32_t(t) < e.events[e.n_events - 1].at_ms)) {
                return sim_fail(err, es, "encoder: bad script step %s:%s", w[i], colon + 1);
            }
            ev.at_ms = uint32_t(t);
            e.n_events++;
        } else {
            return sim_fail(err, es, "encoder: bad option %s", w[i]);
        }
    }
    // The last step must lie before the next pass begins: with a last step at 300, a period of 300
    // is refused and 301 is accepted.
    if (e.period_ms > 0 && (e.n_events == 0 || e.events[e.n_events - 1].at_ms >= e.period_ms)) {
        return sim_fail(err, es, "encoder: the repeat period must be longer than the script");
    }
    pthread_mutex_lock(&encoder_mutex);
    // An encoder of the same name is replaced in its slot; otherwise the first free slot is taken.
    encoder_t *slot = find(e.name);
    for (int i = 0; slot == nullptr && i < MAX_ENCODERS; i++) {
        if (!encoders[i].used) {
            slot = &encoders[i];
        }
    }
    if (slot == nullptr) {
        pthread_mutex_unlock(&encoder_mutex);
        return sim_fail(err, es, "encoder: too many encoders");
    }
    // Carried on from the slot, because the local copy starts at 0 and copying that over could
    // match a script thread still running from an earlier attachment.
    e.generation = slot->generation + 1;
    *slot = e;
    // the resting state, driven on both lines
    sim_pin_drive(slot->port_a, slot->line_a, (initial >> 1) & 1);
    sim_pin_drive(slot->port_b, slot->line_b, initial & 1);
    slot->state = initial;
    int rc = 0;
    if (slot->n_events > 0) {
        // On the heap because this function may return before the thread reads it. The thread
        // frees it, or the failure path below does if no thread started.
        script_arg_t *arg = static_cast<script_arg_t *>(malloc(sizeof(script_arg_t)));
        pthread_t th;
        if (arg == nullptr) {
            rc = sim_fail(err, es, "encoder: out of memory");
        } else {
            *arg = {slot, slot->generation};
            if (pthread_create(&th, nullptr, script_thread, arg) != 0) {
                free(arg);
                rc = sim_fail(err, es, "encoder: cannot start the script");
            } else {
                // Nobody joins a script thread; it ends by itself after its last pass or when the
                // generation changes.
                pthread_detach(th);
            }
        }
    }
    pthread_mutex_unlock(&encoder_mutex);
    return rc;
}

// detach encoder NAME: its lines float.
int sim_encoder_detach(char **w, int n, char *err, size_t es) {
    if (n < 2) {
        return sim_fail(err, es, "detach encoder: expected a name");
    }
    pthread_mutex_lock(&encoder_mutex);
    encoder_t *e = find(w[1]);
    if (e) {
        e->used = false;
        // Makes a running script stop at its next check, even if the slot is in use again by then.
        e->generation++;
        sim_pin_drive(e->port_a, e->line_a, -1);
        sim_pin_drive(e->port_b, e->line_b, -1);
    }
    pthread_mutex_unlock(&encoder_mutex);
    return e ? 0 : sim_fail(err, es, "detach encoder: no encoder %s", w[1]);
}

int sim_encoder_command(char **w, int n, char *reply, size_t rs) {
    if (n < 3) {
        return sim_fail(reply, rs, "encoder: expected NAME turn N, NAME states S ... or NAME get");
    }
    pthread_mutex_lock(&encoder_mutex);
    encoder_t *e = find(w[1]);
    int rc = 0;
    if (e == nullptr) {
        rc = sim_fail(reply, rs, "encoder: no encoder %s", w[1]);
    } else if (strcmp(w[2], "turn") == 0 && n == 4) {
        event_t ev;
        // parse_move also takes the "=S,S" form, which belongs to the script, so it is refused
        // here.
        if (!parse_move(w[3], &ev) || ev.n_states != 0) {
            rc = sim_fail(reply, rs, "encoder: bad turn %s (+N or -N)", w[3]);
        } else {
            play(*e, ev);
        }
    } else if (strcmp(w[2], "states") == 0 && n > 3) {
        uint8_t states[MAX_COMMAND_STATES];
        int count = 0;
        for (int i = 3; i < n && rc == 0; i++) {
            // All states are parsed before the first one is driven, so a bad word in the middle
            // leaves the lines as they were.
            if (count == int(sizeof(states)) || !parse_state(w[i], &states[count++])) {
                rc = sim_fail(reply, rs, "encoder: bad state %s (0 to 3)", w[i]);
            }
        }
        for (int i = 0; rc == 0 && i < count; i++) {
            set_state(*e, states[i]);
        }
    } else if (strcmp(w[2], "get") == 0 && n == 3) {
        snprintf(reply, rs, "%s state %u", e->name, unsigned(e->state));
        // 1 tells this apart from the commands that succeed with 0 and leave reply unwritten.
        rc = 1;
    } else {
        rc = sim_fail(reply, rs, "encoder: unknown command %s", w[2]);
    }
    pthread_mutex_unlock(&encoder_mutex);
    return rc;
}

// Ends all scripts at their next check without waiting for them. The lines are not driven here;
// sim_pin_reset_all is what drops levels held from outside.
void sim_encoder_reset() {
    pthread_mutex_lock(&encoder_mutex);
    for (encoder_t &e : encoders) {
        e.used = false;
        e.generation++;
    }
    pthread_mutex_unlock(&encoder_mutex);
}
