// Scopes of compiled code: modules, classes, functions, lambdas and
// comprehensions, with the identifiers each one uses and how every name is
// reached (fast local, cell, free variable, global or by name).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/bc.h"
#include "py/qstr.h"

typedef uintptr_t vl_pn_t;   // a parse node word

enum scope_kind_t : uint8_t {
    SCOPE_MODULE = 0,
    SCOPE_CLASS = 1,
    SCOPE_LAMBDA = 2,
    SCOPE_LIST_COMP = 3,
    SCOPE_DICT_COMP = 4,
    SCOPE_SET_COMP = 5,
    SCOPE_GEN_EXPR = 6,
    SCOPE_FUNCTION = 7,
};
constexpr bool scope_is_function_like(unsigned kind) { return kind >= SCOPE_LAMBDA; }

enum : uint8_t {
    ID_INFO_KIND_UNDECIDED = 0,
    ID_INFO_KIND_GLOBAL_IMPLICIT = 1,
    ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED = 2,
    ID_INFO_KIND_GLOBAL_EXPLICIT = 3,
    ID_INFO_KIND_LOCAL = 4,
    ID_INFO_KIND_CELL = 5,
    ID_INFO_KIND_FREE = 6,
};

enum : uint8_t {
    ID_FLAG_IS_PARAM = 1,
    ID_FLAG_IS_STAR_PARAM = 2,
    ID_FLAG_IS_DBL_STAR_PARAM = 4,
};

// Compile-time-only scope flags above the five stored in the prelude.
enum : uint16_t {
    SCOPE_FLAG_REFGLOBALS = 0x0100,   // the scope uses globals (informational)
};

enum : uint16_t {
    VL_EMIT_OPT_NONE = 0,
    VL_EMIT_OPT_BYTECODE = 1,
    VL_EMIT_OPT_NATIVE_PYTHON = 2,
    VL_EMIT_OPT_VIPER = 3,
    VL_EMIT_OPT_ASM = 4,
};

struct id_info_t {
    uint8_t kind;
    uint8_t flags;
    uint16_t local_num;
    qstr qst;
};

struct scope_t {
    scope_kind_t kind;
    scope_t *parent;
    scope_t *next;
    vl_pn_t pn;
    vl_raw_code_t *raw_code;
    uint16_t simple_name;
    uint16_t scope_flags;
    uint16_t emit_options;
    uint16_t num_pos_args;
    uint16_t num_kwonly_args;
    uint16_t num_def_pos_args;
    uint16_t num_locals;
    uint16_t stack_size;
    uint16_t exc_stack_size;
    uint16_t id_info_alloc;
    uint16_t id_info_len;
    id_info_t *id_info;
};


// A new scope over parse node pn; a function or class takes its name from
// the first child of pn.
scope_t *scope_new(scope_kind_t kind, vl_pn_t pn, uint16_t emit_options);
void scope_free(scope_t *scope);
id_info_t *scope_find(scope_t *scope, qstr qst);
// Finds qst, or appends it with the given kind (flags 0, local 0). Sets
// *added when it was new (added may be null).
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind, bool *added = nullptr);
id_info_t *scope_find_global(scope_t *scope, qstr qst);
// Resolves id (implicitly global in scope) against the enclosing functions:
// when one of them binds the name it becomes a free variable here, in every
// scope between, and a cell where it is bound.
void scope_check_to_close_over(scope_t *scope, id_info_t *id);
// Numbers the locals of a scope after its scope pass (frame layout: free
// variables, positional, keyword-only, *args, **kwargs, other locals, cells).
// Returns false if a count does not fit the 16-bit fields.
bool scope_compute_locals(scope_t *scope);

// Finds or adds qst for a store or delete: an implicitly global name becomes
// assigned-global in a module or class and local in a function-like scope.
id_info_t *vl_emit_common_get_id_for_modification(scope_t *scope, qstr qst);
