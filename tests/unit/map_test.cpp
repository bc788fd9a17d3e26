// Hash maps and sets: every lookup kind in the hashed, ordered and fixed
// forms, growth through the size list, deletion, and lookups whose key
// equality changes the map underneath them.
#include "py/map.h"
#include "py/objstr.h"

#include "tests/unit/vm_fixture.h"

namespace {

using namespace vmtest;

using vmtest::VmTest;


// Exercises the map and set lookup calls directly and checks the table layout, alloc and used
// along with the results. Tests fill maps with add, which writes through the entry the lookup
// returns and so overwrites the value of a key already present, and read them back with get. Many
// expected slots follow from small ints hashing to themselves, so a key lands at its value modulo
// alloc. The key types further down change the table or raise from inside a comparison, steered by
// the meddle globals, which a test sets before the lookup and resets after it.
void add(vl_map_t *map, vl_obj_t key, vl_obj_t value) {
    vl_map_lookup(map, key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

// Returns the null handle for a missing key, which lets a test compare presence and value in one
// step.
vl_obj_t get(vl_map_t *map, vl_obj_t key) {
    vl_map_elem_t *e = vl_map_lookup(map, key, VL_MAP_LOOKUP);
    return e == nullptr ? OBJ_NULL_HANDLE : e->value;
}

class MapTest : public VmTest {};

TEST(MapSizes, StepThroughTheListThenGrowByHalfMadeOdd) {
    struct {
        size_t in, out;
    } cases[] = {{0, 0}, {1, 2}, {2, 2}, {3, 4}, {7, 8}, {11, 12}, {13, 17}, {98, 127},
                 {54907, 54907}, {54908, 82363}, {100000, 150001}};
    // Within the list a size rounds up to the next entry, so 13 gives 17. Beyond the last entry
    // half is added and the low bit set: 54908 + 27454 = 82362 becomes 82363.
    for (auto c : cases) {
        EXPECT_EQ(get_hash_alloc_greater_or_equal_to(c.in), c.out) << c.in;
    }
}

TEST_F(MapTest, EmptyMapFindsNothingWithoutAllocatingAndGrowsThroughTheList) {
    vl_map_t map;
    vl_map_init(&map, 0);
    EXPECT_EQ(vl_map_lookup(&map, I(1), VL_MAP_LOOKUP), nullptr);
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.table, nullptr);
    // a table grows before an add into a fresh slot would take it past
    // three quarters full (a 2-slot table may fill)
    size_t expected_alloc[] = {2, 2, 4, 6, 6, 8, 10};
    // The expected sizes fit a limit of alloc - alloc / 4 in whole numbers, which is 2, 3, 5 and 6
    // entries for 2, 4, 6 and 8 slots. The fourth add therefore moves from 4 to 6 slots, the fifth
    // still fits, and the seventh moves from 8 to 10.
    for (vl_int_t i = 0; i < 7; i++) {
        add(&map, I(i), I(100 + i));
        EXPECT_EQ(map.alloc, expected_alloc[i]) << "after add " << i + 1;
        EXPECT_EQ(map.used, size_t(i + 1));
    }
    for (vl_int_t i = 0; i < 7; i++) {
        EXPECT_EQ(get(&map, I(i)), I(100 + i));
    }
    EXPECT_EQ(get(&map, I(7)), OBJ_NULL_HANDLE);
    EXPECT_FALSE(map.all_keys_are_qstrs);
}

TEST_F(MapTest, AddOfAnExistingKeyKeepsTheStoredKeyAndEntry) {
    vl_map_t map;
    vl_map_init(&map, 0);
    add(&map, I(1), I(10));
    vl_map_elem_t *e = vl_map_lookup(&map, vl_const_true, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    EXPECT_EQ(e->key, I(1));     // True == 1 with the same hash: one entry
    // The lookup hands back the entry with its old value; replacing it is left to the caller.
    EXPECT_EQ(e->value, I(10));
    EXPECT_EQ(map.used, 1u);
}

TEST_F(MapTest, DeletedSlotIsReusedAndEmptiedWhenItsSuccessorIsEmpty) {
    vl_map_t map;
    vl_map_init(&map, 2);
    // small ints hash to themselves: 0 -> slot 0, 1 -> slot 1
    add(&map, I(0), I(10));
    add(&map, I(1), I(11));
    vl_map_elem_t *e = vl_map_lookup(&map, I(0), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(10));  // left for the caller
    // A null key would end a probe at this slot and could hide keys stored further along, so the
    // slot is marked as deleted instead.
    EXPECT_EQ(map.table[0].key, OBJ_SENTINEL_HANDLE);   // slot 1 is live
    EXPECT_EQ(map.used, 1u);

    // one live key, one deleted slot: the add reuses it without growing
    add(&map, I(2), I(12));
    // Key 2 maps to slot 0 as 2 % 2 = 0, and the deleted mark there may be overwritten once the
    // key is known to be absent.
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.table[0].key, I(2));

    vl_map_t m2;
    vl_map_init(&m2, 4);
    add(&m2, I(1), I(1));
    ASSERT_NE(vl_map_lookup(&m2, I(1), VL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    // Slot 2 is empty, so no probe needs to pass through slot 1 and it can go back to null at
    // once.
    EXPECT_EQ(m2.table[1].key, OBJ_NULL_HANDLE);   // successor empty: slot empty, not deleted
    EXPECT_EQ(vl_map_lookup(&m2, I(1), VL_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
}

TEST_F(MapTest, FullTableIsProbedCompletelyAndRehashPurgesDeletedSlots) {
    vl_map_t map;
    vl_map_init(&map, 4);
    for (vl_int_t i = 0; i < 3; i++) {
        add(&map, I(i * 4), I(i));   // all collide at slot 0: slots 0, 1, 2
    }
    EXPECT_EQ(map.alloc, 4u);
    vl_map_lookup(&map, I(0), VL_MAP_LOOKUP_REMOVE_IF_FOUND);   // slot 0 deleted
    // Key 1 starts at slot 1, passes the keys 4 and 8 and takes slot 3, without meeting the
    // deleted slot 0.
    add(&map, I(1), I(9));    // slot 3: now every slot is live or deleted
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.used, 3u);
    // 99 % 4 = 3, so the probe visits 3, 0, 1 and 2. With no empty slot to end the search, coming
    // back to the start has to end it.
    EXPECT_EQ(get(&map, I(99)), OBJ_NULL_HANDLE);   // visits every slot, stops at start
    EXPECT_EQ(get(&map, I(8)), I(2));
    // 100 starts at slot 0, yet the whole table must be searched before that slot is reused, since
    // the key could be stored behind the deleted mark.
    add(&map, I(100), I(5));   // takes the deleted slot
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(map.table[0].key, I(100));
    add(&map, I(102), I(7));   // full of live keys: rehash to 6
    EXPECT_EQ(map.alloc, 6u);
    EXPECT_EQ(map.used, 5u);
    // A rehash carries over live keys alone; a deleted mark in the new table would lengthen probes
    // for nothing.
    for (size_t i = 0; i < map.alloc; i++) {
        EXPECT_NE(map.table[i].key, OBJ_SENTINEL_HANDLE);
    }
    EXPECT_EQ(get(&map, I(4)), I(1));
    EXPECT_EQ(get(&map, I(1)), I(9));
    EXPECT_EQ(get(&map, I(102)), I(7));
    EXPECT_EQ(get(&map, I(0)), OBJ_NULL_HANDLE);
}

TEST_F(MapTest, AllQstrMapAnswersOtherKeysAtOnceButFindsEqualStringObjects) {
    vl_map_t map;
    vl_map_init(&map, 0);
    add(&map, Q(VL_QSTR_keys), I(1));
    add(&map, Q(VL_QSTR_values), I(2));
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(vl_map_lookup(&map, I(1), VL_MAP_LOOKUP), nullptr);

    // an uninterned str object with the same bytes as "values"
    vl_obj_str_t *s = vl_obj_malloc<vl_obj_str_t>(&vl_type_str);
    // The object is filled in by hand so that its text does not pass through interning. The handle
    // differs from the stored key, and the match has to come from the bytes.
    s->data = reinterpret_cast<const byte *>("values");
    s->len = 6;
    EXPECT_EQ(get(&map, VL_OBJ_FROM_PTR(s)), I(2));

    add(&map, I(7), I(3));
    // One integer key ends the shortcut for the whole map, and the names added before it must
    // still be found.
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, I(7)), I(3));
    EXPECT_EQ(get(&map, Q(VL_QSTR_keys)), I(1));
}

TEST_F(MapTest, OrderedMapKeepsInsertionOrderAndRemovalReturnsThePastEndSlot) {
    vl_map_t map;
    vl_map_init(&map, 0);
    // Set while the map is still empty, because the flag decides where entries are placed.
    map.is_ordered = 1;
    vl_int_t keys[] = {50, 3, 17, 8, 21};
    for (vl_int_t k : keys) {
        add(&map, I(k), I(k * 2));
    }
    EXPECT_EQ(map.alloc, 8u);   // grows by 4
    vl_map_elem_t *e = vl_map_lookup(&map, I(17), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    // Removing index 2 moves 8 and 21 down by one. The freed slot at index 4, just past the four
    // entries left, carries the removed value 34 with a null key, so the caller can still read it.
    EXPECT_EQ(e, &map.table[4]);
    EXPECT_EQ(e->key, OBJ_NULL_HANDLE);
    EXPECT_EQ(e->value, I(34));
    ASSERT_EQ(map.used, 4u);
    vl_int_t left[] = {50, 3, 8, 21};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(map.table[i].key, I(left[i]));
        EXPECT_EQ(map.table[i].value, I(left[i] * 2));
    }
    EXPECT_EQ(get(&map, I(17)), OBJ_NULL_HANDLE);
    vl_map_clear(&map);
    EXPECT_TRUE(map.is_ordered);
    EXPECT_EQ(map.used, 0u);
    EXPECT_EQ(map.table, nullptr);
}

// The table is initialised at compile time, and the full dict and the window both refer to it.
constinit const vl_rom_map_elem_t rom_table[] = {
    {VL_ROM_QSTR(VL_QSTR_get), VL_ROM_INT(1)},
    {VL_ROM_QSTR(VL_QSTR_pop), VL_ROM_PTR(&vl_const_empty_tuple_obj)},
    {VL_ROM_QSTR(VL_QSTR_keys), VL_ROM_NONE},
};
VL_DEFINE_CONST_DICT(rom_dict, rom_table);
VL_DEFINE_CONST_DICT_WINDOW(rom_window, rom_table, 1, 2);

TEST_F(MapTest, ConstantTablesAreFixedOrderedAllQstrAndSearchedLinearly) {
    const vl_map_t *map = &rom_dict.map;
    EXPECT_TRUE(map->is_fixed && map->is_ordered && map->all_keys_are_qstrs);
    EXPECT_EQ(map->used, 3u);
    EXPECT_EQ(map->alloc, 3u);
    EXPECT_EQ(vl_map_find(map, Q(VL_QSTR_get))->value, I(1));
    EXPECT_EQ(vl_map_find(map, Q(VL_QSTR_pop))->value, vl_const_empty_tuple());
    EXPECT_EQ(vl_map_find(map, Q(VL_QSTR_keys))->value, vl_const_none);
    EXPECT_EQ(vl_map_find(map, Q(VL_QSTR_items)), nullptr);
    // The window begins at index 1, so the entry at index 0 must not be found, although it is
    // present in the underlying table.
    EXPECT_EQ(vl_map_find(&rom_window.map, Q(VL_QSTR_get)), nullptr);
    EXPECT_EQ(vl_map_find(&rom_window.map, Q(VL_QSTR_keys))->value, vl_const_none);

    // keyword arguments: a fixed map over pairs in place
    vl_obj_t pairs[] = {Q(VL_QSTR_key), I(5), Q(VL_QSTR_value), I(6)};
    vl_map_t kw;
    // The count is in pairs, not handles: 2 covers the four entries of the array, alternating key
    // and value.
    vl_map_init_fixed_table(&kw, 2, pairs);
    EXPECT_EQ(get(&kw, Q(VL_QSTR_value)), I(6));
}

TEST_F(MapTest, TableOfInternedKeysIsRebuiltWhenAnotherKindOfKeyEnters) {
    vl_map_t map;
    vl_map_init(&map, 0);
    qstr names[] = {VL_QSTR_keys, VL_QSTR_values, VL_QSTR_items, VL_QSTR_get, VL_QSTR_pop, VL_QSTR_start,
                    VL_QSTR_stop, VL_QSTR_step};
    for (size_t i = 0; i < VL_ARRAY_SIZE(names); i++) {
        add(&map, Q(names[i]), I(vl_int_t(i)));
    }
    EXPECT_TRUE(map.all_keys_are_qstrs);
    // a heap string whose text is interned stands for its interned key
    vl_obj_t items_obj = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const byte *>("items"), 5);
    EXPECT_EQ(get(&map, items_obj), I(2));
    vl_obj_t index_obj = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const byte *>("index"), 5);
    add(&map, index_obj, I(50));
    // The text of this key is interned, so adding the string object counts as adding the interned
    // name and the flag stays set.
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, Q(VL_QSTR_index)), I(50));
    // a text never interned, then an int: placed by the general hashes
    vl_obj_t fresh = vl_obj_new_str_copy(&vl_type_str, reinterpret_cast<const byte *>("zz-not-a-name"), 13);
    add(&map, fresh, I(60));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    add(&map, I(-3), I(70));
    // The names were placed under the all-qstr scheme and have to be found again after the table
    // was rebuilt for mixed keys.
    for (size_t i = 0; i < VL_ARRAY_SIZE(names); i++) {
        EXPECT_EQ(get(&map, Q(names[i])), I(vl_int_t(i))) << i;
    }
    EXPECT_EQ(get(&map, items_obj), I(2));
    EXPECT_EQ(get(&map, fresh), I(60));
    EXPECT_EQ(get(&map, I(-3)), I(70));
    // without the other keys, the next growth places by qstr numbers again
    vl_map_lookup(&map, fresh, VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    vl_map_lookup(&map, I(-3), VL_MAP_LOOKUP_REMOVE_IF_FOUND);
    // Removing the other keys does not have to restore the flag by itself; the rebuild looks at
    // the keys that remain.
    vl_map_rehash(&map);
    EXPECT_TRUE(map.all_keys_are_qstrs);
    for (size_t i = 0; i < VL_ARRAY_SIZE(names); i++) {
        EXPECT_EQ(get(&map, Q(names[i])), I(vl_int_t(i))) << i;
    }
    EXPECT_EQ(get(&map, items_obj), I(2));
    EXPECT_EQ(get(&map, fresh), OBJ_NULL_HANDLE);
    // Eight names and the one added as a string object remain; the uninterned text and -3 are
    // gone.
    EXPECT_EQ(map.used, VL_ARRAY_SIZE(names) + 1);
}

TEST_F(MapTest, BorrowedFixedTableReusedWithOtherContentsIsReadAfresh) {
    // keyword arguments: the same array holds other pairs on the next call
    vl_obj_t pairs[] = {Q(VL_QSTR_key), I(5), Q(VL_QSTR_value), I(6)};
    vl_map_t kw;
    vl_map_init_fixed_table(&kw, 2, pairs);
    EXPECT_EQ(get(&kw, Q(VL_QSTR_value)), I(6));
    EXPECT_EQ(get(&kw, Q(VL_QSTR_key)), I(5));
    // The array is rewritten without telling the map, and the name that stood in the second pair
    // now stands in the first. An answer remembered from the earlier lookups would give 6 or a key
    // no longer there.
    pairs[0] = Q(VL_QSTR_value);
    pairs[1] = I(7);
    pairs[2] = Q(VL_QSTR_start);
    pairs[3] = I(8);
    EXPECT_EQ(get(&kw, Q(VL_QSTR_value)), I(7));
    EXPECT_EQ(get(&kw, Q(VL_QSTR_key)), OBJ_NULL_HANDLE);
    vl_map_init_fixed_table(&kw, 1, pairs);
    EXPECT_EQ(get(&kw, Q(VL_QSTR_start)), OBJ_NULL_HANDLE);   // beyond the shorter table
    EXPECT_EQ(get(&kw, Q(VL_QSTR_value)), I(7));
}

// A key type whose equality runs "Python code": every instance hashes to 0
// and, the first time it is compared, it fills the map given to it so that
// the map grows (and its old table is replaced) under the lookup.
struct meddler_t {
    vl_obj_base_t base;
    vl_int_t id;
};
// Null while no test wants its map changed; the set pointer below works the same way. They point
// to local variables, so a test must clear them before it returns.
vl_map_t *meddle_map;
vl_set_t *meddle_set;
// Number of equality calls that will still change the table.
int meddle_count;

// The same hash for all instances makes them collide, so a lookup has to call their equality.
// Other unary operators are declined.
vl_obj_t meddler_unary(vl_unary_op_t op, vl_obj_t o) {
    return op == VL_UNARY_OP_HASH ? I(0) : OBJ_NULL_HANDLE;
}
vl_obj_t meddler_binary(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    if (op != VL_BINARY_OP_EQUAL) {
        return OBJ_NULL_HANDLE;
    }
    if (meddle_count > 0) {
        // Lowered before the adds, because those may compare keys of this type again and would
        // otherwise start another round of filling.
        meddle_count--;
        for (vl_int_t i = 0; i < 20; i++) {
            if (meddle_map != nullptr) {
                add(meddle_map, I(1000 + i), I(i));
            }
            if (meddle_set != nullptr) {
                vl_set_lookup(meddle_set, I(1000 + i), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            }
        }
    }
    // The type is checked before the cast, since the other operand may be a plain integer from the
    // same table.
    bool eq = vl_obj_is_type(b, vl_obj_get_type(a)) &&
              VL_OBJ_TO_PTR<meddler_t>(a)->id == VL_OBJ_TO_PTR<meddler_t>(b)->id;
    return vl_obj_new_bool(eq);
}
VL_DEFINE_CONST_OBJ_TYPE(meddler_type, VL_QSTR_object, 0, unary_op, meddler_unary, binary_op, meddler_binary);

vl_obj_t meddler(vl_int_t id) {
    meddler_t *m = vl_obj_malloc<meddler_t>(&meddler_type);
    m->id = id;
    return VL_OBJ_FROM_PTR(m);
}

TEST_F(MapTest, KeyEqualityThatGrowsTheMapRestartsTheLookup) {
    for (int ordered = 0; ordered < 2; ordered++) {
        vl_map_t map;
        vl_map_init(&map, 0);
        map.is_ordered = ordered;
        vl_obj_t a = meddler(1);
        add(&map, a, I(1));
        meddle_map = &map;
        meddle_count = 1;
        vl_obj_t b = meddler(2);
        // Looking for b meets a under the same hash, and the comparison adds 20 keys. The lookup
        // must then drop its old slot position and search the new table, or the returned entry
        // would lie in the replaced one.
        vl_map_elem_t *e = vl_map_lookup(&map, b, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        e->value = I(2);
        meddle_map = nullptr;
        EXPECT_EQ(map.used, 22u) << ordered;
        EXPECT_EQ(get(&map, b), I(2)) << ordered;
        EXPECT_EQ(get(&map, a), I(1)) << ordered;
        EXPECT_EQ(get(&map, I(1019)), I(19)) << ordered;
        size_t live = 0;
        for (size_t i = 0; i < map.alloc; i++) {
            // Counts the filled slots apart from used: a, b and the 20 added keys make 22. A key
            // entered twice or lost would make the two counts disagree.
            live += vl_map_slot_is_filled(map.table[i].key);
        }
        EXPECT_EQ(live, 22u) << ordered;
    }
}

TEST_F(MapTest, ElementEqualityThatGrowsTheSetRestartsTheLookup) {
    vl_set_t set;
    vl_set_init(&set, 0);
    vl_obj_t a = meddler(1);
    vl_set_lookup(&set, a, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    meddle_set = &set;
    meddle_count = 1;
    vl_obj_t b = meddler(2);
    // A set lookup returns the element and not an entry, so after a restart the result must still
    // be b itself.
    EXPECT_EQ(vl_set_lookup(&set, b, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND), b);
    meddle_set = nullptr;
    EXPECT_EQ(set.used, 22u);
    EXPECT_EQ(vl_set_lookup(&set, b, VL_MAP_LOOKUP), b);
    EXPECT_EQ(vl_set_lookup(&set, a, VL_MAP_LOOKUP), a);
}

TEST_F(MapTest, SetLookupKindsAddRemoveAndToggle) {
    vl_set_t set;
    vl_set_init(&set, 0);
    EXPECT_EQ(vl_set_lookup(&set, I(3), VL_MAP_LOOKUP), OBJ_NULL_HANDLE);
    EXPECT_EQ(set.alloc, 0u);
    for (vl_int_t i = 0; i < 5; i++) {
        EXPECT_EQ(vl_set_lookup(&set, I(i), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(i));
    }
    EXPECT_EQ(set.alloc, 6u);
    // The result is the stored 1 and not the True that was asked for, which tells the caller which
    // object the set holds.
    EXPECT_EQ(vl_set_lookup(&set, vl_const_true, VL_MAP_LOOKUP), I(1));   // the stored element
    EXPECT_EQ(vl_set_lookup(&set, I(2), VL_MAP_LOOKUP_REMOVE_IF_FOUND), I(2));
    EXPECT_EQ(vl_set_lookup(&set, I(2), VL_MAP_LOOKUP_REMOVE_IF_FOUND), OBJ_NULL_HANDLE);
    EXPECT_EQ(set.used, 4u);
    auto toggle = VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    // Toggling returns the element both when it adds and when it removes, so used is what shows
    // which of the two happened: first 5, then 4.
    EXPECT_EQ(vl_set_lookup(&set, I(2), toggle), I(2));
    EXPECT_EQ(set.used, 5u);
    EXPECT_EQ(vl_set_lookup(&set, I(2), toggle), I(2));
    EXPECT_EQ(set.used, 4u);
    EXPECT_EQ(vl_set_lookup(&set, I(2), VL_MAP_LOOKUP), OBJ_NULL_HANDLE);

    for (int n = 0; n < 2; n++) {
        vl_obj_t first = OBJ_NULL_HANDLE;   // slot order
        // Works out the expected element by scanning for the first filled slot, skipping empty and
        // deleted ones such as the slot left by 2.
        for (size_t i = 0; i < set.alloc && first == OBJ_NULL_HANDLE; i++) {
            first = vl_map_slot_is_filled(set.table[i]) ? set.table[i] : OBJ_NULL_HANDLE;
        }
        EXPECT_EQ(vl_set_remove_first(&set), first);
        EXPECT_EQ(vl_set_lookup(&set, first, VL_MAP_LOOKUP), OBJ_NULL_HANDLE);
    }
    EXPECT_EQ(set.used, 2u);
    vl_set_clear(&set);
    EXPECT_EQ(vl_set_remove_first(&set), OBJ_NULL_HANDLE);
    EXPECT_EQ(set.table, nullptr);
}

// Has no return value because the raise does not come back. With the shared hash of 0, looking up
// a second instance is bound to reach this.
vl_obj_t raising_binary(vl_binary_op_t op, vl_obj_t a, vl_obj_t b) {
    vl_raise_ValueError(VL_ERROR_TEXT("dict update sequence has wrong length"));
}
VL_DEFINE_CONST_OBJ_TYPE(raising_type, VL_QSTR_object, 0, unary_op, meddler_unary, binary_op, raising_binary);


TEST_F(MapTest, RaisingKeyEqualityLeavesTheMapUnchanged) {
    for (int ordered = 0; ordered < 2; ordered++) {
        vl_map_t map;   // on the stack, so the collector sees its table
        vl_map_init(&map, 0);
        map.is_ordered = ordered;
        vl_obj_t a = VL_OBJ_FROM_PTR(vl_obj_malloc<vl_obj_base_t>(&raising_type));
        add(&map, a, I(1));
        // Runs the lookup kinds numbered 0 to 2 against the same map, so a change left behind by
        // one kind would also show in the next round.
        for (int kind = 0; kind < 3; kind++) {
            vl_obj_t key = VL_OBJ_FROM_PTR(vl_obj_malloc<vl_obj_base_t>(&raising_type));
            vl_obj_t exc = raises([&] { vl_map_lookup(&map, key, vl_map_lookup_kind_t(kind)); });
            EXPECT_TRUE(vmtest::exc_is(exc, &vl_type_ValueError)) << ordered << kind;
            EXPECT_EQ(map.used, 1u);
            // This lookup must not raise even though the equality of a does, so the identical
            // handle has to be recognised before equality is called.
            EXPECT_EQ(get(&map, a), I(1));
        }
        // growth after the raise goes on normally
        for (vl_int_t i = 0; i < 10; i++) {
            add(&map, I(i), I(i));
        }
        // The key a and the ten integers make 11, so the failed lookups left no entry behind.
        EXPECT_EQ(map.used, 11u);
        EXPECT_EQ(get(&map, I(9)), I(9));
    }
}

// Carries both arguments through the single void pointer that catch_raise hands to its callback.
struct unhashable_ctx_t {
    vl_map_t *map;
    vl_obj_t key;
};

TEST_F(MapTest, UnhashableKeyRaisesBeforeTheTableIsTouched) {
    vl_map_t map;
    vl_map_init(&map, 0);
    unhashable_ctx_t ctx = {&map, vl_obj_new_list(0, nullptr)};
    vl_obj_t exc = vmtest::catch_raise(
        [](void *p) {
            auto *c = static_cast<unhashable_ctx_t *>(p);
            vl_map_lookup(c->map, c->key, VL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        },
        &ctx);
    EXPECT_EQ(vmtest::exc_text(exc), "TypeError: unsupported type for __hash__: 'list'");
    // Still zero although the lookup was asked to add, so hashing has to come before the first
    // allocation.
    EXPECT_EQ(map.alloc, 0u);
    EXPECT_EQ(map.used, 0u);
}

}  // namespace
