// collections.namedtuple: each call builds a type record at run time whose
// operators, subscription and iteration are the tuple's, with field names
// read as attributes.
#include "py/objnamedtuple.h"

#include "py/map.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// Valid only for instances of types made by vl_obj_new_namedtuple_type. The full type record is
// the first member, so a pointer to the type is also a pointer to the larger record with the field
// names.
const vl_obj_namedtuple_type_t *nt_type(vl_obj_t o) {
    return reinterpret_cast<const vl_obj_namedtuple_type_t *>(vl_obj_get_type(o));
}

// Index of the field named q, or n_fields.
size_t find_field(const vl_obj_namedtuple_type_t *type, qstr q) {
    size_t i = 0;
    while (i < type->n_fields && type->fields[i] != q) {
        i++;
    }
    return i;
}

// Pairs item i with field i, which holds because namedtuple_make_new sets len to n_fields. Items
// are printed in repr form whatever kind was asked for, as in Point(x=1, y='a').
void namedtuple_print(const vl_print_t *print, vl_obj_t o_in, vl_print_kind_t kind) {
    const vl_obj_namedtuple_type_t *type = nt_type(o_in);
    vl_obj_tuple_t *o = VL_OBJ_TO_PTR<vl_obj_tuple_t>(o_in);
    vl_printf(print, "%q(", qstr(type->base.name));
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            vl_print_str(print, ", ");
        }
        vl_printf(print, "%q=", type->fields[i]);
        vl_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    vl_print_str(print, ")");
}

void namedtuple_attr(vl_obj_t self_in, qstr attr, vl_obj_t *dest) {
    const vl_obj_namedtuple_type_t *type = nt_type(self_in);
    // A non-null dest[0] means a store or a deletion. Both are refused for every name, fields or
    // not, which keeps instances as immutable as tuples.
    if (dest[0] != OBJ_NULL_HANDLE) {
        vl_raise_AttributeError(VL_ERROR_TEXT("can't set attribute"));
    }
    size_t i = find_field(type, attr);
    if (i < type->n_fields) {
        dest[0] = VL_OBJ_TO_PTR<vl_obj_tuple_t>(self_in)->items[i];
        return;
    }
    // Not a field: the sentinel asks the caller to go on with the type's locals dictionary, which
    // vl_obj_new_namedtuple_type points at the tuple's own.
    dest[1] = OBJ_SENTINEL_HANDLE;   // the tuple's methods
}

// Positional values come first in args, followed by key and value pairs. For fields x and y,
// Point(1, y=2) arrives as n_args 1, n_kw 1 and args 1, 'y', 2, so the pair for k = 0 sits at
// args[1] and args[2].
vl_obj_t namedtuple_make_new(const vl_obj_type_t *type_in, size_t n_args, size_t n_kw, const vl_obj_t *args) {
    const vl_obj_namedtuple_type_t *type = reinterpret_cast<const vl_obj_namedtuple_type_t *>(type_in);
    size_t n = type->n_fields;
    // The total must match exactly. As the loop below also rejects unknown and repeated names, n
    // values in n distinct slots leave no field unset.
    if (n_args + n_kw != n) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("function takes %d positional arguments but %d were given"), int(n),
                                int(n_args + n_kw));
    }
    vl_obj_tuple_t *o = vl_obj_malloc_var<vl_obj_tuple_t, vl_obj_t>(n, type_in);
    o->len = n;
    for (size_t i = 0; i < n_args; i++) {
        o->items[i] = args[i];
    }
    for (size_t k = 0; k < n_kw; k++) {
        vl_obj_t key = args[n_args + 2 * k];
        qstr q = vl_obj_is_qstr(key) ? VL_OBJ_QSTR_VALUE(key) : 0;
        size_t i = find_field(type, q);
        if (i == n) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("unexpected keyword argument '%q'"), q);
        }
        // A non-null slot was already filled, by position or by an earlier keyword. This test
        // depends on the items starting out null.
        if (o->items[i] != OBJ_NULL_HANDLE) {
            vl_raise_TypeError_varg(VL_ERROR_TEXT("function got multiple values for argument '%q'"), q);
        }
        o->items[i] = args[n_args + 2 * k + 1];
    }
    return VL_OBJ_FROM_PTR(o);
}

// Field names are compared as qstrs, so any other string is interned first; an object that is not
// a string raises TypeError.
qstr name_qstr(vl_obj_t o) {
    if (vl_obj_is_qstr(o)) {
        return VL_OBJ_QSTR_VALUE(o);
    }
    if (!vl_obj_is_str(o)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("can't convert '%q' object to %q implicitly"), vl_obj_get_type_qstr(o),
                                VL_QSTR_str);
    }
    size_t len;
    const char *s = vl_obj_str_get_data(o, &len);
    return qstr_from_strn(s, len);
}

// The range from tab to carriage return also covers newline, vertical tab and form feed.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

vl_obj_namedtuple_type_t *vl_obj_new_namedtuple_type(qstr name, size_t n_fields, const vl_obj_t *fields) {
    // The field names sit directly behind the record in the same block, so its size grows with
    // n_fields.
    vl_obj_namedtuple_type_t *t = static_cast<vl_obj_namedtuple_type_t *>(
        m_malloc(sizeof(vl_obj_namedtuple_type_t) + n_fields * sizeof(qstr)));
    t->base.base.type = &vl_type_type;
    t->base.flags = TYPE_FLAG_EQ_ANY_TYPE;   // equal to plain tuples of the same items
    t->base.name = uint16_t(name);
    // slot positions, in the order of the type record's index bytes
    enum { MAKE_NEW, PRINT, CALL, UNARY_OP, BINARY_OP, ATTR, SUBSCR, ITER, BUFFER, PROTOCOL, PARENT, LOCALS };
    uint8_t n = 0;
    // Slots are packed in the order of the calls, and slot_index holds the position plus one.
    // MAKE_NEW goes to slots[0] with index 1 and PRINT to slots[1] with index 2; CALL is skipped,
    // so UNARY_OP takes slots[2] with index 3.
    auto set = [&](int which, vl_type_slot_t value) {
        t->base.slots[n] = value;
        t->base.slot_index[which] = ++n;
    };
    set(MAKE_NEW, vl_type_slot_t{.make_new = namedtuple_make_new});
    set(PRINT, vl_type_slot_t{.print = namedtuple_print});
    set(UNARY_OP, vl_type_slot_t{.unary_op = vl_obj_tuple_unary_op});
    set(BINARY_OP, vl_type_slot_t{.binary_op = vl_obj_tuple_binary_op});
    set(ATTR, vl_type_slot_t{.attr = namedtuple_attr});
    set(SUBSCR, vl_type_slot_t{.subscr = vl_obj_tuple_subscr});
    set(ITER, vl_type_slot_t{.getiter = vl_obj_tuple_getiter});
    set(PARENT, vl_type_slot_t{.parent = &vl_type_tuple});
    // the tuple's methods are found directly, whether or not a lookup
    // walks parent types
    set(LOCALS, vl_type_slot_t{.locals_dict = VL_OBJ_TYPE_GET_SLOT(&vl_type_tuple, locals_dict)});
    t->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        t->fields[i] = name_qstr(fields[i]);
    }
    return t;
}

vl_obj_t vl_obj_new_namedtuple(vl_obj_t name_in, vl_obj_t fields_in) {
    qstr name = name_qstr(name_in);
    size_t n;
    vl_obj_t *items;
    if (vl_obj_is_str(fields_in)) {
        // one string of names separated by whitespace
        size_t len;
        const char *s = vl_obj_str_get_data(fields_in, &len);
        vl_obj_t list = vl_obj_new_list(0, nullptr);
        size_t i = 0;
        while (i < len) {
            // Runs of whitespace count as one separator. At trailing whitespace the scan stops
            // with i equal to start, and the check below adds no empty name.
            while (i < len && is_space(s[i])) {
                i++;
            }
            size_t start = i;
            while (i < len && !is_space(s[i])) {
                i++;
            }
            if (i > start) {
                vl_obj_list_append(list, VL_OBJ_NEW_QSTR(qstr_from_strn(s + start, i - start)));
            }
        }
        // Fetched only after the last append, since a growing list may move its item array. An
        // empty string gives n = 0, a type without fields.
        vl_obj_list_get(list, &n, &items);
    } else {
        vl_obj_get_array(fields_in, &n, &items);
    }
    return VL_OBJ_FROM_PTR(vl_obj_new_namedtuple_type(name, n, items));
}
