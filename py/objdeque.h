// collections.deque: a bounded ring of handles that drops from the far end
// (or raises, with flags bit 0) when full.
#pragma once

#include "py/obj.h"

// The ring has alloc = maxlen + 1 slots; one is always empty, so the deque
// is empty exactly when i_get == i_put. Slots outside the live range hold
// the null handle so the collector keeps nothing stale alive.
struct vl_obj_deque_t {
    vl_obj_base_t base;
    size_t alloc;
    size_t i_get;   // oldest element
    size_t i_put;   // where the next element goes
    vl_obj_t *items;
    uint32_t flags;
};

constexpr uint32_t VL_DEQUE_FLAG_RAISE_ON_FULL = 1;

extern const vl_obj_type_t vl_type_deque;
