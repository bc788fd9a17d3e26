// User classes: type records built at run time whose slots dispatch to
// Python special methods, instances with their members map and native
// part, the lookup along the bases (depth first, left to right, `object`
// never searched), attribute rules with properties and descriptors, super,
// the class statement, object's own methods and the subclass tests.
#include "py/objtype_user.h"

#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/objint.h"
#include "py/objtype.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------
// Class records

namespace {

// Fixed slot positions of every user class (1-based, as the index bytes).
enum : uint8_t {
    // Positions 1 to 10 exist in a user class record whatever its bases. POS_PARENT (11) and
    // POS_PROTOCOL (12) are optional, and vl_obj_new_type allocates slots just up to the last
    // position it needs, so an optional slot has to stay behind the fixed ones and a new fixed
    // slot belongs before POS_LOCALS_DICT.
    POS_MAKE_NEW = 1,
    POS_PRINT,
    POS_CALL,
    POS_UNARY_OP,
    POS_BINARY_OP,
    POS_ATTR,
    POS_SUBSCR,
    POS_ITER,
    POS_BUFFER,
    POS_LOCALS_DICT,
    POS_PARENT,
    POS_PROTOCOL,
};

// The flags a class starts with. TYPE_FLAG_HAS_ACCESSORS and TYPE_FLAG_HAS_SUBCLASS are not among
// them: they are set later, from the bases, from the class body, or when a class is derived from
// this one.
constexpr uint16_t USER_CLASS_FLAGS =
    TYPE_FLAG_USER_CLASS | TYPE_FLAG_EQ_OWN_NE | TYPE_FLAG_EQ_ANY_TYPE | TYPE_FLAG_EQ_IRREFLEXIVE;
// Pins the combined value, so that a change to one of the flag bits stops the build here.
static_assert(USER_CLASS_FLAGS == 0x021C);

// Which slot a special-method lookup stands for: a native base that fills
// it answers with the sentinel, meaning "the native part does it".
enum lookup_slot_t : uint8_t {
    // Turns the native slot test off: the lookup then goes by name alone and a native base cannot
    // answer with the sentinel.
    SLOT_NONE = 0,
    SLOT_MAKE_NEW,
    SLOT_PRINT,
    SLOT_CALL,
    SLOT_UNARY_OP,
    SLOT_BINARY_OP,
    SLOT_SUBSCR,
    SLOT_ITER,
    SLOT_BUFFER,
};

// One lookup request, passed unchanged through the recursion over several bases, so that a hit in
// a nested call is seen by the outer one through the shared dest.
struct class_lookup_t {
    vl_obj_t obj;   // the instance, the class for class-level lookups, or null
    qstr attr;
    lookup_slot_t slot;
    // Two handles, result and self. dest[0] must be null on entry, because class_lookup leaves it
    // untouched when nothing is found and reads a non-null value after a nested call as a hit. A
    // non-null dest[1] afterwards means a method already bound to its self.
    vl_obj_t *dest;
    bool is_type;
};

bool type_fills_slot(const vl_obj_type_t *t, lookup_slot_t slot) {
    switch (slot) {
        case SLOT_MAKE_NEW:
            return VL_OBJ_TYPE_HAS_SLOT(t, make_new);
        case SLOT_PRINT:
            return VL_OBJ_TYPE_HAS_SLOT(t, print);
        case SLOT_CALL:
            return VL_OBJ_TYPE_HAS_SLOT(t, call);
        case SLOT_UNARY_OP:
            return VL_OBJ_TYPE_HAS_SLOT(t, unary_op);
        case SLOT_BINARY_OP:
            return VL_OBJ_TYPE_HAS_SLOT(t, binary_op);
        case SLOT_SUBSCR:
            return VL_OBJ_TYPE_HAS_SLOT(t, subscr);
        case SLOT_ITER:
            // An iteration kind other than TYPE_ITER_GETITER in the flags counts as iterable by
            // itself, even when the iter slot is empty.
            return VL_OBJ_TYPE_HAS_SLOT(t, iter) || (t->flags & TYPE_FLAG_ITER_MASK) != TYPE_ITER_GETITER;
        case SLOT_BUFFER:
            return VL_OBJ_TYPE_HAS_SLOT(t, buffer);
        default:
            return false;
    }
}

inline vl_obj_instance_t *as_instance(vl_obj_t o) { return VL_OBJ_TO_PTR<vl_obj_instance_t>(o); }

// The parent slot holds either a single base type or the tuple of bases. Both begin with a
// vl_obj_base_t, so the result is returned as that header, and callers compare its type with
// vl_type_tuple to learn which of the two they have. Null means no recorded base.
inline const vl_obj_base_t *type_parent(const vl_obj_type_t *t) {
    return VL_OBJ_TYPE_HAS_SLOT(t, parent) ? static_cast<const vl_obj_base_t *>(VL_OBJ_TYPE_GET_SLOT(t, parent))
                                           : nullptr;
}

// Searches type, then its bases depth first. The loop itself follows a single base or the last of
// several; the earlier ones are searched by recursion, so a chain of single inheritance takes no
// extra native stack. For class D(B, C), where B and C both derive from A, the order is D, B, A,
// C, and a member of A hides the same name in C.
void class_lookup(class_lookup_t *lookup, const vl_obj_type_t *type) {
    for (;;) {
        // User classes are left out because vl_obj_new_type fills their slots with the dispatchers
        // below, which would make them claim the operation and then look it up again without end.
        // For a native type the slot is tested before its dictionary, so the sentinel wins over a
        // method of the same name there.
        if (lookup->slot != SLOT_NONE && !vl_obj_is_instance_type(type) && type_fills_slot(type, lookup->slot)) {
            lookup->dest[0] = OBJ_SENTINEL_HANDLE;
            return;
        }
        if (VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            const vl_obj_dict_t *locals = VL_OBJ_TYPE_GET_SLOT(type, locals_dict);
            vl_map_elem_t *elem =
                vl_map_lookup(const_cast<vl_map_t *>(&locals->map), VL_OBJ_NEW_QSTR(lookup->attr), VL_MAP_LOOKUP);
            if (elem != nullptr) {
                if (lookup->is_type) {
                    vl_convert_member_lookup(OBJ_NULL_HANDLE, VL_OBJ_TO_PTR<const vl_obj_type_t>(lookup->obj),
                                             elem->value, lookup->dest);
                } else if (vl_obj_is_type(elem->value, &vl_type_property)) {
                    lookup->dest[0] = elem->value;   // the caller applies it
                } else {
                    // Binding uses the instance as self even when the member comes from a native
                    // type's dictionary. The native method therefore receives the instance and has
                    // to find its own record, for example with vl_obj_cast_to_native_base.
                    vl_convert_member_lookup(lookup->obj, type, elem->value, lookup->dest);
                }
                return;
            }
        }
        // Reached at a native base whose dictionary lacks the name: the native part is asked
        // itself, which covers attributes that its type computes. Results from here belong to the
        // native part, not to the instance.
        if (lookup->obj != OBJ_NULL_HANDLE && !lookup->is_type && !vl_obj_is_instance_type(type) &&
            type != &vl_type_object && vl_obj_is_instance_type(vl_obj_get_type(lookup->obj))) {
            vl_obj_t sub = as_instance(lookup->obj)->subobj[0];
            // Until the native part is built, subobj[0] holds the placeholder, whose own
            // attributes must not be taken for those of the instance.
            if (sub != VL_OBJ_FROM_PTR(&vl_native_base_init_wrapper_obj)) {
                vl_load_method_maybe(sub, lookup->attr, lookup->dest);
                if (lookup->dest[0] != OBJ_NULL_HANDLE) {
                    return;
                }
            }
        }
        const vl_obj_base_t *parent = type_parent(type);
        if (parent == nullptr) {
            return;
        }
        if (parent->type == &vl_type_tuple) {
            const vl_obj_tuple_t *bases = reinterpret_cast<const vl_obj_tuple_t *>(parent);
            // The last base is left to the outer loop. i + 1 < len also avoids the wrap that len -
            // 1 would give for a length of zero.
            for (size_t i = 0; i + 1 < bases->len; i++) {
                const vl_obj_type_t *b = VL_OBJ_TO_PTR<const vl_obj_type_t>(bases->items[i]);
                // Skipping `object` keeps a null result meaningful: callers take it as "the class
                // defines no such method" and apply their default, whereas the do-nothing
                // object.__init__ or object.__new__ would look like a definition of the class.
                // super_attr searches object's table separately.
                if (b == &vl_type_object) {
                    continue;
                }
                class_lookup(lookup, b);
                if (lookup->dest[0] != OBJ_NULL_HANDLE) {
                    return;
                }
            }
            type = VL_OBJ_TO_PTR<const vl_obj_type_t>(bases->items[bases->len - 1]);
        } else {
            type = reinterpret_cast<const vl_obj_type_t *>(parent);
        }
        if (type == &vl_type_object) {
            return;
        }
    }
}

// An instance-level lookup of a special method; dest[0] null when absent,
// the sentinel when the native part implements it.
void lookup_special(vl_obj_t self_in, qstr attr, lookup_slot_t slot, vl_obj_t *dest) {
    // class_lookup writes nothing on a miss, and callers later use dest[1] to tell a bound method
    // from a plain callable, so both entries are cleared first.
    dest[0] = OBJ_NULL_HANDLE;
    dest[1] = OBJ_NULL_HANDLE;
    class_lookup_t lookup = {self_in, attr, slot, dest, false};
    class_lookup(&lookup, vl_obj_get_type(self_in));
}

// Native bases of the hierarchy: on each path the first type that is not
// a user class, `object` excepted.
size_t count_native_bases(const vl_obj_type_t *type, const vl_obj_type_t **last) {
    // Counts paths, not distinct types: a native base reached through two bases counts twice. The
    // walk ends at the first native type, whose own native parents need no part of their own.
    // *last is written only on a hit, so callers that read it preset it to null. For class A(list)
    // and class B(A) the result for B is 1, with *last set to list.
    size_t n = 0;
    for (;;) {
        if (type == &vl_type_object) {
            return n;
        }
        if (!vl_obj_is_instance_type(type)) {
            *last = type;
            return n + 1;
        }
        const vl_obj_base_t *parent = type_parent(type);
        if (parent == nullptr) {
            return n;
        }
        if (parent->type == &vl_type_tuple) {
            const vl_obj_tuple_t *bases = reinterpret_cast<const vl_obj_tuple_t *>(parent);
            for (size_t i = 0; i < bases->len; i++) {
                n += count_native_bases(VL_OBJ_TO_PTR<const vl_obj_type_t>(bases->items[i]), last);
            }
            return n;
        }
        type = reinterpret_cast<const vl_obj_type_t *>(parent);
    }
}

// The native type whose make_new builds subobj[0], or null for a hierarchy of pure user classes.
// vl_obj_new_type refuses more than one, so the last one found is the one there is.
const vl_obj_type_t *native_base_of(const vl_obj_type_t *type) {
    const vl_obj_type_t *native = nullptr;
    count_native_bases(type, &native);
    return native;
}

bool is_type_object(vl_obj_t o) {
    return vl_obj_is_obj(o) && o != OBJ_NULL_HANDLE && vl_obj_get_type(o) == &vl_type_type;
}

bool has_attr_protected(vl_obj_t o, qstr attr) {
    vl_obj_t dest[2];
    vl_load_method_protected(o, attr, dest, true);
    return dest[0] != OBJ_NULL_HANDLE;
}

// Members that make attribute access on instances go through the class.
bool is_special_accessor(vl_obj_t key, vl_obj_t value) {
    // These two are recognised by name, since their values are ordinary functions; the tests below
    // go by the value. __getattr__ is not listed because instance_load_attr consults it whether or
    // not TYPE_FLAG_HAS_ACCESSORS is set.
    if (key == VL_OBJ_NEW_QSTR(VL_QSTR___setattr__) || key == VL_OBJ_NEW_QSTR(VL_QSTR___delattr__)) {
        return true;
    }
    if (vl_obj_is_type(value, &vl_type_property)) {
        return true;
    }
    return has_attr_protected(value, VL_QSTR___get__) || has_attr_protected(value, VL_QSTR___set__) ||
           has_attr_protected(value, VL_QSTR___delete__);
}

// For records made by vl_obj_new_type, which live on the heap. Built-in type records are
// constants, so a caller checks vl_obj_is_instance_type before writing through the result.
vl_obj_type_t *mutable_type(const vl_obj_type_t *t) { return const_cast<vl_obj_type_t *>(t); }

}  // namespace

// ---------------------------------------------------------------------------
// Instances

VL_NORETURN static void raise_native_not_inited() {
    vl_raise_NotImplementedError(VL_ERROR_TEXT("Call super().__init__() before accessing native object."));
}

// super().__init__(...) reaching a native base: constructs the native part
// from the arguments after self.
static vl_obj_t native_base_init_wrapper_call(vl_obj_t fun, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // args[0] is about to be read as an instance record, so a missing self or an object of a
    // native type is refused first.
    if (n_args == 0 || !vl_obj_is_instance_type(vl_obj_get_type(args[0]))) {
        vl_raise_type(&vl_type_TypeError);
    }
    vl_obj_instance_t *self = as_instance(args[0]);
    const vl_obj_type_t *native = native_base_of(self->base.type);
    if (native == nullptr) {
        return vl_const_none;
    }
    // Dropping self moves the arguments up by one while the keyword pairs stay right behind them:
    // with self, 5 and k=1 the call arrives with n_args 2 and n_kw 1, and make_new sees one
    // positional argument followed by the pair. Storing the result replaces the placeholder, which
    // tells vl_obj_instance_make_new not to build the part again. A second call replaces the
    // earlier native part.
    self->subobj[0] = VL_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args - 1, n_kw, args + 1);
    return vl_const_none;
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_native_base_init_wrapper, VL_QSTR_function, TYPE_FLAG_METHOD_BINDING, call,
                         native_base_init_wrapper_call);
// This one object has two roles: it is the callable that super().__init__ yields for a native
// base, and the mark in subobj[0] for a native part not built yet. The mark is recognised by
// address, so there must be exactly one such object.
constinit const vl_obj_base_t vl_native_base_init_wrapper_obj = {&vl_type_native_base_init_wrapper};

static inline vl_obj_t native_placeholder() { return VL_OBJ_FROM_PTR(&vl_native_base_init_wrapper_obj); }

// Raises when an operation needs the native part too early, as when the __init__ of a class
// derived from list appends to self before calling super().__init__().
void vl_obj_assert_native_inited(vl_obj_t native) {
    if (native == native_placeholder()) {
        raise_native_not_inited();
    }
}

// The native part of an instance, for delegating an operation to it.
static vl_obj_t native_sub(vl_obj_t self_in) {
    vl_obj_t sub = as_instance(self_in)->subobj[0];
    vl_obj_assert_native_inited(sub);
    return sub;
}

// Gives native code a record it can read: obj itself for an exact match, the native part for an
// instance of a derived class, or null when the types are unrelated. The result can thus be a
// different object from obj, so identity must be judged on the original handle.
vl_obj_t vl_obj_cast_to_native_base(vl_obj_t obj, const vl_obj_type_t *native_type) {
    // Handles without a record behind them, such as small ints, can match by exact type only; they
    // have no instance layout to look into.
    if (!vl_obj_is_obj(obj) || obj == OBJ_NULL_HANDLE || obj == OBJ_SENTINEL_HANDLE) {
        return vl_obj_get_type(obj) == native_type ? obj : OBJ_NULL_HANDLE;
    }
    const vl_obj_type_t *type = vl_obj_get_type(obj);
    if (type == native_type) {
        return obj;
    }
    // The instance test comes first because subobj exists in records of user classes only; a
    // native subtype of native_type ends in the null result.
    if (vl_obj_is_instance_type(type) && vl_obj_is_subclass_fast(type, native_type)) {
        // native code must never see the placeholder as its own record
        vl_obj_t sub = as_instance(obj)->subobj[0];
        vl_obj_assert_native_inited(sub);
        return sub;
    }
    return OBJ_NULL_HANDLE;
}

vl_obj_t vl_obj_new_instance(const vl_obj_type_t *cls, const vl_obj_type_t **native_base) {
    *native_base = nullptr;
    // Also sizes the allocation: one trailing handle per native base, which for a class accepted
    // by vl_obj_new_type is none or one. Code must therefore know that a native base exists before
    // it touches subobj[0].
    size_t n_native = count_native_bases(cls, native_base);
    vl_obj_instance_t *o = vl_obj_malloc_var<vl_obj_instance_t, vl_obj_t>(n_native, cls);
    vl_map_init(&o->members, 0);
    for (size_t i = 0; i < n_native; i++) {
        // The native part waits for the constructor arguments, which either super().__init__() or
        // the end of vl_obj_instance_make_new supplies.
        o->subobj[i] = native_placeholder();
    }
    return VL_OBJ_FROM_PTR(o);
}

void vl_obj_instance_check_init_result(vl_obj_t ret) {
    if (ret != vl_const_none) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("__init__() should return None, not '%s'"),
                          vl_obj_get_type_str(ret));
    }
}

// init is the pair left by a lookup of __init__. A null init[0] means there is nothing to run; a
// null init[1] means the callable takes no self, as with a static method, so the two cases need
// different calls.
vl_obj_t vl_obj_instance_call_init(vl_obj_t o, const vl_obj_t *init, size_t n_args, size_t n_kw,
                                   const vl_obj_t *args) {
    if (init[0] != OBJ_NULL_HANDLE) {
        vl_obj_t ret = init[1] == OBJ_NULL_HANDLE ? vl_call_function_n_kw(init[0], n_args, n_kw, args)
                                                  : vl_call_method_self_n_kw(init[0], init[1], n_args, n_kw, args);
        vl_obj_instance_check_init_result(ret);
    }
    return o;
}

// Makes a bare instance and hands back its __init__ in init, so that the caller can run that call
// itself. A null result means this short way does not apply and the class must be called through
// vl_obj_instance_make_new. No constructor of the class has run by then, so starting over repeats
// no side effects.
vl_obj_t vl_obj_instance_new_for_init(vl_obj_t cls_in, vl_obj_t *init) {
    if (!vl_obj_is_type(cls_in, &vl_type_type)) {
        return OBJ_NULL_HANDLE;
    }
    const vl_obj_type_t *cls = VL_OBJ_TO_PTR<const vl_obj_type_t>(cls_in);
    if (!vl_obj_is_instance_type(cls)) {
        return OBJ_NULL_HANDLE;
    }
    init[0] = OBJ_NULL_HANDLE;
    init[1] = OBJ_NULL_HANDLE;
    class_lookup_t lookup = {OBJ_NULL_HANDLE, VL_QSTR___new__, SLOT_MAKE_NEW, init, false};
    class_lookup(&lookup, cls);
    // The sentinel counts here too: with a native base that has make_new, the native part must be
    // filled in after __init__, a step this function has no way to perform.
    if (init[0] != OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;   // a __new__ of its own, or a native base that makes the instance
    }
    const vl_obj_type_t *native_base;
    vl_obj_t o = vl_obj_new_instance(cls, &native_base);
    if (native_base != nullptr) {
        return OBJ_NULL_HANDLE;   // its native part is made after __init__
    }
    lookup_special(o, VL_QSTR___init__, SLOT_NONE, init);
    return o;
}

// Runs in three steps: obtain the instance, from a __new__ of the class or from
// vl_obj_new_instance; run __init__; then build the native part if __init__ has not. The class
// gets the same arguments in all three places.
vl_obj_t vl_obj_instance_make_new(const vl_obj_type_t *self, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    class_lookup_t lookup = {OBJ_NULL_HANDLE, VL_QSTR___new__, SLOT_MAKE_NEW, dest, false};
    class_lookup(&lookup, self);

    vl_obj_t o;
    const vl_obj_type_t *native_base = nullptr;
    // The sentinel is not callable: it says that a native base has make_new, and then a blank
    // instance is made here, just as when no __new__ exists.
    if (dest[0] != OBJ_NULL_HANDLE && dest[0] != OBJ_SENTINEL_HANDLE) {
        // The class goes in explicitly as the first argument. vl_obj_new_type wraps a __new__
        // function as a static method, so the lookup has not bound anything to it.
        o = vl_call_method_self_n_kw(dest[0], VL_OBJ_FROM_PTR(self), n_args, n_kw, args);
        // An object of another type is returned as it is, without __init__. The comparison is
        // exact, so an instance of a subclass also skips it.
        if (vl_obj_get_type(o) != self) {
            return o;
        }
        native_base = native_base_of(self);
    } else {
        o = vl_obj_new_instance(self, &native_base);
    }

    lookup_special(o, VL_QSTR___init__, SLOT_NONE, dest);
    vl_obj_instance_call_init(o, dest, n_args, n_kw, args);

    // Covers a class without __init__ and one whose __init__ never called super().__init__(). For
    // class L(list) with an empty body, L((1, 2)) reaches this point with the placeholder still in
    // place, and list's make_new receives (1, 2). The null test must come first, since an instance
    // without a native base has no subobj entry to read.
    if (native_base != nullptr && as_instance(o)->subobj[0] == native_placeholder()) {
        as_instance(o)->subobj[0] = VL_OBJ_TYPE_GET_SLOT(native_base, make_new)(native_base, n_args, n_kw, args);
    }
    return o;
}

static void instance_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    // The modifier bit is removed so that the comparisons with PRINT_STR below see the plain kind.
    vl_print_kind_t k = vl_print_kind_t(kind & ~PRINT_EXC_SUBCLASS);
    vl_obj_t dest[2];
    if (k == PRINT_STR) {
        lookup_special(self_in, VL_QSTR___str__, SLOT_PRINT, dest);
        if (dest[0] == OBJ_NULL_HANDLE) {
            lookup_special(self_in, VL_QSTR___repr__, SLOT_PRINT, dest);
        }
    } else {
        lookup_special(self_in, VL_QSTR___repr__, SLOT_PRINT, dest);
    }
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        vl_obj_t sub = native_sub(self_in);
        // The native exception record knows its own type only, so the name of the derived class is
        // printed here, and the flag tells the nested print that it works for a subclass. For
        // class E(ValueError), the repr starts with E.
        if (vl_obj_is_exception_instance(sub) && !vl_obj_is_instance_type(vl_obj_get_type(sub))) {
            if (k != PRINT_STR) {
                vl_printf(print, "%q", qstr(vl_obj_get_type(self_in)->name));
            }
            vl_obj_print_helper(print, sub, vl_print_kind_t(k | PRINT_EXC_SUBCLASS));
        } else {
            vl_obj_print_helper(print, sub, k);
        }
        return;
    }
    if (dest[0] != OBJ_NULL_HANDLE) {
        vl_obj_t r = vl_call_method_n_kw(0, 0, dest);
        // Printing the result as PRINT_STR writes the text returned by __repr__ as it stands; the
        // repr form would put quotes around it.
        vl_obj_print_helper(print, r, PRINT_STR);
        return;
    }
    vl_printf(print, "<%q object at %p>", qstr(vl_obj_get_type(self_in)->name), VL_OBJ_TO_PTR(self_in));
}

static vl_obj_t instance_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_obj_t dest[2];
    lookup_special(self_in, VL_QSTR___call__, SLOT_CALL, dest);
    if (dest[0] == OBJ_NULL_HANDLE) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("'%q' object isn't callable"),
                          qstr(vl_obj_get_type(self_in)->name));
    }
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        return vl_call_function_n_kw(native_sub(self_in), n_args, n_kw, args);
    }
    // Without a bound self, as with a static method, the instance is not added to the arguments.
    if (dest[1] == OBJ_NULL_HANDLE) {
        return vl_call_function_n_kw(dest[0], n_args, n_kw, args);
    }
    return vl_call_method_self_n_kw(dest[0], dest[1], n_args, n_kw, args);
}

// A length from __len__: an int that is not negative and fits a size.
static vl_obj_t checked_len(vl_obj_t r) {
    // A bool is turned into the int 0 or 1, so that the length handed on is a real integer.
    if (vl_obj_is_bool(r)) {
        return VL_OBJ_NEW_SMALL_INT(r == vl_const_true);
    }
    if (!vl_obj_is_small_int(r) && !vl_obj_is_type(r, &vl_type_int)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("'%s' object cannot be interpreted as an integer"),
                                vl_obj_get_type_str(r));
    }
    // The sign is tested before the size, so a large negative length gives ValueError and not
    // OverflowError.
    if (vl_obj_int_sign(r) < 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("__len__() should return >= 0"));
    }
    // 31 bits hold lengths up to 2147483647; 2147483648 needs 32 bits and is refused.
    if (vl_obj_int_bit_length(r) > 31) {
        vl_raise_msg(&vl_type_OverflowError, VL_ERROR_TEXT("cannot fit 'int' into an index-sized integer"));
    }
    return r;
}

// Maps the operator to its special method, then delegates to the native part, applies a default,
// or calls the method and checks its result. A null result tells the caller that the class does
// not define the operation.
static vl_obj_t instance_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    qstr name = vl_unary_op_method_name[op];
    if (name == VL_QSTR_) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_t dest[2];
    lookup_special(self_in, name, SLOT_UNARY_OP, dest);
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        return vl_unary_op(op, native_sub(self_in));
    }
    if (dest[0] == OBJ_NULL_HANDLE) {
        if (op == VL_UNARY_OP_BOOL) {
            // without __bool__ the truth of a container is its length
            lookup_special(self_in, VL_QSTR___len__, SLOT_UNARY_OP, dest);
            if (dest[0] == OBJ_SENTINEL_HANDLE) {
                return vl_unary_op(op, native_sub(self_in));
            }
            if (dest[0] != OBJ_NULL_HANDLE) {
                return vl_obj_new_bool(checked_len(vl_call_method_n_kw(0, 0, dest)) != VL_OBJ_NEW_SMALL_INT(0));
            }
            return OBJ_NULL_HANDLE;
        }
        if (op == VL_UNARY_OP_HASH) {
            lookup_special(self_in, VL_QSTR___eq__, SLOT_NONE, dest);
            if (dest[0] != OBJ_NULL_HANDLE) {
                return OBJ_NULL_HANDLE;   // equality of its own and no hash: unhashable
            }
            // Without __eq__ instances compare by identity, so the handle itself serves as the
            // hash.
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(self_in));
        }
        return OBJ_NULL_HANDLE;
    }
    vl_obj_t r = vl_call_method_n_kw(0, 0, dest);
    switch (op) {
        case VL_UNARY_OP_HASH:
            // __hash__ may return an int of any size; it is cut down to a machine word instead of
            // raising on overflow.
            return VL_OBJ_NEW_SMALL_INT(vl_obj_get_int_truncated(r));
        case VL_UNARY_OP_INT_MAYBE:
            // The type test is exact: an instance of a class derived from int is refused as well,
            // so callers get a plain integer.
            if (!vl_obj_is_type(r, &vl_type_int) && !vl_obj_is_small_int(r)) {
                vl_raise_type(&vl_type_TypeError);
            }
            return r;
        case VL_UNARY_OP_LEN:
            return checked_len(r);
        default:
            return r;
    }
}

// A null result means "declined", whether no method exists, the native slot declines or the method
// returns NotImplemented, so the caller handles these cases alike, for instance by trying the
// other operand.
static vl_obj_t instance_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    qstr name = vl_binary_op_method_name[op];
    if (name == VL_QSTR_) {
        return OBJ_NULL_HANDLE;
    }
    vl_obj_t dest[3];
    lookup_special(lhs, name, SLOT_BINARY_OP, dest);
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        // the native slot itself, so that a decline stays a decline
        vl_obj_t sub = native_sub(lhs);
        const vl_obj_type_t *t = vl_obj_get_type(sub);
        vl_obj_t r = VL_OBJ_TYPE_HAS_SLOT(t, binary_op) ? VL_OBJ_TYPE_GET_SLOT(t, binary_op)(op, sub, rhs)
                                                        : OBJ_NULL_HANDLE;
        // an in-place operator that changed the native part in place leaves
        // the name bound to the instance, not to its part
        if (r == sub && op >= VL_BINARY_OP_INPLACE_OR && op < VL_BINARY_OP_OR) {
            return lhs;
        }
        return r;
    }
    if (dest[0] == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    // Arguments follow the function and self in the same array, which is the layout
    // vl_call_method_n_kw takes; dest has a third entry for this.
    dest[2] = rhs;
    vl_obj_t r = vl_call_method_n_kw(1, 0, dest);
    if (r == vl_const_notimplemented()) {
        return OBJ_NULL_HANDLE;
    }
    // `in` yields a bool whatever __contains__ returned: 5 becomes True. NotImplemented is sorted
    // out before this, or it would be judged by its truth value.
    if (op == VL_BINARY_OP_CONTAINS) {
        return vl_obj_new_bool(vl_obj_is_true(r));
    }
    return r;
}

static vl_obj_t instance_subscr(vl_obj_t self_in, vl_obj_t index, vl_obj_t value) {
    vl_obj_t dest[4];
    // value carries the kind of access: the sentinel for a load, null for a deletion, anything
    // else for a store.
    qstr name = value == OBJ_SENTINEL_HANDLE ? qstr(VL_QSTR___getitem__)
                : value == OBJ_NULL_HANDLE   ? qstr(VL_QSTR___delitem__)
                                             : qstr(VL_QSTR___setitem__);
    lookup_special(self_in, name, SLOT_SUBSCR, dest);
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        const vl_obj_type_t *native = native_base_of(vl_obj_get_type(self_in));
        // The native slot gets the instance, not its native part, and unwraps it itself, as
        // vl_obj_tuple_subscr does through tuple_self.
        return VL_OBJ_TYPE_GET_SLOT(native, subscr)(self_in, index, value);
    }
    if (dest[0] == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    dest[2] = index;
    if (value == OBJ_SENTINEL_HANDLE) {
        return vl_call_method_n_kw(1, 0, dest);
    }
    if (value == OBJ_NULL_HANDLE) {
        vl_call_method_n_kw(1, 0, dest);
    } else {
        dest[3] = value;
        vl_call_method_n_kw(2, 0, dest);
    }
    // The method's own result is dropped. None is returned because null would say that the access
    // is not supported.
    return vl_const_none;
}

static vl_obj_t instance_getiter(vl_obj_t self_in, vl_obj_iter_buf_t *iter_buf) {
    vl_obj_t dest[2];
    lookup_special(self_in, VL_QSTR___iter__, SLOT_ITER, dest);
    if (dest[0] == OBJ_NULL_HANDLE) {
        return OBJ_NULL_HANDLE;
    }
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        vl_obj_t sub = native_sub(self_in);
        // A native part that is its own iterator is returned directly; otherwise its iterator may
        // be built in the caller's iter_buf and must not outlive that buffer.
        if ((vl_obj_get_type(sub)->flags & TYPE_FLAG_ITER_MASK) == TYPE_ITER_ITERNEXT) {
            return sub;
        }
        return vl_getiter(sub, iter_buf);
    }
    return vl_call_method_n_kw(0, 0, dest);
}

static int instance_get_buffer(vl_obj_t self_in, vl_buffer_info_t *bufinfo, unsigned flags) {
    vl_obj_t dest[2];
    // Buffer access has no special method here, so the lookup serves only to find a native base
    // that fills the buffer slot.
    lookup_special(self_in, VL_QSTR_, SLOT_BUFFER, dest);
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        vl_obj_t sub = native_sub(self_in);
        const vl_obj_type_t *t = vl_obj_get_type(sub);
        return VL_OBJ_TYPE_GET_SLOT(t, buffer)(sub, bufinfo, flags);
    }
    return 1;   // no buffer
}

// Names that are never forwarded to __getattr__.
static bool is_attr_hook_name(qstr attr) {
    // These names are probed by the machinery itself, for instance when a class member is tested
    // for __get__. If they were forwarded, an object whose __getattr__ answers every name would
    // pass for a descriptor, and each probe would run Python code.
    return attr == VL_QSTR___getattr__ || attr == VL_QSTR___delete__ || attr == VL_QSTR___get__ ||
           attr == VL_QSTR___set__ || attr == VL_QSTR___delattr__ || attr == VL_QSTR___set_name__ ||
           attr == VL_QSTR___setattr__;
}

// Resolves in this order: the instance's members, __dict__, the class and its bases, then
// __getattr__. A member stored in the instance hides a class member of the same name, even a
// property. dest[0] stays null when nothing is found.
static void instance_load_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    vl_obj_instance_t *self = as_instance(self_in);
    vl_map_elem_t *elem = vl_map_lookup(&self->members, VL_OBJ_NEW_QSTR(attr), VL_MAP_LOOKUP);
    if (elem != nullptr) {
        dest[0] = elem->value;
        return;
    }
    if (attr == VL_QSTR___dict__) {
        vl_obj_t d = vl_obj_new_dict(self->members.used);
        // The loop runs over the table's full capacity, since filled entries may have gaps between
        // them.
        for (size_t i = 0; i < self->members.alloc; i++) {
            if (vl_map_slot_is_filled(self->members.table[i].key)) {
                vl_obj_dict_store(d, self->members.table[i].key, self->members.table[i].value);
            }
        }
        // The dictionary is a snapshot of the members, sealed only after it is filled. Writing to
        // it could not reach the instance, so it is made read-only.
        VL_OBJ_TO_PTR<vl_obj_dict_t>(d)->map.is_fixed = 1;
        dest[0] = d;
        return;
    }
    class_lookup_t lookup = {self_in, attr, SLOT_NONE, dest, false};
    class_lookup(&lookup, self->base.type);
    vl_obj_t member = dest[0];
    // __getattr__ is a last resort, called with the name alone, and its result is taken as a plain
    // value: clearing dest[1] keeps it from being read as a method with a self.
    if (member == OBJ_NULL_HANDLE) {
        if (!is_attr_hook_name(attr)) {
            vl_obj_t getattr[3];
            lookup_special(self_in, VL_QSTR___getattr__, SLOT_NONE, getattr);
            if (getattr[0] != OBJ_NULL_HANDLE && getattr[0] != OBJ_SENTINEL_HANDLE) {
                getattr[2] = VL_OBJ_NEW_QSTR(attr);
                dest[0] = vl_call_method_n_kw(1, 0, getattr);
                dest[1] = OBJ_NULL_HANDLE;
            }
        }
        return;
    }
    // Property and descriptor handling is skipped for classes that have neither, which spares
    // ordinary attributes a further lookup. A bound method is complete as it is.
    if (!(self->base.type->flags & TYPE_FLAG_HAS_ACCESSORS) || dest[1] != OBJ_NULL_HANDLE) {
        return;
    }
    if (vl_obj_is_type(member, &vl_type_property)) {
        size_t n;
        const vl_obj_t *proxy = vl_obj_property_get(member, &n);
        if (proxy[0] == vl_const_none) {
            vl_raise_AttributeError(VL_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = vl_call_function_1(proxy[0], self_in);
        return;
    }
    vl_obj_t get[4];
    vl_load_method_maybe(member, VL_QSTR___get__, get);
    if (get[0] != OBJ_NULL_HANDLE) {
        // Calls __get__(instance, class). get[1] already holds the descriptor as self, so the two
        // arguments go behind it.
        get[2] = self_in;
        get[3] = VL_OBJ_FROM_PTR(self->base.type);
        dest[0] = vl_call_method_n_kw(2, 0, get);
    }
}

// Store (value) or delete (value null); false when it fails.
static bool instance_store_attr(vl_obj_t self_in, qstr attr, vl_obj_t value) {
    vl_obj_instance_t *self = as_instance(self_in);
    vl_obj_t key = VL_OBJ_NEW_QSTR(attr);
    // Accessors are tried in a fixed order: a property or descriptor found in the class first,
    // then __setattr__ or __delattr__, then the members map. A name handled by a property thus
    // never reaches the hook. Without the flag the store goes straight to the map.
    if (self->base.type->flags & TYPE_FLAG_HAS_ACCESSORS) {
        vl_obj_t member[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
        class_lookup_t lookup = {self_in, attr, SLOT_NONE, member, false};
        class_lookup(&lookup, self->base.type);
        // A non-null member[1] marks a bound method, which is no descriptor; a store then hides it
        // with an instance member.
        if (member[0] != OBJ_NULL_HANDLE && member[1] == OBJ_NULL_HANDLE) {
            if (vl_obj_is_type(member[0], &vl_type_property)) {
                size_t n;
                const vl_obj_t *proxy = vl_obj_property_get(member[0], &n);
                if (value != OBJ_NULL_HANDLE) {
                    if (proxy[1] == vl_const_none) {
                        // A property without a setter makes the store fail; it must not fall
                        // through to the members map, where the value would hide the property.
                        return false;
                    }
                    vl_call_function_2(proxy[1], self_in, value);
                } else {
                    if (proxy[2] == vl_const_none) {
                        return false;
                    }
                    vl_call_function_1(proxy[2], self_in);
                }
                return true;
            }
            vl_obj_t meth[4];
            vl_load_method_maybe(member[0], value != OBJ_NULL_HANDLE ? qstr(VL_QSTR___set__) : qstr(VL_QSTR___delete__),
                                 meth);
            if (meth[0] != OBJ_NULL_HANDLE) {
                meth[2] = self_in;
                meth[3] = value;
                // A deletion passes the instance alone, so the null in meth[3] is never handed
                // over as an argument.
                vl_call_method_n_kw(value != OBJ_NULL_HANDLE ? 2 : 1, 0, meth);
                return true;
            }
        }
        vl_obj_t hook[4];
        lookup_special(self_in, value != OBJ_NULL_HANDLE ? qstr(VL_QSTR___setattr__) : qstr(VL_QSTR___delattr__),
                       SLOT_NONE, hook);
        if (hook[0] != OBJ_NULL_HANDLE && hook[0] != OBJ_SENTINEL_HANDLE) {
            hook[2] = key;
            hook[3] = value;
            vl_call_method_n_kw(value != OBJ_NULL_HANDLE ? 2 : 1, 0, hook);
            return true;
        }
    }
    if (value != OBJ_NULL_HANDLE) {
        vl_map_lookup(&self->members, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        return true;
    }
    // Deleting a name that is not in the map reports failure.
    return vl_map_lookup(&self->members, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
}

// dest[0] selects the access: null asks for a load, non-null for a store of dest[1], or a deletion
// when dest[1] is null. Success is reported by clearing dest[0]; if it is left as it was, the
// caller knows that the store or deletion failed.
void vl_obj_instance_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] == OBJ_NULL_HANDLE) {
        instance_load_attr(self_in, attr, dest);
    } else if (instance_store_attr(self_in, attr, dest[1])) {
        dest[0] = OBJ_NULL_HANDLE;
    }
}

// ---------------------------------------------------------------------------
// Creating classes

vl_obj_t vl_obj_new_type(vl_obj_t name_in, vl_obj_t bases_in, vl_obj_t dict_in) {
    // The checks are exact, so a subclass of tuple is refused as the bases argument. The code
    // below relies on this when it reads the tuple's items and keeps the dictionary's record.
    if (!vl_obj_is_str(name_in) || !vl_obj_is_type(bases_in, &vl_type_tuple) ||
        !(vl_obj_is_type(dict_in, &vl_type_dict) || vl_obj_is_type(dict_in, &vl_type_ordereddict))) {
        vl_raise_type(&vl_type_TypeError);
    }
    qstr name;
    if (vl_obj_is_qstr(name_in)) {
        name = VL_OBJ_QSTR_VALUE(name_in);
    } else {
        size_t len;
        const char *s = vl_obj_str_get_data(name_in, &len);
        name = qstr_from_strn(s, len);
    }

    size_t n_bases;
    vl_obj_t *bases;
    vl_obj_tuple_get(bases_in, &n_bases, &bases);
    uint16_t flags = USER_CLASS_FLAGS;
    for (size_t i = 0; i < n_bases; i++) {
        if (!is_type_object(bases[i])) {
            vl_raise_type(&vl_type_TypeError);
        }
        const vl_obj_type_t *t = VL_OBJ_TO_PTR<const vl_obj_type_t>(bases[i]);
        // A base must be constructible, because the native part of an instance is built by calling
        // the make_new of its native type.
        if (!VL_OBJ_TYPE_HAS_SLOT(t, make_new)) {
            vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("type '%q' isn't an acceptable base type"),
                              qstr(t->name));
        }
        if (vl_obj_is_instance_type(t)) {
            // Accessor flags are inherited by copying them here, once. The mark on the base lets
            // vl_type_attr_user refuse a first accessor added afterwards, which this copy would
            // miss.
            mutable_type(t)->flags |= TYPE_FLAG_HAS_SUBCLASS;
            flags |= t->flags & TYPE_FLAG_HAS_ACCESSORS;
        }
    }

    const vl_obj_type_t *first_base = n_bases > 0 ? VL_OBJ_TO_PTR<const vl_obj_type_t>(bases[0]) : nullptr;
    // The protocol comes from the first base alone, so class X(Plain, StringIO) gets no stream
    // protocol where class X(StringIO, Plain) does, if Plain has none.
    bool has_protocol = first_base != nullptr && VL_OBJ_TYPE_HAS_SLOT(first_base, protocol);
    // The positions are 1-based, so the last one in use is also the number of slots: 10 without
    // bases, 11 with bases, 12 with a protocol. A protocol implies a base, so position 11 is then
    // filled as well.
    size_t n_slots = has_protocol ? POS_PROTOCOL : n_bases > 0 ? POS_PARENT : POS_LOCALS_DICT;
    vl_obj_type_t *o = static_cast<vl_obj_type_t *>(
        vl_obj_malloc_helper(sizeof(vl_obj_type_t) + n_slots * sizeof(vl_type_slot_t), &vl_type_type));
    o->flags = flags;
    o->name = uint16_t(name);
    o->slot_index_make_new = POS_MAKE_NEW;
    o->slot_index_print = POS_PRINT;
    o->slot_index_call = POS_CALL;
    o->slot_index_unary_op = POS_UNARY_OP;
    o->slot_index_binary_op = POS_BINARY_OP;
    o->slot_index_attr = POS_ATTR;
    o->slot_index_subscr = POS_SUBSCR;
    o->slot_index_iter = POS_ITER;
    o->slot_index_buffer = POS_BUFFER;
    o->slot_index_locals_dict = POS_LOCALS_DICT;
    o->slots[POS_MAKE_NEW - 1].make_new = vl_obj_instance_make_new;
    o->slots[POS_PRINT - 1].print = instance_print;
    o->slots[POS_CALL - 1].call = instance_call;
    o->slots[POS_UNARY_OP - 1].unary_op = instance_unary_op;
    o->slots[POS_BINARY_OP - 1].binary_op = instance_binary_op;
    o->slots[POS_ATTR - 1].attr = vl_obj_instance_attr;
    o->slots[POS_SUBSCR - 1].subscr = instance_subscr;
    o->slots[POS_ITER - 1].getiter = instance_getiter;
    o->slots[POS_BUFFER - 1].buffer = instance_get_buffer;
    // The dictionary is adopted, not copied: wrapping __new__ below and later stores on the class
    // change this same object.
    o->slots[POS_LOCALS_DICT - 1].locals_dict = VL_OBJ_TO_PTR<vl_obj_dict_t>(dict_in);
    if (n_bases > 0) {
        o->slot_index_parent = POS_PARENT;
        // A single base is stored as the type itself and several as the tuple; type_parent's
        // callers distinguish the two.
        o->slots[POS_PARENT - 1].parent = n_bases == 1 ? VL_OBJ_TO_PTR(bases[0]) : VL_OBJ_TO_PTR(bases_in);
    }
    if (has_protocol) {
        o->slot_index_protocol = POS_PROTOCOL;
        // The record is shared with the base, so its functions are called with the instance and
        // must find the native part themselves, as file_value does for the in-memory files.
        o->slots[POS_PROTOCOL - 1].protocol = VL_OBJ_TYPE_GET_SLOT(first_base, protocol);
    }

    // accessors and __set_name__ hooks, in table order
    vl_map_t *map = &VL_OBJ_TO_PTR<vl_obj_dict_t>(dict_in)->map;
    // Hooks are collected during the scan and called at the end, since they run Python code that
    // may change this very table, and they should see a finished class.
    vl_obj_t set_name_hooks = OBJ_NULL_HANDLE;
    for (size_t i = 0; i < map->alloc; i++) {
        vl_obj_t key = map->table[i].key;
        if (!vl_map_slot_is_filled(key)) {
            continue;
        }
        vl_obj_t value = map->table[i].value;
        if (!(o->flags & TYPE_FLAG_HAS_ACCESSORS) && is_special_accessor(key, value)) {
            o->flags |= TYPE_FLAG_HAS_ACCESSORS;
        }
        vl_obj_t hook[2];
        vl_load_method_protected(value, VL_QSTR___set_name__, hook, true);
        if (hook[0] != OBJ_NULL_HANDLE) {
            if (set_name_hooks == OBJ_NULL_HANDLE) {
                set_name_hooks = vl_obj_new_list(0, nullptr);
            }
            // The list holds pairs of callable and name, so two hooks give four items. A function
            // with a separate self is joined into a bound method to fit one item.
            vl_obj_list_append(set_name_hooks,
                               hook[1] == OBJ_NULL_HANDLE ? hook[0] : vl_obj_new_bound_meth(hook[0], hook[1]));
            vl_obj_list_append(set_name_hooks, key);
        }
    }

    const vl_obj_type_t *native = nullptr;
    // An instance has room for several parts, but the lookups and casts use subobj[0] alone, so a
    // hierarchy with a second native path is refused.
    if (count_native_bases(o, &native) > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("multiple bases have instance lay-out conflict"));
    }

    vl_map_elem_t *elem = vl_map_lookup(map, VL_OBJ_NEW_QSTR(VL_QSTR___new__), VL_MAP_LOOKUP);
    if (elem != nullptr && vl_obj_is_obj(elem->value) && elem->value != OBJ_NULL_HANDLE &&
        (vl_obj_get_type(elem->value)->name == VL_QSTR_function || vl_obj_is_type(elem->value, &vl_type_closure))) {
        // __new__ is a static method implicitly; a __new__ that uses super() is a closure over __class__
        // and must not bind the class a second time either
        elem->value = VL_OBJ_TYPE_GET_SLOT(&vl_type_staticmethod, make_new)(&vl_type_staticmethod, 1, 0, &elem->value);
    }

    if (set_name_hooks != OBJ_NULL_HANDLE) {
        size_t n;
        vl_obj_t *items;
        vl_obj_list_get(set_name_hooks, &n, &items);
        // Steps by two over the pairs and calls each hook as hook(class, name).
        for (size_t i = 0; i < n; i += 2) {
            vl_call_function_2(items[i], VL_OBJ_FROM_PTR(o), items[i + 1]);
        }
    }
    return VL_OBJ_FROM_PTR(o);
}

// Class attributes beyond the generic member lookup.
bool vl_type_attr_user(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    // Returns true when the request was dealt with here and false to let the generic member lookup
    // go on. For a store or deletion, true with dest[0] still non-null means that it was refused.
    vl_obj_type_t *self = VL_OBJ_TO_PTR<vl_obj_type_t>(self_in);
    if (dest[0] == OBJ_NULL_HANDLE) {
        if (attr == VL_QSTR___bases__) {
            // `object` has no bases, while a class without a recorded parent reports (object,),
            // although its record leaves that base out.
            if (self == &vl_type_object) {
                dest[0] = vl_const_empty_tuple();
                return true;
            }
            const vl_obj_base_t *parent = type_parent(self);
            if (parent == nullptr) {
                vl_obj_t obj = VL_OBJ_FROM_PTR(&vl_type_object);
                dest[0] = vl_obj_new_tuple(1, &obj);
            } else if (parent->type == &vl_type_tuple) {
                dest[0] = VL_OBJ_FROM_PTR(parent);
            } else {
                vl_obj_t p = VL_OBJ_FROM_PTR(parent);
                dest[0] = vl_obj_new_tuple(1, &p);
            }
            return true;
        }
        if (attr == VL_QSTR___dict__ && VL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
            const vl_obj_dict_t *d = VL_OBJ_TYPE_GET_SLOT(self, locals_dict);
            // A constant dictionary can be handed out directly. A changeable one is copied and
            // sealed, so that class attributes cannot be altered without the accessor check made
            // on stores below.
            if (d->map.is_fixed) {
                dest[0] = VL_OBJ_FROM_PTR(d);
            } else {
                dest[0] = vl_obj_dict_copy(VL_OBJ_FROM_PTR(d));
                VL_OBJ_TO_PTR<vl_obj_dict_t>(dest[0])->map.is_fixed = 1;
            }
            return true;
        }
        return false;
    }
    // store or delete: only classes with a dictionary of their own
    if (!VL_OBJ_TYPE_HAS_SLOT(self, locals_dict)) {
        // Built-in types without a dictionary, and below those with a constant one, refuse the
        // change by leaving dest[0] as it is.
        return true;
    }
    vl_obj_dict_t *locals = const_cast<vl_obj_dict_t *>(VL_OBJ_TYPE_GET_SLOT(self, locals_dict));
    if (locals->map.is_fixed) {
        return true;
    }
    vl_obj_t key = VL_OBJ_NEW_QSTR(attr);
    vl_obj_t value = dest[1];
    if (value != OBJ_NULL_HANDLE && !(self->flags & TYPE_FLAG_HAS_ACCESSORS) && is_special_accessor(key, value)) {
        // Subclasses copied their flags when they were created. If class C derives from B and B
        // then received its first property, instances of C would go on without accessor handling,
        // so the store is refused. A class that has the flag already may get more accessors.
        if (self->flags & TYPE_FLAG_HAS_SUBCLASS) {
            vl_raise_AttributeError(VL_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        self->flags |= TYPE_FLAG_HAS_ACCESSORS;
    }
    if (value != OBJ_NULL_HANDLE) {
        vl_map_lookup(&locals->map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
        dest[0] = OBJ_NULL_HANDLE;
    } else if (vl_map_lookup(&locals->map, key, VL_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr) {
        // Deleting a missing name leaves dest[0] set, which reports the failure. The accessor flag
        // stays on after a deletion; it then merely costs extra checks.
        dest[0] = OBJ_NULL_HANDLE;
    }
    return true;
}

// ---------------------------------------------------------------------------
// super

static vl_obj_t super_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 2, 2, false);
    if (!is_type_object(args[0])) {
        vl_raise_TypeError(VL_ERROR_TEXT("first argument to super() must be type"));
    }
    const vl_obj_type_t *t = VL_OBJ_TO_PTR<const vl_obj_type_t>(args[0]);
    // The second argument may be a class, as in a class method or __new__; it is then tested
    // itself, not through its type.
    const vl_obj_type_t *obj_type =
        is_type_object(args[1]) ? VL_OBJ_TO_PTR<const vl_obj_type_t>(args[1]) : vl_obj_get_type(args[1]);
    if (!vl_obj_is_subclass_fast(obj_type, t)) {
        vl_raise_type(&vl_type_TypeError);
    }
    vl_obj_super_t *o = vl_obj_malloc<vl_obj_super_t>(&vl_type_super);
    o->type = t;
    o->obj = args[1];
    return VL_OBJ_FROM_PTR(o);
}

static void super_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_obj_super_t *self = VL_OBJ_TO_PTR<vl_obj_super_t>(self_in);
    vl_print_str(print, "<super: ");
    vl_obj_print_helper(print, VL_OBJ_FROM_PTR(self->type), PRINT_STR);
    vl_print_str(print, ", ");
    vl_obj_print_helper(print, self->obj, PRINT_STR);
    vl_print_str(print, ">");
}

// The search starts at the bases of self->type, not at the class of the object, and does not
// follow an order computed from the object's class. Members are bound to self->obj, so an
// inherited method still works on the original instance.
static void super_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    if (dest[0] != OBJ_NULL_HANDLE) {
        return;   // loads only
    }
    vl_obj_super_t *self = VL_OBJ_TO_PTR<vl_obj_super_t>(self_in);
    // For __init__, a native base that has make_new answers with the sentinel, which is turned
    // below into the wrapper that constructs the native part.
    class_lookup_t lookup = {self->obj, attr, attr == VL_QSTR___init__ ? SLOT_MAKE_NEW : SLOT_NONE, dest, false};
    const vl_obj_base_t *parent = type_parent(self->type);
    if (parent != nullptr) {
        if (parent->type == &vl_type_tuple) {
            const vl_obj_tuple_t *bases = reinterpret_cast<const vl_obj_tuple_t *>(parent);
            for (size_t i = 0; i < bases->len && dest[0] == OBJ_NULL_HANDLE; i++) {
                const vl_obj_type_t *b = VL_OBJ_TO_PTR<const vl_obj_type_t>(bases->items[i]);
                if (b != &vl_type_object) {
                    class_lookup(&lookup, b);
                }
            }
        } else if (reinterpret_cast<const vl_obj_type_t *>(parent) != &vl_type_object) {
            class_lookup(&lookup, reinterpret_cast<const vl_obj_type_t *>(parent));
        }
    }
    if (dest[0] == OBJ_NULL_HANDLE) {
        // object itself, last
        vl_map_elem_t *elem = vl_map_lookup(const_cast<vl_map_t *>(&vl_object_locals_dict.map), VL_OBJ_NEW_QSTR(attr),
                                            VL_MAP_LOOKUP);
        if (elem != nullptr) {
            if (attr == VL_QSTR___new__) {
                // object.__new__ is static: super().__new__(cls) passes the class itself
                dest[0] = elem->value;
            } else {
                vl_convert_member_lookup(self->obj, &vl_type_object, elem->value, dest);
            }
        }
        return;
    }
    if (dest[0] == OBJ_SENTINEL_HANDLE) {
        if (attr == VL_QSTR___init__) {
            // The placeholder is also the callable that does the construction: paired with the
            // object as self, super().__init__(x) ends in native_base_init_wrapper_call with the
            // object and x.
            dest[0] = native_placeholder();
            dest[1] = self->obj;
        } else {
            dest[0] = OBJ_NULL_HANDLE;
        }
        return;
    }
    // A method with its self is complete; what follows applies to plain values, which may be a
    // property or a descriptor. Unlike instance_load_attr, this path does not consult the accessor
    // flag.
    if (dest[1] != OBJ_NULL_HANDLE) {
        return;
    }
    if (vl_obj_is_type(dest[0], &vl_type_property)) {
        size_t n;
        const vl_obj_t *proxy = vl_obj_property_get(dest[0], &n);
        if (proxy[0] == vl_const_none) {
            vl_raise_AttributeError(VL_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = vl_call_function_1(proxy[0], self->obj);
        return;
    }
    vl_obj_t get[4];
    vl_load_method_maybe(dest[0], VL_QSTR___get__, get);
    if (get[0] != OBJ_NULL_HANDLE) {
        get[2] = self->obj;
        get[3] = VL_OBJ_FROM_PTR(vl_obj_get_type(self->obj));
        dest[0] = vl_call_method_n_kw(2, 0, get);
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_super, VL_QSTR_super, 0, make_new, super_make_new, print, super_print, attr,
                         super_attr);

void vl_load_super_method(qstr attr, vl_obj_t *slots) {
    if (!is_type_object(slots[1])) {
        vl_raise_TypeError(VL_ERROR_TEXT("first argument to super() must be type"));
    }
    // On entry slots[1] is the class and slots[2] the object. Both are copied before the load
    // writes its result to the start of slots. The super record lives on the native stack, which
    // saves an allocation; results are bound to the object, not to this record.
    vl_obj_super_t sup = {{&vl_type_super}, VL_OBJ_TO_PTR<const vl_obj_type_t>(slots[1]), slots[2]};
    vl_load_method(VL_OBJ_FROM_PTR(&sup), attr, slots);
}

// ---------------------------------------------------------------------------
// object's own methods

static vl_obj_t object___init__(size_t n_args, const vl_obj_t *args) {
    // Takes any number of positional arguments after self and ignores them, so a chain of
    // super().__init__() calls can end here.
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_VAR(object___init___obj, 1, object___init__);

// Makes the blank instance for a __new__ that calls super().__new__(cls). It takes the class
// alone, runs no __init__ and leaves the placeholder in a native part; vl_obj_instance_make_new
// does the rest once __new__ has returned.
static vl_obj_t object___new__(vl_obj_t cls) {
    if (!is_type_object(cls) || !vl_obj_is_instance_type(VL_OBJ_TO_PTR<const vl_obj_type_t>(cls))) {
        vl_raise_TypeError(VL_ERROR_TEXT("__new__ arg must be a user-type"));
    }
    const vl_obj_type_t *native;
    return vl_obj_new_instance(VL_OBJ_TO_PTR<const vl_obj_type_t>(cls), &native);
}
static VL_DEFINE_CONST_FUN_OBJ_1(object___new___obj, object___new__);

static vl_map_t *user_members(vl_obj_t self_in, vl_obj_t name) {
    // Guards the cast below: other objects have no members map at that place.
    if (!vl_obj_is_instance_type(vl_obj_get_type(self_in))) {
        vl_raise_TypeError(VL_ERROR_TEXT("arg must be user-type"));
    }
    if (!vl_obj_is_str(name)) {
        vl_raise_type(&vl_type_TypeError);
    }
    return &as_instance(self_in)->members;
}

// Keys of the members map are interned names, because instance_load_attr looks up by qstr handle.
// A string built at run time is interned before it is used as a key.
static vl_obj_t intern_name(vl_obj_t name) {
    if (vl_obj_is_qstr(name)) {
        return name;
    }
    size_t len;
    const char *s = vl_obj_str_get_data(name, &len);
    return VL_OBJ_NEW_QSTR(qstr_from_strn(s, len));
}

// Writes straight to the members map, past properties, descriptors and hooks. A class's own
// __setattr__ can therefore store through super().__setattr__(name, value) without calling itself
// again.
static vl_obj_t object___setattr__(vl_obj_t self_in, vl_obj_t name, vl_obj_t value) {
    vl_map_t *members = user_members(self_in, name);
    vl_map_lookup(members, intern_name(name), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(object___setattr___obj, object___setattr__);

static vl_obj_t object___delattr__(vl_obj_t self_in, vl_obj_t name) {
    vl_map_t *members = user_members(self_in, name);
    // Like the store, this works on the members map alone, so a name defined only in the class
    // counts as missing.
    if (vl_map_lookup(members, intern_name(name), VL_MAP_LOOKUP_REMOVE_IF_FOUND) == nullptr) {
        vl_raise_AttributeError(VL_ERROR_TEXT("no such attribute"));
    }
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(object___delattr___obj, object___delattr__);

static constinit const vl_rom_map_elem_t object_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___init__), VL_ROM_PTR(&object___init___obj)},
    {VL_ROM_QSTR(VL_QSTR___new__), VL_ROM_PTR(&object___new___obj)},
    {VL_ROM_QSTR(VL_QSTR___setattr__), VL_ROM_PTR(&object___setattr___obj)},
    {VL_ROM_QSTR(VL_QSTR___delattr__), VL_ROM_PTR(&object___delattr___obj)},
};
VL_DEFINE_CONST_DICT(vl_object_locals_dict, object_locals_table);
