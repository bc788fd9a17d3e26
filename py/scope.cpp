// Scope records and the resolution of names: closing over variables of
// enclosing functions and numbering the locals of a frame.
#include "py/scope.h"

#include "py/compile.h"
#include "py/runtime.h"

namespace {

// Keeps one growing array of identifier records per scope and turns it into frame slot numbers.
// Names are entered through scope_find_or_add_id, vl_emit_common_get_id_for_modification settles
// those that are stored to, scope_check_to_close_over links uses to bindings in enclosing
// functions, and scope_compute_locals hands out the numbers last. Numbering depends on the order
// of the records and on their final kinds, in the parent scope as well as in the scope itself.
// Pointers to records point into the array, so adding a name to the same scope can make them
// stale.
constexpr uint16_t scope_default_name[] = {
    VL_QSTR__lt_module_gt_, 0, VL_QSTR__lt_lambda_gt_, VL_QSTR__lt_listcomp_gt_,
    VL_QSTR__lt_dictcomp_gt_, VL_QSTR__lt_setcomp_gt_, VL_QSTR__lt_genexpr_gt_, 0,
};

VL_NORETURN void too_many_locals() { vl_raise_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("too many locals")); }

}  // namespace

scope_t *scope_new(scope_kind_t kind, vl_pn_t node, uint16_t emit_options) {
    scope_t *scope = m_new<scope_t>(1);
    scope->kind = kind;
    scope->pn = node;
    // Only functions and classes read a name from the tree, which is why their entries in the
    // default table are 0. A first child that is not an identifier gives name 0.
    if (kind == SCOPE_FUNCTION || kind == SCOPE_CLASS) {
        vl_pn_t name = pn::is_struct(node) && pn::num_nodes(node) > 0 ? pn::as_struct(node)->nodes[0] : 0;
        scope->simple_name = uint16_t(pn::is_id(name) ? pn::leaf_qstr(name) : 0);
    } else {
        scope->simple_name = scope_default_name[kind];
    }
    scope->raw_code = vl_emit_glue_new_raw_code();
    scope->emit_options = emit_options;
    scope->id_info_alloc = 4;
    scope->id_info = m_new<id_info_t>(scope->id_info_alloc);
    return scope;
}

void scope_free(scope_t *scope) {
    // The raw code made in scope_new is not released here; it outlives the scope record.
    m_free(scope->id_info);
    m_free(scope);
}

id_info_t *scope_find(scope_t *scope, qstr qst) {
    for (size_t i = 0; i < scope->id_info_len; i++) {
        if (scope->id_info[i].qst == qst) {
            return &scope->id_info[i];
        }
    }
    return nullptr;
}

// The kind argument applies to a new record only; an existing one keeps its kind, so a caller that
// insists on a kind must set it afterwards.
id_info_t *scope_find_or_add_id(scope_t *scope, qstr qst, uint8_t kind, bool *added) {
    id_info_t *id = scope_find(scope, qst);
    if (added) {
        *added = id == nullptr;
    }
    if (id != nullptr) {
        return id;
    }
    if (scope->id_info_len >= scope->id_info_alloc) {
        // The counters are 16 bits; local numbers must fit them too.
        if (scope->id_info_alloc > 0xFFFF - 6) {
            too_many_locals();
        }
        scope->id_info_alloc += 6;
        scope->id_info = m_renew(scope->id_info, scope->id_info_alloc);
    }
    id = &scope->id_info[scope->id_info_len++];
    id->kind = kind;
    id->flags = 0;
    id->local_num = 0;
    id->qst = qst;
    return id;
}

id_info_t *scope_find_global(scope_t *scope, qstr qst) {
    while (scope->parent != nullptr) {
        scope = scope->parent;
    }
    return scope_find(scope, qst);
}

// The nearest enclosing scope with a record of the name decides, even when that record is not a
// local, cell or free variable and id stays as it was. The walk stops short of the outermost
// scope, so module names never become free variables. Example: f binds x, g inside f does not
// mention it, h inside g reads it. Then x becomes free in h, is added as free to g, and turns into
// a cell in f.
void scope_check_to_close_over(scope_t *scope, id_info_t *id) {
    if (scope->parent == nullptr) {
        return;
    }
    for (scope_t *s = scope->parent; s->parent != nullptr; s = s->parent) {
        id_info_t *id2 = scope_find(s, id->qst);
        if (id2 == nullptr) {
            continue;
        }
        if (id2->kind == ID_INFO_KIND_LOCAL || id2->kind == ID_INFO_KIND_CELL || id2->kind == ID_INFO_KIND_FREE) {
            id->kind = ID_INFO_KIND_FREE;
            // Records are added only to scopes strictly between the two, so id and id2 stay valid
            // while those arrays grow.
            for (scope_t *t = scope->parent; t != s; t = t->parent) {
                id_info_t *id3 = scope_find_or_add_id(t, id->qst, ID_INFO_KIND_FREE);
                id3->kind = ID_INFO_KIND_FREE;
            }
            if (id2->kind == ID_INFO_KIND_LOCAL) {
                id2->kind = ID_INFO_KIND_CELL;
            }
        }
        return;
    }
}

id_info_t *vl_emit_common_get_id_for_modification(scope_t *scope, qstr qst) {
    id_info_t *id = scope_find_or_add_id(scope, qst, ID_INFO_KIND_GLOBAL_IMPLICIT);
    // Names already local, cell, free or declared global keep their kind; a store must not
    // override an earlier decision.
    if (id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT || id->kind == ID_INFO_KIND_UNDECIDED) {
        id->kind = scope_is_function_like(scope->kind) ? ID_INFO_KIND_LOCAL : ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED;
    }
    return id;
}

bool scope_compute_locals(scope_t *scope) {
    // *args goes behind the keyword-only parameters.
    if (scope->scope_flags & SCOPE_FLAG_VARARGS) {
        // Scanning backwards, last_plain is the last parameter without a star, and it trades
        // places with *args if it stands behind it. Records a, *args, b, c become a, c, b, *args,
        // so keyword-only parameters can change order among themselves. Without keyword-only
        // parameters *args is met first and nothing moves.
        id_info_t *last_plain = nullptr;
        for (size_t i = scope->id_info_len; i-- > 0;) {
            id_info_t *id = &scope->id_info[i];
            if (id->flags == ID_FLAG_IS_PARAM && last_plain == nullptr) {
                last_plain = id;
            }
            if (id->flags & ID_FLAG_IS_STAR_PARAM) {
                if (last_plain != nullptr) {
                    id_info_t tmp = *last_plain;
                    *last_plain = *id;
                    *id = tmp;
                }
                break;
            }
        }
    }

    size_t num_locals = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        // This loop gives __class__ no slot in a class; it gets one in the next loop if it has
        // become a cell.
        if (scope->kind == SCOPE_CLASS && id->qst == VL_QSTR___class__) {
            continue;
        }
        if (scope_is_function_like(scope->kind) && id->kind == ID_INFO_KIND_GLOBAL_IMPLICIT) {
            id->kind = ID_INFO_KIND_GLOBAL_EXPLICIT;
        }
        // A parameter that became a cell is numbered here too, because its slot must match its
        // argument position. The next loop therefore skips parameters.
        if (id->kind == ID_INFO_KIND_LOCAL || (id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = uint16_t(num_locals++);
        }
    }
    for (size_t i = 0; i < scope->id_info_len; i++) {
        id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL && !(id->flags & ID_FLAG_IS_PARAM)) {
            id->local_num = uint16_t(num_locals++);
        }
    }

    // Free variables come first: hidden leading positional arguments, in
    // the order the parent lists its cells and free variables.
    size_t num_free = 0;
    // The parent's own *args swap can reorder its records, so the parent should be computed before
    // its children.
    if (scope->parent != nullptr) {
        for (size_t i = 0; i < scope->parent->id_info_len; i++) {
            id_info_t *pid = &scope->parent->id_info[i];
            if (pid->kind != ID_INFO_KIND_CELL && pid->kind != ID_INFO_KIND_FREE) {
                continue;
            }
            for (size_t j = 0; j < scope->id_info_len; j++) {
                id_info_t *id = &scope->id_info[j];
                if (id->kind == ID_INFO_KIND_FREE && id->qst == pid->qst) {
                    id->local_num = uint16_t(num_free++);
                    break;
                }
            }
        }
    }
    if (num_free > 0) {
        // Everything else moves up behind the free variables: with two of them, slots 0 and 1
        // become 2 and 3. The positional count grows by the same amount, so a second run on the
        // same scope would add it twice.
        for (size_t i = 0; i < scope->id_info_len; i++) {
            id_info_t *id = &scope->id_info[i];
            if (id->kind != ID_INFO_KIND_FREE || (id->flags & ID_FLAG_IS_PARAM)) {
                id->local_num = uint16_t(id->local_num + num_free);
            }
        }
        if (scope->num_pos_args + num_free > 0xFFFF) {
            return false;
        }
        scope->num_pos_args = uint16_t(scope->num_pos_args + num_free);
        num_locals += num_free;
    }
    if (num_locals > 0xFFFF) {
        return false;
    }
    scope->num_locals = uint16_t(num_locals);
    return true;
}
