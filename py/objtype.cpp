// The type of types, the root type `object`, and the constant singletons.
#include "py/argcheck.h"
#include "py/obj.h"
#include "py/runtime.h"
#include "py/map.h"
#include "py/objtype.h"
#include "py/objtype_user.h"

// Calling a class arrives at type_call, which hands the class to its own make_new slot; when the
// class called is `type` itself, that slot is type_make_new, which either reports a type or has
// vl_obj_new_type build one. Attribute access on a class goes through type_attr: vl_type_attr_user
// has the first say, then __name__ is answered, then type_lookup_member walks the bases. A null
// dest[0] on entry asks for a load, and a value left there is the answer. The staticmethod,
// classmethod and property records just hold handles; their effect shows when a member is looked
// up.
static void type_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    const vl_obj_type_t *self = VL_OBJ_TO_PTR<const vl_obj_type_t>(self_in);
    vl_printf(print, "<class '%q'>", qstr(self->name));
}

static vl_obj_t type_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // With one argument no instance is made: type(x) returns the type record that x already points
    // to.
    if (n_args == 1 && n_kw == 0) {
        return VL_OBJ_FROM_PTR(vl_obj_get_type(args[0]));
    }
    // Name, bases and dictionary go on unchecked, since vl_obj_new_type tests their types itself.
    if (n_args == 3 && n_kw == 0) {
        return vl_obj_new_type(args[0], args[1], args[2]);
    }
    vl_raise_TypeError(VL_ERROR_TEXT("type takes 1 or 3 arguments"));
}

static vl_obj_t type_call(vl_obj_t self_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_type_t *self = VL_OBJ_TO_PTR<const vl_obj_type_t>(self_in);
    if (!VL_OBJ_TYPE_HAS_SLOT(self, make_new)) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("can't create '%q' instances"), qstr(self->name));
    }
    // The slot receives self as the type to build, so one make_new function can serve several
    // types and still stamp the right one on the record.
    return VL_OBJ_TYPE_GET_SLOT(self, make_new)(self, n_args, n_kw, args);
}

// A member of type or its bases, depth first, read for the class itself
// (no instance to bind); false when none has it.
static bool type_lookup_member(const vl_obj_type_t *start, const vl_obj_type_t *type, qstr attr, vl_obj_t *dest) {
    // A single parent is followed by looping; recursion is needed just where a tuple of bases
    // makes the walk branch.
    for (;;) {
        if (VL_OBJ_TYPE_HAS_SLOT(type, locals_dict)) {
            const vl_map_elem_t *elem =
                vl_map_find(&VL_OBJ_TYPE_GET_SLOT(type, locals_dict)->map, VL_OBJ_NEW_QSTR(attr));
            if (elem != nullptr) {
                // start is passed rather than the base the walk has reached, so the member is read
                // on behalf of the class that was asked.
                vl_convert_member_lookup(OBJ_NULL_HANDLE, start, elem->value, dest);
                return true;
            }
        }
        if (!VL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const vl_obj_base_t *parent = static_cast<const vl_obj_base_t *>(VL_OBJ_TYPE_GET_SLOT(type, parent));
        // The parent slot holds either one type or a tuple of types, and the record's own type
        // field tells which, so it must be tested before the cast.
        if (parent->type == &vl_type_tuple) {
            const vl_obj_tuple_t *bases = reinterpret_cast<const vl_obj_tuple_t *>(parent);
            for (size_t i = 0; i < bases->len; i++) {
                if (type_lookup_member(start, VL_OBJ_TO_PTR<const vl_obj_type_t>(bases->items[i]), attr, dest)) {
                    return true;
                }
            }
            return false;
        }
        type = reinterpret_cast<const vl_obj_type_t *>(parent);
    }
}

static void type_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    const vl_obj_type_t *self = VL_OBJ_TO_PTR<const vl_obj_type_t>(self_in);
    // stores (user classes only), __bases__ and __dict__
    if (vl_type_attr_user(self_in, attr, dest) || dest[0] != OBJ_NULL_HANDLE) {
        return;
    }
    if (attr == VL_QSTR___name__) {
        dest[0] = VL_OBJ_NEW_QSTR(self->name);
        return;
    }
    // The boolean result is not needed here: when nothing is found dest[0] stays null, which tells
    // the caller that the attribute is absent.
    type_lookup_member(self, self, attr, dest);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_type, VL_QSTR_type, 0,
    make_new, type_make_new, print, type_print, call, type_call, attr, type_attr);

struct vl_obj_object_t {
    vl_obj_base_t base;
};

// object() takes no arguments at all.
static vl_obj_t object_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    vl_arg_check_num(n_args, n_kw, 0, 0, false);
    vl_obj_object_t *o = vl_obj_malloc<vl_obj_object_t>(type);
    return VL_OBJ_FROM_PTR(o);
}

static void object_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    vl_printf(print, "<%s object at %p>", vl_obj_get_type_str(self_in), VL_OBJ_TO_PTR(self_in));
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_object, VL_QSTR_object, 0, make_new, object_make_new, print, object_print,
                         locals_dict, &vl_object_locals_dict);

// None

static void none_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    // JSON spells the value null, so the print kind picks the text.
    if (kind == PRINT_JSON) {
        vl_print_str(print, "null");
    } else {
        vl_print_str(print, "None");
    }
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_NoneType, VL_QSTR_NoneType, TYPE_FLAG_JSON, print, none_print);

// Singletons: Ellipsis and NotImplemented

static void singleton_print(const vl_print_t *print, vl_obj_t self_in, vl_print_kind_t kind) {
    // The constants below share this one type, so the text has to come from the name in each
    // record.
    vl_printf(print, "%q", VL_OBJ_TO_PTR<vl_obj_singleton_t>(self_in)->name);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_singleton, VL_QSTR_, 0, print, singleton_print);

constinit const vl_obj_singleton_t vl_const_ellipsis_obj = {{&vl_type_singleton}, VL_QSTR_Ellipsis};
constinit const vl_obj_singleton_t vl_const_notimplemented_obj = {{&vl_type_singleton}, VL_QSTR_NotImplemented};

// Polymorph iterators carry their own step function.

static vl_obj_t polymorph_it_iternext(vl_obj_t self_in) {
    // The step function sits in the iterator record itself, as in vl_obj_tuple_it_t, where
    // iternext follows base. One type can therefore serve iterators of different kinds, provided
    // that their records keep this order.
    return VL_OBJ_TO_PTR<vl_obj_polymorph_iter_t>(self_in)->iternext(self_in);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_polymorph_iter, VL_QSTR_iterator, TYPE_ITER_ITERNEXT,
    iternext, polymorph_it_iternext);

// staticmethod, classmethod and property: wrappers whose effect is on
// member lookup (vl_convert_member_lookup).

static vl_obj_t static_class_method_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const vl_obj_t *args) {
    if (n_args != 1 || n_kw != 0) {
        vl_raise_msg_varg(&vl_type_TypeError,
                          VL_ERROR_TEXT("function takes %d positional arguments but %d were given"), 1, int(n_args));
    }
    // The type argument decides whether the record becomes a staticmethod or a classmethod; both
    // types share this constructor and layout.
    vl_obj_static_class_method_t *o = vl_obj_malloc<vl_obj_static_class_method_t>(type);
    o->fun = args[0];
    return VL_OBJ_FROM_PTR(o);
}

VL_DEFINE_CONST_OBJ_TYPE(vl_type_staticmethod, VL_QSTR_staticmethod, 0, make_new, static_class_method_make_new);
VL_DEFINE_CONST_OBJ_TYPE(vl_type_classmethod, VL_QSTR_classmethod, 0, make_new, static_class_method_make_new);

// property(fget=None, fset=None, fdel=None, doc=None): the accessors are
// positional only; doc may come by keyword and is not kept.
static vl_obj_t property_make_new(const vl_obj_type_t *type, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    // The fourth positional argument is doc, which is accepted but not stored: the loop at the end
    // copies three accessors at most.
    if (n_args > 4) {
        vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("function expected at most %d arguments, got %d"), 4,
                          int(n_args));
    }
    for (size_t i = 0; i < n_kw; i++) {
        // Keywords follow the positional arguments as name and value pairs. With n_args = 2 the
        // first name is args[2], its value args[3], and the next name args[4].
        if (args[n_args + 2 * i] != VL_OBJ_NEW_QSTR(VL_QSTR_doc)) {
            vl_raise_msg_varg(&vl_type_TypeError, VL_ERROR_TEXT("unexpected keyword argument '%q'"),
                              VL_OBJ_QSTR_VALUE(args[n_args + 2 * i]));
        }
    }
    vl_obj_property_t *o = vl_obj_malloc<vl_obj_property_t>(type);
    for (size_t i = 0; i < 3; i++) {
        // Accessors not given become None, the value that readers of proxy test for; property(f)
        // yields f, None, None.
        o->proxy[i] = i < n_args ? args[i] : vl_const_none;
    }
    return VL_OBJ_FROM_PTR(o);
}

// getter(f), setter(f), deleter(f): a new property with one accessor
// replaced.
static vl_obj_t property_with(vl_obj_t self_in, size_t which, vl_obj_t fun) {
    vl_obj_property_t *o = vl_obj_malloc<vl_obj_property_t>(&vl_type_property);
    // The copy leaves the original property as it was, so a base class that still holds it is not
    // affected when a subclass derives a variant.
    memcpy(o->proxy, VL_OBJ_TO_PTR<vl_obj_property_t>(self_in)->proxy, sizeof(o->proxy));
    o->proxy[which] = fun;
    return VL_OBJ_FROM_PTR(o);
}
static vl_obj_t property_getter(vl_obj_t self_in, vl_obj_t fun) { return property_with(self_in, 0, fun); }
static vl_obj_t property_setter(vl_obj_t self_in, vl_obj_t fun) { return property_with(self_in, 1, fun); }
static vl_obj_t property_deleter(vl_obj_t self_in, vl_obj_t fun) { return property_with(self_in, 2, fun); }
static VL_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
static VL_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
static VL_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static constinit const vl_rom_map_elem_t property_locals_table[] = {
    {VL_ROM_QSTR(VL_QSTR_getter), VL_ROM_PTR(&property_getter_obj)},
    {VL_ROM_QSTR(VL_QSTR_setter), VL_ROM_PTR(&property_setter_obj)},
    {VL_ROM_QSTR(VL_QSTR_deleter), VL_ROM_PTR(&property_deleter_obj)},
};
static VL_DEFINE_CONST_DICT(property_locals, property_locals_table);

VL_DEFINE_CONST_OBJ_TYPE(vl_type_property, VL_QSTR_property, 0, make_new, property_make_new, locals_dict,
                         &property_locals);

const vl_obj_t *vl_obj_property_get(vl_obj_t self_in, size_t *n_proxy) {
    *n_proxy = 3;
    // The pointer leads into the property record itself, not to a copy.
    return VL_OBJ_TO_PTR<vl_obj_property_t>(self_in)->proxy;
}
