// supervisor.runtime: the single Runtime object. Its properties are rows of
// supervisor_runtime_properties (Runtime.cpp); a property without a setter
// is read-only.
#pragma once

#include "py/obj.h"

struct supervisor_runtime_obj_t {
    vl_obj_base_t base;
};

struct supervisor_runtime_property_t {
    uint16_t name;                  // interned name
    vl_obj_t (*get)();
    void (*set)(vl_obj_t value);    // null: read-only
};

extern const vl_obj_type_t supervisor_runtime_type;
extern const supervisor_runtime_obj_t common_hal_supervisor_runtime_obj;

// supervisor.RunReason (in __init__.cpp).
extern const vl_obj_type_t supervisor_run_reason_type;
