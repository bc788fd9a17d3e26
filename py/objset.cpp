// set and frozenset: construction, printing, the set algebra as operators
// (set operands only) and as methods (any iterable), and iteration.
//
// A frozenset is never changed after construction: every in-place path
// works in place only on an exact set and otherwise builds a new object.
#include "py/objset.h"

#include "py/argcheck.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/stackctrl.h"

// Holds set and frozenset items in one hash-table record and serves both types with the same slot
// functions, which tell them apart by the record's base type. An entry point first turns self into
// that record, whether self is a native object or an instance of a derived class. Reads then walk
// the table by a slot cursor, while changes go through vl_set_lookup, whose lookup kind decides
// between finding, adding, removing and toggling. Operators and methods meet in a few shared
// helpers that take a bare table and an operand. Where both operands may be the same table, the
// helper or its caller deals with that before a walk that would remove items.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type);

// Derived-class instances do not count here: they need get_set to reach their native part. Code
// below casts an operand straight to vl_obj_set_t only after this test, and treats an instance as
// an ordinary iterable.
static inline bool is_set_or_frozenset(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_set) || vl_obj_is_type(o, &vl_type_frozenset);
}

// The set record behind self: self, or the native part of an instance of a
// class derived from set or frozenset.
static vl_obj_set_t *get_set(vl_obj_t self_in) {
    if (is_set_or_frozenset(self_in)) {
        return VL_OBJ_TO_PTR<vl_obj_set_t>(self_in);
    }
    // An instance can derive from either type, so both casts are tried. If neither matches, native
    // is null, the test below fails, and the validation reports self against set, which it cannot
    // satisfy at this point.
    vl_obj_t native = vl_obj_cast_to_native_base(self_in, &vl_type_set);
    if (native == OBJ_NULL_HANDLE) {
        native = vl_obj_cast_to_native_base(self_in, &vl_type_frozenset);
    }
    if (!is_set_or_frozenset(native)) {
        vl_arg_validate_type(self_in, &vl_type_set, VL_QSTR_self);
    }
    return VL_OBJ_TO_PTR<vl_obj_set_t>(native);
}

// The set record behind self for a method that changes it.
static vl_obj_set_t *get_mutable_set(vl_obj_t self_in) {
    vl_obj_set_t *self = get_set(self_in);
    // get_set also accepts frozensets, and a method object taken from set can be called with one,
    // as in set.add(frozenset(), 1). This check is what stops such a call from changing it.
    if (self->base.type != &vl_type_set) {
        vl_arg_validate_type(VL_OBJ_FROM_PTR(self), &vl_type_set, VL_QSTR_self);
    }
    return self;
}

// Returns the next filled slot at or after *cur and leaves *cur one past it, skipping empty and
// deleted slots. With slots [empty, 7, empty, 9] and *cur 0 it returns 7 and sets 2, then returns
// 9 and sets 4, then returns null. Items come out in table order, not insertion order.
static inline vl_obj_t set_table_next(const vl_set_t *set, size_t *cur) {
    // re-read on every step: the set may have changed since
    for (size_t i = *cur; i < set->alloc; i++) {
        vl_obj_t elem = set->table[i];
        if (vl_map_slot_is_filled(elem)) {
            *cur = i + 1;
            return elem;
        }
    }
    *cur = set->alloc;
    return OBJ_NULL_HANDLE;
}

// Makes an empty record sized for n items. The result is an exact set or frozenset even when type
// is a user class, which the base type comparisons elsewhere in this file depend on.
static vl_obj_set_t *new_set_of_type(const vl_obj_type_t *type, size_t n) {
    if (type->flags & TYPE_FLAG_USER_CLASS) {
        // the native record; the instance wrapping it is the class machinery's
        type = vl_obj_is_subclass_fast(type, &vl_type_frozenset) ? &vl_type_frozenset : &vl_type_set;
    }
    vl_obj_set_t *s = vl_obj_malloc<vl_obj_set_t>(type);
    vl_set_init(&s->set, n);
    return s;
}

// Duplicates the table slot by slot without hashing or comparing any item. That works because the
// new table is set up with the same alloc, so each item stays in the slot where a lookup expects
// it. The type passed in must be a native one; callers pass the base type of a record from
// get_set.
static vl_obj_set_t *set_copy_of(vl_obj_set_t *self, const vl_obj_type_t *type) {
    vl_obj_set_t *other = vl_obj_malloc<vl_obj_set_t>(type);
    vl_set_init(&other->set, self->set.alloc);
    // The raw copy below bypasses vl_set_lookup, which would otherwise keep the count, so used is
    // carried over by hand.
    other->set.used = self->set.used;
    if (self->set.alloc != 0) {
        memcpy(other->set.table, self->set.table, self->set.alloc * sizeof(vl_obj_t));
    }
    return other;
}

// Applies lookup kind to every item of iterable (a set's table is walked
// directly; anything else is iterated).
static void set_apply_all(vl_set_t *set, vl_obj_t iterable, vl_map_lookup_kind_t kind) {
    // The direct walk reads src while set is being changed, so the two may be the same table only
    // when kind adds: each item is then already present and nothing moves. Callers that remove or
    // toggle handle that case before coming here.
    if (is_set_or_frozenset(iterable)) {
        vl_set_t *src = &VL_OBJ_TO_PTR<vl_obj_set_t>(iterable)->set;
        size_t cur = 0;
        vl_obj_t x;
        while ((x = set_table_next(src, &cur)) != OBJ_NULL_HANDLE) {
            vl_set_lookup(set, x, kind);
        }
        return;
    }
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(iterable, &buf);
    vl_obj_t x;
    while ((x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        vl_set_lookup(set, x, kind);
    }
}

vl_obj_t vl_obj_new_set(size_t n, const vl_obj_t *items) {
    // n only sizes the table. Equal items collapse into the first one stored, so items 1, 1, 2
    // give a set with used equal to 2.
    vl_obj_set_t *s = new_set_of_type(&vl_type_set, n);
    for (size_t i = 0; i < n; i++) {
        vl_set_lookup(&s->set, items[i], VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return VL_OBJ_FROM_PTR(s);
}

void vl_obj_set_store(vl_obj_t self_in, vl_obj_t item) {
    // Uses get_set and not get_mutable_set, so a frozenset record is accepted too; the caller
    // answers for whether the record may still change.
    vl_set_lookup(&get_set(self_in)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
}

static vl_obj_t set_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 1, false);
    // Serves set and frozenset alike. The record is filled before it is handed out, so a frozenset
    // gets its items here while nobody else can see it. The table starts empty and grows with the
    // argument, whose length need not be known.
    vl_obj_set_t *s = new_set_of_type(type, 0);
    if (n_args == 1) {
        set_apply_all(&s->set, args[0], VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return VL_OBJ_FROM_PTR(s);
}

static void set_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_set_t *self = get_set(self_in);
    bool frozen = self->base.type == &vl_type_frozenset;
    // An empty set needs the call form, because {} is an empty dict in Python. Otherwise the
    // output looks like {1, 2} or frozenset({1, 2}), with items in table order and in repr form
    // whatever kind was asked for.
    if (self->set.used == 0) {
        vl_print_str(print, frozen ? "frozenset()" : "set()");
        return;
    }
    if (frozen) {
        vl_print_str(print, "frozenset(");
    }
    vl_print_str(print, "{");
    size_t cur = 0;
    bool first = true;
    vl_obj_t x;
    while ((x = set_table_next(&self->set, &cur)) != OBJ_NULL_HANDLE) {
        if (!first) {
            vl_print_str(print, ", ");
        }
        first = false;
        vl_obj_print_helper(print, x, PRINT_REPR);
    }
    vl_print_str(print, "}");
    if (frozen) {
        vl_print_str(print, ")");
    }
}

// ---------------------------------------------------------------------------
// Iteration

static vl_obj_t set_it_iternext(vl_obj_t self_in) {
    vl_obj_set_it_t *self = VL_OBJ_TO_PTR<vl_obj_set_it_t>(self_in);
    // Once the walk ends, cur stays at the table's alloc, so further calls keep returning null as
    // long as the table does not grow.
    return set_table_next(&self->set->set, &self->cur);
}

static vl_obj_t set_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_set_t *self = get_set(self_in);
    vl_obj_set_it_t *it = iter_buf != nullptr ? reinterpret_cast<vl_obj_set_it_t *>(iter_buf)
                                              : vl_obj_malloc<vl_obj_set_it_t>(&vl_type_polymorph_iter);
    // A caller's buffer arrives without a type, so it is set here for both cases. The iterator
    // keeps the record and not its table pointer, so a table swapped in by an in-place
    // intersection is picked up at the next step.
    it->base.type = &vl_type_polymorph_iter;
    it->iternext = set_it_iternext;
    it->set = self;
    it->cur = 0;
    return VL_OBJ_FROM_PTR(it);
}

// ---------------------------------------------------------------------------
// The algebra

// Whether every element of a is in b.
static bool set_table_is_subset(const vl_set_t *a, vl_set_t *b) {
    // Stops at the first item missing from b; an empty a is a subset of anything. Sizes are not
    // compared here, so callers that need a proper subset or equality check used themselves.
    size_t cur = 0;
    vl_obj_t x;
    while ((x = set_table_next(a, &cur)) != OBJ_NULL_HANDLE) {
        if (vl_set_lookup(b, x, VL_MAP_LOOKUP) == OBJ_NULL_HANDLE) {
            return false;
        }
    }
    return true;
}

// Subset test with either operand any iterable; a non-set operand becomes a
// temporary table that is freed at once.
static bool set_issubset_any(vl_obj_t a_in, vl_obj_t b_in) {
    // Each temporary is initialised only if its operand is not a native set, so the pointer
    // comparisons at the end also decide which of them may be cleared. A non-set operand is read
    // to its end before the test starts, even if the first item would settle it.
    vl_set_t tmp_a, tmp_b;
    vl_set_t *a, *b;
    if (is_set_or_frozenset(a_in)) {
        a = &VL_OBJ_TO_PTR<vl_obj_set_t>(a_in)->set;
    } else {
        vl_set_init(&tmp_a, 0);
        set_apply_all(&tmp_a, a_in, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        a = &tmp_a;
    }
    if (is_set_or_frozenset(b_in)) {
        b = &VL_OBJ_TO_PTR<vl_obj_set_t>(b_in)->set;
    } else {
        vl_set_init(&tmp_b, 0);
        set_apply_all(&tmp_b, b_in, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        b = &tmp_b;
    }
    bool result = set_table_is_subset(a, b);
    if (a == &tmp_a) {
        vl_set_clear(&tmp_a);
    }
    if (b == &tmp_b) {
        vl_set_clear(&tmp_b);
    }
    return result;
}

// A plain set of the items of other that are in self.
static vl_obj_set_t *set_intersect(vl_obj_set_t *self, vl_obj_t other) {
    // Walks other and looks up in self, so each item of other costs one lookup and repeats
    // collapse in out. Where equal items are distinct objects, the result holds the one from
    // other. self is only read, which lets callers replace its table afterwards.
    vl_obj_set_t *out = new_set_of_type(&vl_type_set, 0);
    if (is_set_or_frozenset(other)) {
        vl_set_t *src = &VL_OBJ_TO_PTR<vl_obj_set_t>(other)->set;
        size_t cur = 0;
        vl_obj_t x;
        while ((x = set_table_next(src, &cur)) != OBJ_NULL_HANDLE) {
            if (vl_set_lookup(&self->set, x, VL_MAP_LOOKUP) != OBJ_NULL_HANDLE) {
                vl_set_lookup(&out->set, x, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
        }
    } else {
        vl_obj_iter_buf_t buf;
        vl_obj_t it = vl_getiter(other, &buf);
        vl_obj_t x;
        while ((x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
            if (vl_set_lookup(&self->set, x, VL_MAP_LOOKUP) != OBJ_NULL_HANDLE) {
                vl_set_lookup(&out->set, x, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
        }
    }
    return out;
}

// Toggles every distinct item of other in set. An iterable that is not a
// set is first collected into one, so that an item it yields twice is
// still toggled once.
static void set_toggle_all(vl_set_t *set, vl_obj_t other) {
    if (is_set_or_frozenset(other)) {
        // Toggling a set with itself removes everything. Clearing gives that result without
        // walking a table whose items are being removed under the cursor.
        if (&VL_OBJ_TO_PTR<vl_obj_set_t>(other)->set == set) {
            vl_set_clear(set);
            return;
        }
        set_apply_all(set, other, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
        return;
    }
    // For {1, 2} and the list [2, 3, 3], tmp becomes {2, 3}, and toggling gives {1, 3}. Applied
    // straight from the list, the second 3 would take the first one out again.
    vl_set_t tmp;
    vl_set_init(&tmp, 0);
    set_apply_all(&tmp, other, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    size_t cur = 0;
    vl_obj_t x;
    while ((x = set_table_next(&tmp, &cur)) != OBJ_NULL_HANDLE) {
        vl_set_lookup(set, x, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND);
    }
    vl_set_clear(&tmp);
}

static void set_remove_all(vl_set_t *set, vl_obj_t other) {
    // Removing a set from itself leaves nothing, so it is cleared rather than walked while its own
    // slots are being emptied.
    if (is_set_or_frozenset(other) && &VL_OBJ_TO_PTR<vl_obj_set_t>(other)->set == set) {
        vl_set_clear(set);
        return;
    }
    set_apply_all(set, other, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
}

// The left operand itself when an in-place operator may change it (an
// exact set), else a copy of the same type.
static vl_obj_set_t *target_for(vl_obj_set_t *self, bool in_place) {
    // For a frozenset, a |= b thus builds a new object, and other references to the old one keep
    // their items. The caller may freely change whichever record is returned.
    if (in_place && self->base.type == &vl_type_set) {
        return self;
    }
    return set_copy_of(self, self->base.type);
}

static vl_obj_t set_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    vl_obj_set_t *self = get_set(self_in);
    switch (op) {
        case VL_UNARY_OP_BOOL:
            // Tests used and not alloc, since a table can have slots and hold no items.
            return vl_obj_new_bool(self->set.used != 0);
        case VL_UNARY_OP_LEN:
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self->set.used));
        case VL_UNARY_OP_HASH:
            if (self->base.type == &vl_type_frozenset) {
                // order-independent: a fixed seed plus the element hashes;
                // nested frozensets recurse here, hence the stack check
                vl_cstack_check();
                // Addition gives the same sum in whatever order the slots are walked, so equal
                // frozensets with differently laid out tables hash alike. The seed is the address
                // of the type record, so hash values can differ from one firmware build to
                // another.
                vl_uint_t h = vl_uint_t(reinterpret_cast<uintptr_t>(&vl_type_frozenset));
                size_t cur = 0;
                vl_obj_t x;
                while ((x = set_table_next(&self->set, &cur)) != OBJ_NULL_HANDLE) {
                    h += vl_uint_t(VL_OBJ_SMALL_INT_VALUE(vl_obj_hash(x)));
                }
                return VL_OBJ_NEW_SMALL_INT(vl_int_t(h));
            }
            return OBJ_NULL_HANDLE;   // a set is unhashable
        default:
            return OBJ_NULL_HANDLE;
    }
}

static vl_obj_t set_binary_op(vl_binary_op_t op, vl_obj_t lhs_in, vl_obj_t rhs_in) {
    vl_obj_set_t *self = get_set(lhs_in);
    // Handled before the operand check because here rhs is the item looked for, which can be of
    // any type, and not a second set.
    if (op == VL_BINARY_OP_CONTAINS) {
        return vl_obj_new_bool(vl_set_lookup(&self->set, rhs_in, VL_MAP_LOOKUP) != OBJ_NULL_HANDLE);
    }
    if (!is_set_or_frozenset(rhs_in)) {
        return OBJ_NULL_HANDLE;   // the operators take sets only; the methods take any iterable
    }
    if (op == VL_BINARY_OP_REVERSE_OR || op == VL_BINARY_OP_REVERSE_XOR || op == VL_BINARY_OP_REVERSE_AND ||
        op == VL_BINARY_OP_REVERSE_SUBTRACT) {
        // a set OP an instance of a set subclass, reached reflected with the
        // instance's set as lhs
        return set_binary_op(vl_binary_op_t(op - (VL_BINARY_OP_REVERSE_OR - VL_BINARY_OP_OR)), rhs_in, lhs_in);
    }
    vl_obj_set_t *other = VL_OBJ_TO_PTR<vl_obj_set_t>(rhs_in);
    vl_cstack_check();   // comparing nested frozensets compares their elements recursively
    bool in_place = false;
    switch (op) {
        case VL_BINARY_OP_LESS:
            // A proper subset: {1, 2} < {1, 2} is false from the counts alone, {1} < {1, 2} passes
            // both tests, and {1, 2, 3} < {1, 2} fails in the walk.
            return vl_obj_new_bool(self->set.used != other->set.used && set_table_is_subset(&self->set, &other->set));
        case VL_BINARY_OP_MORE:
            return vl_obj_new_bool(self->set.used != other->set.used && set_table_is_subset(&other->set, &self->set));
        case VL_BINARY_OP_LESS_EQUAL:
            return vl_obj_new_bool(set_table_is_subset(&self->set, &other->set));
        case VL_BINARY_OP_MORE_EQUAL:
            return vl_obj_new_bool(set_table_is_subset(&other->set, &self->set));
        case VL_BINARY_OP_EQUAL:
            // One direction is enough: items within a set are distinct, so with equal counts a
            // subset must be the whole. The base type plays no part, so a set and a frozenset with
            // the same items compare equal.
            return vl_obj_new_bool(self->set.used == other->set.used && set_table_is_subset(&self->set, &other->set));
        case VL_BINARY_OP_INPLACE_OR:
            in_place = true;
            [[fallthrough]];
        case VL_BINARY_OP_OR: {
            vl_obj_set_t *t = target_for(self, in_place);
            set_apply_all(&t->set, rhs_in, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            return VL_OBJ_FROM_PTR(t);
        }
        case VL_BINARY_OP_INPLACE_XOR:
            in_place = true;
            [[fallthrough]];
        case VL_BINARY_OP_XOR: {
            vl_obj_set_t *t = target_for(self, in_place);
            set_toggle_all(&t->set, rhs_in);
            return VL_OBJ_FROM_PTR(t);
        }
        case VL_BINARY_OP_INPLACE_AND:
            in_place = true;
            [[fallthrough]];
        case VL_BINARY_OP_AND: {
            // Intersection cannot edit the left table as it goes, so the result is always built
            // apart, and complete, before the in-place case touches self. This also makes s &= s
            // work, where both operands are one table.
            vl_obj_set_t *result = set_intersect(self, rhs_in);
            if (in_place && self->base.type == &vl_type_set) {
                // the set takes over the new table
                vl_set_clear(&self->set);
                // Both records now point at one table. The temporary record must simply be
                // dropped: clearing it would free the table that self has just taken over.
                self->set = result->set;
                return lhs_in;
            }
            return VL_OBJ_FROM_PTR(result);
        }
        case VL_BINARY_OP_INPLACE_SUBTRACT:
            in_place = true;
            [[fallthrough]];
        case VL_BINARY_OP_SUBTRACT: {
            vl_obj_set_t *t = target_for(self, in_place);
            set_remove_all(&t->set, rhs_in);
            return VL_OBJ_FROM_PTR(t);
        }
        default:
            return OBJ_NULL_HANDLE;
    }
}

// ---------------------------------------------------------------------------
// Methods

static vl_obj_t set_add(vl_obj_t self_in, vl_obj_t item) {
    vl_set_lookup(&get_mutable_set(self_in)->set, item, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(set_add_obj, set_add);

static vl_obj_t set_clear(vl_obj_t self_in) {
    vl_set_clear(&get_mutable_set(self_in)->set);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(set_clear_obj, set_clear);

static vl_obj_t set_copy(vl_obj_t self_in) {
    vl_obj_set_t *self = get_set(self_in);
    // The copy has the type of the native record, so copying an instance of a derived class yields
    // an exact set or frozenset.
    return VL_OBJ_FROM_PTR(set_copy_of(self, self->base.type));
}
VL_DEFINE_CONST_FUN_OBJ_1(set_copy_obj, set_copy);

static vl_obj_t set_discard(vl_obj_t self_in, vl_obj_t item) {
    // The lookup result is ignored, so a missing item is no error; set_remove is the variant that
    // raises.
    vl_set_lookup(&get_mutable_set(self_in)->set, item, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(set_discard_obj, set_discard);

static vl_obj_t set_difference(size_t n_args, const vl_obj_t *args) {
    vl_obj_set_t *self = get_set(args[0]);
    vl_obj_set_t *out = set_copy_of(self, self->base.type);
    for (size_t i = 1; i < n_args; i++) {
        // out is a copy, so the identity test inside set_remove_all would not recognise the
        // original set. Comparing the handles catches it here and saves a lookup for each item.
        // With no further arguments the result is a plain copy.
        if (args[i] == args[0]) {
            vl_set_clear(&out->set);
        } else {
            set_remove_all(&out->set, args[i]);
        }
    }
    return VL_OBJ_FROM_PTR(out);
}
VL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_obj, 1, set_difference);

static vl_obj_t set_difference_update(size_t n_args, const vl_obj_t *args) {
    vl_obj_set_t *self = get_mutable_set(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        // Arguments are applied one after the other to the live set, so if iterating a later one
        // raises, the removals already made stay.
        set_remove_all(&self->set, args[i]);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR(set_difference_update_obj, 1, set_difference_update);

static vl_obj_t set_intersection(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_set_t *self = get_set(self_in);
    // A set intersected with itself is copied without any lookup and keeps its type, while the
    // general path below builds an exact set.
    if (other == self_in) {
        return VL_OBJ_FROM_PTR(set_copy_of(self, self->base.type));
    }
    return VL_OBJ_FROM_PTR(set_intersect(self, other));
}
VL_DEFINE_CONST_FUN_OBJ_2(set_intersection_obj, set_intersection);

static vl_obj_t set_intersection_update(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_set_t *self = get_mutable_set(self_in);
    if (other != self_in) {
        // The result is finished before self is cleared, so an error raised while iterating other
        // leaves self as it was. self then takes over the table as in the in-place operator, and
        // the temporary record must not be cleared. Passing self as other changes nothing and
        // skips all this.
        vl_obj_set_t *result = set_intersect(self, other);
        vl_set_clear(&self->set);
        self->set = result->set;
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(set_intersection_update_obj, set_intersection_update);

static vl_obj_t set_isdisjoint(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_set_t *self = get_set(self_in);
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(other, &buf);
    vl_obj_t x;
    // Returns at the first shared item, so an iterator passed as other may be left partly
    // consumed. An empty other is disjoint from everything.
    while ((x = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        if (vl_set_lookup(&self->set, x, VL_MAP_LOOKUP) != OBJ_NULL_HANDLE) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}
VL_DEFINE_CONST_FUN_OBJ_2(set_isdisjoint_obj, set_isdisjoint);

static vl_obj_t set_issubset(vl_obj_t self_in, vl_obj_t other) {
    // Unwrapping self first hands the helper a native record, so an instance of a derived class is
    // not copied into a temporary table.
    return vl_obj_new_bool(set_issubset_any(VL_OBJ_FROM_PTR(get_set(self_in)), other));
}
VL_DEFINE_CONST_FUN_OBJ_2(set_issubset_obj, set_issubset);

static vl_obj_t set_issuperset(vl_obj_t self_in, vl_obj_t other) {
    // The same test with the operands swapped: self is a superset of other exactly when other is a
    // subset of self.
    return vl_obj_new_bool(set_issubset_any(other, VL_OBJ_FROM_PTR(get_set(self_in))));
}
VL_DEFINE_CONST_FUN_OBJ_2(set_issuperset_obj, set_issuperset);

static vl_obj_t set_pop(vl_obj_t self_in) {
    // The table decides which item goes, so callers cannot count on an order. Null means there was
    // nothing to remove and becomes a KeyError.
    vl_obj_t x = vl_set_remove_first(&get_mutable_set(self_in)->set);
    if (x == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_KeyError, VL_ERROR_TEXT("pop from empty %q"), qstr(VL_QSTR_set));
    }
    return x;
}
VL_DEFINE_CONST_FUN_OBJ_1(set_pop_obj, set_pop);

static vl_obj_t set_remove(vl_obj_t self_in, vl_obj_t item) {
    if (vl_set_lookup(&get_mutable_set(self_in)->set, item, VL_MAP_LOOKUP_REMOVE_IF_FOUND) == OBJ_NULL_HANDLE) {
        // The KeyError carries the missing item itself as its argument, not a message.
        vl_raise_type_arg(&vl_type_KeyError, item);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(set_remove_obj, set_remove);

static vl_obj_t set_symmetric_difference(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_set_t *self = get_set(self_in);
    vl_obj_set_t *out = set_copy_of(self, self->base.type);
    // When other is self, out is passed as its own operand so that set_toggle_all sees one table
    // twice and clears it; the original stays untouched.
    set_toggle_all(&out->set, other == self_in ? VL_OBJ_FROM_PTR(out) : other);
    return VL_OBJ_FROM_PTR(out);
}
VL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_obj, set_symmetric_difference);

static vl_obj_t set_symmetric_difference_update(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_set_t *self = get_mutable_set(self_in);
    // An exact set given itself is cleared by the identity test. An instance of a derived class
    // given itself misses that test, but its items are collected into a temporary table before the
    // first toggle, so it ends up empty as well.
    set_toggle_all(&self->set, other);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(set_symmetric_difference_update_obj, set_symmetric_difference_update);

static vl_obj_t set_union(vl_obj_t self_in, vl_obj_t other) {
    vl_obj_set_t *self = get_set(self_in);
    vl_obj_set_t *out = set_copy_of(self, self->base.type);
    // Starting from a copy gives the result self's type, and items already present keep their own
    // object when other brings an equal one.
    set_apply_all(&out->set, other, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    return VL_OBJ_FROM_PTR(out);
}
VL_DEFINE_CONST_FUN_OBJ_2(set_union_obj, set_union);

static vl_obj_t set_update(size_t n_args, const vl_obj_t *args) {
    vl_obj_set_t *self = get_mutable_set(args[0]);
    for (size_t i = 1; i < n_args; i++) {
        // Passing the set itself adds nothing. If a later argument raises, the items added so far
        // remain.
        set_apply_all(&self->set, args[i], VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_VAR(set_update_obj, 1, set_update);

static constinit const vl_rom_map_elem_t set_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_add), VL_ROM_PTR(&set_add_obj)},
    {VL_ROM_QSTR(VL_QSTR_clear), VL_ROM_PTR(&set_clear_obj)},
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&set_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_discard), VL_ROM_PTR(&set_discard_obj)},
    {VL_ROM_QSTR(VL_QSTR_difference), VL_ROM_PTR(&set_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_difference_update), VL_ROM_PTR(&set_difference_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_intersection), VL_ROM_PTR(&set_intersection_obj)},
    {VL_ROM_QSTR(VL_QSTR_intersection_update), VL_ROM_PTR(&set_intersection_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_isdisjoint), VL_ROM_PTR(&set_isdisjoint_obj)},
    {VL_ROM_QSTR(VL_QSTR_issubset), VL_ROM_PTR(&set_issubset_obj)},
    {VL_ROM_QSTR(VL_QSTR_issuperset), VL_ROM_PTR(&set_issuperset_obj)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&set_pop_obj)},
    {VL_ROM_QSTR(VL_QSTR_remove), VL_ROM_PTR(&set_remove_obj)},
    {VL_ROM_QSTR(VL_QSTR_symmetric_difference), VL_ROM_PTR(&set_symmetric_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_symmetric_difference_update), VL_ROM_PTR(&set_symmetric_difference_update_obj)},
    {VL_ROM_QSTR(VL_QSTR_union), VL_ROM_PTR(&set_union_obj)},
    {VL_ROM_QSTR(VL_QSTR_update), VL_ROM_PTR(&set_update_obj)},
    {VL_ROM_QSTR(VL_QSTR___contains__), VL_ROM_PTR(&vl_op_contains_obj)},
};
static VL_DEFINE_CONST_DICT(set_locals_dict, set_locals_table);

// Shares its method objects with the set table and leaves out those that go through
// get_mutable_set. A new method that changes its set belongs in the set table only, and should
// fetch its record through that function too.
static constinit const vl_rom_map_elem_t frozenset_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_copy), VL_ROM_PTR(&set_copy_obj)},
    {VL_ROM_QSTR(VL_QSTR_difference), VL_ROM_PTR(&set_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_intersection), VL_ROM_PTR(&set_intersection_obj)},
    {VL_ROM_QSTR(VL_QSTR_isdisjoint), VL_ROM_PTR(&set_isdisjoint_obj)},
    {VL_ROM_QSTR(VL_QSTR_issubset), VL_ROM_PTR(&set_issubset_obj)},
    {VL_ROM_QSTR(VL_QSTR_issuperset), VL_ROM_PTR(&set_issuperset_obj)},
    {VL_ROM_QSTR(VL_QSTR_symmetric_difference), VL_ROM_PTR(&set_symmetric_difference_obj)},
    {VL_ROM_QSTR(VL_QSTR_union), VL_ROM_PTR(&set_union_obj)},
    {VL_ROM_QSTR(VL_QSTR___contains__), VL_ROM_PTR(&vl_op_contains_obj)},
};
static VL_DEFINE_CONST_DICT(frozenset_locals_dict, frozenset_locals_table);

// The two type records differ in their method tables and flags, not in their slot functions, so a
// change to a slot function affects both and has to keep frozensets unchanged.
VL_DEFINE_CONST_OBJ_TYPE(vl_type_set, VL_QSTR_set, 0,
    make_new, set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op,
    getiter, set_getiter, locals_dict, &set_locals_dict);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_frozenset, VL_QSTR_frozenset, TYPE_FLAG_EQ_ANY_TYPE,
    make_new, set_make_new, print, set_print, unary_op, set_unary_op, binary_op, set_binary_op,
    getiter, set_getiter, locals_dict, &frozenset_locals_dict);
