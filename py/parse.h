// The parser: tokens into a compact parse tree of 32-bit nodes, built
// without recursion from the constant grammar tables of py/grammar.h.
//
// A parse node is one word:
//   0                  null (an absent optional part)
//   bit 0 set          small-int leaf (the small-int handle itself)
//   low 4 bits 0x2     identifier leaf, qstr = word >> 4
//   low 4 bits 0x6     string leaf, qstr = word >> 4 (the qstr handle's bits)
//   low 4 bits 0xA     token leaf, token kind = word >> 4
//   low 2 bits 0       pointer to a vl_parse_node_struct_t
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/parsenum.h"

typedef uintptr_t vl_parse_node_t;

constexpr vl_parse_node_t VL_PARSE_NODE_NULL = 0;
constexpr uintptr_t VL_PARSE_NODE_SMALL_INT = 0x1;
constexpr uintptr_t VL_PARSE_NODE_ID = 0x02;
constexpr uintptr_t VL_PARSE_NODE_STRING = 0x06;
constexpr uintptr_t VL_PARSE_NODE_TOKEN = 0x0A;

// Rule ids, in grammar order.
#define VL_GRAMMAR_RULE_ID(name, ...) RULE_##name,
#define VL_GRAMMAR_RULE_ID0(name) RULE_##name,
enum vl_parse_rule_id_t : uint8_t {
    VL_GRAMMAR(VL_GRAMMAR_RULE_ID, VL_GRAMMAR_RULE_ID0)
    RULE_NUMBER_OF,
};
#undef VL_GRAMMAR_RULE_ID
#undef VL_GRAMMAR_RULE_ID0
static_assert(RULE_NUMBER_OF == 176, "the grammar has 176 rules");
static_assert(RULE_const_object == 58 && RULE_generic_colon_test == 59 && RULE_yield_arg_from == 175);
static_assert(RULE_testlist_comp == 146 && RULE_atom_paren == 45 && RULE_import_as_names_paren == 100);

struct vl_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes;   // rule id in bits 0..7, number of children above
    vl_parse_node_t nodes[];
};

constexpr bool VL_PARSE_NODE_IS_NULL(vl_parse_node_t pn) { return pn == VL_PARSE_NODE_NULL; }
constexpr bool VL_PARSE_NODE_IS_LEAF(vl_parse_node_t pn) { return (pn & 3) != 0; }
constexpr bool VL_PARSE_NODE_IS_STRUCT(vl_parse_node_t pn) { return pn != VL_PARSE_NODE_NULL && (pn & 3) == 0; }
constexpr bool VL_PARSE_NODE_IS_SMALL_INT(vl_parse_node_t pn) { return (pn & 1) != 0; }
constexpr bool VL_PARSE_NODE_IS_ID(vl_parse_node_t pn) { return (pn & 0x0F) == VL_PARSE_NODE_ID; }
constexpr bool VL_PARSE_NODE_IS_STRING(vl_parse_node_t pn) { return (pn & 0x0F) == VL_PARSE_NODE_STRING; }
constexpr bool VL_PARSE_NODE_IS_TOKEN(vl_parse_node_t pn) { return (pn & 0x0F) == VL_PARSE_NODE_TOKEN; }
constexpr bool VL_PARSE_NODE_IS_TOKEN_KIND(vl_parse_node_t pn, vl_token_kind_t k) {
    return pn == (VL_PARSE_NODE_TOKEN | (uintptr_t(k) << 4));
}
constexpr uintptr_t VL_PARSE_NODE_LEAF_KIND(vl_parse_node_t pn) { return (pn & 1) ? 1 : (pn & 0x0F); }
constexpr uintptr_t VL_PARSE_NODE_LEAF_ARG(vl_parse_node_t pn) { return pn >> 4; }
constexpr vl_int_t VL_PARSE_NODE_LEAF_SMALL_INT(vl_parse_node_t pn) { return vl_int_t(pn) >> 1; }
constexpr vl_parse_node_t vl_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return kind == VL_PARSE_NODE_SMALL_INT ? ((arg << 1) | 1) : (kind | (arg << 4));
}
constexpr vl_parse_node_t vl_parse_node_new_small_int(vl_int_t v) { return VL_OBJ_NEW_SMALL_INT(v); }

inline vl_parse_node_struct_t *VL_PARSE_NODE_STRUCT(vl_parse_node_t pn) {
    return reinterpret_cast<vl_parse_node_struct_t *>(pn);
}
inline unsigned VL_PARSE_NODE_STRUCT_KIND(const vl_parse_node_struct_t *pns) { return pns->kind_num_nodes & 0xFF; }
inline size_t VL_PARSE_NODE_STRUCT_NUM_NODES(const vl_parse_node_struct_t *pns) { return pns->kind_num_nodes >> 8; }
// Whether pn is a struct node of the given rule.
inline bool VL_PARSE_NODE_IS_STRUCT_KIND(vl_parse_node_t pn, unsigned rule) {
    return VL_PARSE_NODE_IS_STRUCT(pn) && VL_PARSE_NODE_STRUCT_KIND(VL_PARSE_NODE_STRUCT(pn)) == rule;
}

// Memory holding struct nodes. `used` while the chunk is being filled,
// `next` (the tree's chunk list) once it is retired.
struct vl_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        vl_parse_chunk_t *next;
    } union_;
    byte data[];
};

struct vl_parse_tree_t {
    vl_parse_node_t root;
    vl_parse_chunk_t *chunk;
};

enum vl_parse_input_kind_t {
    VL_PARSE_SINGLE_INPUT = 0,
    VL_PARSE_FILE_INPUT = 1,
    VL_PARSE_EVAL_INPUT = 2,
};

// Parses the whole input. The lexer is always freed, also when a syntax or
// memory error is raised.
vl_parse_tree_t vl_parse(vl_lexer_t *lex, vl_parse_input_kind_t input_kind);
void vl_parse_tree_clear(vl_parse_tree_t *tree);

// A struct node of list_kind gives its children; null gives none; any other
// node is a one-item list of itself.
size_t vl_parse_node_extract_list(vl_parse_node_t *pn, size_t list_kind, vl_parse_node_t **nodes);

// Constants: small ints, strings, the tokens ... False None True, const_object
// nodes and the empty tuple ().
bool vl_parse_node_is_const(vl_parse_node_t pn);
bool vl_parse_node_is_const_false(vl_parse_node_t pn);
bool vl_parse_node_is_const_true(vl_parse_node_t pn);
vl_obj_t vl_parse_node_convert_to_obj(vl_parse_node_t pn);
// Whether pn is a constant integer (small-int leaf or a held int object);
// *o receives it.
bool vl_parse_node_get_int_maybe(vl_parse_node_t pn, vl_obj_t *o);
