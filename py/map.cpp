// Hash maps and hash sets: lookup of every kind, growth and deletion.
//
// Key comparison and hashing may run Python code (__eq__, __hash__), which
// may change the very map being searched: add or remove keys, grow it or
// clear it. A lookup therefore re-checks the map after each such call and
// starts again when it changed, and a table replaced while any lookup waits
// on Python code is left to the collector instead of being freed, so a
// waiting lookup never reads a freed table and never mistakes a new table
// at the same address for its own.
#include "py/map.h"

#include "py/runtime.h"

// Table sizes step through this list so that small maps stay tiny and
// growth is roughly x1.3 to x1.5 per step.
static constexpr uint16_t hash_allocation_sizes[] = {
    0, 2, 4, 6, 8, 10, 12, 17, 23, 29, 37, 47, 59, 73, 97, 127, 167,
    223, 293, 389, 521, 691, 919, 1223, 1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(VL_ARRAY_SIZE(hash_allocation_sizes) == 34);

size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    // beyond the list: grow by half and keep the size odd
    return (x + x / 2) | 1;
}

// Lookups currently inside Python code (__eq__ or __hash__). While it is
// non-zero, replaced tables are not freed explicitly. A raise out of the
// Python code unwinds the count through a jump callback.
static size_t lookups_in_python_code;

namespace {
struct python_call_guard_t {
    nlr_jump_callback_node_t node;
};

void python_call_unwound(void *ctx) {
    lookups_in_python_code--;
}

inline void enter_python_code(python_call_guard_t *guard) {
    lookups_in_python_code++;
    nlr_push_jump_callback(&guard->node, python_call_unwound);
}

inline void leave_python_code() {
    nlr_pop_jump_callback(true);
}
}  // namespace

static void free_replaced_table(void *table) {
    if (lookups_in_python_code == 0) {
        m_free(table);
    }
}

// Whether comparing a and b (distinct handles) can reach Python code or any
// type's equality; interned strings and small ints answer by their handles.
static inline bool equality_is_trivially_false(vl_obj_t a, vl_obj_t b) {
    return (vl_obj_is_qstr(a) && vl_obj_is_qstr(b)) || (vl_obj_is_small_int(a) && vl_obj_is_small_int(b));
}

static bool guarded_equal(vl_obj_t stored, vl_obj_t key) {
    python_call_guard_t guard;
    enter_python_code(&guard);
    bool eq = vl_obj_equal(stored, key);
    leave_python_code();
    return eq;
}

static size_t guarded_hash(vl_obj_t key) {
    if (vl_obj_is_qstr(key)) {
        return qstr_hash(VL_OBJ_QSTR_VALUE(key));
    }
    if (vl_obj_is_small_int(key)) {
        return size_t(vl_uint_t(VL_OBJ_SMALL_INT_VALUE(key)));
    }
    python_call_guard_t guard;
    enter_python_code(&guard);
    vl_obj_t h = vl_obj_hash(key);
    leave_python_code();
    return size_t(vl_uint_t(VL_OBJ_SMALL_INT_VALUE(h)));
}

// ---------------------------------------------------------------------------
// Maps

void vl_map_init(vl_map_t *map, size_t n) {
    map->alloc = n;
    map->table = n == 0 ? nullptr : m_new<vl_map_elem_t>(n);
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void vl_map_init_fixed_table(vl_map_t *map, size_t n, const vl_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = reinterpret_cast<vl_map_elem_t *>(const_cast<vl_obj_t *>(table));
}

void vl_map_deinit(vl_map_t *map) {
    if (!map->is_fixed && map->table != nullptr) {
        free_replaced_table(map->table);
    }
    map->used = 0;
    map->alloc = 0;
    map->table = nullptr;
}

void vl_map_clear(vl_map_t *map) {
    if (!map->is_fixed && map->table != nullptr) {
        free_replaced_table(map->table);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

void vl_map_rehash(vl_map_t *map) {
    for (;;) {
        vl_map_elem_t *old_table = map->table;
        size_t old_alloc = map->alloc;
        size_t old_used = map->used;
        size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
        // raises before the map is touched when there is no room
        vl_map_elem_t *new_table = m_new<vl_map_elem_t>(new_alloc);
        bool all_qstrs = true;
        size_t n = 0;
        bool changed = false;
        for (size_t i = 0; i < old_alloc; i++) {
            vl_obj_t key = old_table[i].key;
            if (!vl_map_slot_is_filled(key)) {
                continue;
            }
            size_t pos = guarded_hash(key) % new_alloc;
            if (map->table != old_table || map->alloc != old_alloc || map->used != old_used ||
                old_table[i].key != key) {
                changed = true;   // __hash__ changed this map: build again from what it holds now
                break;
            }
            while (new_table[pos].key != OBJ_NULL_HANDLE) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos].key = key;
            new_table[pos].value = old_table[i].value;
            n++;
            if (!vl_obj_is_qstr(key)) {
                all_qstrs = false;
            }
        }
        if (changed) {
            m_free(new_table);
            continue;
        }
        map->alloc = new_alloc;
        map->used = n;
        map->all_keys_are_qstrs = all_qstrs;
        map->table = new_table;
        if (old_table != nullptr) {
            free_replaced_table(old_table);
        }
        return;
    }
}

static inline vl_map_elem_t *map_place(vl_map_t *map, vl_map_elem_t *slot, vl_obj_t key) {
    map->used++;
    slot->key = key;
    slot->value = OBJ_NULL_HANDLE;
    if (!vl_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

vl_map_elem_t *vl_map_lookup(vl_map_t *map, vl_obj_t key, vl_map_lookup_kind_t lookup_kind) {
    const bool adding = lookup_kind == VL_MAP_LOOKUP_ADD_IF_NOT_FOUND;
    const bool removing = lookup_kind == VL_MAP_LOOKUP_REMOVE_IF_FOUND;

restart:
    bool compare_only_handles = map->all_keys_are_qstrs;
    if (compare_only_handles && !vl_obj_is_qstr(key)) {
        if (vl_obj_is_type(key, &vl_type_str) ||
            (vl_obj_is_obj(key) && (vl_obj_get_type(key)->flags & TYPE_FLAG_USER_CLASS))) {
            // a string that is not interned, or an instance of a class (a str
            // subclass, or one with its own __eq__), may still equal an
            // interned key
            compare_only_handles = false;
        } else if (!adding) {
            return nullptr;
        }
    }

    if (map->is_ordered) {
        vl_map_elem_t *table = map->table;
        size_t used = map->used;
        for (size_t i = 0; i < used; i++) {
            vl_obj_t stored = table[i].key;
            bool match = stored == key;
            if (!match && !compare_only_handles && !equality_is_trivially_false(stored, key)) {
                match = guarded_equal(stored, key);
                if (map->table != table || map->used != used || table[i].key != stored) {
                    goto restart;
                }
            }
            if (!match) {
                continue;
            }
            if (removing) {
                vl_obj_t value = table[i].value;
                map->used = used - 1;
                memmove(&table[i], &table[i + 1], (used - 1 - i) * sizeof(vl_map_elem_t));
                vl_map_elem_t *past_end = &table[used - 1];
                past_end->key = OBJ_NULL_HANDLE;
                past_end->value = value;
                return past_end;
            }
            return &table[i];
        }
        if (!adding) {
            return nullptr;
        }
        if (used == map->alloc) {
            size_t old_alloc = map->alloc;
            vl_map_elem_t *old_table = table;
            table = m_new<vl_map_elem_t>(old_alloc + 4);
            if (old_table != nullptr) {
                memcpy(table, old_table, old_alloc * sizeof(vl_map_elem_t));
            }
            map->table = table;
            map->alloc = old_alloc + 4;
            if (old_table != nullptr) {
                free_replaced_table(old_table);
            }
        }
        return map_place(map, &table[used], key);
    }

    if (map->alloc == 0) {
        if (!adding) {
            return nullptr;
        }
    }
    // hashed before the table is read: __hash__ may change the map
    size_t hash = guarded_hash(key);
    if (map->alloc == 0) {
        vl_map_rehash(map);
    }

    for (;;) {
        vl_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        size_t used = map->used;
        size_t start = hash % alloc;
        size_t pos = start;
        vl_map_elem_t *avail = nullptr;
        for (;;) {
            vl_map_elem_t *slot = &table[pos];
            vl_obj_t stored = slot->key;
            if (stored == OBJ_NULL_HANDLE) {
                if (!adding) {
                    return nullptr;
                }
                return map_place(map, avail != nullptr ? avail : slot, key);
            }
            if (stored == OBJ_SENTINEL_HANDLE) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool match = stored == key;
                if (!match && !compare_only_handles && !equality_is_trivially_false(stored, key)) {
                    match = guarded_equal(stored, key);
                    if (map->table != table || map->alloc != alloc || map->used != used || slot->key != stored ||
                        (avail != nullptr && avail->key != OBJ_SENTINEL_HANDLE)) {
                        goto restart;
                    }
                }
                if (match) {
                    if (removing) {
                        map->used = used - 1;
                        size_t next = pos + 1 == alloc ? 0 : pos + 1;
                        slot->key = table[next].key == OBJ_NULL_HANDLE ? OBJ_NULL_HANDLE : OBJ_SENTINEL_HANDLE;
                    }
                    return slot;
                }
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start) {
                // every slot is live or deleted
                if (!adding) {
                    return nullptr;
                }
                if (avail != nullptr) {
                    return map_place(map, avail, key);
                }
                vl_map_rehash(map);
                break;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Sets

void vl_set_init(vl_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new<vl_obj_t>(n);
}

void vl_set_clear(vl_set_t *set) {
    if (set->table != nullptr) {
        free_replaced_table(set->table);
    }
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}

void vl_set_rehash(vl_set_t *set) {
    for (;;) {
        vl_obj_t *old_table = set->table;
        size_t old_alloc = set->alloc;
        size_t old_used = set->used;
        size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
        vl_obj_t *new_table = m_new<vl_obj_t>(new_alloc);
        size_t n = 0;
        bool changed = false;
        for (size_t i = 0; i < old_alloc; i++) {
            vl_obj_t elem = old_table[i];
            if (!vl_map_slot_is_filled(elem)) {
                continue;
            }
            size_t pos = guarded_hash(elem) % new_alloc;
            if (set->table != old_table || set->alloc != old_alloc || set->used != old_used || old_table[i] != elem) {
                changed = true;
                break;
            }
            while (new_table[pos] != OBJ_NULL_HANDLE) {
                pos = pos + 1 == new_alloc ? 0 : pos + 1;
            }
            new_table[pos] = elem;
            n++;
        }
        if (changed) {
            m_free(new_table);
            continue;
        }
        set->alloc = new_alloc;
        set->used = n;
        set->table = new_table;
        if (old_table != nullptr) {
            free_replaced_table(old_table);
        }
        return;
    }
}

vl_obj_t vl_set_lookup(vl_set_t *set, vl_obj_t key, vl_map_lookup_kind_t lookup_kind) {
    const bool adding = (lookup_kind & VL_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    const bool removing = (lookup_kind & VL_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;

    if (set->alloc == 0 && !adding) {
        return OBJ_NULL_HANDLE;
    }
    size_t hash = guarded_hash(key);
    if (set->alloc == 0) {
        vl_set_rehash(set);
    }

    for (;;) {
        vl_obj_t *table = set->table;
        size_t alloc = set->alloc;
        size_t used = set->used;
        size_t start = hash % alloc;
        size_t pos = start;
        vl_obj_t *avail = nullptr;
        bool restart = false;
        for (;;) {
            vl_obj_t *slot = &table[pos];
            vl_obj_t stored = *slot;
            if (stored == OBJ_NULL_HANDLE) {
                if (!adding) {
                    return OBJ_NULL_HANDLE;
                }
                vl_obj_t *dest = avail != nullptr ? avail : slot;
                set->used++;
                *dest = key;
                return key;
            }
            if (stored == OBJ_SENTINEL_HANDLE) {
                if (avail == nullptr) {
                    avail = slot;
                }
            } else {
                bool match = stored == key;
                if (!match && !equality_is_trivially_false(stored, key)) {
                    match = guarded_equal(stored, key);
                    if (set->table != table || set->alloc != alloc || set->used != used || *slot != stored ||
                        (avail != nullptr && *avail != OBJ_SENTINEL_HANDLE)) {
                        restart = true;
                        break;
                    }
                }
                if (match) {
                    if (removing) {
                        set->used = used - 1;
                        size_t next = pos + 1 == alloc ? 0 : pos + 1;
                        *slot = table[next] == OBJ_NULL_HANDLE ? OBJ_NULL_HANDLE : OBJ_SENTINEL_HANDLE;
                    }
                    return stored;
                }
            }
            pos = pos + 1 == alloc ? 0 : pos + 1;
            if (pos == start) {
                if (!adding) {
                    return OBJ_NULL_HANDLE;
                }
                if (avail != nullptr) {
                    set->used++;
                    *avail = key;
                    return key;
                }
                vl_set_rehash(set);
                restart = true;
                break;
            }
        }
        if (restart && set->alloc == 0) {
            // emptied by __eq__
            if (!adding) {
                return OBJ_NULL_HANDLE;
            }
            vl_set_rehash(set);
        }
    }
}

vl_obj_t vl_set_remove_first(vl_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        vl_obj_t elem = set->table[pos];
        if (vl_map_slot_is_filled(elem)) {
            set->used--;
            size_t next = pos + 1 == set->alloc ? 0 : pos + 1;
            set->table[pos] = set->table[next] == OBJ_NULL_HANDLE ? OBJ_NULL_HANDLE : OBJ_SENTINEL_HANDLE;
            return elem;
        }
    }
    return OBJ_NULL_HANDLE;
}
