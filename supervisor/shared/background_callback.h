// The background-callback queue: work queued from any context (simulated
// interrupts included) and run by the main thread at the interpreter's safe
// points and inside every wait loop.
#pragma once

typedef void (*background_callback_fun)(void *data);

// Owned by whoever queues it, normally in static storage. A record is in
// the queue exactly when its prev is set or it is the head; its data is a
// collector root while it is queued.
struct background_callback_t {
    background_callback_fun fun;
    void *data;
    background_callback_t *next;
    background_callback_t *prev;
};

// Sets fun and data, then queues the record (a record already queued stays
// where it is).
void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data);
// Queues the record with its current fun and data.
void background_callback_add_core(background_callback_t *cb);
// Runs everything queued (not re-entrant; blocked while prevented).
void background_callback_run_all();
// Nestable block on running.
void background_callback_prevent();
void background_callback_allow();
// Empties the queue after an interpreter run.
void background_callback_reset();
// Marks each queued record's data.
void background_callback_gc_collect();
