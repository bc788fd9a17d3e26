// The background-callback queue. Records are intrusive and owned by whoever
// queues them; the queue only links them. Queue links and the prevention
// count change only under the interrupt lock, so a record can be queued
// from a timer expiry or another simulated interrupt while the main thread
// runs the queue. Callbacks themselves run on the main thread with
// interrupts enabled.
#include "supervisor/shared/background_callback.h"

#include "os/kernel.h"
#include "py/gc.h"
#include "py/obj.h"
#include "py/vm.h"
#include "supervisor/shared/tick.h"

namespace {

background_callback_t *callback_head;
background_callback_t *callback_tail;
// Records detached by the running pass that have not been called yet: they
// are not queued any more, but their data must stay alive until they run.
background_callback_t *volatile running_rest;
int background_prevention_count;
bool root_hook_registered;

void mark_chain(background_callback_t *cb) {
    for (; cb != nullptr; cb = cb->next) {
        gc_collect_root(&cb->data, 1);
    }
}

void collect_roots() { background_callback_gc_collect(); }

constinit gc_root_hook_t root_hook = {collect_roots, nullptr};

bool is_queued(const background_callback_t *cb) {
    return cb->prev != nullptr || cb == callback_head;
}

}  // namespace

void background_callback_add_core(background_callback_t *cb) {
    unsigned key = os_irq_lock();
    if (!root_hook_registered) {
        root_hook_registered = true;
        gc_register_root_hook(&root_hook);
    }
    if (is_queued(cb)) {
        os_irq_unlock(key);
        return;
    }
    cb->next = nullptr;
    cb->prev = callback_tail;
    if (callback_tail != nullptr) {
        callback_tail->next = cb;
    } else {
        callback_head = cb;
    }
    callback_tail = cb;
    os_irq_unlock(key);
    port_wake_main_task();
}

void background_callback_add(background_callback_t *cb, background_callback_fun fun, void *data) {
    // A record that is already queued keeps its place; the new fun and data
    // are what its run will see.
    unsigned key = os_irq_lock();
    cb->fun = fun;
    cb->data = data;
    os_irq_unlock(key);
    background_callback_add_core(cb);
}

namespace {

__attribute__((noinline)) void run_queue() {
    unsigned key = os_irq_lock();
    if (background_prevention_count != 0) {
        os_irq_unlock(key);
        return;
    }
    background_prevention_count = 1;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    callback_tail = nullptr;
    while (cb != nullptr) {
        background_callback_fun fun = cb->fun;
        void *data = cb->data;
        background_callback_t *next = cb->next;
        cb->next = nullptr;
        cb->prev = nullptr;
        running_rest = next;
        os_irq_unlock(key);
        if (fun != nullptr) {
            fun(data);
        }
        key = os_irq_lock();
        cb = next;
    }
    running_rest = nullptr;
    background_prevention_count--;
    os_irq_unlock(key);
}

}  // namespace

// Called at every safe point of the interpreter: an empty queue costs one
// load on the way to the interpreter's own hook (which tests and ports may
// install).
void background_callback_run_all() {
    if (__atomic_load_n(&callback_head, __ATOMIC_RELAXED) != nullptr) {
        run_queue();
    }
    vl_background_tasks_hook();
}

void background_callback_prevent() {
    unsigned key = os_irq_lock();
    background_prevention_count++;
    os_irq_unlock(key);
}

void background_callback_allow() {
    unsigned key = os_irq_lock();
    background_prevention_count--;
    os_irq_unlock(key);
}

void background_callback_reset() {
    unsigned key = os_irq_lock();
    background_callback_t *kept_tail = nullptr;
    background_callback_t *cb = callback_head;
    callback_head = nullptr;
    while (cb != nullptr) {
        background_callback_t *next = cb->next;
        if (gc_ptr_on_heap(cb) || gc_ptr_on_heap(cb->data)) {
            // tied to the heap that is about to go
            cb->next = nullptr;
            cb->prev = nullptr;
        } else {
            cb->prev = kept_tail;
            cb->next = nullptr;
            if (kept_tail != nullptr) {
                kept_tail->next = cb;
            } else {
                callback_head = cb;
            }
            kept_tail = cb;
        }
        cb = next;
    }
    callback_tail = kept_tail;
    background_prevention_count = 0;
    os_irq_unlock(key);
}

void background_callback_gc_collect() {
    unsigned key = os_irq_lock();
    mark_chain(callback_head);
    mark_chain(running_rest);
    os_irq_unlock(key);
}
