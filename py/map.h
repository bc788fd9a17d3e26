// Hash maps and hash sets: the one table structure behind dictionaries,
// module globals, attribute tables and keyword arguments, and its key-only
// variant behind sets. Also the dict record and the one-line definition of
// constant (read-only) dictionaries that built-in types and modules use.
//
// A map is either an open-addressing hash table with linear probing, or an
// array kept in insertion order and searched linearly (ordered dicts and
// every constant table). Keys are handles; while every key is an interned
// string the map compares handles only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// An empty slot has key OBJ_NULL_HANDLE; a deleted slot of a hash table has
// key OBJ_SENTINEL_HANDLE.
struct vl_map_elem_t {
    vl_obj_t key;
    vl_obj_t value;
};

// The same layout in read-only memory, written with VL_ROM_ initialisers:
//   constinit const vl_rom_map_elem_t foo_locals_table[] = {
//       {VL_ROM_QSTR(VL_QSTR_read), VL_ROM_PTR(&foo_read_obj)},
//   };
struct vl_rom_map_elem_t {
    vl_rom_obj_t key;
    vl_rom_obj_t value;
};
static_assert(sizeof(vl_rom_map_elem_t) == sizeof(vl_map_elem_t), "constant tables share the map layout");

struct vl_map_t {
    size_t all_keys_are_qstrs : 1;   // every key stored so far is a qstr handle
    size_t is_fixed : 1;             // constant or borrowed table: never written, grown or freed
    size_t is_ordered : 1;           // insertion-ordered array, searched linearly
    size_t used : 29;                // live entries
    size_t alloc;                    // slots in table
    union {
        vl_map_elem_t *table;
        const vl_rom_map_elem_t *rom_table;   // only for constant initialisation
    };
};
static_assert(sizeof(vl_map_t) == 12, "flags and count share the first word");

enum vl_map_lookup_kind_t : unsigned {
    VL_MAP_LOOKUP = 0,
    VL_MAP_LOOKUP_ADD_IF_NOT_FOUND = 1,
    VL_MAP_LOOKUP_REMOVE_IF_FOUND = 2,
    VL_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND = 3,   // sets only: toggles membership
};

// Whether a slot holds a live entry (neither empty nor deleted).
constexpr bool vl_map_slot_is_filled(vl_obj_t key) { return key != OBJ_NULL_HANDLE && key != OBJ_SENTINEL_HANDLE; }

// The map of a constant table of n entries: fixed, ordered, all keys qstrs.
constexpr vl_map_t vl_map_rom(const vl_rom_map_elem_t *table, size_t n) {
    return vl_map_t{1, 1, 1, n, n, {.rom_table = table}};
}

size_t get_hash_alloc_greater_or_equal_to(size_t x);
// The slot of a table of alloc slots where the probe for hash starts.
// Hashes of similar texts (key1, key2, ...) and runs of ints differ only in
// their low bits and would pack into long runs under a plain modulo, which
// linear probing then walks, so the bits are mixed first. The rule depends
// on the hash value alone: keys that compare equal (2 and 2.0, a str and an
// instance of a subclass of str) hash alike and so start at the same slot.
constexpr size_t vl_map_hash_position(size_t hash, size_t alloc) {
    uint32_t h = uint32_t(hash) * 0x9E3779B1u;
    h ^= h >> 16;
    // the mixed value scaled into 0 .. alloc-1: a multiply, not a division
    return size_t((uint64_t(h) * alloc) >> 32);
}

// Whether find-only lookups of interned-string keys in map may use
// vl_map_find_qstr: a hash table (not ordered, not empty) whose keys are
// all interned strings, placed by their qstr numbers.
inline bool vl_map_is_qstr_table(const vl_map_t *map) {
    return map->all_keys_are_qstrs && !map->is_ordered && map->alloc != 0;
}

// The entry of an interned-string key in such a map, or null: handle
// comparisons only, no call (instance members, class dictionaries,
// globals).
inline vl_map_elem_t *vl_map_find_qstr(const vl_map_t *map, vl_obj_t key) {
    vl_map_elem_t *table = map->table;
    size_t alloc = map->alloc;
    size_t start = vl_map_hash_position(VL_OBJ_QSTR_VALUE(key), alloc);
    size_t pos = start;
    do {
        vl_obj_t stored = table[pos].key;
        if (stored == key) {
            return &table[pos];
        }
        if (stored == OBJ_NULL_HANDLE) {
            return nullptr;
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
    } while (pos != start);
    return nullptr;
}

void vl_map_init(vl_map_t *map, size_t n);
void vl_map_init_fixed_table(vl_map_t *map, size_t n, const vl_obj_t *table);
void vl_map_deinit(vl_map_t *map);
void vl_map_clear(vl_map_t *map);
// The entry for key, or null. An entry returned by an add carries value
// OBJ_NULL_HANDLE for a new key; the caller stores the value. An entry
// returned by a remove is no longer in the map but still holds the removed
// value, which the caller reads and then clears. May call the key's __hash__
// and __eq__; a fixed map accepts only VL_MAP_LOOKUP.
vl_map_elem_t *vl_map_lookup(vl_map_t *map, vl_obj_t key, vl_map_lookup_kind_t lookup_kind);
// Find-only lookup on a map that may be constant.
inline const vl_map_elem_t *vl_map_find(const vl_map_t *map, vl_obj_t key) {
    return vl_map_lookup(const_cast<vl_map_t *>(map), key, VL_MAP_LOOKUP);
}
void vl_map_rehash(vl_map_t *map);

// ---------------------------------------------------------------------------
// Sets: a hash table of handles (0 empty, 4 deleted), no flags.

struct vl_set_t {
    size_t alloc;
    size_t used;
    vl_obj_t *table;
};

void vl_set_init(vl_set_t *set, size_t n);
// The element found or added, or null. Kind bit 0 adds when absent, bit 1
// removes when present (so kind 3 toggles).
vl_obj_t vl_set_lookup(vl_set_t *set, vl_obj_t key, vl_map_lookup_kind_t lookup_kind);
void vl_set_rehash(vl_set_t *set);
vl_obj_t vl_set_remove_first(vl_set_t *set);
void vl_set_clear(vl_set_t *set);

// ---------------------------------------------------------------------------
// Dictionaries (the Python-level type is in py/objdict.h).

struct vl_obj_dict_t {
    vl_obj_base_t base;
    vl_map_t map;
};

extern const vl_obj_type_t vl_type_dict;
extern const vl_obj_type_t vl_type_ordereddict;

// A read-only dictionary over a constant table, for a type's attributes or
// a module's globals:
//   VL_DEFINE_CONST_DICT(foo_locals_dict, foo_locals_table);
// The table lives in read-only memory; nothing is built at start-up.
#define VL_DEFINE_CONST_DICT(dict_name, table_name) \
    constinit const vl_obj_dict_t dict_name = {{&vl_type_dict}, vl_map_rom(table_name, VL_ARRAY_SIZE(table_name))}
// Several types may share one constant array, each seeing a window of it.
#define VL_DEFINE_CONST_DICT_WINDOW(dict_name, table_name, first, count)                              \
    static_assert((first) + (count) <= VL_ARRAY_SIZE(table_name), "window lies inside the table"); \
    constinit const vl_obj_dict_t dict_name = {{&vl_type_dict}, vl_map_rom((table_name) + (first), (count))}
