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

// Returns the first listed size that is not below x: 1 gives 2, 13 gives 17. Past the list, 54908
// gives (54908 + 27454) | 1 = 82363. The rehash functions pass the old size plus one, so the
// result is strictly larger than the old table.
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
// Lives in the stack frame of the function that calls Python. The callback chain points at the
// node, so the frame must stay alive until the callback has been popped.
struct python_call_guard_t {
    nlr_jump_callback_node_t node;
};

// Runs on both ways out: during a raise, and from leave_python_code, which pops the callback and
// asks for it to be run. The decrement therefore belongs here and must not be repeated after a
// normal return.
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

// The count covers lookups in all maps and sets, so a lookup waiting on one map also holds back
// the freeing of another's table. That costs some memory until the next collection but needs no
// record of who reads what.
static void free_replaced_table(void *table) {
    if (lookups_in_python_code == 0) {
        m_free(table);
    }
}

static inline size_t hash_position(size_t hash, size_t alloc) {
    return vl_map_hash_position(hash, alloc);
}

// The table position hash of a small-int hash value: the value as an
// unsigned word, the same number whichever route produced it.
static inline size_t small_int_hash(size_t h) {
    return size_t(vl_uint_t(VL_OBJ_SMALL_INT_VALUE(VL_OBJ_NEW_SMALL_INT(vl_int_t(h)))));
}

// A str handle or object of exactly type str.
static inline bool is_exact_str(vl_obj_t o) {
    return vl_obj_is_qstr(o) || vl_obj_is_type(o, &vl_type_str);
}

static inline bool is_exact_bytes(vl_obj_t o) {
    return vl_obj_is_type(o, &vl_type_bytes);
}

// Equality of two string values of the same kind without leaving this file:
// the hash words first, then length and bytes.
static inline bool strings_equal(vl_obj_t a, vl_obj_t b) {
    size_t la, lb;
    const byte *da, *db;
    size_t ha, hb;
    if (vl_obj_is_qstr(a)) {
        qstr q = VL_OBJ_QSTR_VALUE(a);
        ha = qstr_hash(q);
        da = qstr_data(q, &la);
    } else {
        const vl_obj_str_t *s = VL_OBJ_TO_PTR<const vl_obj_str_t>(a);
        ha = s->hash;
        la = s->len;
        da = s->data;
    }
    if (vl_obj_is_qstr(b)) {
        qstr q = VL_OBJ_QSTR_VALUE(b);
        hb = qstr_hash(q);
        db = qstr_data(q, &lb);
    } else {
        const vl_obj_str_t *s = VL_OBJ_TO_PTR<const vl_obj_str_t>(b);
        hb = s->hash;
        lb = s->len;
        db = s->data;
    }
    if (ha != 0 && hb != 0 && ((ha ^ hb) & VL_STR_HASH_BITS) != 0) {
        return false;
    }
    return la == lb && memcmp(da, db, la) == 0;
}

enum key_match_t { KEYS_DIFFER, KEYS_EQUAL, KEYS_ASK_EQUALITY };

// Compares two distinct handles where no Python code and no type's
// equality can be involved: interned strings, small ints, exact str and
// bytes objects. Anything else needs vl_obj_equal.
static inline key_match_t simple_key_match(vl_obj_t a, vl_obj_t b) {
    bool a_small = vl_obj_is_small_int(a), b_small = vl_obj_is_small_int(b);
    if (a_small && b_small) {
        return KEYS_DIFFER;
    }
    bool a_str = is_exact_str(a), b_str = is_exact_str(b);
    if (a_str && b_str) {
        if (vl_obj_is_qstr(a) && vl_obj_is_qstr(b)) {
            return KEYS_DIFFER;
        }
        return strings_equal(a, b) ? KEYS_EQUAL : KEYS_DIFFER;
    }
    bool a_bytes = !a_str && !a_small && is_exact_bytes(a);
    bool b_bytes = !b_str && !b_small && is_exact_bytes(b);
    if (a_bytes && b_bytes) {
        return strings_equal(a, b) ? KEYS_EQUAL : KEYS_DIFFER;
    }
    // a string never equals a number or a value of the other string kind
    if ((a_str || a_bytes || a_small) && (b_str || b_bytes || b_small)) {
        return KEYS_DIFFER;
    }
    return KEYS_ASK_EQUALITY;
}

// On return the table may have been changed or replaced, so the caller must compare the map with
// its saved values before it trusts the result or a slot pointer.
static bool guarded_equal(vl_obj_t stored, vl_obj_t key) {
    python_call_guard_t guard;
    enter_python_code(&guard);
    bool eq = vl_obj_equal(stored, key);
    leave_python_code();
    return eq;
}

static size_t guarded_hash(vl_obj_t key) {
    if (vl_obj_is_qstr(key)) {
        return small_int_hash(qstr_hash(VL_OBJ_QSTR_VALUE(key)));
    }
    if (vl_obj_is_small_int(key)) {
        return size_t(vl_uint_t(VL_OBJ_SMALL_INT_VALUE(key)));
    }
    if (vl_obj_is_type(key, &vl_type_str) || is_exact_bytes(key)) {
        return small_int_hash(vl_obj_str_get_hash(key));
    }
    python_call_guard_t guard;
    enter_python_code(&guard);
    vl_obj_t h = vl_obj_hash(key);
    leave_python_code();
    return size_t(vl_uint_t(VL_OBJ_SMALL_INT_VALUE(h)));
}

// The position hash of a key in a hash table whose keys are all interned
// strings: the qstr number, so no string hash is looked up. Such a table
// is rebuilt with the general hashes before a key of another kind enters.
static inline size_t qstr_key_hash(vl_obj_t key) {
    return size_t(VL_OBJ_QSTR_VALUE(key));
}

// Live and deleted entries a hash table of alloc slots may hold before an
// add into a fresh slot grows it: three quarters (tiny tables may fill),
// so that probes stay short and a missing key meets an empty slot soon.
static inline size_t hash_table_capacity(size_t alloc) {
    return alloc - alloc / 4;
}

// ---------------------------------------------------------------------------
// The probe shared by maps (two words a slot: key, value) and sets (one).

enum probe_result_t {
    PROBE_FOUND,     // *slot holds an equal key
    PROBE_EMPTY,     // absent; *slot is the empty slot that ended the probe
    PROBE_FULL,      // absent; every slot is live or deleted
    PROBE_CHANGED,   // an __eq__ changed the table: start again
};

struct probe_t {
    vl_obj_t *slot;
    vl_obj_t *avail;   // first deleted slot met, or null
};

// Linear probe from hash mod alloc. `changed` is asked after every call of
// an __eq__ whether the table it was called on is still the same.
template <size_t W, typename Changed>
static inline probe_result_t hash_probe(vl_obj_t *table, size_t alloc, size_t hash, vl_obj_t key,
                                        bool compare_only_handles, probe_t *p, Changed changed) {
    size_t start = hash_position(hash, alloc);
    size_t pos = start;
    p->avail = nullptr;
    for (;;) {
        vl_obj_t *slot = table + pos * W;
        vl_obj_t stored = *slot;
        if (stored == OBJ_NULL_HANDLE) {
            p->slot = slot;
            return PROBE_EMPTY;
        }
        if (stored == OBJ_SENTINEL_HANDLE) {
            if (p->avail == nullptr) {
                p->avail = slot;
            }
        } else if (stored == key) {
            p->slot = slot;
            return PROBE_FOUND;
        } else if (!compare_only_handles) {
            key_match_t m = simple_key_match(stored, key);
            if (m == KEYS_ASK_EQUALITY) {
                m = guarded_equal(stored, key) ? KEYS_EQUAL : KEYS_DIFFER;
                if (changed(slot, stored, p->avail)) {
                    return PROBE_CHANGED;
                }
            }
            if (m == KEYS_EQUAL) {
                p->slot = slot;
                return PROBE_FOUND;
            }
        }
        pos = pos + 1 == alloc ? 0 : pos + 1;
        if (pos == start) {
            return PROBE_FULL;
        }
    }
}

// Removes the entry at slot: empty when the next slot is empty (no probe
// runs past it), deleted otherwise.
template <size_t W>
static inline void hash_unlink(vl_obj_t *table, size_t alloc, vl_obj_t *slot) {
    size_t pos = size_t(slot - table) / W;
    size_t next = pos + 1 == alloc ? 0 : pos + 1;
    *slot = table[next * W] == OBJ_NULL_HANDLE ? OBJ_NULL_HANDLE : OBJ_SENTINEL_HANDLE;
}

// Places key in an empty slot of a table being rebuilt (keys are distinct).
template <size_t W>
static inline vl_obj_t *hash_place_fresh(vl_obj_t *table, size_t alloc, size_t hash) {
    size_t pos = hash_position(hash, alloc);
    while (table[pos * W] != OBJ_NULL_HANDLE) {
        pos = pos + 1 == alloc ? 0 : pos + 1;
    }
    return table + pos * W;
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

// Wraps n key/value pairs that lie one after the other, 2 * n handles in all, without copying
// them. The keys must be interned strings, since lookups will compare them by handle, and the
// ordered flag selects a linear scan because the pairs are not placed by hash.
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

// Unlike vl_map_deinit, this also resets the key and fixed flags so the map can be filled again.
// is_ordered is left alone: an ordered map stays ordered.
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

// Moves the live entries into a fresh table of new_alloc slots, purging
// deleted slots. The table is placed by qstr numbers when every key is
// interned (unless general is asked for, ahead of a key of another kind),
// else by the general hashes.
static void map_rebuild(vl_map_t *map, size_t new_alloc, bool general) {
    for (;;) {
        vl_map_elem_t *old_table = map->table;
        size_t old_alloc = map->alloc;
        size_t old_used = map->used;
        // raises before the map is touched when there is no room
        vl_map_elem_t *new_table = m_new<vl_map_elem_t>(new_alloc);
        bool by_qstr = !general;
        for (size_t i = 0; i < old_alloc && by_qstr; i++) {
            vl_obj_t key = old_table[i].key;
            by_qstr = !vl_map_slot_is_filled(key) || vl_obj_is_qstr(key);
        }
        size_t n = 0;
        bool changed = false;
        for (size_t i = 0; i < old_alloc; i++) {
            vl_obj_t key = old_table[i].key;
            if (!vl_map_slot_is_filled(key)) {
                continue;
            }
            size_t hash;
            if (by_qstr) {
                hash = qstr_key_hash(key);
            } else {
                hash = guarded_hash(key);
                if (map->table != old_table || map->alloc != old_alloc || map->used != old_used ||
                    old_table[i].key != key) {
                    changed = true;   // __hash__ changed this map: build again from what it holds now
                    break;
                }
            }
            vl_obj_t *slot = hash_place_fresh<2>(&new_table[0].key, new_alloc, hash);
            slot[0] = key;
            slot[1] = old_table[i].value;
            n++;
        }
        if (changed) {
            m_free(new_table);
            continue;
        }
        map->alloc = new_alloc;
        map->used = n;
        map->all_keys_are_qstrs = by_qstr;
        map->table = new_table;
        if (old_table != nullptr) {
            free_replaced_table(old_table);
        }
        return;
    }
}

void vl_map_rehash(vl_map_t *map) {
    map_rebuild(map, get_hash_alloc_greater_or_equal_to(map->alloc + 1), false);
}

// The slot must be empty or deleted. The null value marks a new entry to the caller, which has to
// store the real value.
static inline vl_map_elem_t *map_place(vl_map_t *map, vl_map_elem_t *slot, vl_obj_t key) {
    map->used++;
    slot->key = key;
    slot->value = OBJ_NULL_HANDLE;
    if (!vl_obj_is_qstr(key)) {
        map->all_keys_are_qstrs = 0;
    }
    return slot;
}

// Constant tables (type attributes, module globals, the built-ins) are
// searched linearly; the answers of recent searches are remembered here by
// table and key. A remembered slot is used only while it still lies inside
// that table and holds that key, so a borrowed fixed table (keyword
// arguments) reused with other contents cannot be misread: its keys are
// distinct, and the slot holding a key is the one a scan would find.
struct fixed_find_cache_t {
    const vl_map_elem_t *table;
    vl_obj_t key;
    size_t index;
};
static fixed_find_cache_t fixed_find_cache[128];

static vl_map_elem_t *fixed_table_find(vl_map_t *map, vl_obj_t key) {
    vl_map_elem_t *table = map->table;
    size_t used = map->used;
    uint32_t h = (uint32_t(reinterpret_cast<uintptr_t>(table)) ^ (key * 0x9E3779B1u)) * 0x9E3779B1u;
    fixed_find_cache_t *c = &fixed_find_cache[h >> 25];
    if (c->table == table && c->key == key && c->index < used && table[c->index].key == key) {
        return &table[c->index];
    }
    for (size_t i = 0; i < used; i++) {
        if (table[i].key == key) {
            c->table = table;
            c->key = key;
            c->index = i;
            return &table[i];
        }
    }
    return nullptr;
}

static inline vl_map_elem_t *as_elem(vl_obj_t *slot) {
    return reinterpret_cast<vl_map_elem_t *>(slot);
}

vl_map_elem_t *vl_map_lookup(vl_map_t *map, vl_obj_t key, vl_map_lookup_kind_t lookup_kind) {
    if (lookup_kind == VL_MAP_LOOKUP && vl_obj_is_qstr(key) && vl_map_is_qstr_table(map)) {
        // the commonest case (globals, attributes): handles only, no Python
        return vl_map_find_qstr(map, key);
    }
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
        if (map->is_fixed && vl_obj_is_qstr(key)) {
            return fixed_table_find(map, key);
        }
        for (size_t i = 0; i < used; i++) {
            vl_obj_t stored = table[i].key;
            bool match = stored == key;
            if (!match && !compare_only_handles) {
                key_match_t m = simple_key_match(stored, key);
                if (m == KEYS_ASK_EQUALITY) {
                    m = guarded_equal(stored, key) ? KEYS_EQUAL : KEYS_DIFFER;
                    if (map->table != table || map->used != used || table[i].key != stored) {
                        goto restart;
                    }
                }
                match = m == KEYS_EQUAL;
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

    if (map->alloc == 0 && !adding) {
        return nullptr;
    }
    if (map->all_keys_are_qstrs && !vl_obj_is_qstr(key) && vl_obj_is_type(key, &vl_type_str)) {
        // a string that is not interned may still equal a key: the interned
        // one, if there is one, stands for it
        const vl_obj_str_t *str = VL_OBJ_TO_PTR<const vl_obj_str_t>(key);
        qstr q = qstr_find_strn(reinterpret_cast<const char *>(str->data), str->len);
        if (q != QSTRNULL) {
            key = VL_OBJ_NEW_QSTR(q);
        } else if (!adding) {
            return nullptr;
        }
    }
    compare_only_handles = map->all_keys_are_qstrs && vl_obj_is_qstr(key);
    // hashed before the table is touched: an unhashable key leaves the map
    // as it was, and __hash__ may change the map, which is looked at afresh
    size_t hash = compare_only_handles ? qstr_key_hash(key) : guarded_hash(key);
    if (map->alloc == 0) {
        if (!adding) {
            return nullptr;
        }
        vl_map_rehash(map);
    }
    if (map->all_keys_are_qstrs && !vl_obj_is_qstr(key)) {
        // a key of another kind is coming: place by the general hashes
        map_rebuild(map, map->alloc, true);
    }
    if (map->all_keys_are_qstrs != compare_only_handles) {
        goto restart;   // placed by the other kind of hash now
    }

    for (;;) {
        vl_map_elem_t *table = map->table;
        size_t alloc = map->alloc;
        size_t used = map->used;
        probe_t p;
        probe_result_t r = hash_probe<2>(&table[0].key, alloc, hash, key, compare_only_handles, &p,
                                         [&](vl_obj_t *slot, vl_obj_t stored, vl_obj_t *avail) {
                                             return map->table != table || map->alloc != alloc ||
                                                    map->used != used || *slot != stored ||
                                                    (avail != nullptr && *avail != OBJ_SENTINEL_HANDLE);
                                         });
        switch (r) {
            case PROBE_FOUND:
                if (removing) {
                    map->used = used - 1;
                    hash_unlink<2>(&table[0].key, alloc, p.slot);
                }
                return as_elem(p.slot);
            case PROBE_EMPTY:
            case PROBE_FULL:
                if (!adding) {
                    return nullptr;
                }
                if (p.avail != nullptr) {
                    return map_place(map, as_elem(p.avail), key);
                }
                if (r == PROBE_EMPTY && used + 1 <= hash_table_capacity(alloc)) {
                    return map_place(map, as_elem(p.slot), key);
                }
                vl_map_rehash(map);
                if (map->all_keys_are_qstrs != compare_only_handles) {
                    goto restart;   // placed by the other kind of hash now
                }
                break;
            case PROBE_CHANGED:
                goto restart;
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
            size_t hash = guarded_hash(elem);
            if (set->table != old_table || set->alloc != old_alloc || set->used != old_used || old_table[i] != elem) {
                changed = true;
                break;
            }
            *hash_place_fresh<1>(new_table, new_alloc, hash) = elem;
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

    for (;;) {
        if (set->alloc == 0) {
            // empty from the start, or emptied by an __eq__
            if (!adding) {
                return OBJ_NULL_HANDLE;
            }
            vl_set_rehash(set);
        }
        vl_obj_t *table = set->table;
        size_t alloc = set->alloc;
        size_t used = set->used;
        probe_t p;
        probe_result_t r = hash_probe<1>(table, alloc, hash, key, false, &p,
                                         [&](vl_obj_t *slot, vl_obj_t stored, vl_obj_t *avail) {
                                             return set->table != table || set->alloc != alloc ||
                                                    set->used != used || *slot != stored ||
                                                    (avail != nullptr && *avail != OBJ_SENTINEL_HANDLE);
                                         });
        switch (r) {
            case PROBE_FOUND: {
                vl_obj_t stored = *p.slot;
                if (removing) {
                    set->used = used - 1;
                    hash_unlink<1>(table, alloc, p.slot);
                }
                return stored;
            }
            case PROBE_EMPTY:
            case PROBE_FULL:
                if (!adding) {
                    return OBJ_NULL_HANDLE;
                }
                if (p.avail != nullptr) {
                    set->used++;
                    *p.avail = key;
                    return key;
                }
                if (r == PROBE_EMPTY && used + 1 <= hash_table_capacity(alloc)) {
                    set->used++;
                    *p.slot = key;
                    return key;
                }
                vl_set_rehash(set);
                break;
            case PROBE_CHANGED:
                break;
        }
    }
}

vl_obj_t vl_set_remove_first(vl_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        vl_obj_t elem = set->table[pos];
        if (vl_map_slot_is_filled(elem)) {
            set->used--;
            hash_unlink<1>(set->table, set->alloc, &set->table[pos]);
            return elem;
        }
    }
    return OBJ_NULL_HANDLE;
}
