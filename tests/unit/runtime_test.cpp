// Runtime operations: operators with their fast paths and fall-backs,
// attribute access and binding, calls with every argument kind, iteration
// and unpacking, name lookup.
#include <string>

#include "py/gc.h"
#include "py/map.h"
#include "py/objboundmeth.h"
#include "py/objdict.h"
#include "py/objtype.h"
#include "py/runtime.h"
#include "tests/unit/vm_fixture.h"

namespace {

using namespace vmtest;

using vmtest::exc_text;
using vmtest::repr;


// ---------------------------------------------------------------------------
// Test types. Names are borrowed from interned strings the firmware has.

struct thing_t {
    // The header comes first so that a pointer to a thing_t is also a pointer to a plain object,
    // which the handle conversions below rely on.
    vl_obj_base_t base;
    // The test types reuse this field: the probe property reads and writes it, and in seq_type a
    // non-zero value selects KeyError over IndexError.
    vl_int_t n;      // iterator position / claimed length
    // Exclusive for the counter, which stops before yielding it. For seq_type it is the first
    // index that is refused.
    vl_int_t limit;  // iterator end
};

// "value": answers only plain + (giving the qstr 'add') and nothing else.
vl_obj_t adder_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // A null handle means "not supported" and sends vl_binary_op on to its next fall-back. The
    // interned string is unlike either operand, so seeing 'append' as a result proves that this
    // slot answered.
    return op == VL_BINARY_OP_ADD ? Q(VL_QSTR_append) : OBJ_NULL_HANDLE;
}
VL_DEFINE_CONST_OBJ_TYPE(adder_type, VL_QSTR_value, 0, binary_op, adder_binary_op);

// "key": answers only reflected +, giving its left operand (the int).
vl_obj_t radder_binary_op(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs) {
    // The operands arrive swapped for the reflected form: for 7 + obj, lhs is obj and rhs is 7, so
    // returning rhs hands back the 7.
    return op == VL_BINARY_OP_REVERSE_ADD ? rhs : OBJ_NULL_HANDLE;
}
VL_DEFINE_CONST_OBJ_TYPE(radder_type, VL_QSTR_key, 0, binary_op, radder_binary_op);

// "count": an iterator over n .. limit-1 that claims a length of limit-n
// less 40 (so it lies about how much it yields once limit is large).
vl_obj_t counter_iternext(vl_obj_t self_in) {
    thing_t *self = VL_OBJ_TO_PTR<thing_t>(self_in);
    // The null handle ends the iteration. n is not advanced here, so an exhausted iterator stays
    // exhausted however often it is asked.
    if (self->n >= self->limit) {
        return OBJ_NULL_HANDLE;
    }
    // Yields the old n and then steps on, so walking the object uses it up; a test that needs the
    // full range again must make a new one.
    return I(self->n++);
}
vl_obj_t counter_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    if (op == VL_UNARY_OP_LEN) {
        thing_t *self = VL_OBJ_TO_PTR<thing_t>(self_in);
        // For 0 .. 99 this claims 60, which is too few. For 0 .. 4 it comes to -35 and is raised
        // to 1, so an empty range also claims one element too many.
        vl_int_t claimed = self->limit - self->n - 40;
        return I(claimed < 1 ? 1 : claimed);
    }
    return OBJ_NULL_HANDLE;
}
VL_DEFINE_CONST_OBJ_TYPE(counter_type, VL_QSTR_count, TYPE_ITER_ITERNEXT, iternext, counter_iternext, unary_op,
                         counter_unary_op);

// "step": the same iterator claiming a length far beyond any Python stack.
vl_obj_t boaster_unary_op(vl_unary_op_t op, vl_obj_t self_in) {
    // Only the claim differs from the counter. The iteration itself is shared, so an object with
    // limit 3 still yields three elements.
    return op == VL_UNARY_OP_LEN ? I(100000000) : OBJ_NULL_HANDLE;
}
VL_DEFINE_CONST_OBJ_TYPE(boaster_type, VL_QSTR_step, TYPE_ITER_ITERNEXT, iternext, counter_iternext, unary_op,
                         boaster_unary_op);

// The defaults suit types that ignore both fields. For the counter they describe an empty range.
vl_obj_t new_thing(const vl_obj_type_t *type, vl_int_t n = 0, vl_int_t limit = 0) {
    thing_t *t = vl_obj_malloc<thing_t>(type);
    t->n = n;
    t->limit = limit;
    return VL_OBJ_FROM_PTR(t);
}

struct binop_case {
    vl_binary_op_t op;
    vl_obj_t lhs, rhs;
    const char *expected;   // repr of the result, or "!" + exception text
};

// Runs one row and folds both outcomes into one string, so that a table can mix results and
// errors. The "!" keeps an exception text apart from the repr of a string result.
std::string run_binop(const binop_case &c) {
    struct ctx_t {
        const binop_case *c;
        vl_obj_t result;
    } ctx{&c, OBJ_NULL_HANDLE};
    // The lambda captures nothing, so the row goes in and the result comes out through ctx. The
    // result is read only if nothing was raised; otherwise it is still the null handle.
    vl_obj_t exc = vmtest::catch_raise(
        [](void *p) {
            ctx_t *x = static_cast<ctx_t *>(p);
            x->result = vl_binary_op(x->c->op, x->c->lhs, x->c->rhs);
        },
        &ctx);
    return exc != OBJ_NULL_HANDLE ? "!" + exc_text(exc) : repr(ctx.result);
}

class RuntimeTest : public vmtest::VmTest {};

TEST_F(RuntimeTest, SmallIntArithmeticGivesPythonResults) {
    // Small ints here run from -2^30 to 2^30 - 1. So 1 << 30 is one too large for a small int,
    // while -1 << 30 is exactly the smallest. Division rounds down, not towards zero: 7 / -2 is
    // -3.5, giving -4, and the remainder is 7 - 8 = -1, with the sign of the divisor. Shifting -5
    // right by 100, more than the word has bits, must still settle at -1. 65536 * 65536 is 2^32,
    // which no longer fits in 32 bits.
    const binop_case cases[] = {
        {VL_BINARY_OP_LSHIFT, I(1), I(30), "1073741824"},
        {VL_BINARY_OP_LSHIFT, I(-1), I(30), "-1073741824"},
        // the bounds test on the left operand alone would let this through
        // as a small int that does not fit
        {VL_BINARY_OP_LSHIFT, I(-1), I(31), "-2147483648"},
        {VL_BINARY_OP_LSHIFT, I(3), I(2), "12"},
        {VL_BINARY_OP_RSHIFT, I(-5), I(100), "-1"},
        {VL_BINARY_OP_RSHIFT, I(1000), I(3), "125"},
        {VL_BINARY_OP_FLOOR_DIVIDE, I(7), I(-2), "-4"},
        {VL_BINARY_OP_MODULO, I(7), I(-2), "-1"},
        {VL_BINARY_OP_MODULO, I(-7), I(2), "1"},
        {VL_BINARY_OP_FLOOR_DIVIDE, I(VL_SMALL_INT_MIN), I(-1), "1073741824"},
        {VL_BINARY_OP_DIVMOD, I(7), I(-2), "(-4, -1)"},
        {VL_BINARY_OP_TRUE_DIVIDE, I(7), I(2), "3.5"},
        {VL_BINARY_OP_POWER, I(2), I(-1), "0.5"},
        {VL_BINARY_OP_POWER, I(2), I(0), "1"},
        {VL_BINARY_OP_POWER, I(-3), I(3), "-27"},
        {VL_BINARY_OP_POWER, I(2), I(40), "1099511627776"},
        {VL_BINARY_OP_MULTIPLY, I(65536), I(65536), "4294967296"},
        {VL_BINARY_OP_INPLACE_MULTIPLY, I(6), I(7), "42"},
        {VL_BINARY_OP_ADD, I(VL_SMALL_INT_MAX), I(1), "1073741824"},
        {VL_BINARY_OP_INPLACE_SUBTRACT, I(VL_SMALL_INT_MIN), I(1), "-1073741825"},
        {VL_BINARY_OP_XOR, I(6), I(3), "5"},
        {VL_BINARY_OP_INPLACE_AND, I(6), I(3), "2"},
        {VL_BINARY_OP_LESS, I(1), I(2), "True"},
        {VL_BINARY_OP_MORE_EQUAL, I(1), I(2), "False"},
        {VL_BINARY_OP_EQUAL, I(3), I(3), "True"},
        {VL_BINARY_OP_IS, I(3), I(4), "False"},
        {VL_BINARY_OP_ADD, I(1), vl_obj_new_float(0.5f), "1.5"},
        {VL_BINARY_OP_MULTIPLY, I(2), vl_obj_new_complex(0, 1.5f), "3j"},
    };
    for (const binop_case &c : cases) {
        // The operator number goes into the failure message because the compared strings alone do
        // not tell which row failed.
        EXPECT_EQ(run_binop(c), c.expected) << "op " << c.op;
    }
}

TEST_F(RuntimeTest, UnsupportedOperatorsNameTheWrittenOperatorAndOrder) {
    // One object answers only plain + and the other only reflected +, so each row controls exactly
    // where the chain of fall-backs ends.
    vl_obj_t adder = new_thing(&adder_type);
    vl_obj_t radder = new_thing(&radder_type);
    // Reflection asks the right operand only: 7 + radder works, but radder + 1 fails although the
    // same slot exists. Membership in None gets as far as asking for an iterator and reports that,
    // whereas an int or float on the right ends as an unsupported operator.
    const binop_case cases[] = {
        {VL_BINARY_OP_LSHIFT, I(1), I(-1), "!ValueError: negative shift count"},
        {VL_BINARY_OP_RSHIFT, I(1), I(-1), "!ValueError: negative shift count"},
        {VL_BINARY_OP_TRUE_DIVIDE, I(1), I(0), "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_FLOOR_DIVIDE, I(1), I(0), "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_INPLACE_MODULO, I(1), I(0), "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_DIVMOD, I(1), I(0), "!ZeroDivisionError: division by zero"},
        {VL_BINARY_OP_ADD, I(1), Q(VL_QSTR_append), "!TypeError: unsupported types for __add__: 'int', 'str'"},
        {VL_BINARY_OP_IN, I(1), I(5), "!TypeError: unsupported types for : 'int', 'int'"},
        {VL_BINARY_OP_MAT_MULTIPLY, I(1), I(5), "!TypeError: unsupported types for __matmul__: 'int', 'int'"},
        // in-place falls back to plain, plain to reflected; the error names
        // the plain operator and the operands as written
        {VL_BINARY_OP_INPLACE_SUBTRACT, adder, vl_const_none,
         "!TypeError: unsupported types for __sub__: 'value', 'NoneType'"},
        {VL_BINARY_OP_SUBTRACT, vl_const_none, adder,
         "!TypeError: unsupported types for __sub__: 'NoneType', 'value'"},
        {VL_BINARY_OP_ADD, radder, I(1), "!TypeError: unsupported types for __add__: 'key', 'int'"},
        {VL_BINARY_OP_LESS, vl_const_none, radder, "!TypeError: unsupported types for __lt__: 'NoneType', 'key'"},
        {VL_BINARY_OP_IN, I(1), vl_const_none, "!TypeError: 'NoneType' object isn't iterable"},
        {VL_BINARY_OP_IN, I(1), vl_obj_new_float(2), "!TypeError: unsupported types for : 'int', 'float'"},
        // in-place falls back to the plain form; 1 + obj asks obj's __radd__
        {VL_BINARY_OP_INPLACE_ADD, adder, I(1), "'append'"},
        {VL_BINARY_OP_ADD, I(7), radder, "7"},
        {VL_BINARY_OP_ADD, vl_const_none, radder, "None"},
    };
    for (const binop_case &c : cases) {
        EXPECT_EQ(run_binop(c), c.expected) << "op " << c.op;
    }
}

TEST_F(RuntimeTest, MembershipWithoutContainsWalksTheIteration) {
    // The counter has no binary_op slot, so membership is settled by comparing elements: 3 is met
    // after 0, 1 and 2, while 9 is denied only once the range runs out. Each line makes its own
    // counter because the walk consumes it.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, I(3), new_thing(&counter_type, 0, 5)), vl_const_true);
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_IN, I(9), new_thing(&counter_type, 0, 5)), vl_const_false);
}

TEST_F(RuntimeTest, ExceptionMatchAgainstTuplesStopsAtTheFirstNonClass) {
    vl_obj_t value_error = vl_obj_new_exception(&vl_type_ValueError);
    // The second entry is deliberately not a class. A ValueError matches the first entry and
    // returns before the 3 is looked at; a KeyError gets past the first and runs into it.
    vl_obj_t classes[2] = {VL_OBJ_FROM_PTR(&vl_type_ValueError), I(3)};
    vl_obj_t tuple = vl_obj_new_tuple(2, classes);
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_EXCEPTION_MATCH, value_error, tuple), vl_const_true);
    EXPECT_EQ(run_binop({VL_BINARY_OP_EXCEPTION_MATCH, vl_obj_new_exception(&vl_type_KeyError), tuple}),
              "!TypeError: unsupported types for : 'KeyError', 'tuple'");
    // A base class matches too, as KeyError derives from LookupError.
    EXPECT_EQ(vl_binary_op(VL_BINARY_OP_EXCEPTION_MATCH, vl_obj_new_exception(&vl_type_KeyError),
                           VL_OBJ_FROM_PTR(&vl_type_LookupError)),
              vl_const_true);
    EXPECT_EQ(run_binop({VL_BINARY_OP_EXCEPTION_MATCH, value_error, I(1)}),
              "!TypeError: unsupported types for : 'ValueError', 'int'");
}

TEST_F(RuntimeTest, UnaryOperators) {
    // The negated minimum, 2^30, is one above the largest small int, so the result has to leave
    // the small int form.
    EXPECT_EQ(repr(vl_unary_op(VL_UNARY_OP_NEGATIVE, I(VL_SMALL_INT_MIN))), "1073741824");
    EXPECT_EQ(repr(vl_unary_op(VL_UNARY_OP_ABS, I(-5))), "5");
    EXPECT_EQ(repr(vl_unary_op(VL_UNARY_OP_INVERT, I(5))), "-6");
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_NOT, I(0)), vl_const_true);
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_BOOL, I(-2)), vl_const_true);
    // a small int converts to float as any int does, not by inversion
    EXPECT_EQ(repr(vl_unary_op(VL_UNARY_OP_FLOAT_MAYBE, I(5))), "5.0");
    // the 32-bit string hash as a small int: its top bit is lost
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_HASH, Q(VL_QSTR_append)),
              VL_OBJ_NEW_SMALL_INT(vl_int_t(qstr_hash(VL_QSTR_append))));
    // no unary slot: bool is True, conversions decline, hash is the address
    vl_obj_t adder = new_thing(&adder_type);
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_BOOL, adder), vl_const_true);
    // Declining is a null handle and not an exception, so a caller can try a conversion and go on
    // with something else.
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_INT_MAYBE, adder), OBJ_NULL_HANDLE);
    // This is the small int encoding of the address, shifted left by one with the low bit set: an
    // object at 0x1000 gives the handle 0x2001, which decodes to 0x1000.
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_HASH, adder), vl_obj_t(adder << 1) | 1);
    vl_obj_t exc = vmtest::catch_raise([](void *) { vl_unary_op(VL_UNARY_OP_NEGATIVE, vl_const_none); }, nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: unsupported type for __neg__: 'NoneType'");
}

// ---------------------------------------------------------------------------
// Attributes

vl_obj_t probe_method(vl_obj_t self, vl_obj_t arg) {
    // Returning both arguments lets a test read from the result which object was bound as self.
    vl_obj_t items[2] = {self, arg};
    return vl_obj_new_tuple(2, items);
}
VL_DEFINE_CONST_FUN_OBJ_2(probe_method_obj, probe_method);

// The tests compare only the identity of this function object: looking up a static method must
// give back exactly it, with nothing bound.
vl_obj_t probe_static(vl_obj_t arg) { return arg; }
VL_DEFINE_CONST_FUN_OBJ_1(probe_static_obj, probe_static);

// Reads n, so an object made with n = 5 shows 5 as its property value.
vl_obj_t probe_getter(vl_obj_t self) { return I(VL_OBJ_TO_PTR<thing_t>(self)->n); }
VL_DEFINE_CONST_FUN_OBJ_1(probe_getter_obj, probe_getter);
vl_obj_t probe_setter(vl_obj_t self, vl_obj_t value) {
    // The value is decoded without a type check, so tests must store small ints through this
    // property.
    VL_OBJ_TO_PTR<thing_t>(self)->n = VL_OBJ_SMALL_INT_VALUE(value);
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_2(probe_setter_obj, probe_setter);

// Wrappers are heap-free statics filled before each test.
vl_obj_static_class_method_t probe_sm, probe_cm;
// The three slots are getter, setter and deleter. probe_rw lacks only the deleter; probe_ro has
// None in all three, so even reading it is refused.
vl_obj_property_t probe_rw, probe_ro;
// Writable although the dictionary over it is const: the map refers to this array by address, so
// entries written later are seen through both probe types and hooked_type.
vl_rom_map_elem_t probe_table[6];
constinit const vl_obj_dict_t probe_locals = {{&vl_type_dict}, vl_map_rom(probe_table, 6)};

VL_DEFINE_CONST_OBJ_TYPE(probe_type, VL_QSTR_start, TYPE_FLAG_HAS_ACCESSORS, locals_dict, &probe_locals);
// the same table without the accessor flag: properties read as absent
VL_DEFINE_CONST_OBJ_TYPE(plain_type, VL_QSTR_stop, 0, locals_dict, &probe_locals);

class AttrTest : public vmtest::VmTest {
protected:
    void SetUp() override {
        vmtest::VmTest::SetUp();
        probe_sm = {{&vl_type_staticmethod}, VL_OBJ_FROM_PTR(&probe_static_obj)};
        probe_cm = {{&vl_type_classmethod}, VL_OBJ_FROM_PTR(&probe_method_obj)};
        probe_rw = {{&vl_type_property},
                    {VL_OBJ_FROM_PTR(&probe_getter_obj), VL_OBJ_FROM_PTR(&probe_setter_obj), vl_const_none}};
        probe_ro = {{&vl_type_property}, {vl_const_none, vl_const_none, vl_const_none}};
        // One name for each kind of member: append is a plain function, step a static method, copy
        // a class method, value a property with getter and setter, key a property with neither,
        // and count an ordinary value.
        const vl_obj_t entries[6][2] = {
            {Q(VL_QSTR_append), VL_OBJ_FROM_PTR(&probe_method_obj)},
            {Q(VL_QSTR_step), VL_OBJ_FROM_PTR(&probe_sm)},
            {Q(VL_QSTR_copy), VL_OBJ_FROM_PTR(&probe_cm)},
            {Q(VL_QSTR_value), VL_OBJ_FROM_PTR(&probe_rw)},
            {Q(VL_QSTR_key), VL_OBJ_FROM_PTR(&probe_ro)},
            {Q(VL_QSTR_count), I(42)},
        };
        // The number 6 also appears as the size of probe_table and as the count in probe_locals.
        // Adding a member means changing all of them together.
        for (int i = 0; i < 6; i++) {
            probe_table[i].key.u = entries[i][0];
            probe_table[i].value.u = entries[i][1];
        }
    }
};

// Only for lookups that are expected to raise: a value that is found is dropped, and the text is
// taken from whatever was caught.
std::string attr_error(vl_obj_t obj, qstr attr) {
    struct ctx_t {
        vl_obj_t obj;
        qstr attr;
    } ctx{obj, attr};
    return exc_text(vmtest::catch_raise(
        [](void *p) {
            ctx_t *c = static_cast<ctx_t *>(p);
            vl_load_attr(c->obj, c->attr);
        },
        &ctx));
}

TEST_F(AttrTest, MembersBindAsTheirKindSays) {
    vl_obj_t obj = new_thing(&probe_type, 5);
    vl_obj_t type = VL_OBJ_FROM_PTR(&probe_type);

    // A plain load has to give one object, so function and self are packed into a bound method.
    // Calling it with 1 passes (obj, 1) to probe_method, whose first item is then obj.
    vl_obj_t bound = vl_load_attr(obj, VL_QSTR_append);
    ASSERT_TRUE(vl_obj_is_type(bound, &vl_type_bound_meth));
    vl_obj_t r = vl_call_function_1(bound, I(1));
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_tuple_t>(r)->items[0], obj);

    vl_obj_t dest[2];
    // The method form leaves function and self in two slots, so a call needs no bound method
    // object in between.
    vl_load_method(obj, VL_QSTR_append, dest);
    EXPECT_EQ(dest[0], VL_OBJ_FROM_PTR(&probe_method_obj));
    EXPECT_EQ(dest[1], obj);

    // static: the plain function; class: bound to the type
    EXPECT_EQ(vl_load_attr(obj, VL_QSTR_step), VL_OBJ_FROM_PTR(&probe_static_obj));
    // A class method gets the type as its self, whether it is looked up on an instance or, as
    // below, on the type.
    vl_load_method(obj, VL_QSTR_copy, dest);
    EXPECT_EQ(dest[1], type);
    vl_load_method(type, VL_QSTR_copy, dest);
    EXPECT_EQ(dest[1], type);

    // The property is not returned but run: the getter reads the 5 given to new_thing. The plain
    // 42 in the next line comes back as stored.
    EXPECT_EQ(vl_load_attr(obj, VL_QSTR_value), I(5));
    EXPECT_EQ(vl_load_attr(obj, VL_QSTR_count), I(42));
    EXPECT_EQ(vl_load_attr(obj, VL_QSTR___class__), type);
    EXPECT_EQ(attr_error(obj, VL_QSTR_key), "AttributeError: unreadable attribute");
    EXPECT_EQ(attr_error(obj, VL_QSTR_pop), "AttributeError: 'start' object has no attribute 'pop'");
    EXPECT_EQ(attr_error(new_thing(&plain_type), VL_QSTR_value),
              "AttributeError: 'stop' object has no attribute 'value'");
    EXPECT_EQ(attr_error(VL_OBJ_FROM_PTR(&vl_type_int), VL_QSTR_pop),
              "AttributeError: type object 'int' has no attribute 'pop'");

    vl_obj_t probe[2];
    // Even with the last argument false, the AttributeError of the unreadable property counts as
    // "not found" and leaves a null handle in the first slot.
    vl_load_method_protected(obj, VL_QSTR_key, probe, false);
    EXPECT_EQ(probe[0], OBJ_NULL_HANDLE);
}

TEST_F(AttrTest, NativeMethodReadFromTheTypeChecksItsSelf) {
    vl_obj_t dest[2] = {OBJ_NULL_HANDLE, OBJ_NULL_HANDLE};
    // The null first argument says that there is no instance to bind. The caller will supply self
    // by hand, so the function comes back in a wrapper that tests its first argument against
    // probe_type.
    vl_convert_member_lookup(OBJ_NULL_HANDLE, &probe_type, VL_OBJ_FROM_PTR(&probe_method_obj), dest);
    ASSERT_TRUE(vl_obj_is_type(dest[0], &vl_type_checked_fun));
    static vl_obj_t checked;
    // Static so that the lambda below can reach it without capturing. It is assigned in a separate
    // statement because a static initialiser would run only once, while the object belongs to the
    // current test run.
    checked = dest[0];
    vl_obj_t obj = new_thing(&probe_type);
    vl_obj_t args[2] = {obj, I(1)};
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_tuple_t>(vl_call_function_n_kw(checked, 2, 0, args))->items[0], obj);
    vl_obj_t exc = vmtest::catch_raise(
        [](void *) {
            // The 3 stands where self belongs, so the wrapper has to refuse before probe_method
            // runs; that function would accept any two values.
            vl_obj_t a[2] = {I(3), I(4)};
            vl_call_function_n_kw(checked, 2, 0, a);
        },
        nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: self must be of type start, not int");
}

TEST_F(AttrTest, StoresGoThroughSettersOrFail) {
    static vl_obj_t obj;
    obj = new_thing(&probe_type, 1);
    // The store runs probe_setter, which writes n, so the field can be checked directly without
    // going through the getter.
    vl_store_attr(obj, VL_QSTR_value, I(9));
    EXPECT_EQ(VL_OBJ_TO_PTR<thing_t>(obj)->n, 9);
    // Three different reasons with one message: key has no setter, count is a plain value in the
    // type's table, and pop does not exist.
    const qstr refused[] = {VL_QSTR_key, VL_QSTR_count, VL_QSTR_pop};
    for (qstr q : refused) {
        // Static for the captureless lambda, and assigned anew on each pass because an initialiser
        // would keep the first name for the whole loop.
        static qstr attr;
        attr = q;
        vl_obj_t exc = vmtest::catch_raise([](void *) { vl_store_attr(obj, attr, I(1)); }, nullptr);
        EXPECT_EQ(exc_text(exc), "AttributeError: can't set attribute '" + std::string(qstr_str(q)) + "'");
    }
    // A null handle as the value asks for deletion. The property has a setter but None as its
    // deleter, so this is refused although the store above worked.
    vl_obj_t exc = vmtest::catch_raise([](void *) { vl_store_attr(obj, VL_QSTR_value, OBJ_NULL_HANDLE); }, nullptr);
    EXPECT_EQ(exc_text(exc), "AttributeError: can't set attribute 'value'");
}

TEST_F(AttrTest, BoundMethodsCompareAndHashByContents) {
    vl_obj_t obj = new_thing(&probe_type);
    vl_obj_t a = vl_load_attr(obj, VL_QSTR_append);
    vl_obj_t b = vl_load_attr(obj, VL_QSTR_append);
    // Each load makes a new object, so identity cannot be used for comparison. Equal contents must
    // also give equal hashes, or a bound method stored as a dictionary key could not be found
    // again.
    EXPECT_NE(a, b);
    EXPECT_TRUE(vl_obj_equal(a, b));
    EXPECT_EQ(vl_unary_op(VL_UNARY_OP_HASH, a), vl_unary_op(VL_UNARY_OP_HASH, b));
    // The function is the same but self is another object, which is enough to make them unequal.
    EXPECT_FALSE(vl_obj_equal(a, vl_load_attr(new_thing(&probe_type), VL_QSTR_append)));
}

// An attr slot that answers "count", raises for "pop" and asks the generic
// lookup to continue for everything else.
void hooked_attr(vl_obj_t self, qstr attr, vl_obj_t *dest) {
    // The shared table also has count, with 42. Answering 1 here shows whether the slot or the
    // table was asked first.
    if (attr == VL_QSTR_count) {
        dest[0] = I(1);
    } else if (attr == VL_QSTR_pop) {
        // An error other than AttributeError, so the test can tell a lookup that swallows
        // everything from one that swallows only "not found".
        vl_raise_ValueError(VL_ERROR_TEXT("negative shift count"));
    } else {
        // The sentinel in the second slot means "carry on with the generic lookup", and dest[0] is
        // left alone.
        dest[1] = OBJ_SENTINEL_HANDLE;
    }
}
VL_DEFINE_CONST_OBJ_TYPE(hooked_type, VL_QSTR_end, 0, attr, hooked_attr, locals_dict, &probe_locals);

TEST_F(AttrTest, AttrSlotAnswersOrHandsOnToTheDictionary) {
    static vl_obj_t obj;
    obj = new_thing(&hooked_type);
    EXPECT_EQ(vl_load_attr(obj, VL_QSTR_count), I(1));          // the slot, not the table's 42
    EXPECT_EQ(vl_load_attr(obj, VL_QSTR_step), VL_OBJ_FROM_PTR(&probe_static_obj));
    // protected lookups swallow only what they are asked to
    vl_obj_t dest[2];
    // With true the ValueError from the slot is swallowed and reads as "not found"; with false,
    // further down, it comes through.
    vl_load_method_protected(obj, VL_QSTR_pop, dest, true);
    EXPECT_EQ(dest[0], OBJ_NULL_HANDLE);
    vl_obj_t exc = vmtest::catch_raise(
        [](void *) {
            vl_obj_t d[2];
            vl_load_method_protected(obj, VL_QSTR_pop, d, false);
        },
        nullptr);
    EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError));
    // the slot does not take stores, so they fail without the dictionary
    exc = vmtest::catch_raise([](void *) { vl_store_attr(obj, VL_QSTR_value, I(1)); }, nullptr);
    EXPECT_EQ(exc_text(exc), "AttributeError: can't set attribute 'value'");
}

TEST_F(AttrTest, WrappersAreMadeByCallingTheirTypes) {
    vl_obj_t getter = VL_OBJ_FROM_PTR(&probe_getter_obj);
    vl_obj_t setter = VL_OBJ_FROM_PTR(&probe_setter_obj);
    vl_obj_t prop = vl_call_function_1(VL_OBJ_FROM_PTR(&vl_type_property), getter);
    // The setter attribute does not change prop. It gives a new property that keeps the getter and
    // takes the function passed in.
    vl_obj_t prop2 = vl_call_function_1(vl_load_attr(prop, VL_QSTR_setter), setter);
    size_t n;
    const vl_obj_t *p = vl_obj_property_get(prop2, &n);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(p[0], getter);
    EXPECT_EQ(p[1], setter);
    EXPECT_EQ(p[2], vl_const_none);
    EXPECT_EQ(vl_obj_property_get(prop, &n)[1], vl_const_none);   // the original is unchanged
    vl_obj_t sm = vl_call_function_1(VL_OBJ_FROM_PTR(&vl_type_staticmethod), getter);
    EXPECT_EQ(VL_OBJ_TO_PTR<vl_obj_static_class_method_t>(sm)->fun, getter);
    vl_obj_t exc = vmtest::catch_raise([](void *) { vl_call_function_0(VL_OBJ_FROM_PTR(&vl_type_classmethod)); },
                                       nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: function takes 1 positional arguments but 0 were given");
}

// ---------------------------------------------------------------------------
// Calls

// Records a call: positional count and values, keyword pairs.
struct call_record_t {
    size_t n_args;
    vl_int_t sum;
    std::string kws;
} rec;

vl_obj_t recorder(size_t n_args, const vl_obj_t *args, vl_map_t *kw) {
    rec.n_args = n_args;
    rec.sum = 0;
    for (size_t i = 0; i < n_args; i++) {
        // Arguments are decoded unchecked, so calls to the recorder may pass only small ints by
        // position. The sum shows that the right values arrived, but not their order.
        rec.sum += VL_OBJ_SMALL_INT_VALUE(args[i]);
    }
    // The text is built by appending, so without this the keywords of an earlier call would
    // remain.
    rec.kws.clear();
    // kw may be null. The map can have gaps, so the loop runs over the allocated slots and skips
    // the unfilled ones.
    for (size_t i = 0; kw != nullptr && i < kw->alloc; i++) {
        if (vl_map_slot_is_filled(kw->table[i].key)) {
            EXPECT_TRUE(vl_obj_is_qstr(kw->table[i].key)) << "keywords reach the callee interned";
            rec.kws += qstr_str(VL_OBJ_QSTR_VALUE(kw->table[i].key));
            rec.kws += "=" + repr(kw->table[i].value) + " ";
        }
    }
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_KW(recorder_obj, 0, recorder);

class CallTest : public vmtest::VmTest {};

TEST_F(CallTest, CallingANonCallableNamesItsType) {
    vl_obj_t exc = vmtest::catch_raise([](void *) { vl_call_function_0(I(3)); }, nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: 'int' object isn't callable");
}

TEST_F(CallTest, MethodCallsPutSelfFirstOnlyWhenThereIsOne) {
    // The layout is function, self or null, then the arguments. With null the recorder sees just 1
    // and 2; with 10 in that slot it sees three values, 10 + 1 + 2 = 13. The count of 2 passed to
    // the call never includes self.
    vl_obj_t args[4] = {VL_OBJ_FROM_PTR(&recorder_obj), OBJ_NULL_HANDLE, I(1), I(2)};
    vl_call_method_n_kw(2, 0, args);
    EXPECT_EQ(rec.n_args, 2u);
    args[1] = I(10);
    vl_call_method_n_kw(2, 0, args);
    EXPECT_EQ(rec.n_args, 3u);
    EXPECT_EQ(rec.sum, 13);
}

// f(*a, b, *c, k=v, **d) built as the interpreter lays it out: fun, then
// positional values, keyword pairs, and the star bitmap.
TEST_F(CallTest, StarArgumentsOfEveryKindAreExpanded) {
    vl_obj_t t_items[3] = {I(1), I(2), I(3)};
    vl_obj_t tuple = vl_obj_new_tuple(3, t_items);
    vl_obj_t list = vl_obj_new_list(2, t_items);
    // 100 elements while claiming 60: more than any estimate made from it
    vl_obj_t counter = new_thing(&counter_type, 0, 100);
    vl_obj_t dict = vl_obj_new_dict(2);
    // This key is made as a string at run time, while step is already interned. The recorder
    // checks that both arrive interned.
    vl_obj_dict_store(dict, vl_obj_new_str("alpha", 5), I(7));
    vl_obj_dict_store(dict, Q(VL_QSTR_step), I(8));

    // The usage must be back at this value after the call, so space taken while expanding the
    // arguments may not be left behind.
    size_t before = vl_pystack_usage();
    // Bits in the last word count positional values from 0: the tuple is bit 0, the counter bit 2
    // and the list bit 3, while bit 1 stays clear for the plain 100. A null key marks the value
    // after it as a ** dictionary.
    vl_obj_t args[] = {
        VL_OBJ_FROM_PTR(&recorder_obj),
        tuple, I(100), counter, list,
        Q(VL_QSTR_key), I(5),
        OBJ_NULL_HANDLE, dict,
        I(0x1 | 0x4 | 0x8),
    };
    // The low byte is the number of positional values before expansion, 4, and the next byte the
    // number of keyword pairs, 2, with the ** entry counted as a pair.
    vl_call_method_n_kw_var(false, 4 | (2 << 8), args);
    EXPECT_EQ(rec.n_args, 3u + 1 + 100 + 2);
    // The tuple gives 6, the plain value 100, the counter 0 + 1 + ... + 99 = 4950 and the list 1 +
    // 2 = 3.
    EXPECT_EQ(rec.sum, 6 + 100 + 4950 + 3);
    // The explicit keyword comes first. The two from the dictionary are only searched for, so
    // their order is left open.
    EXPECT_EQ(rec.kws.find("key=5 "), 0u);
    EXPECT_NE(rec.kws.find("alpha=7 "), std::string::npos);
    EXPECT_NE(rec.kws.find("step=8 "), std::string::npos);
    EXPECT_EQ(vl_pystack_usage(), before);
}

TEST_F(CallTest, StarArgumentWithSelfAndEmptyExpansions) {
    vl_obj_t counter = new_thing(&counter_type, 0, 0);
    vl_obj_t args[] = {VL_OBJ_FROM_PTR(&recorder_obj), I(50), counter, I(0x1)};
    // With true, the 50 after the function is self and is not included in the count of 1. Bit 0
    // therefore means the counter, which claims one element but yields none, so only self arrives.
    vl_call_method_n_kw_var(true, 1, args);
    EXPECT_EQ(rec.n_args, 1u);
    EXPECT_EQ(rec.sum, 50);
    // a claimed length is no reason to exhaust the Python stack
    vl_obj_t boaster = new_thing(&boaster_type, 0, 3);
    vl_obj_t args2[] = {VL_OBJ_FROM_PTR(&recorder_obj), boaster, I(0x1)};
    // The object claims 100000000 elements but yields 0, 1 and 2. Reserving space by the claim
    // would fail before the first element was read.
    vl_call_method_n_kw_var(false, 1, args2);
    EXPECT_EQ(rec.n_args, 3u);
    EXPECT_EQ(rec.sum, 3);
}

TEST_F(CallTest, StarArgumentThatIsNotIterableRaises) {
    vl_obj_t exc = vmtest::catch_raise(
        [](void *) {
            vl_obj_t args[] = {VL_OBJ_FROM_PTR(&recorder_obj), vl_const_none, I(0x1)};
            vl_call_method_n_kw_var(false, 1, args);
        },
        nullptr);
    EXPECT_EQ(exc_text(exc), "TypeError: 'NoneType' object isn't iterable");
}

// ---------------------------------------------------------------------------
// Iteration and unpacking

vl_obj_t seq_getitem(vl_obj_t self_in, vl_obj_t index) {
    vl_int_t i = VL_OBJ_SMALL_INT_VALUE(index);
    if (i >= VL_OBJ_TO_PTR<thing_t>(self_in)->limit) {
        // IndexError is the normal end of a __getitem__ iteration; a non-zero n picks KeyError,
        // which has to reach the caller instead.
        vl_raise_type(VL_OBJ_TO_PTR<thing_t>(self_in)->n ? &vl_type_KeyError : &vl_type_IndexError);
    }
    // Multiplying by ten makes the items differ from the indices, so returning the index by
    // mistake would show.
    return I(i * 10);
}
VL_DEFINE_CONST_FUN_OBJ_2(seq_getitem_obj, seq_getitem);
constinit const vl_rom_map_elem_t seq_table[] = {
    {VL_ROM_QSTR(VL_QSTR___getitem__), VL_ROM_PTR(&seq_getitem_obj)},
};
VL_DEFINE_CONST_DICT(seq_locals, seq_table);
VL_DEFINE_CONST_OBJ_TYPE(seq_type, VL_QSTR_index, 0, locals_dict, &seq_locals);

class IterTest : public vmtest::VmTest {};

TEST_F(IterTest, GetitemObjectsIterateUntilIndexError) {
    // Storage for an iterator that need not be on the heap, so it must outlive every use of the
    // iterator.
    vl_obj_iter_buf_t buf;
    vl_obj_t it = vl_getiter(new_thing(&seq_type, 0, 3), &buf);
    std::string seen;
    vl_obj_t v;
    while ((v = vl_iternext(it)) != OBJ_NULL_HANDLE) {
        seen += repr(v) + " ";
    }
    EXPECT_EQ(seen, "0 10 20 ");
    // other errors of __getitem__ propagate
    static vl_obj_t it2;
    // With limit 0 the very first index is refused, and n = 1 makes that a KeyError. No local
    // buffer is passed, as the iterator is kept in a static.
    it2 = vl_getiter(new_thing(&seq_type, 1, 0), nullptr);
    EXPECT_TRUE(vmtest::exc_is(vmtest::catch_raise([](void *) { vl_iternext(it2); }, nullptr), &vl_type_KeyError));
}

TEST_F(IterTest, IteratorsAreTheirOwnIteratorAndOthersFail) {
    vl_obj_t counter = new_thing(&counter_type, 0, 2);
    // An iterator must come back as the same object and not wrapped, so its position is kept: the
    // next element is still 0.
    EXPECT_EQ(vl_getiter(counter, nullptr), counter);
    EXPECT_EQ(vl_iternext_allow_raise(counter), I(0));
    vl_obj_t dest[2];
    vl_load_method_maybe(counter, VL_QSTR___next__, dest);
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_getiter(I(1), nullptr); }, nullptr)),
              "TypeError: 'int' object isn't iterable");
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_iternext(I(1)); }, nullptr)),
              "TypeError: 'int' object isn't an iterator");
}

struct unpack_case {
    vl_obj_t seq;
    // For example, 1 | (1 << 8) stands for a, *b, c: one target before the starred one and one
    // after it.
    size_t n;        // plain count, or L | R << 8 for the starred form
    bool ex;
    const char *expected;   // items from the top, or "!" + exception text
};

std::string run_unpack(const unpack_case &c) {
    // Static so that the lambda can reach it, and so never cleared: the slots are read only after
    // a successful unpack. Eight is also the largest number of targets a case may have, counting
    // the starred one.
    static vl_obj_t items[8];
    static const unpack_case *cur;
    cur = &c;
    vl_obj_t exc = vmtest::catch_raise(
        [](void *) {
            if (cur->ex) {
                vl_unpack_ex(cur->seq, cur->n, items);
            } else {
                vl_unpack_sequence(cur->seq, cur->n, items);
            }
        },
        nullptr);
    if (exc != OBJ_NULL_HANDLE) {
        return "!" + exc_text(exc);
    }
    // The extra 1 is the list for the starred target: 2 | (1 << 8) gives 2 + 1 + 1 = 4 slots.
    size_t total = c.ex ? (c.n & 0xff) + (c.n >> 8) + 1 : c.n;
    std::string out;
    // Slots are filled with the first target at the highest index, so reading downwards gives
    // source order. The test decrements before the body, which keeps the unsigned index from
    // wrapping below zero.
    for (size_t i = total; i-- > 0;) {
        out += repr(items[i]) + " ";
    }
    return out;
}

TEST_F(IterTest, UnpackingFillsSlotsFirstTargetOnTop) {
    vl_obj_t three[3] = {I(1), I(2), I(3)};
    vl_obj_t four[4] = {I(1), I(2), I(3), I(4)};
    // Sequences and iterators must give the same messages, though an iterator's length is known
    // only by running it: "more than 1" is what it really yielded. The starred list takes what is
    // left over and may be empty, as in 1 [] 2, but the other targets must all be filled.
    const unpack_case cases[] = {
        {vl_obj_new_tuple(3, three), 3, false, "1 2 3 "},
        {vl_obj_new_list(3, three), 2, false, "!ValueError: too many values to unpack (expected 2)"},
        {vl_obj_new_list(3, three), 4, false, "!ValueError: need more than 3 values to unpack"},
        {new_thing(&counter_type, 0, 1), 3, false, "!ValueError: need more than 1 values to unpack"},
        {new_thing(&counter_type, 0, 3), 2, false, "!ValueError: too many values to unpack (expected 2)"},
        {new_thing(&counter_type, 0, 2), 2, false, "0 1 "},
        {vl_obj_new_tuple(4, four), 1 | (1 << 8), true, "1 [2, 3] 4 "},
        {vl_obj_new_list(2, four), 1 | (1 << 8), true, "1 [] 2 "},
        {vl_obj_new_tuple(1, four), 1 | (1 << 8), true, "!ValueError: need more than 1 values to unpack"},
        {new_thing(&counter_type, 0, 5), 2 | (1 << 8), true, "0 1 [2, 3] 4 "},
        {new_thing(&counter_type, 0, 1), 1 | (1 << 8), true, "!ValueError: need more than 1 values to unpack"},
        {new_thing(&counter_type, 0, 1), 2 | (0 << 8), true, "!ValueError: need more than 1 values to unpack"},
    };
    for (const unpack_case &c : cases) {
        EXPECT_EQ(run_unpack(c), c.expected) << "n " << c.n;
    }
}

// ---------------------------------------------------------------------------
// Names

class NameTest : public vmtest::VmTest {};

TEST_F(NameTest, LocalsThenGlobalsThenBuiltins) {
    vl_store_global(VL_QSTR_key, I(1));
    EXPECT_EQ(vl_load_name(VL_QSTR_key), I(1));
    vl_obj_dict_t *cls_body = VL_OBJ_TO_PTR<vl_obj_dict_t>(vl_obj_new_dict(0));
    // Puts a separate dictionary in front of the globals, as in a class body. The store by name
    // then lands there, and the global of the same name keeps its 1.
    vl_locals_set(cls_body);
    vl_store_name(VL_QSTR_key, I(2));
    EXPECT_EQ(vl_load_name(VL_QSTR_key), I(2));
    EXPECT_EQ(vl_load_global(VL_QSTR_key), I(1));
    // Locals and globals must be the same again, or the deletion and lookups by name below would
    // still work on the separate dictionary.
    vl_locals_set(vl_globals_get());

    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_load_global(VL_QSTR_value); }, nullptr)),
              "NameError: name 'value' isn't defined");
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_delete_name(VL_QSTR_value); }, nullptr)),
              "NameError: name 'value' isn't defined");
    // Removes the last binding of the name, so the lookup by name now fails in all the places it
    // searches.
    vl_delete_global(VL_QSTR_key);
    EXPECT_TRUE(vmtest::exc_is(vmtest::catch_raise([](void *) { vl_load_name(VL_QSTR_key); }, nullptr),
                               &vl_type_NameError));

    // an override of the built-ins is found after the globals
    vl_obj_dict_t *override = VL_OBJ_TO_PTR<vl_obj_dict_t>(vl_obj_new_dict(0));
    // Written straight into the map: the lookup adds the missing key and returns its slot, which
    // is then given the value.
    vl_map_lookup(&override->map, Q(VL_QSTR_value), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = I(3);
    VL_STATE_VM(vl_module_builtins_override_dict) = override;
    // The same name was undefined earlier in this test, so the 3 can only come from the override.
    EXPECT_EQ(vl_load_name(VL_QSTR_value), I(3));
}

}  // namespace
