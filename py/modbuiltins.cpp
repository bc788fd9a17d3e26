// The `builtins` module: its globals table and the built-in functions that
// are not types. Most functions apply one generic operation of the object
// model or the runtime; the longer ones (print, min/max, round, dir,
// __build_class__) say what they add.
#include "py/builtin.h"

#include <cmath>

#include "extmod/vfs.h"
#include "py/execsource.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/nativepart.h"
#include "py/objarray.h"
#include "py/objattrtuple.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objfunbc.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objrange.h"
#include "py/objset.h"
#include "py/objslice.h"
#include "py/objtype.h"
#include "py/objtype_user.h"
#include "py/runtime.h"
#include "py/vlhal.h"
#include "py/stream.h"


// A name argument (getattr, setattr, hasattr, delattr) as an interned string.
static qstr name_arg(vl_obj_t name_in) {
    vl_obj_t name = vl_obj_native_part(name_in);   // also the text of a derived str
    // An interned string carries its number in the handle itself, so it needs no lookup by text.
    if (vl_obj_is_qstr(name)) {
        return VL_OBJ_QSTR_VALUE(name);
    }
    if (!vl_obj_is_type(name, &vl_type_str)) {
        // The message reports the type of name_in, the object as passed, because name may be only
        // the native part taken out of it.
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q, not %q"), qstr(VL_QSTR_name),
                                qstr(VL_QSTR_str), vl_obj_get_type_qstr(name_in));
    }
    size_t len;
    const char *data = vl_obj_str_get_data(name, &len);
    return qstr_from_strn(data, len);
}

// ---------------------------------------------------------------------------
// Class statement, import, prompt echo

struct locals_restore_t {
    // Must stay the first member: only the address of the node is registered, and restore_locals
    // casts the pointer it receives back to the whole struct.
    nlr_jump_callback_node_t node;
    vl_obj_dict_t *saved;
};

// Runs on both ways out of a class body: when a raise unwinds past it, and when the callback is
// popped after a normal return.
static void restore_locals(void *ctx) {
    vl_locals_set(static_cast<locals_restore_t *>(ctx)->saved);
}

// __build_class__(body, name, *bases). The locals are restored also when
// the body raises: otherwise the enclosing scope would go on storing its
// names into the half-built class dictionary.
static vl_obj_t builtin___build_class__(size_t n_args, const vl_obj_t *args) {
    // This dictionary serves twice: as the locals while the body runs, so that its assignments
    // land there, and then as the namespace argument of the metaclass call.
    vl_obj_t class_locals = vl_obj_new_dict(0);
    locals_restore_t restore;
    // The old locals are saved and the callback is registered before the switch, so there is no
    // moment at which the locals are changed but a raise could not put them back.
    restore.saved = vl_locals_get();
    nlr_push_jump_callback(&restore.node, restore_locals);
    vl_locals_set(VL_OBJ_TO_PTR<vl_obj_dict_t>(class_locals));
    vl_obj_t cell = vl_call_function_0(args[0]);
    // The argument true runs restore_locals as well as removing it, so the metaclass is called
    // with the enclosing locals back in force. The pop must happen before returning, because the
    // registered node lives in this stack frame.
    nlr_pop_jump_callback(true);

    // Without bases the class is made by type, otherwise by the type of the first base; the types
    // of further bases are not consulted here. For class C(A, B) the arguments are body, "C", A,
    // B: n_args is 4, the type of A is called, and the bases tuple takes the 2 items from args +
    // 2.
    vl_obj_t meta = n_args == 2 ? VL_OBJ_FROM_PTR(&vl_type_type) : VL_OBJ_FROM_PTR(vl_obj_get_type(args[2]));
    vl_obj_t meta_args[3] = {args[1], vl_obj_new_tuple(n_args - 2, args + 2), class_locals};
    vl_obj_t new_class = vl_call_function_n_kw(meta, 3, 0, meta_args);

    // a body that uses __class__ or super() returns the cell to fill
    if (vl_obj_is_type(cell, &vl_type_cell)) {
        // The cell can be filled only now, because the functions defined in the body captured it
        // before the class existed.
        vl_obj_cell_set(cell, new_class);
    }
    return new_class;
}
// The body and the name are required; any number of bases may follow.
VL_DEFINE_CONST_FUN_OBJ_VAR(vl_builtin___build_class___obj, 2, builtin___build_class__);

// Passes its arguments on unchanged: the module name, then up to four optional ones, which in
// Python are globals, locals, fromlist and level.
static vl_obj_t builtin___import__(size_t n_args, const vl_obj_t *args) {
    return vl_builtin___import___default(n_args, args);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin___import___obj, 1, 5, builtin___import__);

// The prompt's echo of an expression statement; the value is kept as `_`.
static vl_obj_t builtin___repl_print__(vl_obj_t o) {
    // None is neither printed nor stored, so `_` keeps the last value that was echoed.
    if (o == vl_const_none) {
        return vl_const_none;
    }
    vl_obj_print(o, PRINT_REPR);
    vl_print_str(&vl_sys_stdout_print, "\n");
    // The module's own table is constant, so `_` has to go into the override dictionary. That is
    // created on first use and kept in the VM state; later echoes reuse it, which preserves
    // whatever else it holds.
    vl_obj_dict_t *override = VL_STATE_VM(vl_module_builtins_override_dict);
    if (override == nullptr) {
        override = VL_OBJ_TO_PTR<vl_obj_dict_t>(vl_obj_new_dict(1));
        VL_STATE_VM(vl_module_builtins_override_dict) = override;
    }
    // Stored only after printing has succeeded: a repr that raises leaves the previous `_` in
    // place.
    vl_obj_dict_store(VL_OBJ_FROM_PTR(override), VL_OBJ_NEW_QSTR(VL_QSTR__), o);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin___repl_print___obj, builtin___repl_print__);

// ---------------------------------------------------------------------------
// One generic operation each

static vl_obj_t builtin_abs(vl_obj_t x) { return vl_unary_op(VL_UNARY_OP_ABS, x); }
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

static vl_obj_t builtin_hash(vl_obj_t x) { return vl_unary_op(VL_UNARY_OP_HASH, x); }
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

static vl_obj_t builtin_len(vl_obj_t x) { return vl_obj_len(x); }
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

static vl_obj_t builtin_id(vl_obj_t x) { return vl_obj_id(x); }
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

static vl_obj_t builtin_divmod(vl_obj_t a, vl_obj_t b) { return vl_binary_op(VL_BINARY_OP_DIVMOD, a, b); }
static VL_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

// The arity check lets a third argument through so that it can be refused here with an error
// naming the unsupported form, not with a complaint about the argument count.
static vl_obj_t builtin_pow(size_t n_args, const vl_obj_t *args) {
    if (n_args == 3) {
        vl_raise_NotImplementedError(VL_ERROR_TEXT("3-arg pow() not supported"));
    }
    return vl_binary_op(VL_BINARY_OP_POWER, args[0], args[1]);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_pow_obj, 2, 3, builtin_pow);

// Evaluates "%#x" % x, so the 0x prefix and the check of the operand are left to string
// formatting.
static vl_obj_t builtin_hex(vl_obj_t x) {
    return vl_binary_op(VL_BINARY_OP_MODULO, VL_OBJ_NEW_QSTR(VL_QSTR__percent__hash_x), x);
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_hex_obj, builtin_hex);

static vl_obj_t builtin_oct(vl_obj_t x) {
    return vl_binary_op(VL_BINARY_OP_MODULO, VL_OBJ_NEW_QSTR(VL_QSTR__percent__hash_o), x);
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_oct_obj, builtin_oct);

// Percent formatting has no binary conversion, so this calls "{:#b}".format(x) instead.
// vl_load_method fills dest[0] and dest[1] with the method and its self; the single argument must
// follow them in dest[2].
static vl_obj_t builtin_bin(vl_obj_t x) {
    vl_obj_t dest[3];
    vl_load_method(VL_OBJ_NEW_QSTR(VL_QSTR__brace_open__colon__hash_b_brace_close_), VL_QSTR_format, dest);
    dest[2] = x;
    return vl_call_method_n_kw(1, 0, dest);
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_bin_obj, builtin_bin);

// No iterator buffer is passed, because the iterator is handed to the caller and outlives this
// call. builtin_all and the other loops here can use a local buffer, since their iterator is
// dropped before they return.
static vl_obj_t builtin_iter(vl_obj_t x) { return vl_getiter(x, nullptr); }
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

// An iterator may end by raising or by returning the null handle. The second form is turned into a
// StopIteration here, carrying the argument held in the thread state.
static vl_obj_t builtin_next(vl_obj_t it) {
    vl_obj_t next = vl_iternext_allow_raise(it);
    if (next == OBJ_NULL_HANDLE) {
        vl_raise_StopIteration(VL_STATE_THREAD(stop_iteration_arg));
    }
    return next;
}
VL_DEFINE_CONST_FUN_OBJ_1(vl_builtin_next_obj, builtin_next);

static vl_obj_t builtin_callable(vl_obj_t x) { return vl_obj_new_bool(vl_obj_is_callable(x)); }
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

// The printer appends to vstr, so the object's ordinary print code builds the text. The 16 is just
// the initial allocation, not a limit on the length.
static vl_obj_t builtin_repr(vl_obj_t x) {
    vstr_t vstr;
    vl_print_t print;
    vstr_init_print(&vstr, 16, &print);
    vl_obj_print_helper(&print, x, PRINT_REPR);
    return vl_obj_new_str_from_vstr(&vstr);
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

// Loading the attribute as a method leaves a bound method as a separate function and self, so
// testing for presence does not have to build a bound method object.
static vl_obj_t builtin_hasattr(vl_obj_t o, vl_obj_t name) {
    vl_obj_t dest[2];
    // any exception during the lookup counts as absence
    vl_load_method_protected(o, name_arg(name), dest, true);
    return vl_obj_new_bool(dest[0] != OBJ_NULL_HANDLE);
}
static VL_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

// With two arguments a missing attribute is left to vl_load_attr to report. With three, the
// protected lookup reports absence as a null dest[0] and the default is returned as it is.
static vl_obj_t builtin_getattr(size_t n_args, const vl_obj_t *args) {
    qstr attr = name_arg(args[1]);
    if (n_args == 2) {
        return vl_load_attr(args[0], attr);
    }
    vl_obj_t dest[2];
    // The last argument is false here, unlike in builtin_hasattr, so the default does not stand in
    // for every kind of exception raised during the lookup.
    vl_load_method_protected(args[0], attr, dest, false);
    if (dest[0] == OBJ_NULL_HANDLE) {
        return args[2];
    }
    // A non-null dest[1] is the self of a method. The two halves must be joined before they are
    // returned, or the caller would get a function that has lost its object.
    if (dest[1] != OBJ_NULL_HANDLE) {
        return vl_obj_new_bound_meth(dest[0], dest[1]);
    }
    return dest[0];
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

static vl_obj_t builtin_setattr(vl_obj_t o, vl_obj_t name, vl_obj_t value) {
    vl_store_attr(o, name_arg(name), value);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

// Storing the null handle is how the runtime expresses deletion, so this shares the path of
// builtin_setattr.
static vl_obj_t builtin_delattr(vl_obj_t o, vl_obj_t name) {
    vl_store_attr(o, name_arg(name), OBJ_NULL_HANDLE);
    return vl_const_none;
}
static VL_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

// Hands out the live dictionary, not a copy: storing into the result changes the global names
// themselves.
static vl_obj_t builtin_globals() { return VL_OBJ_FROM_PTR(vl_globals_get()); }
static VL_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static vl_obj_t builtin_locals() { return VL_OBJ_FROM_PTR(vl_locals_get()); }
static VL_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// Stops at the first false item, leaving the rest of an iterator unread. An empty iterable gives
// True.
static vl_obj_t builtin_all(vl_obj_t iterable) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(iterable, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
        if (!vl_obj_is_true(item)) {
            return vl_const_false;
        }
    }
    return vl_const_true;
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

// The mirror of builtin_all: stops at the first true item, and an empty iterable gives False.
static vl_obj_t builtin_any(vl_obj_t iterable) {
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(iterable, &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
        if (vl_obj_is_true(item)) {
            return vl_const_true;
        }
    }
    return vl_const_false;
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// A left fold with the generic add, so the start value decides which item types can be added. For
// sum([1, 2], 10) the value goes 10, 11, 13; an empty iterable returns the start value itself.
static vl_obj_t builtin_sum(size_t n_args, const vl_obj_t *args) {
    vl_obj_t value = n_args == 2 ? args[1] : VL_OBJ_NEW_SMALL_INT(0);
    vl_obj_iter_buf_t iter_buf;
    vl_obj_t iter = vl_getiter(args[0], &iter_buf);
    vl_obj_t item;
    while ((item = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
        value = vl_binary_op(VL_BINARY_OP_ADD, value, item);
    }
    return value;
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_sum_obj, 1, 2, builtin_sum);

// The function object sets only a minimum of one argument, so extra positional ones are refused
// here, before the iterable is consumed.
static vl_obj_t builtin_sorted(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    if (n_args > 1) {
        vl_raise_TypeError(VL_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Sorting works on a newly built list, so the argument is not reordered and may be any
    // iterable. The keyword arguments go to the list sort untouched, which interprets them.
    vl_obj_t list = vl_call_function_1(VL_OBJ_FROM_PTR(&vl_type_list), args[0]);
    vl_obj_list_sort(1, &list, kwargs);
    return list;
}
static VL_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// ---------------------------------------------------------------------------
// Characters

static vl_obj_t builtin_chr(vl_obj_t o) {
    vl_uint_t c = vl_uint_t(vl_obj_get_int(o));
    if (c > 0x10FFFF) {
        vl_raise_ValueError(VL_ERROR_TEXT("chr() arg not in range(0x110000)"));
    }
    byte buf[4];
    size_t len = utf8_encode(c, buf);
    // The result is interned, so the same code point gives the same string handle each time.
    return VL_OBJ_NEW_QSTR(qstr_from_strn(reinterpret_cast<const char *>(buf), len));
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_chr_obj, builtin_chr);

// Accepts a string of one character or a buffer of one byte. In both branches len ends up as the
// count to report, in characters or in bytes, so the shared error at the end is right for either;
// an empty argument reports 0.
static vl_obj_t builtin_ord(vl_obj_t o) {
    size_t len;
    if (vl_obj_is_str(o)) {
        const byte *data = reinterpret_cast<const byte *>(vl_obj_str_get_data(o, &len));
        // From here len counts characters, not bytes: "é" takes 2 bytes in UTF-8 but has length 1,
        // and so gives 233.
        len = utf8_charlen(data, len);
        if (len == 1) {
            return VL_OBJ_NEW_SMALL_INT(vl_int_t(utf8_get_char(data)));
        }
    } else {
        vl_buffer_info_t info;
        // The flag makes an object without a readable buffer raise here, so info is filled in
        // whenever the next line is reached.
        vl_get_buffer(o, &info, VL_BUFFER_READ | VL_BUFFER_RAISE_IF_UNSUPPORTED);
        len = info.len;
        if (len == 1) {
            return VL_OBJ_NEW_SMALL_INT(static_cast<const byte *>(info.buf)[0]);
        }
    }
    vl_raise_TypeError_varg(VL_ERROR_TEXT("ord() expected a character, but string of length %d found"), int(len));
}
static VL_DEFINE_CONST_FUN_OBJ_1(builtin_ord_obj, builtin_ord);

// ---------------------------------------------------------------------------
// dir

static vl_obj_t builtin_dir(size_t n_args, const vl_obj_t *args) {
    vl_obj_t list = vl_obj_new_list(0, nullptr);
    if (n_args == 0) {
        vl_map_t *map = &vl_locals_get()->map;
        // The table is walked over its allocated slots, not its used count, because a hash table
        // can have empty or deleted slots between the filled ones.
        for (size_t i = 0; i < map->alloc; i++) {
            if (vl_map_slot_is_filled(map->table[i].key)) {
                vl_obj_list_append(list, map->table[i].key);
            }
        }
        return list;
    }
    // Probe every interned name; the first one probed is __dir__ (index 2),
    // whose method, if the object has one, gives the answer instead. Names
    // interned by the probes themselves are not visited.
    const qstr_pool_t *pool = VL_STATE_VM(last_pool);
    // Names are numbered through a chain of pools, so the end is the count in earlier pools plus
    // that in the last. With 300 before and 20 in the last pool, the highest number probed is 319.
    size_t total = pool->total_prev_len + pool->len;
    for (qstr q = VL_QSTR___dir__; q < total; q++) {
        vl_obj_t dest[2];
        // The true makes any exception count as absence, so one attribute that fails to load does
        // not end the whole listing.
        vl_load_method_protected(args[0], q, dest, true);
        if (dest[0] == OBJ_NULL_HANDLE) {
            continue;
        }
        // The method is called only when it came with a self. A __dir__ found without one is
        // listed like any other name.
        if (q == VL_QSTR___dir__ && dest[1] != OBJ_NULL_HANDLE) {
            return vl_call_method_n_kw(0, 0, dest);
        }
        vl_obj_list_append(list, VL_OBJ_NEW_QSTR(q));
    }
    return list;
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_dir_obj, 0, 1, builtin_dir);

// ---------------------------------------------------------------------------
// min and max

// The earliest best item of items (n of them) or of the iterable items[0]
// when n is 1; op is LESS for min and MORE for max.
static vl_obj_t min_max(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs, vl_binary_op_t op) {
    enum { ARG_key, ARG_default };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_key, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_default, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_obj = OBJ_NULL_HANDLE}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    // Zero positional arguments are passed on purpose: the items in args are values to compare and
    // must not be matched against the table, which describes only the keywords.
    vl_arg_parse_all(0, args, kwargs, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    vl_obj_t key_fn = vals[ARG_key].u_obj;

    vl_obj_t best = OBJ_NULL_HANDLE;
    // Kept beside best so that the key function runs once for each item and is not called again
    // for the current best.
    vl_obj_t best_key = OBJ_NULL_HANDLE;
    // A null best means that nothing has been seen yet, so the first item is accepted without a
    // comparison; best_key is not valid before that.
    auto consider = [&](vl_obj_t item) {
        vl_obj_t key = key_fn == vl_const_none ? item : vl_call_function_1(key_fn, item);
        if (best == OBJ_NULL_HANDLE || vl_binary_op(op, key, best_key) == vl_const_true) {
            best = item;
            best_key = key;
        }
    };
    if (n_args == 1) {
        vl_obj_iter_buf_t iter_buf;
        vl_obj_t iter = vl_getiter(args[0], &iter_buf);
        vl_obj_t item;
        while ((item = vl_iternext(iter)) != OBJ_NULL_HANDLE) {
            consider(item);
        }
        if (best == OBJ_NULL_HANDLE) {
            // The table's default is the null handle, not None, so that default=None can be told
            // apart from no default: the first returns None for an empty iterable, the second
            // raises.
            if (vals[ARG_default].u_obj == OBJ_NULL_HANDLE) {
                vl_raise_ValueError(VL_ERROR_TEXT("arg is an empty sequence"));
            }
            return vals[ARG_default].u_obj;
        }
        return best;
    }
    // Here n_args is at least 2, so best is certain to be set and the default keyword has no
    // effect.
    for (size_t i = 0; i < n_args; i++) {
        consider(args[i]);
    }
    return best;
}

static vl_obj_t builtin_min(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VL_BINARY_OP_LESS);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(builtin_min_obj, 1, builtin_min);

static vl_obj_t builtin_max(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    return min_max(n_args, args, kwargs, VL_BINARY_OP_MORE);
}
static VL_DEFINE_CONST_FUN_OBJ_KW(builtin_max_obj, 1, builtin_max);

// ---------------------------------------------------------------------------
// round

static vl_obj_t round_int(vl_obj_t x, vl_int_t n) {
    if (n >= 0) {
        return x;
    }
    // round half to even at 10^-n
    vl_obj_t mult = vl_binary_op(VL_BINARY_OP_POWER, VL_OBJ_NEW_SMALL_INT(10), vl_obj_new_int_from_ll(-(long long)n));
    // The division is exact, as mult is a power of ten of at least 10. That makes the test for a
    // tie below exact too.
    vl_obj_t half = vl_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, mult, VL_OBJ_NEW_SMALL_INT(2));
    // Python's modulo takes the sign of the divisor, so r lies from 0 to mult - 1 and base is the
    // multiple at or below x even for negative numbers. For -25 and mult 10, r is 5 and base is
    // -30; the quotient -3 is odd, so the result is -20.
    vl_obj_t r = vl_binary_op(VL_BINARY_OP_MODULO, x, mult);
    vl_obj_t base = vl_binary_op(VL_BINARY_OP_SUBTRACT, x, r);
    if (vl_binary_op(VL_BINARY_OP_MORE, half, r) == vl_const_true) {
        return base;
    }
    if (vl_obj_equal(r, half)) {
        // A tie goes to the multiple whose quotient is even: base if the floor quotient q is even,
        // otherwise the next one up.
        vl_obj_t q = vl_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, x, mult);
        if (vl_obj_equal(vl_binary_op(VL_BINARY_OP_AND, q, VL_OBJ_NEW_SMALL_INT(1)), VL_OBJ_NEW_SMALL_INT(0))) {
            return base;
        }
    }
    return vl_binary_op(VL_BINARY_OP_ADD, base, mult);
}

static vl_obj_t builtin_round(size_t n_args, const vl_obj_t *args) {
    vl_obj_t x = args[0];
    // An explicit None means the same as leaving the digits out. For a float this decides the
    // result type: round(2.5) gives the int 2, while round(2.5, 0) gives the float 2.0.
    bool have_n = n_args == 2 && args[1] != vl_const_none;
    vl_int_t n = have_n ? vl_obj_get_int(args[1]) : 0;
    if (vl_obj_is_small_int(x) || vl_obj_get_type(x) == &vl_type_int || vl_obj_is_bool(x)) {
        return round_int(x, n);
    }
    vl_float_t f = vl_obj_get_float(x);
    if (!have_n) {
        // nearbyintf follows the current rounding mode, by default to nearest with ties to even:
        // 2.5 gives 2 and 3.5 gives 4.
        return vl_obj_new_int_from_float(nearbyintf(f));
    }
    // Scaling moves the wanted digit to the units place. For 2.25 and n = 1, scaled is 22.5, which
    // rounds to 22 and gives 2.2.
    vl_float_t mult = powf(10.0f, vl_float_t(n));
    vl_float_t scaled = f * mult;
    // A very negative n such as -50 makes powf underflow to zero, and the division at the end
    // would then be 0 / 0. The zero returned instead keeps the sign of f.
    if (mult == 0.0f) {
        // every digit is rounded away
        return vl_obj_new_float(copysignf(0.0f, f));
    }
    // Covers a scale that overflows, as with n = 40, and an f that is itself infinite or NaN.
    // Going on would divide infinity by infinity and turn a good value into NaN.
    if (!std::isfinite(scaled)) {
        // no digit that far right is held: the value is already rounded
        return vl_obj_new_float(f);
    }
    return vl_obj_new_float(nearbyintf(scaled) / mult);
}
static VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_round_obj, 1, 2, builtin_round);

// ---------------------------------------------------------------------------
// print

// A printer over a stream's write operation; a failed write raises.
static void stream_write_strn(void *data, const char *str, size_t len) {
    // data is the address of the local `file` in builtin_print, so this printer is valid only
    // while that call is running.
    vl_obj_t stream = *static_cast<vl_obj_t *>(data);
    int err;
    // The stream call takes one non-const buffer type for both directions, hence the cast; with
    // the write flag the text is only read.
    vl_stream_rw(stream, const_cast<char *>(str), vl_uint_t(len), &err, VL_STREAM_RW_WRITE);
    if (err != 0) {
        vl_raise_OSError(err);
    }
}

// Resolves sep or end to text and length. The pointer refers to the string object's own data, so
// that object has to stay reachable while the text is in use; arg_name serves only the error
// message.
static const char *text_arg(vl_obj_t o, qstr arg_name, const char *dflt, size_t *len) {
    if (o == vl_const_none) {
        *len = strlen(dflt);
        return dflt;
    }
    if (!vl_obj_is_str(o)) {
        vl_raise_TypeError_varg(VL_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name, qstr(VL_QSTR_str),
                                qstr(VL_QSTR_None), vl_obj_get_type_qstr(o));
    }
    return vl_obj_str_get_data(o, len);
}

// Everything that can be wrong with sep, end or file is checked before the first write, so a bad
// keyword raises without leaving half a line behind. Output then goes piece by piece to one
// printer: print(1, 2, sep="-") writes 1, -, 2 and the newline.
static vl_obj_t builtin_print(size_t n_args, const vl_obj_t *args, vl_map_t *kwargs) {
    enum { ARG_sep, ARG_end, ARG_file, ARG_flush };
    static constinit const vl_arg_t allowed_args[] = {
        {VL_QSTR_sep, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_QSTR(VL_QSTR__space_)}},
        {VL_QSTR_end, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_QSTR(VL_QSTR__newline_)}},
        {VL_QSTR_file, VL_ARG_KW_ONLY | VL_ARG_OBJ, {.u_rom_obj = VL_ROM_NONE}},
        {VL_QSTR_flush, VL_ARG_KW_ONLY | VL_ARG_BOOL, {.u_bool = false}},
    };
    vl_arg_val_t vals[VL_ARRAY_SIZE(allowed_args)];
    vl_arg_parse_all(0, args, kwargs, VL_ARRAY_SIZE(allowed_args), allowed_args, vals);
    size_t sep_len, end_len;
    // The table supplies the value when the keyword is missing; the literal here does so when None
    // is passed explicitly. The two must agree.
    const char *sep = text_arg(vals[ARG_sep].u_obj, VL_QSTR_sep, " ", &sep_len);
    const char *end = text_arg(vals[ARG_end].u_obj, VL_QSTR_end, "\n", &end_len);

    // no file (or None) is standard output
    vl_obj_t file = vals[ARG_file].u_obj;
    // Stays null for standard output, which is also what makes the flush step below skip it.
    const vl_stream_p_t *stream = nullptr;
    vl_print_t file_print = {&file, stream_write_strn};
    const vl_print_t *print = &vl_sys_stdout_print;
    if (file != vl_const_none) {
        stream = vl_get_stream_raise(file, VL_STREAM_OP_WRITE);
        print = &file_print;
    }
    for (size_t i = 0; i < n_args; i++) {
        if (i > 0) {
            print->print_strn(print->data, sep, sep_len);
        }
        vl_obj_print_helper(print, args[i], PRINT_STR);
    }
    print->print_strn(print->data, end, end_len);
    // Flushing is done through the stream's ioctl, so for a stream that has none flush=True has no
    // effect and is not an error.
    if (vals[ARG_flush].u_bool && stream != nullptr && stream->ioctl != nullptr) {
        int err;
        if (stream->ioctl(file, VL_STREAM_FLUSH, 0, &err) == VL_STREAM_ERROR) {
            vl_raise_OSError(err);
        }
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(vl_builtin_print_obj, 0, builtin_print);

// ---------------------------------------------------------------------------
// input

// The prompt's line editor: 0 for Enter, else the control code (1..5) that
// ended the line. Without the editor, plain bytes from the console are
// read up to the end of the line.
int readline(vstr_t *line, const char *prompt) __attribute__((weak));

// The control codes equal the position of the letter in the alphabet: C is 3 and D is 4.
constexpr int CHAR_CTRL_C = 3;
constexpr int CHAR_CTRL_D = 4;

static int read_console_line(vstr_t *line) {
    // The weak declaration leaves this address null when no editor is linked in, so the test picks
    // the reader. The editor gets an empty prompt because builtin_input has already printed the
    // real one.
    if (readline != nullptr) {
        return readline(line, "");
    }
    for (;;) {
        int c = vl_hal_stdin_rx_chr();
        if (c < 0) {
            // the input has ended: what was typed is the line, or EOF
            return line->len == 0 ? CHAR_CTRL_D : 0;
        }
        if (c == '\r' || c == '\n') {
            return 0;
        }
        // Ctrl-C ends the line whatever has been typed, while Ctrl-D means end of input only on an
        // empty line.
        if (c == CHAR_CTRL_C || (c == CHAR_CTRL_D && line->len == 0)) {
            return c;
        }
        vstr_add_byte(line, byte(c));
    }
}

static vl_obj_t builtin_input(size_t n_args, const vl_obj_t *args) {
    // The prompt is printed in its str form and may be any object; None counts as no prompt.
    if (n_args == 1 && args[0] != vl_const_none) {
        vl_obj_print(args[0], PRINT_STR);
    }
    vstr_t line;
    vstr_init(&line, 16);
    int ret = read_console_line(&line);
    // An interrupt discards the text typed so far. End of input, tested next, raises only if there
    // is no text; with the other return codes the line is returned as it stands.
    if (ret == CHAR_CTRL_C) {
        vl_raise_type(&vl_type_KeyboardInterrupt);
    }
    if (ret == CHAR_CTRL_D && line.len == 0) {
        vl_raise_type(&vl_type_EOFError);
    }
    return vl_obj_new_str_from_vstr(&line);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(vl_builtin_input_obj, 0, 1, builtin_input);

// ---------------------------------------------------------------------------
// isinstance and issubclass

static bool is_type_object(vl_obj_t o) {
    return vl_obj_is_obj(o) && vl_obj_get_type(o) == &vl_type_type;
}

// Shared by isinstance and issubclass. A single class is treated as an array of one by pointing
// items at the parameter itself, so one loop serves both forms; an empty tuple runs no iteration
// and gives false.
bool vl_builtin_is_subclass(vl_obj_t a, vl_obj_t classinfo) {
    size_t n;
    vl_obj_t *items;
    if (is_type_object(classinfo)) {
        n = 1;
        items = &classinfo;
    } else if (vl_obj_is_type(classinfo, &vl_type_tuple)) {
        vl_obj_tuple_get(classinfo, &n, &items);
    } else {
        vl_raise_TypeError(VL_ERROR_TEXT("issubclass() arg 2 must be a class or a tuple of classes"));
    }
    for (size_t i = 0; i < n; i++) {
        // object matches whatever a is, without looking at its bases.
        if (items[i] == VL_OBJ_FROM_PTR(&vl_type_object)) {
            return true;
        }
        if (a == items[i]) {
            return true;
        }
        // Neither a nor the tuple's items have been checked up to here, so both must be confirmed
        // as types before their handles are converted to type pointers.
        if (is_type_object(a) && is_type_object(items[i]) &&
            vl_obj_is_subclass_fast(VL_OBJ_TO_PTR<const vl_obj_type_t>(a), VL_OBJ_TO_PTR<const vl_obj_type_t>(items[i]))) {
            return true;
        }
    }
    return false;
}

// Reduces to a subclass test on the object's actual type.
static vl_obj_t builtin_isinstance(vl_obj_t obj, vl_obj_t classinfo) {
    return vl_obj_new_bool(vl_builtin_is_subclass(VL_OBJ_FROM_PTR(vl_obj_get_type(obj)), classinfo));
}
VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_isinstance_obj, builtin_isinstance);

static vl_obj_t builtin_issubclass(vl_obj_t cls, vl_obj_t classinfo) {
    // vl_builtin_is_subclass does not check its first argument: without this test, issubclass(5,
    // object) would answer True.
    if (!is_type_object(cls)) {
        vl_raise_TypeError(VL_ERROR_TEXT("issubclass() arg 1 must be a class"));
    }
    return vl_obj_new_bool(vl_builtin_is_subclass(cls, classinfo));
}
VL_DEFINE_CONST_FUN_OBJ_2(vl_builtin_issubclass_obj, builtin_issubclass);

// ---------------------------------------------------------------------------
// The module

constinit const vl_rom_map_elem_t vl_module_builtins_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_builtins)},
    {VL_ROM_QSTR(VL_QSTR___build_class__), VL_ROM_PTR(&vl_builtin___build_class___obj)},
    {VL_ROM_QSTR(VL_QSTR___import__), VL_ROM_PTR(&vl_builtin___import___obj)},
    {VL_ROM_QSTR(VL_QSTR___repl_print__), VL_ROM_PTR(&vl_builtin___repl_print___obj)},

    {VL_ROM_QSTR(VL_QSTR_bool), VL_ROM_PTR(&vl_type_bool)},
    {VL_ROM_QSTR(VL_QSTR_bytes), VL_ROM_PTR(&vl_type_bytes)},
    {VL_ROM_QSTR(VL_QSTR_bytearray), VL_ROM_PTR(&vl_type_bytearray)},
    {VL_ROM_QSTR(VL_QSTR_complex), VL_ROM_PTR(&vl_type_complex)},
    {VL_ROM_QSTR(VL_QSTR_dict), VL_ROM_PTR(&vl_type_dict)},
    {VL_ROM_QSTR(VL_QSTR_enumerate), VL_ROM_PTR(&vl_type_enumerate)},
    {VL_ROM_QSTR(VL_QSTR_filter), VL_ROM_PTR(&vl_type_filter)},
    {VL_ROM_QSTR(VL_QSTR_float), VL_ROM_PTR(&vl_type_float)},
    {VL_ROM_QSTR(VL_QSTR_frozenset), VL_ROM_PTR(&vl_type_frozenset)},
    {VL_ROM_QSTR(VL_QSTR_int), VL_ROM_PTR(&vl_type_int)},
    {VL_ROM_QSTR(VL_QSTR_list), VL_ROM_PTR(&vl_type_list)},
    {VL_ROM_QSTR(VL_QSTR_map), VL_ROM_PTR(&vl_type_map)},
    {VL_ROM_QSTR(VL_QSTR_memoryview), VL_ROM_PTR(&vl_type_memoryview)},
    {VL_ROM_QSTR(VL_QSTR_object), VL_ROM_PTR(&vl_type_object)},
    {VL_ROM_QSTR(VL_QSTR_property), VL_ROM_PTR(&vl_type_property)},
    {VL_ROM_QSTR(VL_QSTR_range), VL_ROM_PTR(&vl_type_range)},
    {VL_ROM_QSTR(VL_QSTR_reversed), VL_ROM_PTR(&vl_type_reversed)},
    {VL_ROM_QSTR(VL_QSTR_set), VL_ROM_PTR(&vl_type_set)},
    {VL_ROM_QSTR(VL_QSTR_slice), VL_ROM_PTR(&vl_type_slice)},
    {VL_ROM_QSTR(VL_QSTR_str), VL_ROM_PTR(&vl_type_str)},
    {VL_ROM_QSTR(VL_QSTR_super), VL_ROM_PTR(&vl_type_super)},
    {VL_ROM_QSTR(VL_QSTR_tuple), VL_ROM_PTR(&vl_type_tuple)},
    {VL_ROM_QSTR(VL_QSTR_type), VL_ROM_PTR(&vl_type_type)},
    {VL_ROM_QSTR(VL_QSTR_zip), VL_ROM_PTR(&vl_type_zip)},
    {VL_ROM_QSTR(VL_QSTR_classmethod), VL_ROM_PTR(&vl_type_classmethod)},
    {VL_ROM_QSTR(VL_QSTR_staticmethod), VL_ROM_PTR(&vl_type_staticmethod)},

    {VL_ROM_QSTR(VL_QSTR_Ellipsis), VL_ROM_PTR(&vl_const_ellipsis_obj)},
    {VL_ROM_QSTR(VL_QSTR_NotImplemented), VL_ROM_PTR(&vl_const_notimplemented_obj)},

    {VL_ROM_QSTR(VL_QSTR_abs), VL_ROM_PTR(&builtin_abs_obj)},
    {VL_ROM_QSTR(VL_QSTR_all), VL_ROM_PTR(&builtin_all_obj)},
    {VL_ROM_QSTR(VL_QSTR_any), VL_ROM_PTR(&builtin_any_obj)},
    {VL_ROM_QSTR(VL_QSTR_bin), VL_ROM_PTR(&builtin_bin_obj)},
    {VL_ROM_QSTR(VL_QSTR_callable), VL_ROM_PTR(&builtin_callable_obj)},
    {VL_ROM_QSTR(VL_QSTR_compile), VL_ROM_PTR(&vl_builtin_compile_obj)},
    {VL_ROM_QSTR(VL_QSTR_chr), VL_ROM_PTR(&builtin_chr_obj)},
    {VL_ROM_QSTR(VL_QSTR_delattr), VL_ROM_PTR(&builtin_delattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_dir), VL_ROM_PTR(&builtin_dir_obj)},
    {VL_ROM_QSTR(VL_QSTR_divmod), VL_ROM_PTR(&builtin_divmod_obj)},
    {VL_ROM_QSTR(VL_QSTR_eval), VL_ROM_PTR(&vl_builtin_eval_obj)},
    {VL_ROM_QSTR(VL_QSTR_exec), VL_ROM_PTR(&vl_builtin_exec_obj)},
    {VL_ROM_QSTR(VL_QSTR_getattr), VL_ROM_PTR(&builtin_getattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_setattr), VL_ROM_PTR(&builtin_setattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_globals), VL_ROM_PTR(&builtin_globals_obj)},
    {VL_ROM_QSTR(VL_QSTR_hasattr), VL_ROM_PTR(&builtin_hasattr_obj)},
    {VL_ROM_QSTR(VL_QSTR_hash), VL_ROM_PTR(&builtin_hash_obj)},
    {VL_ROM_QSTR(VL_QSTR_help), VL_ROM_PTR(&vl_builtin_help_obj)},
    {VL_ROM_QSTR(VL_QSTR_hex), VL_ROM_PTR(&builtin_hex_obj)},
    {VL_ROM_QSTR(VL_QSTR_id), VL_ROM_PTR(&builtin_id_obj)},
    {VL_ROM_QSTR(VL_QSTR_input), VL_ROM_PTR(&vl_builtin_input_obj)},
    {VL_ROM_QSTR(VL_QSTR_isinstance), VL_ROM_PTR(&vl_builtin_isinstance_obj)},
    {VL_ROM_QSTR(VL_QSTR_issubclass), VL_ROM_PTR(&vl_builtin_issubclass_obj)},
    {VL_ROM_QSTR(VL_QSTR_iter), VL_ROM_PTR(&builtin_iter_obj)},
    {VL_ROM_QSTR(VL_QSTR_len), VL_ROM_PTR(&builtin_len_obj)},
    {VL_ROM_QSTR(VL_QSTR_locals), VL_ROM_PTR(&builtin_locals_obj)},
    {VL_ROM_QSTR(VL_QSTR_max), VL_ROM_PTR(&builtin_max_obj)},
    {VL_ROM_QSTR(VL_QSTR_min), VL_ROM_PTR(&builtin_min_obj)},
    {VL_ROM_QSTR(VL_QSTR_next), VL_ROM_PTR(&vl_builtin_next_obj)},
    {VL_ROM_QSTR(VL_QSTR_oct), VL_ROM_PTR(&builtin_oct_obj)},
    {VL_ROM_QSTR(VL_QSTR_open), VL_ROM_PTR(&vl_builtin_open_obj)},
    {VL_ROM_QSTR(VL_QSTR_ord), VL_ROM_PTR(&builtin_ord_obj)},
    {VL_ROM_QSTR(VL_QSTR_pow), VL_ROM_PTR(&builtin_pow_obj)},
    {VL_ROM_QSTR(VL_QSTR_print), VL_ROM_PTR(&vl_builtin_print_obj)},
    {VL_ROM_QSTR(VL_QSTR_repr), VL_ROM_PTR(&builtin_repr_obj)},
    {VL_ROM_QSTR(VL_QSTR_round), VL_ROM_PTR(&builtin_round_obj)},
    {VL_ROM_QSTR(VL_QSTR_sorted), VL_ROM_PTR(&builtin_sorted_obj)},
    {VL_ROM_QSTR(VL_QSTR_sum), VL_ROM_PTR(&builtin_sum_obj)},

#define BUILTIN_EXC_ENTRY(name) {VL_ROM_QSTR(VL_QSTR_##name), VL_ROM_PTR(&vl_type_##name)},
    BUILTIN_EXC_ENTRY(BaseException)
    BUILTIN_EXC_ENTRY(ArithmeticError)
    BUILTIN_EXC_ENTRY(AssertionError)
    BUILTIN_EXC_ENTRY(AttributeError)
    BUILTIN_EXC_ENTRY(EOFError)
    BUILTIN_EXC_ENTRY(Exception)
    BUILTIN_EXC_ENTRY(GeneratorExit)
    BUILTIN_EXC_ENTRY(ImportError)
    BUILTIN_EXC_ENTRY(IndentationError)
    BUILTIN_EXC_ENTRY(IndexError)
    BUILTIN_EXC_ENTRY(KeyboardInterrupt)
    BUILTIN_EXC_ENTRY(ReloadException)
    BUILTIN_EXC_ENTRY(KeyError)
    BUILTIN_EXC_ENTRY(LookupError)
    BUILTIN_EXC_ENTRY(MemoryError)
    BUILTIN_EXC_ENTRY(NameError)
    BUILTIN_EXC_ENTRY(NotImplementedError)
    BUILTIN_EXC_ENTRY(OSError)
    BUILTIN_EXC_ENTRY(TimeoutError)
    BUILTIN_EXC_ENTRY(ConnectionError)
    BUILTIN_EXC_ENTRY(BrokenPipeError)
    BUILTIN_EXC_ENTRY(OverflowError)
    BUILTIN_EXC_ENTRY(RuntimeError)
    BUILTIN_EXC_ENTRY(StopAsyncIteration)
    BUILTIN_EXC_ENTRY(StopIteration)
    BUILTIN_EXC_ENTRY(SyntaxError)
    BUILTIN_EXC_ENTRY(SystemExit)
    BUILTIN_EXC_ENTRY(TypeError)
    BUILTIN_EXC_ENTRY(UnicodeError)
    BUILTIN_EXC_ENTRY(ValueError)
    BUILTIN_EXC_ENTRY(ZeroDivisionError)
    BUILTIN_EXC_ENTRY(Warning)
    BUILTIN_EXC_ENTRY(FutureWarning)
#undef BUILTIN_EXC_ENTRY
};
// Built over the constant table above, so nothing can be added to it at run time; names such as
// `_` live in the override dictionary that builtin___repl_print__ fills.
VL_DEFINE_CONST_DICT(vl_module_builtins_globals, vl_module_builtins_globals_table);
VL_DEFINE_CONST_MODULE(vl_module_builtins, vl_module_builtins_globals);
VL_REGISTER_MODULE(VL_QSTR_builtins, vl_module_builtins);
