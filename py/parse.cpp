// The table-driven parser. Two explicit stacks replace recursion: the rule
// stack holds pending rules with the index of their next argument, the
// result stack finished nodes. Nodes are simplified as they are built
// (pass-through rules collapse, parentheses vanish, constants fold), and
// struct nodes are carved from a few large chunks.
//
// A failed rule sets "backtrack"; since a rule that has consumed tokens
// never fails quietly (that is a syntax error), backtracking never has to
// give tokens back.
#include "py/parse.h"

#include "py/map.h"
#include "py/objint.h"
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// ---------------------------------------------------------------------------
// Grammar tables, derived at compile time from py/grammar.h

namespace {

// rule_act_table: bits 0..3 argument count (LIST rules: the list form),
// bits 4..5 the kind, bit 6 pass-through, bit 7 an extra blank child.
constexpr uint8_t RULE_ACT_ARG_MASK = 0x0F;
// Kind 0 is left for rules without arguments, which ACT0 enters as a plain 0; the main loop's
// default case takes them.
constexpr uint8_t RULE_ACT_KIND_MASK = 0x30;
constexpr uint8_t RULE_ACT_OR = 0x10;
constexpr uint8_t RULE_ACT_AND = 0x20;
constexpr uint8_t RULE_ACT_LIST = 0x30;
constexpr uint8_t RULE_ACT_PASS_THROUGH = 0x40;
constexpr uint8_t RULE_ACT_ADD_BLANK = 0x80;

// rule_arg_combined_table: the argument kind in the top 4 bits, a token
// kind or rule id in the low 12.
constexpr uint16_t RULE_ARG_KIND_MASK = 0xF000;
constexpr uint16_t RULE_ARG_ARG_MASK = 0x0FFF;
constexpr uint16_t RULE_ARG_TOK = 0x1000;
constexpr uint16_t RULE_ARG_RULE = 0x2000;
// When a child named this way fails inside an AND rule, a null node takes its place and the rule
// goes on. With RULE_ARG_RULE the same failure makes the rule fail or raises a syntax error.
constexpr uint16_t RULE_ARG_OPT_RULE = 0x3000;

// Offsets are one byte; rules from this one on add 256.
constexpr size_t FIRST_RULE_WITH_OFFSET_ABOVE_255 = 100;

constexpr uint8_t KIND_AND = RULE_ACT_AND;
constexpr uint8_t KIND_OR = RULE_ACT_OR;
// The low bits of a LIST kind hold the list form, not an argument count, and the main loop tells
// the three forms apart by this number alone.
constexpr uint8_t KIND_LIST1 = RULE_ACT_LIST | 1;   // item (sep item)*
constexpr uint8_t KIND_LIST2 = RULE_ACT_LIST | 2;   // item item*
constexpr uint8_t KIND_LIST3 = RULE_ACT_LIST | 3;   // item (sep item)* [sep]
constexpr uint8_t FLAG_0 = 0;
constexpr uint8_t FLAG_PT = RULE_ACT_PASS_THROUGH;
constexpr uint8_t FLAG_BLANK = RULE_ACT_ADD_BLANK;

// Counts the arguments of a rule at compile time; their values are ignored.
template <typename... T> constexpr size_t count_args(T...) { return sizeof...(T); }

// A LIST byte must not have nargs or-ed in, because its low bits already hold the form: LIST1 is
// 0x31, and its 2 arguments would turn it into 0x33, which is LIST3. An AND rule with FLAG_BLANK
// and 3 arguments gives 0x20 | 0x80 | 3 = 0xA3.
constexpr uint8_t act_byte(uint8_t kind, uint8_t flags, size_t nargs) {
    return (kind & RULE_ACT_KIND_MASK) == RULE_ACT_LIST ? uint8_t(kind | flags) : uint8_t(kind | flags | nargs);
}

// These build the 16-bit table entries from the short names used in the grammar. They are
// undefined again below because names this short would clash with ordinary code.
#define tok(x) uint16_t(RULE_ARG_TOK | VL_TOKEN_##x)
#define rule(x) uint16_t(RULE_ARG_RULE | RULE_##x)
#define opt(x) uint16_t(RULE_ARG_OPT_RULE | RULE_##x)

// The same VL_GRAMMAR list is expanded three times with different macros, so entry r of
// rule_act_table and of rule_arg_count describe the same rule. Both are indexed by the RULE_ ids,
// whose order therefore has to follow the grammar list.
#define ACT(name, kind, flags, ...) act_byte(KIND_##kind, FLAG_##flags, count_args(__VA_ARGS__)),
#define ACT0(name) 0,
constexpr uint8_t rule_act_table[] = {VL_GRAMMAR(ACT, ACT0)};

// The arguments of all rules are joined into one flat array without boundaries. Where a rule's
// part starts follows from the sum of the rule_arg_count entries before it; rules without
// arguments add nothing.
#define ARGS(name, kind, flags, ...) __VA_ARGS__,
#define ARGS0(name)
constexpr uint16_t rule_arg_combined_table[] = {VL_GRAMMAR(ARGS, ARGS0)};

#define NARGS(name, kind, flags, ...) uint8_t(count_args(__VA_ARGS__)),
#define NARGS0(name) 0,
constexpr uint8_t rule_arg_count[] = {VL_GRAMMAR(NARGS, NARGS0)};

#undef tok
#undef rule
#undef opt
#undef ACT
#undef ACT0
#undef ARGS
#undef ARGS0
#undef NARGS
#undef NARGS0

static_assert(VL_ARRAY_SIZE(rule_act_table) == RULE_NUMBER_OF);
static_assert(VL_ARRAY_SIZE(rule_arg_combined_table) == 452, "the grammar has 452 arguments");

// The array sits in a struct because a function cannot return a bare array, and make_offset_table
// has to return it as a compile-time value.
struct offset_table_t {
    uint8_t off[RULE_NUMBER_OF];
};

// Keeps a running sum of the argument counts and stores its low byte. A rule starting at 300
// (0x12C) is stored as 0x2C, and get_rule_arg puts the missing 0x100 back.
constexpr offset_table_t make_offset_table() {
    offset_table_t t{};
    size_t off = 0;
    for (size_t r = 0; r < RULE_NUMBER_OF; r++) {
        t.off[r] = uint8_t(off & 0xFF);
        off += rule_arg_count[r];
    }
    return t;
}

// Checks at compile time what the table readers take for granted. Adding arguments to the grammar
// can push rule 99 past offset 255 or leave rule 100 below 256; the build then stops here, and
// FIRST_RULE_WITH_OFFSET_ABOVE_255 has to move.
constexpr bool grammar_is_well_formed() {
    size_t off = 0;
    for (size_t r = 0; r < RULE_NUMBER_OF; r++) {
        // the one-byte offsets reach exactly as far as the split says
        if (r < FIRST_RULE_WITH_OFFSET_ABOVE_255 ? off > 255 : (off < 256 || off > 511)) {
            return false;
        }
        uint8_t act = rule_act_table[r];
        size_t n = rule_arg_count[r];
        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_LIST:
                // forms 1 and 3 have a separator, form 2 does not
                if ((act & RULE_ACT_ARG_MASK) == 2 ? n != 1 : n != 2) {
                    return false;
                }
                break;
            case RULE_ACT_OR:
            case RULE_ACT_AND:
                // The count shares its byte with the kind. A count of 16 would need bit 4 and
                // change the kind, so 15 is the limit.
                if (n == 0 || n > RULE_ACT_ARG_MASK) {
                    return false;
                }
                break;
            default:
                if (n != 0) {
                    return false;
                }
        }
        off += n;
    }
    return true;
}
static_assert(grammar_is_well_formed(), "grammar tables are consistent");

constexpr offset_table_t rule_arg_offset_table = make_offset_table();

// Returns the first argument of a rule. No length comes with it: callers take the count or list
// form from the rule's act byte.
inline const uint16_t *get_rule_arg(size_t rule_id) {
    size_t off = rule_arg_offset_table.off[rule_id];
    if (rule_id >= FIRST_RULE_WITH_OFFSET_ABOVE_255) {
        off |= 0x100;
    }
    return &rule_arg_combined_table[off];
}

// ---------------------------------------------------------------------------
// Parser state

struct rule_stack_t {
    // Line and rule id share one word, so an entry stays at 8 bytes. Rule ids have to fit in 8
    // bits, as they also must in the low byte of kind_num_nodes.
    uint32_t src_line : 24;
    uint32_t rule_id : 8;
    uint32_t arg_i;   // index of the next argument (LIST: elements matched so far)
};
static_assert(sizeof(rule_stack_t) == 8);

// The state of one parse, living in the frame of vl_parse. Finished chunks hang off tree.chunk;
// cur_chunk is the one still being filled and joins the tree when retire_chunk is called. Both
// stacks are heap blocks that their push functions may move.
struct parser_t {
    size_t rule_stack_alloc;
    size_t rule_stack_top;
    rule_stack_t *rule_stack;

    size_t result_stack_alloc;
    size_t result_stack_top;
    vl_parse_node_t *result_stack;

    vl_lexer_t *lexer;
    vl_parse_tree_t tree;
    vl_parse_chunk_t *cur_chunk;

    // names bound by NAME = const(x): qstr handle -> the constant
    vl_map_t consts;

    vl_parse_input_kind_t input_kind;
};

constexpr size_t RULE_STACK_INIT = 64;
constexpr size_t RESULT_STACK_INIT = 32;
constexpr size_t STACK_GROW = 16;

// The next size of a parser stack: half as much again (at least STACK_GROW
// more), so that deep nesting costs linear time in all.
static size_t grown_size(size_t alloc) {
    // A stack of 64 entries gets 32 more. One of 20 gets the floor of 16 instead of 10, which
    // matters when alloc_stack_halving had to start with a very small stack.
    return m_size(1, alloc, vl_max(STACK_GROW, alloc / 2));
}
// The smallest data area, in bytes, that a new chunk is given; parser_alloc then tries to extend
// it in place as nodes are added.
constexpr size_t CHUNK_MIN = 16;
// Strings up to this many bytes are interned at parse time.
constexpr size_t STRING_INTERN_MAX = 10;

struct parse_cleanup_t {
    // Has to stay the first member: the node's address is what gets registered, and parse_cleanup
    // casts its ctx straight back to the whole struct.
    nlr_jump_callback_node_t node;
    vl_lexer_t *lexer;
};

void parse_cleanup(void *ctx) {
    vl_lexer_free(static_cast<parse_cleanup_t *>(ctx)->lexer);
}

}  // namespace

// ---------------------------------------------------------------------------
// Chunks

static void retire_chunk(parser_t *p) {
    vl_parse_chunk_t *chunk = p->cur_chunk;
    // There is no current chunk before the first struct node is made, for instance when the whole
    // source is a single leaf.
    if (chunk == nullptr) {
        return;
    }
    // give back the unused tail
    (void)m_realloc_maybe(chunk, sizeof(vl_parse_chunk_t) + chunk->union_.used, false);
    // union_ is the fill level while a chunk is in use and the list link afterwards. The level has
    // to be saved in alloc before the next line overwrites it.
    chunk->alloc = chunk->union_.used;
    chunk->union_.next = p->tree.chunk;
    p->tree.chunk = chunk;
    p->cur_chunk = nullptr;
}

// Carves num_bytes from the current chunk, extending that chunk or starting another when the space
// runs out. No alignment is applied here; the offsets stay aligned because make_node, the one
// caller, asks for whole node sizes.
static void *parser_alloc(parser_t *p, size_t num_bytes) {
    vl_parse_chunk_t *chunk = p->cur_chunk;
    if (chunk != nullptr && chunk->union_.used + num_bytes > chunk->alloc) {
        // grow in place: nodes already handed out must not move
        if (m_realloc_maybe(chunk, sizeof(vl_parse_chunk_t) + chunk->alloc + num_bytes, false) != nullptr) {
            // Grows by the full request even if part of it would have fitted in the free tail, to
            // match the size passed to m_realloc_maybe. With alloc 24 and used 24, a request for
            // 24 gives 48.
            chunk->alloc += num_bytes;
        } else {
            // The chunk could not be extended where it lies. It is closed as it is, so the nodes
            // in it keep their addresses, and the request goes to a new chunk.
            retire_chunk(p);
            chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t alloc = vl_max(num_bytes, CHUNK_MIN);
        chunk = static_cast<vl_parse_chunk_t *>(m_malloc(sizeof(vl_parse_chunk_t) + alloc));
        chunk->alloc = alloc;
        chunk->union_.used = 0;
        p->cur_chunk = chunk;
    }
    byte *ret = chunk->data + chunk->union_.used;
    chunk->union_.used += num_bytes;
    return ret;
}

static size_t node_bytes(size_t num_nodes) {
    return sizeof(vl_parse_node_struct_t) + num_nodes * sizeof(vl_parse_node_t);
}

// Gives the space of a consumed struct node back when it was the last one
// carved from the current chunk.
static void release_node(parser_t *p, vl_parse_node_t pn) {
    // Works like popping a stack: a node that is not the last one carved keeps its space until the
    // tree is cleared. Releasing several nodes therefore pays off when the newest goes first. The
    // bytes themselves are not touched, but the next make_node may overwrite them, so read a node
    // before releasing it or at least before making another.
    vl_parse_chunk_t *chunk = p->cur_chunk;
    if (!VL_PARSE_NODE_IS_STRUCT(pn) || chunk == nullptr) {
        return;
    }
    byte *start = reinterpret_cast<byte *>(pn);
    size_t size = node_bytes(VL_PARSE_NODE_STRUCT_NUM_NODES(VL_PARSE_NODE_STRUCT(pn)));
    // The lower bound rejects nodes lying in chunks retired earlier; the upper test accepts just
    // the node that ends exactly at the fill level.
    if (start >= chunk->data && start + size == chunk->data + chunk->union_.used) {
        chunk->union_.used -= size;
    }
}

// Packs the rule id into the low 8 bits and the child count above them, so 3 children give 0x300 |
// rule_id. The child slots are left unset and the caller must fill them.
static vl_parse_node_struct_t *make_node(parser_t *p, size_t src_line, size_t rule_id, size_t num_nodes) {
    auto *pns = static_cast<vl_parse_node_struct_t *>(parser_alloc(p, node_bytes(num_nodes)));
    pns->source_line = uint32_t(src_line);
    pns->kind_num_nodes = uint32_t(rule_id | (num_nodes << 8));
    return pns;
}

// ---------------------------------------------------------------------------
// Stacks

static void push_rule(parser_t *p, size_t src_line, size_t rule_id, size_t arg_i) {
    if (p->rule_stack_top >= p->rule_stack_alloc) {
        size_t n = grown_size(p->rule_stack_alloc);
        // The stack may move here, so a pointer to an entry must not be kept across a push.
        p->rule_stack = m_renew<rule_stack_t>(p->rule_stack, n);
        p->rule_stack_alloc = n;
    }
    rule_stack_t *rs = &p->rule_stack[p->rule_stack_top++];
    rs->src_line = uint32_t(src_line);
    rs->rule_id = uint32_t(rule_id);
    rs->arg_i = uint32_t(arg_i);
}

// Starts a child rule at its first argument, with the line of the current token. A parent that
// pushes itself again passes its own saved line instead, so a node carries the line where its rule
// began.
static void push_rule_from_arg(parser_t *p, size_t arg) {
    push_rule(p, p->lexer->tok_line, arg & RULE_ARG_ARG_MASK, 0);
}

// Does not check for an empty stack; the loop condition in vl_parse does.
static size_t pop_rule(parser_t *p, size_t *arg_i, size_t *src_line) {
    rule_stack_t *rs = &p->rule_stack[--p->rule_stack_top];
    *arg_i = rs->arg_i;
    *src_line = rs->src_line;
    return rs->rule_id;
}

static void push_result_node(parser_t *p, vl_parse_node_t pn) {
    if (p->result_stack_top >= p->result_stack_alloc) {
        size_t n = grown_size(p->result_stack_alloc);
        p->result_stack = m_renew<vl_parse_node_t>(p->result_stack, n);
        p->result_stack_alloc = n;
    }
    p->result_stack[p->result_stack_top++] = pn;
}

// There is no check for an empty stack. Callers pop just the results that the arguments of their
// own rule have left.
static vl_parse_node_t pop_result(parser_t *p) {
    return p->result_stack[--p->result_stack_top];
}

// Position 0 is the newest result, so the first of n results is at position n - 1.
static vl_parse_node_t peek_result(parser_t *p, size_t pos) {
    return p->result_stack[p->result_stack_top - 1 - pos];
}

// ---------------------------------------------------------------------------
// Constants

bool vl_parse_node_is_const(vl_parse_node_t pn) {
    // Identifiers are leaves too, but their value is unknown while parsing, so they fall through
    // to false. Among the token leaves just the four constant keywords and the ellipsis count, not
    // operators.
    if (VL_PARSE_NODE_IS_SMALL_INT(pn) || VL_PARSE_NODE_IS_STRING(pn)) {
        return true;
    }
    if (VL_PARSE_NODE_IS_TOKEN(pn)) {
        uintptr_t k = VL_PARSE_NODE_LEAF_ARG(pn);
        return k == VL_TOKEN_ELLIPSIS || k == VL_TOKEN_KW_FALSE || k == VL_TOKEN_KW_NONE || k == VL_TOKEN_KW_TRUE;
    }
    if (VL_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return true;
    }
    // An empty pair of parentheses keeps its atom_paren node with a null child, and that node
    // stands for the empty tuple.
    return VL_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_atom_paren) &&
           VL_PARSE_NODE_IS_NULL(VL_PARSE_NODE_STRUCT(pn)->nodes[0]);
}

// Expects a node that vl_parse_node_is_const has accepted. Other nodes are not reported: any other
// token gives None, and what is left at the end gives the empty tuple.
vl_obj_t vl_parse_node_convert_to_obj(vl_parse_node_t pn) {
    if (VL_PARSE_NODE_IS_SMALL_INT(pn) || VL_PARSE_NODE_IS_STRING(pn)) {
        // the leaf has the bits of the object handle
        return vl_obj_t(pn);
    }
    if (VL_PARSE_NODE_IS_TOKEN(pn)) {
        switch (VL_PARSE_NODE_LEAF_ARG(pn)) {
            case VL_TOKEN_KW_FALSE:
                return vl_const_false;
            case VL_TOKEN_KW_TRUE:
                return vl_const_true;
            case VL_TOKEN_ELLIPSIS:
                return vl_const_ellipsis();
            default:
                return vl_const_none;
        }
    }
    if (VL_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        return vl_obj_t(VL_PARSE_NODE_STRUCT(pn)->nodes[0]);
    }
    return vl_const_empty_tuple();
}

// Tests truth, not identity with False: 0, None and () count as well. A node that is not constant
// answers false here and in vl_parse_node_is_const_true, so one test is not the negation of the
// other.
bool vl_parse_node_is_const_false(vl_parse_node_t pn) {
    return vl_parse_node_is_const(pn) && !vl_obj_is_true(vl_parse_node_convert_to_obj(pn));
}

bool vl_parse_node_is_const_true(vl_parse_node_t pn) {
    return vl_parse_node_is_const(pn) && vl_obj_is_true(vl_parse_node_convert_to_obj(pn));
}

static bool obj_is_int(vl_obj_t o) { return vl_obj_get_type(o) == &vl_type_int; }

// Accepts both forms an integer can take, the small-int leaf and the const_object for larger
// values. On false, o is left unwritten.
bool vl_parse_node_get_int_maybe(vl_parse_node_t pn, vl_obj_t *o) {
    if (VL_PARSE_NODE_IS_SMALL_INT(pn)) {
        *o = vl_obj_t(pn);
        return true;
    }
    if (VL_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        vl_obj_t v = vl_obj_t(VL_PARSE_NODE_STRUCT(pn)->nodes[0]);
        if (obj_is_int(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// A number for constant folding: an int or a float.
static bool get_number(vl_parse_node_t pn, vl_obj_t *o) {
    // Strings, bytes and the keyword constants are refused, so an expression such as 'a' + 'b' is
    // not folded.
    if (vl_parse_node_get_int_maybe(pn, o)) {
        return true;
    }
    if (VL_PARSE_NODE_IS_STRUCT_KIND(pn, RULE_const_object)) {
        vl_obj_t v = vl_obj_t(VL_PARSE_NODE_STRUCT(pn)->nodes[0]);
        if (vl_obj_is_float(v)) {
            *o = v;
            return true;
        }
    }
    return false;
}

// The one child slot holds an object handle, not a parse node. Code that walks a tree has to
// recognise RULE_const_object before it treats children as nodes.
static vl_parse_node_t make_node_const_object(parser_t *p, size_t src_line, vl_obj_t obj) {
    vl_parse_node_struct_t *pns = make_node(p, src_line, RULE_const_object, 1);
    pns->nodes[0] = vl_parse_node_t(obj);
    return vl_parse_node_t(pns);
}

// Small ints become leaves, everything else a const_object node.
static vl_parse_node_t make_node_const_object_optimised(parser_t *p, size_t src_line, vl_obj_t obj) {
    // The leaf is the handle itself, so a small int costs no chunk space and release_node has
    // nothing to do for it.
    if (vl_obj_is_small_int(obj)) {
        return vl_parse_node_t(obj);
    }
    return make_node_const_object(p, src_line, obj);
}

// Undoes the collapsing of lists: the main loop lets a single item stand for its list, and here
// that item is presented as a list of one. In that case nodes points at the caller's own pn, which
// must outlive the use of the result.
size_t vl_parse_node_extract_list(vl_parse_node_t *pn, size_t list_kind, vl_parse_node_t **nodes) {
    if (VL_PARSE_NODE_IS_NULL(*pn)) {
        *nodes = nullptr;
        return 0;
    }
    if (VL_PARSE_NODE_IS_LEAF(*pn) || VL_PARSE_NODE_STRUCT_KIND(VL_PARSE_NODE_STRUCT(*pn)) != list_kind) {
        *nodes = pn;
        return 1;
    }
    vl_parse_node_struct_t *pns = VL_PARSE_NODE_STRUCT(*pn);
    *nodes = pns->nodes;
    return VL_PARSE_NODE_STRUCT_NUM_NODES(pns);
}

// ---------------------------------------------------------------------------
// Errors

VL_NORETURN static void raise_with_line(parser_t *p, vl_obj_t exc, size_t line) {
    // Attaches the source name and line as a traceback entry, with no block name, before raising.
    vl_obj_exception_add_traceback(exc, p->lexer->source_name, line, VL_QSTR_NULL);
    vl_raise(exc);
}

// The message and the line both come from the current token, so this has to be called while the
// offending token has not yet been stepped over.
VL_NORETURN static void raise_syntax_error(parser_t *p) {
    vl_obj_t exc;
    switch (p->lexer->tok_kind) {
        case VL_TOKEN_INDENT:
            exc = vl_obj_new_exception_msg(&vl_type_IndentationError, VL_ERROR_TEXT("unexpected indent"));
            break;
        case VL_TOKEN_DEDENT_MISMATCH:
            exc = vl_obj_new_exception_msg(&vl_type_IndentationError,
                                           VL_ERROR_TEXT("unindent doesn't match any outer indent level"));
            break;
        case VL_TOKEN_MALFORMED_FSTRING:
            exc = vl_obj_new_exception_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("malformed f-string"));
            break;
        default:
            exc = vl_obj_new_exception_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("invalid syntax"));
            break;
    }
    raise_with_line(p, exc, p->lexer->tok_line);
}

// Number text of the current token. Errors leave with the token's line.
static vl_obj_t parse_number_token(parser_t *p, bool is_integer) {
    vl_lexer_t *lex = p->lexer;
    nlr_buf_t nlr;
    vl_obj_t result = OBJ_NULL_HANDLE;
    vl_obj_t *result_ptr = &result;
    // The number is converted under a handler so that a SyntaxError can be given the position of
    // the token before it leaves.
    if (nlr_push(&nlr) == 0) {
        if (is_integer) {
            *result_ptr = vl_parse_num_integer(lex->vstr.buf, lex->vstr.len, 0, lex);
        } else {
            *result_ptr = vl_parse_num_decimal(lex->vstr.buf, lex->vstr.len, true, false, lex);
        }
        nlr_pop();
        return result;
    }
    vl_obj_t exc = VL_OBJ_FROM_PTR(nlr.ret_val);
    if (vl_obj_exception_match(exc, &vl_type_SyntaxError)) {
        raise_with_line(p, exc, lex->tok_line);
    }
    // Anything else, such as running out of memory, goes on to the outer handler unchanged.
    nlr_jump(nlr.ret_val);
}

// ---------------------------------------------------------------------------
// Tokens as results

static void push_result_token(parser_t *p, size_t rule_id) {
    // Turns the current token into one result. The caller moves the lexer on afterwards, since the
    // text is read from the lexer's buffer here.
    vl_lexer_t *lex = p->lexer;
    vl_parse_node_t pn;
    switch (lex->tok_kind) {
        case VL_TOKEN_NAME: {
            qstr id = qstr_from_strn(lex->vstr.buf, lex->vstr.len);
            // A name bound by const() is replaced just where it stands as an atom. After X =
            // const(5), the X in X + 1 becomes 5, while the X in a.X arrives with another rule id
            // and stays a name.
            if (rule_id == RULE_atom) {
                vl_map_elem_t *elem = vl_map_lookup(&p->consts, VL_OBJ_NEW_QSTR(id), VL_MAP_LOOKUP);
                if (elem != nullptr) {
                    pn = make_node_const_object_optimised(p, lex->tok_line, elem->value);
                    break;
                }
            }
            pn = vl_parse_node_new_leaf(VL_PARSE_NODE_ID, id);
            break;
        }
        case VL_TOKEN_INTEGER:
            pn = make_node_const_object_optimised(p, lex->tok_line, parse_number_token(p, true));
            break;
        case VL_TOKEN_FLOAT_OR_IMAG:
            pn = make_node_const_object(p, lex->tok_line, parse_number_token(p, false));
            break;
        case VL_TOKEN_STRING: {
            // short strings are interned; long ones only reuse an existing qstr
            qstr q = lex->vstr.len <= STRING_INTERN_MAX ? qstr_from_strn(lex->vstr.buf, lex->vstr.len)
                                                        : qstr_find_strn(lex->vstr.buf, lex->vstr.len);
            // A result of 0 means that a long string has no qstr yet; it then becomes a string
            // object in a const_object node.
            if (q != 0) {
                pn = vl_parse_node_new_leaf(VL_PARSE_NODE_STRING, q);
            } else {
                vl_obj_t o = vl_obj_new_str(lex->vstr.buf, lex->vstr.len);
                pn = make_node_const_object(p, lex->tok_line, o);
            }
            break;
        }
        case VL_TOKEN_BYTES: {
            vl_obj_t o = vl_obj_new_bytes(reinterpret_cast<const byte *>(lex->vstr.buf), lex->vstr.len);
            pn = make_node_const_object(p, lex->tok_line, o);
            break;
        }
        // Operators and keywords that reach the result stack become token leaves; fold_constants
        // and vl_parse_node_is_const read the token kind back from them.
        default:
            pn = vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, lex->tok_kind);
            break;
    }
    push_result_node(p, pn);
}

// ---------------------------------------------------------------------------
// Building nodes

// Replaces the top n results by one tuple constant when all are constants.
static bool fold_tuple(parser_t *p, size_t src_line, size_t n) {
    // All n results are looked at before the first is popped, so a false return leaves the stack
    // as it was.
    for (size_t i = 0; i < n; i++) {
        if (!vl_parse_node_is_const(peek_result(p, i))) {
            return false;
        }
    }
    vl_obj_t tuple = vl_obj_new_tuple(n, nullptr);
    vl_obj_tuple_t *t = VL_OBJ_TO_PTR<vl_obj_tuple_t>(tuple);
    // Results come off the stack last first, so the tuple is filled from its end: for 1, 2, 3 the
    // 3 is popped first and goes to items[2]. This order also suits release_node, which can give
    // back just the newest node.
    for (size_t i = n; i > 0; i--) {
        vl_parse_node_t pn = pop_result(p);
        t->items[i - 1] = vl_parse_node_convert_to_obj(pn);
        release_node(p, pn);
    }
    push_result_node(p, make_node_const_object(p, src_line, tuple));
    return true;
}

// An operation that raises, such as 1 / 0, is not an error of the parse: the exception is dropped
// and false keeps the expression for run time. The result is not written then, which matters
// because fold_constants passes the same variable as operand and result.
static bool binary_op_protected(vl_binary_op_t op, vl_obj_t lhs, vl_obj_t rhs, vl_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = vl_binary_op(op, lhs, rhs);
        nlr_pop();
        return true;
    }
    return false;
}

// Besides an exception, a null result also counts as a failure to fold.
static bool unary_op_protected(vl_unary_op_t op, vl_obj_t arg, vl_obj_t *result) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        *result = vl_unary_op(op, arg);
        nlr_pop();
        return *result != OBJ_NULL_HANDLE;
    }
    return false;
}

// Constant arithmetic over the top n results of rule_id. Any exception,
// and any complex result, leaves the expression to run time.
// Folding computes a power of integers while parsing. A result far beyond
// any written literal (2 ** 10000000) takes seconds of squaring to build,
// so such a power is left for run time like any other expression.
constexpr size_t FOLD_POWER_MAX_BITS = 65536;

// With the limit of 65536 bits, 2 has a bit length of 2, so 2 ** 32768 is still folded and 2 **
// 32769 is not. Zero and negative exponents build no huge integer and are let through.
static bool power_too_big_to_fold(vl_obj_t base, vl_obj_t exp) {
    if (!obj_is_int(base) || !obj_is_int(exp) || vl_obj_int_sign(exp) <= 0) {
        return false;
    }
    size_t bits = vl_obj_int_bit_length(base);
    if (bits <= 1) {
        return false;   // 0, 1 and -1 stay small
    }
    if (!vl_obj_is_small_int(exp)) {
        // An exponent too large for a small int, on a base of two bits or more, is far past the
        // limit, so it needs no division.
        return true;
    }
    return size_t(VL_OBJ_SMALL_INT_VALUE(exp)) > FOLD_POWER_MAX_BITS / bits;   // bits * exp bounds the result
}

static bool fold_constants(parser_t *p, size_t src_line, size_t rule_id, size_t n) {
    // The n results lie in source order from here on. A false return leaves them in place, and
    // push_result_rule then builds an ordinary node from them.
    vl_parse_node_t *args = &p->result_stack[p->result_stack_top - n];
    vl_obj_t value;
    // A sign or ~ leaves two results, the operator token and then its operand.
    if (rule_id == RULE_factor_2) {
        if (!get_number(args[1], &value)) {
            return false;
        }
        vl_unary_op_t op;
        switch (VL_PARSE_NODE_LEAF_ARG(args[0])) {
            case VL_TOKEN_OP_PLUS:
                op = VL_UNARY_OP_POSITIVE;
                break;
            case VL_TOKEN_OP_MINUS:
                op = VL_UNARY_OP_NEGATIVE;
                break;
            default:
                if (!obj_is_int(value)) {
                    return false;   // ~ applies to integers only
                }
                op = VL_UNARY_OP_INVERT;
                break;
        }
        if (!unary_op_protected(op, value, &value)) {
            return false;
        }
    } else {
        // | ^ & ** have one operator; the others alternate operand, operator
        bool fixed_op = rule_id == RULE_expr || rule_id == RULE_xor_expr || rule_id == RULE_and_expr ||
                        rule_id == RULE_power;
        vl_binary_op_t op = rule_id == RULE_expr       ? VL_BINARY_OP_OR
                            : rule_id == RULE_xor_expr ? VL_BINARY_OP_XOR
                            : rule_id == RULE_and_expr ? VL_BINARY_OP_AND
                                                       : VL_BINARY_OP_POWER;
        // For 1 + 2 - 3 the results are 1, +, 2, -, 3, so operands sit at 0, 2 and 4. For 1 | 2 |
        // 3 the operator is implied by the rule and not stored, so the operands are adjacent.
        size_t step = fixed_op ? 1 : 2;
        // Every operand must be a number before anything is computed: 1 + 2 + x is left whole, not
        // folded to 3 + x. The get_number calls below therefore cannot fail and their results are
        // not tested.
        for (size_t i = 0; i < n; i += step) {
            vl_obj_t o;
            if (!get_number(args[i], &o)) {
                return false;
            }
        }
        get_number(args[0], &value);
        for (size_t i = step; i < n; i += step) {
            vl_obj_t rhs;
            get_number(args[i], &rhs);
            if (!fixed_op) {
                // Operator token kinds and vl_binary_op_t lie a fixed distance apart. Both enums
                // have to keep the same order for these operators, or folding would compute with
                // the wrong one.
                op = vl_binary_op_t(VL_PARSE_NODE_LEAF_ARG(args[i - 1]) - 36);
            }
            if (op == VL_BINARY_OP_POWER && power_too_big_to_fold(value, rhs)) {
                return false;
            }
            if (!binary_op_protected(op, value, rhs, &value)) {
                return false;
            }
            // the nodes may have been read by a collection: args stays valid
            // because the result stack is not touched here
        }
    }
    // get_number accepts no complex operand, so a complex value can just be the outcome of the
    // folding itself; it is thrown away while the results are still in place.
    if (vl_obj_get_type(value) == &vl_type_complex) {
        return false;
    }
    for (size_t i = 0; i < n; i++) {
        release_node(p, pop_result(p));
    }
    push_result_node(p, make_node_const_object_optimised(p, src_line, value));
    return true;
}

// `NAME.attr` of a constant module (errno) becomes the attribute's number.
static bool fold_const_module_attr(parser_t *p, size_t src_line) {
    // The results are the base name and, above it, its trailer. With several trailers the top one
    // is a node of another kind, so a longer chain such as errno.a.b is not folded.
    vl_parse_node_t base = peek_result(p, 1);
    vl_parse_node_t trailer = peek_result(p, 0);
    if (!VL_PARSE_NODE_IS_ID(base) || VL_PARSE_NODE_LEAF_ARG(base) != VL_QSTR_errno ||
        !VL_PARSE_NODE_IS_STRUCT_KIND(trailer, RULE_trailer_period)) {
        return false;
    }
    vl_obj_t module = vl_module_get_builtin(VL_QSTR_errno, true);
    if (module == OBJ_NULL_HANDLE) {
        return false;
    }
    vl_obj_dict_t *globals = vl_obj_module_get_globals(module);
    vl_parse_node_t attr = VL_PARSE_NODE_STRUCT(trailer)->nodes[0];
    const vl_map_elem_t *elem = vl_map_find(&globals->map, VL_OBJ_NEW_QSTR(VL_PARSE_NODE_LEAF_ARG(attr)));
    // Just numbers are folded. An unknown attribute or a value of another type is left for run
    // time.
    if (elem == nullptr || !(obj_is_int(elem->value) || vl_obj_is_float(elem->value))) {
        return false;
    }
    vl_obj_t value = elem->value;
    pop_result(p);
    release_node(p, trailer);
    pop_result(p);
    push_result_node(p, make_node_const_object_optimised(p, src_line, value));
    return true;
}

static void push_pass_stmt(parser_t *p) {
    push_result_node(p, vl_parse_node_t(make_node(p, 0, RULE_pass_stmt, 0)));
}

// expr_stmt: NAME = const(x) binds NAME at parse time; lone constants (doc
// strings) produce nothing. Returns true when the result has been pushed.
static bool simplify_expr_stmt(parser_t *p, size_t src_line) {
    vl_parse_node_t lhs = peek_result(p, 1);
    vl_parse_node_t rhs = peek_result(p, 0);
    if (VL_PARSE_NODE_IS_NULL(rhs)) {
        // A lone constant has no effect and is dropped, except in single input, where it is kept.
        // A lone name is kept too, because reading it can raise.
        if (p->input_kind != VL_PARSE_SINGLE_INPUT &&
            ((VL_PARSE_NODE_IS_LEAF(lhs) && !VL_PARSE_NODE_IS_ID(lhs)) ||
             VL_PARSE_NODE_IS_STRUCT_KIND(lhs, RULE_const_object))) {
            pop_result(p);
            release_node(p, pop_result(p));
            push_pass_stmt(p);
            return true;
        }
        return false;
    }
    if (!VL_PARSE_NODE_IS_ID(lhs) || !VL_PARSE_NODE_IS_STRUCT_KIND(rhs, RULE_atom_expr_normal)) {
        return false;
    }
    // Only the exact shape const(...) is taken: two nodes, the name const and one parenthesised
    // trailer. A longer chain such as const(1).x stays an ordinary expression.
    vl_parse_node_struct_t *call = VL_PARSE_NODE_STRUCT(rhs);
    if (VL_PARSE_NODE_STRUCT_NUM_NODES(call) != 2 ||
        call->nodes[0] != vl_parse_node_new_leaf(VL_PARSE_NODE_ID, VL_QSTR_const) ||
        !VL_PARSE_NODE_IS_STRUCT_KIND(call->nodes[1], RULE_trailer_paren)) {
        return false;
    }
    vl_parse_node_t arg = VL_PARSE_NODE_STRUCT(call->nodes[1])->nodes[0];
    // The argument was built, and so folded, before this statement: in const(1 << 3) it is already
    // the leaf 8. Earlier constants have been replaced as well, so B = const(A + 1) works once A
    // is bound.
    if (!vl_parse_node_is_const(arg)) {
        raise_with_line(p, vl_obj_new_exception_msg(&vl_type_SyntaxError, VL_ERROR_TEXT("not a constant")), src_line);
    }
    qstr id = VL_PARSE_NODE_LEAF_ARG(lhs);
    vl_obj_t value = vl_parse_node_convert_to_obj(arg);
    // The lookup adds the name or returns its present entry, so the value is stored in either
    // case.
    vl_map_lookup(&p->consts, VL_OBJ_NEW_QSTR(id), VL_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    if (qstr_str(id)[0] == '_') {
        // private constants exist only at parse time
        pop_result(p);
        pop_result(p);
        push_pass_stmt(p);
        return true;
    }
    // A public constant stays a real assignment: the call is replaced by its argument, and false
    // lets the caller build NAME = value. The argument may still lie in the chunk beneath the
    // call's nodes, so those are not released.
    p->result_stack[p->result_stack_top - 1] = arg;
    return false;
}

// or_test / and_test: constant operands decide or drop out. Returns true
// when a single operand is left as the result.
static bool simplify_bool_op(parser_t *p, size_t rule_id, size_t *n) {
    // Compacts the operands in place; out does not run ahead of i, so just slots already read are
    // overwritten. In 0 or x or 5 or y the 0 drops out, x stays and 5 ends the chain, leaving x or
    // 5 with n = 2.
    bool is_or = rule_id == RULE_or_test;
    size_t base = p->result_stack_top - *n;
    size_t out = 0;
    for (size_t i = 0; i < *n; i++) {
        vl_parse_node_t pn = p->result_stack[base + i];
        if (is_or ? vl_parse_node_is_const_true(pn) : vl_parse_node_is_const_false(pn)) {
            // decides the whole chain; what follows is never evaluated
            p->result_stack[base + out++] = pn;
            break;
        }
        // The last operand is kept whatever its truth value, since it is the value of the chain
        // when all before it drop out: 0 or None gives None. For the same reason at least one
        // operand remains.
        if (i + 1 < *n && (is_or ? vl_parse_node_is_const_false(pn) : vl_parse_node_is_const_true(pn))) {
            continue;
        }
        p->result_stack[base + out++] = pn;
    }
    p->result_stack_top = base + out;
    *n = out;
    return out == 1;
}

// Ends a rule by replacing its top num_args results with a single one. Cases that find a simpler
// result push it and return; the others may change num_args and go on to build a plain node at the
// bottom.
static void push_result_rule(parser_t *p, size_t src_line, size_t rule_id, size_t num_args) {
    switch (rule_id) {
        case RULE_atom_paren: {
            vl_parse_node_t child = peek_result(p, 0);
            if (VL_PARSE_NODE_IS_STRUCT_KIND(child, RULE_testlist_comp)) {
                vl_parse_node_struct_t *pns = VL_PARSE_NODE_STRUCT(child);
                size_t n = VL_PARSE_NODE_STRUCT_NUM_NODES(pns);
                bool all_const = true;
                for (size_t i = 0; i < n; i++) {
                    all_const = all_const && vl_parse_node_is_const(pns->nodes[i]);
                }
                if (all_const) {
                    // a tuple display of constants: one constant
                    pop_result(p);
                    // The items go back on the stack, where fold_tuple looks for them. The display
                    // node is released before folding because it was carved after its items; with
                    // it gone, their own space can be given back too.
                    for (size_t i = 0; i < n; i++) {
                        push_result_node(p, pns->nodes[i]);
                    }
                    release_node(p, child);
                    fold_tuple(p, src_line, n);
                    return;
                }
            } else if (!VL_PARSE_NODE_IS_NULL(child)) {
                return;   // (x) is x
            }
            break;
        }
        case RULE_testlist_comp: {
            // [item, rest]: rest is a comp_for, the bare ',' of (a,), the list
            // of further items, or a single second item
            vl_parse_node_t rest = peek_result(p, 0);
            if (VL_PARSE_NODE_IS_STRUCT_KIND(rest, RULE_testlist_comp_3b)) {
                // The bare comma is dropped and a testlist_comp with one child is built. That node
                // is what tells (a,) from (a), whose child is the item itself.
                pop_result(p);
                release_node(p, rest);
                num_args = 1;
            } else if (VL_PARSE_NODE_IS_STRUCT_KIND(rest, RULE_testlist_comp_3c)) {
                pop_result(p);
                vl_parse_node_struct_t *pns = VL_PARSE_NODE_STRUCT(rest);
                size_t n = VL_PARSE_NODE_STRUCT_NUM_NODES(pns);
                // Splices the further items in, so (a, b, c) becomes one node with three children
                // instead of an item and a nested list. Pushing results does not touch the chunk,
                // so rest can be read up to its release after the loop.
                for (size_t i = 0; i < n; i++) {
                    push_result_node(p, pns->nodes[i]);
                }
                release_node(p, rest);
                num_args = 1 + n;
            }
            break;
        }
        case RULE_testlist:
        case RULE_testlist_star_expr:
        case RULE_subscriptlist:
            if (fold_tuple(p, src_line, num_args)) {
                return;
            }
            break;
        case RULE_or_test:
        case RULE_and_test:
            if (simplify_bool_op(p, rule_id, &num_args)) {
                return;
            }
            break;
        case RULE_not_test_2: {
            vl_parse_node_t arg = peek_result(p, 0);
            // Both tests are needed, because an operand that is not constant fails each of them.
            // not 0 becomes the token True.
            if (vl_parse_node_is_const_false(arg) || vl_parse_node_is_const_true(arg)) {
                bool value_false = vl_parse_node_is_const_false(arg);
                release_node(p, pop_result(p));
                push_result_node(p, vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN,
                                                           value_false ? VL_TOKEN_KW_TRUE : VL_TOKEN_KW_FALSE));
                return;
            }
            break;
        }
        case RULE_expr_stmt:
            if (simplify_expr_stmt(p, src_line)) {
                return;
            }
            break;
        case RULE_expr:
        case RULE_xor_expr:
        case RULE_and_expr:
        case RULE_shift_expr:
        case RULE_arith_expr:
        case RULE_term:
        case RULE_power:
        case RULE_factor_2:
            if (fold_constants(p, src_line, rule_id, num_args)) {
                return;
            }
            break;
        case RULE_atom_expr_normal:
            if (num_args == 2 && fold_const_module_attr(p, src_line)) {
                return;
            }
            break;
        default:
            break;
    }

    vl_parse_node_struct_t *pns = make_node(p, src_line, rule_id, num_args);
    // Children are popped last first and stored from the end, which puts them in source order.
    for (size_t i = num_args; i > 0; i--) {
        pns->nodes[i - 1] = pop_result(p);
    }
    push_result_node(p, vl_parse_node_t(pns));
}

// ---------------------------------------------------------------------------
// The main loop

template <typename T> static T *alloc_stack_halving(size_t *alloc) {
    // Tries *alloc entries, then half as many, down to 2, so a parse can begin when memory is
    // short. alloc is changed just on success; null means that not even 2 entries were to be had.
    for (size_t n = *alloc; n >= 2; n /= 2) {
        T *s = static_cast<T *>(m_malloc_maybe(n * sizeof(T)));
        if (s != nullptr) {
            *alloc = n;
            return s;
        }
    }
    return nullptr;
}

// Parses the whole input and returns a tree that the caller frees with vl_parse_tree_clear. The
// lexer is taken over and must already hold its first token, since tok_line and tok_kind are read
// before the first vl_lexer_to_next.
vl_parse_tree_t vl_parse(vl_lexer_t *lex, vl_parse_input_kind_t input_kind) {
    // The lexer is freed however the parse ends.
    parse_cleanup_t cleanup;
    cleanup.lexer = lex;
    nlr_push_jump_callback(&cleanup.node, parse_cleanup);

    parser_t parser;
    parser_t *p = &parser;
    p->rule_stack_alloc = RULE_STACK_INIT;
    p->rule_stack_top = 0;
    p->rule_stack = alloc_stack_halving<rule_stack_t>(&p->rule_stack_alloc);
    p->result_stack_alloc = RESULT_STACK_INIT;
    p->result_stack_top = 0;
    // The second stack is tried only if the first was allocated, so the single null test below
    // covers both.
    p->result_stack = p->rule_stack ? alloc_stack_halving<vl_parse_node_t>(&p->result_stack_alloc) : nullptr;
    if (p->result_stack == nullptr) {
        vl_raise_msg(&vl_type_MemoryError, VL_ERROR_TEXT("Unable to init parser"));
    }
    p->lexer = lex;
    p->tree.root = VL_PARSE_NODE_NULL;
    p->tree.chunk = nullptr;
    p->cur_chunk = nullptr;
    p->input_kind = input_kind;
    vl_map_init(&p->consts, 0);

    size_t top_level_rule = input_kind == VL_PARSE_SINGLE_INPUT ? RULE_single_input
                            : input_kind == VL_PARSE_EVAL_INPUT ? RULE_eval_input
                                                                : RULE_file_input;
    push_rule(p, lex->tok_line, top_level_rule, 0);

    // How a finished child reports to its parent: false means it matched and left its results,
    // true means it failed without consuming a token.
    bool backtrack = false;
    // Each turn resumes the rule on top. A rule that needs a child pushes itself again with i + 1
    // and then the child, and returns to the loop; when the child is done the parent is popped and
    // sees in backtrack how it went.
    while (p->rule_stack_top > 0) {
        size_t i;
        size_t rule_src_line;
        size_t rule_id = pop_rule(p, &i, &rule_src_line);
        uint8_t act = rule_act_table[rule_id];
        const uint16_t *args = get_rule_arg(rule_id);
        size_t n = act & RULE_ACT_ARG_MASK;

        switch (act & RULE_ACT_KIND_MASK) {
            case RULE_ACT_OR: {
                // An OR rule makes no node of its own: the result of the matching alternative is
                // left on the stack as it is.
                if (!backtrack && i > 0) {
                    break;   // the alternative tried last has matched
                }
                backtrack = false;
                bool pushed = false;
                for (; i < n; i++) {
                    uint16_t arg = args[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            push_result_token(p, rule_id);
                            vl_lexer_to_next(lex);
                            pushed = true;
                            break;
                        }
                    } else {
                        // This is done for the last alternative too. If that one fails, the rule
                        // comes back with i == n, the loop above runs no turn, and the failure is
                        // passed on to the parent.
                        push_rule(p, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(p, arg);
                        pushed = true;
                        break;
                    }
                }
                if (!pushed) {
                    backtrack = true;
                }
                break;
            }

            case RULE_ACT_AND: {
                if (backtrack) {
                    // the child rule at i - 1 did not match
                    if ((args[i - 1] & RULE_ARG_KIND_MASK) == RULE_ARG_OPT_RULE) {
                        // The null keeps the later arguments at fixed positions among the
                        // children.
                        push_result_node(p, VL_PARSE_NODE_NULL);
                        backtrack = false;
                    } else if (i == 1) {
                        // Just a failed first argument may fail quietly. After a skipped optional
                        // argument i is already past 1, and a mismatch raises; so a rule that
                        // begins with an optional argument cannot give way to another alternative
                        // once its next mandatory part fails.
                        break;   // nothing consumed yet: this rule fails too
                    } else {
                        raise_syntax_error(p);
                    }
                }
                // True when this turn does not complete the rule, either because a child was
                // started or because its first token did not match.
                bool descended = false;
                for (; i < n; i++) {
                    uint16_t arg = args[i];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            // keywords and punctuation are implied by the rule
                            if (lex->tok_kind == VL_TOKEN_NAME) {
                                push_result_token(p, rule_id);
                            }
                            vl_lexer_to_next(lex);
                        } else if (i == 0) {
                            backtrack = true;
                            descended = true;
                            break;
                        } else {
                            raise_syntax_error(p);
                        }
                    } else {
                        push_rule(p, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(p, arg);
                        descended = true;
                        break;
                    }
                }
                if (descended) {
                    break;
                }

                // Every rule argument left one result, every NAME one.
                size_t num_results = 0;
                // Counts what the arguments have left on the stack, since other tokens were
                // matched without pushing anything.
                for (size_t x = 0; x < n; x++) {
                    uint16_t arg = args[x];
                    if ((arg & RULE_ARG_KIND_MASK) != RULE_ARG_TOK || (arg & RULE_ARG_ARG_MASK) == VL_TOKEN_NAME) {
                        num_results++;
                    }
                }
                size_t num_not_null = 0;
                for (size_t x = 0; x < num_results; x++) {
                    if (!VL_PARSE_NODE_IS_NULL(peek_result(p, x))) {
                        num_not_null++;
                    }
                }
                // With a single child that is not null the rule adds nothing, and the child takes
                // its place: results x, null become x. With none or several a node is still built.
                if ((act & RULE_ACT_PASS_THROUGH) && num_not_null == 1) {
                    vl_parse_node_t keep = VL_PARSE_NODE_NULL;
                    for (size_t x = 0; x < num_results; x++) {
                        vl_parse_node_t pn = pop_result(p);
                        if (!VL_PARSE_NODE_IS_NULL(pn)) {
                            keep = pn;
                        }
                    }
                    push_result_node(p, keep);
                } else {
                    if (act & RULE_ACT_ADD_BLANK) {
                        // The extra child goes last, after the grammar's own, and starts out as
                        // null.
                        push_result_node(p, VL_PARSE_NODE_NULL);
                        num_results++;
                    }
                    push_result_rule(p, rule_src_line, rule_id, num_results);
                }
                break;
            }

            case RULE_ACT_LIST: {
                // i counts the elements matched; in forms 1 and 3 even
                // positions are items and odd ones separators.
                bool sep_form = n != 2;
                bool ended = false;
                if (backtrack) {
                    backtrack = false;
                    // The position was saved as i + 1 when the child was started. Taking 1 off
                    // gives the index of the failed element, which is also the number that
                    // matched.
                    i -= 1;   // the element at i did not match
                    ended = true;
                }
                while (!ended) {
                    bool is_item = !sep_form || (i & 1) == 0;
                    uint16_t arg = is_item ? args[0] : args[1];
                    if ((arg & RULE_ARG_KIND_MASK) == RULE_ARG_TOK) {
                        if (lex->tok_kind == (arg & RULE_ARG_ARG_MASK)) {
                            if (is_item) {
                                push_result_token(p, rule_id);
                            }
                            vl_lexer_to_next(lex);
                            i++;
                        } else {
                            ended = true;
                        }
                    } else {
                        push_rule(p, rule_src_line, rule_id, i + 1);
                        push_rule_from_arg(p, arg);
                        break;
                    }
                }
                if (!ended) {
                    break;   // descended into a child rule
                }
                // The element at position i failed.
                if (i == 0) {
                    backtrack = true;   // not even one item
                    break;
                }
                // An even count of at least 2 means that the last match was a separator: a, b, has
                // i = 4. Form 3 allows that, form 1 does not.
                bool trailing_sep = sep_form && (i & 1) == 0;
                if (trailing_sep && n == 1) {
                    raise_syntax_error(p);   // a separator must be followed by an item
                }
                size_t num_results;
                if (!sep_form) {
                    num_results = i;
                } else {
                    // For a, b, c i is 5, which is 3 items and 2 separators. Separators that are
                    // rules, such as a choice of operators, left results too and make it 5; token
                    // separators were stepped over, so it is 3.
                    size_t items = (i + 1) / 2;
                    bool sep_is_rule = (args[1] & RULE_ARG_KIND_MASK) != RULE_ARG_TOK;
                    num_results = items + (sep_is_rule ? i / 2 : 0);
                }
                // One item followed by a separator still gets a node, since a, is a tuple of one
                // and must not collapse to a.
                if (num_results == 1 && !trailing_sep) {
                    // a single item stands for the list
                } else {
                    push_result_rule(p, rule_src_line, rule_id, num_results);
                }
                break;
            }

            default:
                break;
        }
    }

    // Fails when the top-level rule left nothing or stopped before the end of the input. The error
    // names the first token that was not used.
    if (lex->tok_kind != VL_TOKEN_END || p->result_stack_top == 0) {
        raise_syntax_error(p);
    }

    p->tree.root = pop_result(p);
    // Has to come before p->tree is copied: until then the nodes of the current chunk are not on
    // the tree's list and would not be freed with it.
    retire_chunk(p);
    vl_map_deinit(&p->consts);
    m_free(p->rule_stack);
    m_free(p->result_stack);
    vl_parse_tree_t tree = p->tree;
    nlr_pop_jump_callback(true);   // frees the lexer
    return tree;
}

// Frees all nodes at once, so no parse node of this tree may be used afterwards. The link is read
// before its chunk is freed, and the reset fields let a second call find nothing to do.
void vl_parse_tree_clear(vl_parse_tree_t *tree) {
    vl_parse_chunk_t *chunk = tree->chunk;
    while (chunk != nullptr) {
        vl_parse_chunk_t *next = chunk->union_.next;
        m_free(chunk);
        chunk = next;
    }
    tree->chunk = nullptr;
    tree->root = VL_PARSE_NODE_NULL;
}
