// dict and OrderedDict: construction, methods, operators, printing, views,
// read-only dictionaries and iteration while the dictionary changes.
#include "py/objdict.h"

#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime_ops.h"
#include "tests/unit/vm_fixture.h"

namespace {

using namespace vmtest;

using vmtest::repr;



// Counts the constructor arguments kept in the exception; the read-only test uses it to tell a
// bare TypeError from one that carries a message.
size_t exc_n_args(vl_obj_t exc) {
    return VL_OBJ_TO_PTR<vl_obj_exception_t>(exc)->args->len;
}

// The attribute `name` of the object's type, as stored in its table.
vl_obj_t member(vl_obj_t self, qstr name) {
    const vl_obj_type_t *t = vl_obj_get_type(self);
    // Searches only this type's own table and binds nothing, so the result is the raw stored
    // object: a plain function for most methods, a classmethod wrapper for fromkeys.
    const vl_map_elem_t *e = vl_map_find(&VL_OBJ_TYPE_GET_SLOT(t, locals_dict)->map, Q(name));
    EXPECT_NE(e, nullptr) << qstr_str(name);
    // EXPECT_NE records a failure but does not leave the function, so a missing name must yield
    // something other than a read through the null element.
    return e == nullptr ? vl_const_none : e->value;
}

// self.name(pos..., kw...) where kw holds key/value pairs.
vl_obj_t call(vl_obj_t self, qstr name, std::initializer_list<vl_obj_t> pos = {},
              std::initializer_list<vl_obj_t> kw = {}) {
    // Holds self, the positional arguments and two handles per keyword. Nothing checks the bound,
    // so one call may pass at most 12 handles in total.
    vl_obj_t args[12] = {};
    size_t n = 0;
    args[n++] = self;
    for (vl_obj_t a : pos) {
        args[n++] = a;
    }
    for (vl_obj_t a : kw) {
        args[n++] = a;
    }
    // The positional count includes self, and keywords count as pairs. move_to_end(1, last=False)
    // lays out self, 1, last, False and passes the counts 2 and 1.
    return vl_call_function_n_kw(member(self, name), 1 + pos.size(), kw.size() / 2, args);
}

// Builds an object by calling the type's make_new slot directly. Arguments are laid out as in
// call(), but without self, so all 12 slots are free for them.
vl_obj_t make(const vl_obj_type_t *type, std::initializer_list<vl_obj_t> pos = {},
              std::initializer_list<vl_obj_t> kw = {}) {
    vl_obj_t args[12] = {};
    size_t n = 0;
    for (vl_obj_t a : pos) {
        args[n++] = a;
    }
    for (vl_obj_t a : kw) {
        args[n++] = a;
    }
    return VL_OBJ_TYPE_GET_SLOT(type, make_new)(type, pos.size(), kw.size() / 2, args);
}

vl_obj_t pair(vl_obj_t a, vl_obj_t b) {
    vl_obj_t items[2] = {a, b};
    return vl_obj_new_tuple(2, items);
}

vl_obj_t list_of(std::initializer_list<vl_obj_t> items) {
    return vl_obj_new_list(items.size(), items.begin());
}

// Fills the dict one store at a time, so for an OrderedDict the listing order becomes the
// insertion order. kv must have an even length: the iterator steps by two and would otherwise jump
// past end().
vl_obj_t dict_of(const vl_obj_type_t *type, std::initializer_list<vl_obj_t> kv) {
    vl_obj_t d = make(type);
    for (auto it = kv.begin(); it != kv.end(); it += 2) {
        vl_obj_dict_store(d, it[0], it[1]);
    }
    return d;
}

// The third argument of vl_obj_subscr selects the operation: the sentinel loads, the null handle
// deletes, and an ordinary object is stored.
vl_obj_t sub(vl_obj_t d, vl_obj_t k) { return vl_obj_subscr(d, k, OBJ_SENTINEL_HANDLE); }

class DictTest : public vmtest::VmTest {};

TEST_F(DictTest, ConstructionTakesPairsThenKeywords) {
    vl_obj_t d = make(&vl_type_dict, {list_of({pair(I(1), I(2)), pair(I(3), I(4))})}, {Q(VL_QSTR_key), I(5)});
    EXPECT_EQ(vl_obj_dict_len(d), 3u);
    EXPECT_EQ(repr(d), "{'key': 5, 1: 2, 3: 4}");   // table order
    // A dict as the only argument is copied by its entries, not walked as a sequence of pairs.
    EXPECT_EQ(repr(make(&vl_type_dict, {d})), repr(d));
    // The inner pair may be a list as well as a tuple; what matters is that it has two items.
    EXPECT_EQ(repr(make(&vl_type_dict, {list_of({list_of({I(7), I(8)})})})), "{7: 8}");

    // Three items where a key and a value are needed: the length is what gets rejected.
    vl_obj_t exc = raises([] { make(&vl_type_dict, {list_of({vl_obj_new_tuple(3, nullptr)})}); });
    EXPECT_EQ(vmtest::exc_text(exc), "ValueError: dict update sequence has wrong length");
    exc = raises([] { make(&vl_type_dict, {list_of({I(1)})}); });
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_TypeError)) << vmtest::exc_text(exc);   // 1 isn't iterable
    // At most one positional argument is accepted, so two fail whatever they are.
    exc = raises([] { make(&vl_type_dict, {I(1), I(2)}); });
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_TypeError));

    vl_obj_t od = make(&vl_type_ordereddict, {list_of({pair(I(9), I(1)), pair(I(2), I(1))})});
    // Reads the map's flag directly, because the printed order of a small table could match by
    // chance.
    EXPECT_TRUE(VL_OBJ_TO_PTR<vl_obj_dict_t>(od)->map.is_ordered);
    EXPECT_EQ(repr(od), "OrderedDict({9: 1, 2: 1})");
    EXPECT_TRUE(vl_obj_is_dict_or_ordereddict(od));
    EXPECT_FALSE(vl_obj_is_dict_or_ordereddict(list_of({})));
}

TEST_F(DictTest, LoadStoreDeleteAndTheirKeyErrors) {
    vl_obj_t d = vl_obj_new_dict(0);
    vl_obj_subscr(d, I(1), Q(VL_QSTR_get));
    vl_obj_subscr(d, vl_const_true, Q(VL_QSTR_pop));   // True == 1: same entry, first key kept
    EXPECT_EQ(repr(d), "{1: 'pop'}");
    EXPECT_EQ(sub(d, vl_const_true), Q(VL_QSTR_pop));
    EXPECT_EQ(vl_obj_dict_get(d, I(1)), Q(VL_QSTR_pop));

    // The missing key itself is the exception's argument, which is why the text is just the key.
    // Delete, below, reports it the same way.
    vl_obj_t exc = raises([&] { sub(d, I(2)); });
    EXPECT_EQ(vmtest::exc_text(exc), "KeyError: 2");
    exc = raises([&] { vl_obj_subscr(d, I(2), OBJ_NULL_HANDLE); });
    EXPECT_EQ(vmtest::exc_text(exc), "KeyError: 2");
    vl_obj_subscr(d, I(1), OBJ_NULL_HANDLE);
    EXPECT_EQ(vl_obj_dict_len(d), 0u);
    // Storing has to hash the key first, so an unhashable key fails even on an empty dict.
    exc = raises([&] { vl_obj_dict_store(d, list_of({}), I(1)); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported type for __hash__: 'list'");

    // the generic item methods go through the subscription slot
    call(d, VL_QSTR___setitem__, {I(3), I(4)});
    EXPECT_EQ(call(d, VL_QSTR___getitem__, {I(3)}), I(4));
    call(d, VL_QSTR___delitem__, {I(3)});
    EXPECT_EQ(vl_obj_dict_len(d), 0u);
}

TEST_F(DictTest, GetSetdefaultPopAndPopitem) {
    vl_obj_t d = vl_obj_new_dict(0);
    // Without a default, setdefault stores None and returns it, so the key exists afterwards.
    EXPECT_EQ(call(d, VL_QSTR_setdefault, {I(1)}), vl_const_none);
    EXPECT_EQ(repr(d), "{1: None}");
    // The key's presence decides, not its value: 1 already maps to None, so the default 9 is
    // ignored.
    EXPECT_EQ(call(d, VL_QSTR_setdefault, {I(1), I(9)}), vl_const_none);
    EXPECT_EQ(call(d, VL_QSTR_setdefault, {I(2), I(9)}), I(9));
    EXPECT_EQ(call(d, VL_QSTR_get, {I(2)}), I(9));
    EXPECT_EQ(call(d, VL_QSTR_get, {I(3)}), vl_const_none);
    EXPECT_EQ(call(d, VL_QSTR_get, {I(3), I(4)}), I(4));

    EXPECT_EQ(call(d, VL_QSTR_pop, {I(7), I(5)}), I(5));
    vl_obj_t exc = raises([&] { call(d, VL_QSTR_pop, {I(7)}); });
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_KeyError));
    // In str form the KeyError shows only the key, without the exception's name.
    EXPECT_EQ(repr(exc, PRINT_STR), "7");
    EXPECT_EQ(call(d, VL_QSTR_pop, {I(2)}), I(9));
    EXPECT_EQ(vl_obj_dict_len(d), 1u);

    // Key 2 was popped above, so 1: None is the only entry left and the result does not depend on
    // table order.
    EXPECT_EQ(repr(call(d, VL_QSTR_popitem)), "(1, None)");
    exc = raises([&] { call(d, VL_QSTR_popitem); });
    EXPECT_EQ(vmtest::exc_text(exc), "KeyError: pop from empty dict");

    vl_obj_t od = dict_of(&vl_type_ordereddict, {I(3), I(30), I(1), I(10), I(2), I(20)});
    EXPECT_EQ(repr(call(od, VL_QSTR_popitem)), "(2, 20)");   // the last inserted
    // Removing the first entry must leave the rest in order; 2 went with popitem, so only 1
    // remains.
    EXPECT_EQ(repr(call(od, VL_QSTR_pop, {I(3)})), "30");
    EXPECT_EQ(repr(od), "OrderedDict({1: 10})");
}

TEST_F(DictTest, MoveToEndOnOrderedDictsOnly) {
    vl_obj_t od = dict_of(&vl_type_ordereddict, {I(1), I(0), I(2), I(0), I(3), I(0)});
    // With no second argument the key goes to the back: 1, 2, 3 becomes 2, 3, 1.
    call(od, VL_QSTR_move_to_end, {I(1)});
    EXPECT_EQ(repr(od), "OrderedDict({2: 0, 3: 0, 1: 0})");
    // last=False moves the key to the front instead, giving 1, 2, 3 again. The call after this
    // passes the same flag by position.
    call(od, VL_QSTR_move_to_end, {I(1)}, {Q(VL_QSTR_last), vl_const_false});
    EXPECT_EQ(repr(od), "OrderedDict({1: 0, 2: 0, 3: 0})");
    call(od, VL_QSTR_move_to_end, {I(3), vl_const_false});
    EXPECT_EQ(repr(od), "OrderedDict({3: 0, 1: 0, 2: 0})");

    vl_obj_t exc = raises([&] { call(od, VL_QSTR_move_to_end, {I(9)}); });
    EXPECT_EQ(vmtest::exc_text(exc), "KeyError: 9");
    // A plain dict's table holds move_to_end too, so the lookup succeeds and the refusal comes
    // from the method's own check of self.
    vl_obj_t d = dict_of(&vl_type_dict, {I(1), I(0)});
    exc = raises([&] { call(d, VL_QSTR_move_to_end, {I(1)}); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: self must be of type OrderedDict, not dict");
}

TEST_F(DictTest, EqualityRules) {
    // Aggregate initialisation keeps the arrays behind the braced lists alive as long as `cases`.
    // Giving this struct a constructor that takes the lists would end that, and the loop would
    // read dead arrays.
    struct {
        const vl_obj_type_t *ta;
        std::initializer_list<vl_obj_t> a;
        const vl_obj_type_t *tb;
        std::initializer_list<vl_obj_t> b;
        bool equal;
    } cases[] = {
        {&vl_type_dict, {I(1), I(2)}, &vl_type_dict, {I(1), I(2)}, true},
        {&vl_type_dict, {I(1), I(2), I(3), I(4)}, &vl_type_dict, {I(3), I(4), I(1), I(2)}, true},
        {&vl_type_dict, {I(1), I(2)}, &vl_type_dict, {I(1), I(3)}, false},
        {&vl_type_dict, {I(1), I(2)}, &vl_type_dict, {I(1), I(2), I(3), I(4)}, false},
        {&vl_type_ordereddict, {I(1), I(2), I(3), I(4)}, &vl_type_ordereddict, {I(1), I(2), I(3), I(4)}, true},
        {&vl_type_ordereddict, {I(1), I(2), I(3), I(4)}, &vl_type_ordereddict, {I(3), I(4), I(1), I(2)}, false},
        {&vl_type_dict, {I(1), I(2)}, &vl_type_ordereddict, {I(1), I(2)}, false},
    };
    // Order counts only between two OrderedDicts. A plain dict never equals an OrderedDict here,
    // even with the same single entry.
    for (auto &c : cases) {
        vl_obj_t a = dict_of(c.ta, c.a);
        vl_obj_t b = dict_of(c.tb, c.b);
        EXPECT_EQ(vl_obj_equal(a, b), c.equal) << repr(a) << " == " << repr(b);
    }
    EXPECT_FALSE(vl_obj_equal(vl_obj_new_dict(0), list_of({})));
}

TEST_F(DictTest, PrintingInEveryKind) {
    vl_obj_t d = dict_of(&vl_type_dict, {Q(VL_QSTR_key), Q(VL_QSTR_value)});
    EXPECT_EQ(repr(d, PRINT_STR), "{'key': 'value'}");   // entries in repr form
    // JSON keys must be strings, so the integer key 1 is printed in quotes, and None becomes null.
    EXPECT_EQ(repr(dict_of(&vl_type_dict, {I(1), vl_const_none}), PRINT_JSON), "{\"1\": null}");
    vl_obj_t od = dict_of(&vl_type_ordereddict, {I(2), I(1), I(1), I(2)});
    EXPECT_EQ(repr(od), "OrderedDict({2: 1, 1: 2})");
    // The JSON form drops the OrderedDict(...) wrapper but keeps the insertion order.
    EXPECT_EQ(repr(od, PRINT_JSON), "{\"2\": 1, \"1\": 2}");
    EXPECT_EQ(repr(vl_obj_new_dict(0)), "{}");
}

// constinit makes the build fail if the table ever needs run-time initialisation.
constinit const vl_rom_map_elem_t fixed_table[] = {
    {VL_ROM_QSTR(VL_QSTR_key), VL_ROM_INT(1)},
    {VL_ROM_QSTR(VL_QSTR_value), VL_ROM_INT(2)},
};
VL_DEFINE_CONST_DICT(fixed_dict, fixed_table);

TEST_F(DictTest, ReadOnlyDictionariesRefuseEveryWrite) {
    vl_obj_t fixed = VL_OBJ_FROM_PTR(&fixed_dict);
    EXPECT_EQ(sub(fixed, Q(VL_QSTR_value)), I(2));
    EXPECT_EQ(call(fixed, VL_QSTR_get, {Q(VL_QSTR_key)}), I(1));
    EXPECT_EQ(repr(fixed), "{'key': 1, 'value': 2}");
    // The lambdas capture nothing, so they convert to plain function pointers, and each takes its
    // target dict as a parameter. That lets one list run against several dicts.
    struct {
        const char *what;
        void (*write)(vl_obj_t d);
    } writes[] = {
        {"store", [](vl_obj_t d) { vl_obj_subscr(d, Q(VL_QSTR_key), I(3)); }},
        {"store new", [](vl_obj_t d) { vl_obj_dict_store(d, I(9), I(3)); }},
        {"delete", [](vl_obj_t d) { vl_obj_subscr(d, Q(VL_QSTR_key), OBJ_NULL_HANDLE); }},
        {"pop", [](vl_obj_t d) { call(d, VL_QSTR_pop, {Q(VL_QSTR_key)}); }},
        {"pop missing", [](vl_obj_t d) { call(d, VL_QSTR_pop, {I(9), I(0)}); }},
        {"popitem", [](vl_obj_t d) { call(d, VL_QSTR_popitem); }},
        {"setdefault", [](vl_obj_t d) { call(d, VL_QSTR_setdefault, {Q(VL_QSTR_key)}); }},
        {"clear", [](vl_obj_t d) { call(d, VL_QSTR_clear); }},
        {"update", [](vl_obj_t d) { call(d, VL_QSTR_update, {}, {Q(VL_QSTR_key), I(3)}); }},
        {"|=", [](vl_obj_t d) { vl_binary_op(VL_BINARY_OP_INPLACE_OR, d, vl_obj_new_dict(0)); }},
    };
    // The empty dict shows that the read-only check comes before the lookup. Otherwise delete and
    // popitem would raise KeyError there, and "pop missing" would return its default 0.
    for (vl_obj_t d : {fixed, vl_const_empty_dict()}) {
        for (auto &w : writes) {
            vl_obj_t exc = raises([&] { w.write(d); });
            // ASSERT stops the test here because the next line reads the exception's argument
            // tuple and needs a real exception.
            ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_TypeError)) << w.what << ": " << vmtest::exc_text(exc);
            EXPECT_EQ(exc_n_args(exc), 0u) << w.what;
        }
    }
    EXPECT_EQ(repr(fixed), "{'key': 1, 'value': 2}");

    // A copy of a read-only dict is writable and has its own table: changing 'key' to 5 leaves the
    // original at 1. The three entries are key, value and 0.
    vl_obj_t copy = call(fixed, VL_QSTR_copy);
    vl_obj_dict_store(copy, Q(VL_QSTR_key), I(5));
    vl_obj_dict_store(copy, I(0), I(0));
    EXPECT_EQ(sub(copy, Q(VL_QSTR_key)), I(5));
    EXPECT_EQ(sub(fixed, Q(VL_QSTR_key)), I(1));
    EXPECT_EQ(vl_obj_dict_len(copy), 3u);
}

TEST_F(DictTest, UpdateOrAndCopy) {
    vl_obj_t d = dict_of(&vl_type_dict, {I(1), I(1)});
    // The positional dict and the keywords are both merged: 1 is overwritten with 10, and 2 and
    // 'key' are added, giving three entries.
    call(d, VL_QSTR_update, {dict_of(&vl_type_dict, {I(1), I(10), I(2), I(20)})}, {Q(VL_QSTR_key), I(3)});
    EXPECT_EQ(vl_obj_dict_len(d), 3u);
    EXPECT_EQ(sub(d, I(1)), I(10));
    call(d, VL_QSTR_update, {d});   // itself: nothing changes
    EXPECT_EQ(vl_obj_dict_len(d), 3u);
    vl_obj_t exc = raises([&] { call(d, VL_QSTR_update, {I(1), I(2)}); });
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_TypeError));

    vl_obj_t other = dict_of(&vl_type_dict, {I(2), I(0), I(4), I(40)});
    // The keys 1, 2, 'key' joined with 2, 4 give four, since 2 is shared. The operator builds a
    // new dict and leaves its left operand at three entries.
    vl_obj_t merged = vl_binary_op(VL_BINARY_OP_OR, d, other);
    EXPECT_NE(merged, d);
    EXPECT_EQ(vl_obj_dict_len(merged), 4u);
    EXPECT_EQ(vl_obj_dict_len(d), 3u);
    // The in-place form returns the left operand itself, and the right side may be a list of pairs
    // instead of a dict.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_INPLACE_OR, d, list_of({pair(I(5), I(50))})), d);
    EXPECT_EQ(sub(d, I(5)), I(50));

    vl_obj_t od = dict_of(&vl_type_ordereddict, {I(2), I(0), I(1), I(0)});
    vl_obj_t odc = call(od, VL_QSTR_copy);
    EXPECT_EQ(vl_obj_get_type(odc), &vl_type_ordereddict);
    // The result takes the left operand's type, and the new key 0 lands at the end rather than in
    // sorted place.
    EXPECT_EQ(repr(vl_binary_op(VL_BINARY_OP_OR, od, list_of({pair(I(0), I(0))}))), "OrderedDict({2: 0, 1: 0, 0: 0})");

    call(d, VL_QSTR_clear);
    EXPECT_EQ(repr(d), "{}");
    call(od, VL_QSTR_clear);
    vl_obj_dict_store(od, I(5), I(5));
    vl_obj_dict_store(od, I(4), I(4));
    EXPECT_EQ(repr(od), "OrderedDict({5: 5, 4: 4})");   // still ordered after clear
}

TEST_F(DictTest, FromkeysIsAClassMethodBuildingTheCallersType) {
    vl_obj_t d = vl_obj_new_dict(0);
    vl_obj_t cm = member(d, VL_QSTR_fromkeys);
    // Must hold before the cast below, which reads the object as a classmethod wrapper.
    ASSERT_TRUE(vl_obj_is_type(cm, &vl_type_classmethod));
    vl_obj_t fun = VL_OBJ_TO_PTR<vl_obj_static_class_method_t>(cm)->fun;
    // The table gives the unbound wrapper, so the class goes in by hand as the first argument. The
    // repeated 3 keeps its first position and adds no second entry.
    vl_obj_t args[3] = {VL_OBJ_FROM_PTR(&vl_type_ordereddict), list_of({I(3), I(1), I(3)}), I(0)};
    vl_obj_t od = vl_call_function_n_kw(fun, 3, 0, args);
    EXPECT_EQ(repr(od), "OrderedDict({3: 0, 1: 0})");
    args[0] = VL_OBJ_FROM_PTR(&vl_type_dict);
    // Passing a count of 2 leaves out the value still held in args[2], so the entries get the
    // default None.
    EXPECT_EQ(repr(vl_call_function_n_kw(fun, 2, 0, args)), "{1: None, 3: None}");
}

TEST_F(DictTest, ViewsAreLiveAndPrintTheirKind) {
    vl_obj_t d = dict_of(&vl_type_dict, {I(2), I(20), I(1), I(10)});
    vl_obj_t keys = call(d, VL_QSTR_keys);
    vl_obj_t values = call(d, VL_QSTR_values);
    vl_obj_t items = call(d, VL_QSTR_items);
    EXPECT_EQ(repr(keys), "dict_keys([2, 1])");   // table order: 2 in slot 0, 1 in slot 1
    EXPECT_EQ(repr(values), "dict_values([20, 10])");
    EXPECT_EQ(repr(items), "dict_items([(2, 20), (1, 10)])");
    // The views were made before this store; the checks below reuse them to show that they read
    // the dict itself and not a snapshot.
    vl_obj_dict_store(d, I(3), I(30));
    EXPECT_EQ(vl_obj_len(keys), I(3));
    EXPECT_TRUE(vl_obj_is_true(items));
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, I(3), keys), vl_const_true);
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, I(4), keys), vl_const_false);
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, I(30), values), vl_const_true);   // by iteration
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, pair(I(1), I(10)), items), vl_const_true);

    // A values view hashes by identity: its handle shifted left by one with the lowest bit set, so
    // a handle of 0x1000 would give 0x2001. The keys view below refuses to hash.
    EXPECT_EQ(vl_obj_hash(values), vl_obj_t(values << 1) | 1);
    vl_obj_t exc = raises([&] { vl_obj_hash(keys); });
    // The error names the shared type dict_view, although each view prints under its own kind.
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported type for __hash__: 'dict_view'");
    exc = raises([&] { vl_obj_hash(d); });
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported type for __hash__: 'dict'");

    vl_obj_dict_store(d, I(1), OBJ_NULL_HANDLE);
    vl_obj_subscr(d, I(1), OBJ_NULL_HANDLE);
    EXPECT_FALSE(vl_obj_is_true(call(vl_obj_new_dict(0), VL_QSTR_values)));
}

TEST_F(DictTest, AddingKeysDuringIterationRaisesNothing) {
    vl_obj_t d = dict_of(&vl_type_dict, {I(0), I(0)});
    // Storage handed to vl_getiter for the iterator; keep it in scope for as long as the iterator
    // is used.
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(d, &buf);
    size_t seen = 0;
    vl_int_t next_key = 1;
    while (vl_iternext(it) != OBJ_NULL_HANDLE) {
        seen++;
        // Stops a walk that never ends. How many keys a plain dict's walk meets while the table
        // grows is left open; only its end is required.
        ASSERT_LT(seen, 200u);
        // Each round adds three keys, 1 to 3 first and 37 to 39 last, so 13 rounds bring next_key
        // to 40. With the initial key 0 that makes 40 entries, so the walk must survive at least
        // 13 steps.
        if (next_key < 40) {
            for (int i = 0; i < 3; i++) {
                vl_obj_dict_store(d, I(next_key++), I(0));   // grows the table under the iterator
            }
        }
    }
    EXPECT_EQ(vl_obj_dict_len(d), 40u);

    // ordered: the walk follows insertion order, so it sees every added key
    vl_obj_t od = dict_of(&vl_type_ordereddict, {I(0), I(0)});
    // The buffer is reused, which is fine only because the first walk has finished.
    it = vl_getiter(od, &buf);
    vl_obj_t k;
    vl_int_t expect = 0;
    // Every step adds another key, so this walk would not end by itself; the limit on expect stops
    // it.
    while ((k = vl_iternext(it)) != OBJ_NULL_HANDLE && expect < 5) {
        EXPECT_EQ(k, I(expect));
        // The increment comes after the comparison: seeing 0 stores 1, seeing 1 stores 2, and
        // seeing 4 stores 5 and ends the loop at the next test.
        vl_obj_dict_store(od, I(++expect), I(0));
    }
    EXPECT_EQ(expect, 5);
}

}  // namespace
