// Parse trees of representative programs in a compact text form, constant
// folding, const(), and every syntax error with its message and line.
#include "vm_fixture.h"

#include <string>

#include "py/objexcept.h"
#include "py/parse.h"
#include "token_names.h"

namespace {

#define RULE_NAME(name, ...) #name,
#define RULE_NAME0(name) #name,
// Each grammar rule becomes its own name as a string, in list order. describe() uses a node's kind
// as the index, so the RULE_ numbers have to follow the order of VL_GRAMMAR, or trees print under
// the wrong names.
const char *const rule_names[] = {VL_GRAMMAR(RULE_NAME, RULE_NAME0)};
#undef RULE_NAME
#undef RULE_NAME0

// null "_", small int 7, identifier x, string 'x', token <kind>,
// const_object #repr, struct rule(children...)
void describe(std::string &out, vl_parse_node_t pn) {
    // The leaf kinds are told apart by their bits alone. The struct case comes last because it
    // follows the node as a pointer, which a null or a leaf is not.
    if (VL_PARSE_NODE_IS_NULL(pn)) {
        out += "_";
    } else if (VL_PARSE_NODE_IS_SMALL_INT(pn)) {
        out += std::to_string(VL_PARSE_NODE_LEAF_SMALL_INT(pn));
    } else if (VL_PARSE_NODE_IS_ID(pn)) {
        out += qstr_str(VL_PARSE_NODE_LEAF_ARG(pn));
    } else if (VL_PARSE_NODE_IS_STRING(pn)) {
        // The bits of a string leaf are used directly as an object, so the leaf encoding must
        // match that of an interned string object. The quotes added by repr keep 'x' distinct from
        // the identifier x.
        out += vmtest::repr(vl_obj_t(pn));
    } else if (VL_PARSE_NODE_IS_TOKEN(pn)) {
        out += std::string("<") + vmtest::token_names[VL_PARSE_NODE_LEAF_ARG(pn)] + ">";
    } else {
        vl_parse_node_struct_t *pns = VL_PARSE_NODE_STRUCT(pn);
        // nodes[0] of a const_object holds an object, not a parse node. Passing it on to
        // describe() would misread its bits, so it is printed by repr after a "#" and the function
        // returns early.
        if (VL_PARSE_NODE_STRUCT_KIND(pns) == RULE_const_object) {
            out += "#" + vmtest::repr(vl_obj_t(pns->nodes[0]));
            return;
        }
        out += rule_names[VL_PARSE_NODE_STRUCT_KIND(pns)];
        out += "(";
        // A rule without children prints as an empty pair, as in pass_stmt(). The walk recurses
        // once per tree level, so printing a deep tree takes native stack even though parsing it
        // does not.
        for (size_t i = 0; i < VL_PARSE_NODE_STRUCT_NUM_NODES(pns); i++) {
            if (i > 0) {
                out += " ";
            }
            describe(out, pns->nodes[i]);
        }
        out += ")";
    }
}

// Input and results travel together because catch_raise passes its callback a single pointer. src
// owns the text, which keeps the bytes given to the lexer alive for the whole parse. out and tree
// keep their initial values if the parse raises.
struct parse_run_t {
    std::string src;
    vl_parse_input_kind_t kind;
    std::string out;
    vl_parse_tree_t tree;
};

void parse_src(void *ctx) {
    parse_run_t *r = static_cast<parse_run_t *>(ctx);
    // The name given here is the file name that the expected error texts show, as in @prog.py:3.
    // Nothing in this function frees the lexer, because vl_parse takes it over.
    vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("prog.py"), r->src.data(), r->src.size(), 0);
    r->tree = vl_parse(lex, r->kind);
    // The text is built while the tree is still alive and still under catch_raise, so an exception
    // raised by repr is reported to the caller as well.
    describe(r->out, r->tree.root);
}

class ParseTest : public vmtest::VmTest {
protected:
    // The tree, or "Type: message @line" for an error.
    std::string parse(const std::string &src, vl_parse_input_kind_t kind = VL_PARSE_FILE_INPUT) {
        parse_run_t r{src, kind, {}, {}};
        vl_obj_t exc = vmtest::catch_raise(parse_src, &r);
        if (exc != OBJ_NULL_HANDLE) {
            // The traceback is a flat array with three entries per level. The first level gives
            // the file as a qstr in tb[0] and the line in tb[1]. With fewer than three entries
            // there is no location, and the text ends after the message.
            size_t n;
            size_t *tb;
            vl_obj_exception_get_traceback(exc, &n, &tb);
            std::string where = n >= 3 ? " @" + std::string(qstr_str(tb[0])) + ":" + std::to_string(tb[1]) : "";
            return vmtest::exc_text(exc) + where;
        }
        // Clearing belongs to the success path, since a parse that raised never assigned r.tree.
        // r.out is a separate string and stays valid after the nodes are gone.
        vl_parse_tree_clear(&r.tree);
        return r.out;
    }
};

// tree holds the expected result of parse(), which is either the tree text or the error text with
// its location.
struct parse_case_t {
    const char *src;
    const char *tree;
};

}  // namespace

// The loop expands inside the test body, where parse() is a member of the fixture. EXPECT_EQ lets
// the remaining rows run after a mismatch, and the streamed source shows which row failed, since
// the rows share one line number.
#define CHECK_CASES(cases, kind)                                                   \
    for (const parse_case_t &c : cases) {                                          \
        EXPECT_EQ(parse(c.src, kind), c.tree) << "source:\n" << c.src;             \
    }

// A rule that matched a single item mostly vanishes from the tree, so x = 1 is expr_stmt(x 1)
// without the expression levels in between. An optional part that is absent still takes a slot and
// prints as "_". One statement stands alone, while several are wrapped in file_input_2.
TEST_F(ParseTest, RepresentativePrograms) {
    static const parse_case_t cases[] = {
        {"", "file_input(_)"},
        {"x\n", "expr_stmt(x _)"},
        {"x = 1\ny = 2\n", "file_input_2(expr_stmt(x 1) expr_stmt(y 2))"},
        {"a.b(c)[d]",
         "expr_stmt(atom_expr_normal(a atom_expr_trailers(trailer_period(b) trailer_paren(c) trailer_bracket(d))) _)"},
        {"f(*a, k=1, **b)",
         "expr_stmt(atom_expr_normal(f trailer_paren(arglist(arglist_star(a) argument(k 1) arglist_dbl_star(b)))) _)"},
        {"x if c else y", "expr_stmt(test_if_expr(x test_if_else(c y)) _)"},
        {"lambda x, *y: x", "expr_stmt(lambdef(varargslist(x varargslist_star(y)) x _) _)"},
        {"class C(B): pass", "classdef(C B pass_stmt() _)"},
        {"@d\ndef f(x: int = 1) -> r: pass",
         "decorated(decorator(d _) funcdef(f typedargslist_name(x int 1) r pass_stmt() _))"},
        {"async def f(): await x", "async_stmt(funcdef(f _ _ expr_stmt(atom_expr_await(x _) _) _))"},
        {"if a:\n  b\nelif c:\n  d\nelse:\n  e\n",
         "if_stmt(a expr_stmt(b _) if_stmt_elif(c expr_stmt(d _)) expr_stmt(e _))"},
        {"for i in range(3): pass", "for_stmt(i atom_expr_normal(range trailer_paren(3)) pass_stmt() _)"},
        {"while x: x -= 1", "while_stmt(x expr_stmt(x expr_stmt_augassign(<-=> 1)) _)"},
        {"try:\n a\nexcept E as e:\n b\nfinally:\n c\n",
         "try_stmt(expr_stmt(a _) try_stmt_except_and_more(try_stmt_except(try_stmt_as_name(E e) expr_stmt(b _)) _ "
         "try_stmt_finally(expr_stmt(c _))))"},
        {"with a as b, c: pass", "with_stmt(with_stmt_list(with_item(a b) c) pass_stmt())"},
        {"import a.b as c, d", "import_name(dotted_as_names(dotted_as_name(dotted_name(a b) c) d))"},
        {"from .. import (x, y as z)",
         "import_from(one_or_more_period_or_ellipsis(<.> <.>) import_as_names(import_as_name(x _) import_as_name(y z)))"},
        {"from . import *", "import_from(<.> <*>)"},
        {"global a, b; nonlocal c", "simple_stmt_2(global_stmt(name_list(a b)) nonlocal_stmt(c))"},
        {"a[1:2, ::3]",
         "expr_stmt(atom_expr_normal(a trailer_bracket(subscriptlist(subscript_2(1 subscript_3(2)) "
         "subscript_3(subscript_3c(3))))) _)"},
        {"x = yield", "expr_stmt(x yield_expr(_))"},
        {"{1: 2, 3: 4}",
         "expr_stmt(atom_brace(dictorsetmaker(dictorsetmaker_item(1 2) dictorsetmaker_list(dictorsetmaker_item(3 4)))) _)"},
        {"{1, 2}", "expr_stmt(atom_brace(dictorsetmaker(1 dictorsetmaker_list(2))) _)"},
        {"{k: v for k, v in x}",
         "expr_stmt(atom_brace(dictorsetmaker(dictorsetmaker_item(k v) comp_for(exprlist(k v) x _ _))) _)"},
        {"[x for x in y if x]", "expr_stmt(atom_bracket(testlist_comp(x comp_for(x y comp_if(x _) _))) _)"},
        {"a < b < c", "expr_stmt(comparison(a <<> b <<> c) _)"},
        {"a not in b is not c", "expr_stmt(comparison(a comp_op_not_in() b comp_op_is(comp_op_is_not()) c) _)"},
        {"x = y = 1", "expr_stmt(x expr_stmt_assign_list(y 1))"},
        {"x: int = 3", "expr_stmt(x annassign(int 3))"},
        {"assert x, 'm'", "assert_stmt(x 'm')"},
        {"del a, b", "del_stmt(exprlist(a b))"},
        {"raise E from c", "raise_stmt(raise_stmt_arg(E c))"},
        {"(n := 10)", "expr_stmt(namedexpr_test(n 10) _)"},
        {"f'{x}'",
         "expr_stmt(atom_expr_normal('{}' atom_expr_trailers(trailer_period(format) trailer_paren(arglist(x)))) _)"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
    // The operator stays in the tree as a token because x has no value at parse time. Unlike a
    // file with one statement, eval input keeps its outer rule.
    EXPECT_EQ(parse("1 + x", VL_PARSE_EVAL_INPUT), "eval_input(arith_expr(1 <+> x) eval_input_2())");
    // A blank line at the prompt gives a bare token leaf, so code that handles single input cannot
    // assume a struct at the root.
    EXPECT_EQ(parse("\n", VL_PARSE_SINGLE_INPUT), "<NL>");
}

// Brackets around one expression disappear, but a trailing comma keeps them: (x) is x, while (a,)
// is a testlist_comp with one child. A tuple folds into one object when its items are constants,
// and a single name prevents that, as in (1, x). Lists are mutable, so [1, 2] stays a display that
// builds a new list at run time.
TEST_F(ParseTest, ParenthesesAndTuples) {
    static const parse_case_t cases[] = {
        {"y = (x)", "expr_stmt(y x)"},
        {"y = ((x))", "expr_stmt(y x)"},
        {"y = ()", "expr_stmt(y atom_paren(_))"},
        {"y = (1, 2)", "expr_stmt(y #(1, 2))"},
        {"y = 1, 2", "expr_stmt(y #(1, 2))"},
        {"y = 1,", "expr_stmt(y #(1,))"},
        {"y = (1,)", "expr_stmt(y #(1,))"},
        {"y = ((1, 2), 'a', None, ...)", "expr_stmt(y #((1, 2), 'a', None, Ellipsis))"},
        {"y = (1, x)", "expr_stmt(y atom_paren(testlist_comp(1 x)))"},
        {"y = (a,)", "expr_stmt(y atom_paren(testlist_comp(a)))"},
        {"y = (a, b, c,)", "expr_stmt(y atom_paren(testlist_comp(a b c)))"},
        {"y = (x for x in z)", "expr_stmt(y atom_paren(testlist_comp(x comp_for(x z _ _))))"},
        {"y = (yield)", "expr_stmt(y yield_expr(_))"},
        {"y = [1, 2]", "expr_stmt(y atom_bracket(testlist_comp(1 2)))"},
        {"y = [a]", "expr_stmt(y atom_bracket(a))"},
        {"y = []", "expr_stmt(y atom_bracket(_))"},
        {"y = a[1, 2]", "expr_stmt(y atom_expr_normal(a trailer_bracket(#(1, 2))))"},
        {"return 1, 'x'", "return_stmt(#(1, 'x'))"},
        {"a, b = b, a", "expr_stmt(testlist_star_expr(a b) testlist_star_expr(b a))"},
        {"*a, b = c", "expr_stmt(testlist_star_expr(star_expr(a) b) c)"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
}

// Folding works from the inside out and follows operator precedence. In 1 << 4 | 1 ^ 3 & 6, 3 & 6
// is 2, 1 ^ 2 is 3 and 16 | 3 is 19. In -2 ** 2 the power comes first, giving -4. In +-~5, ~5 is
// -6 and its negation is 6. A result too big for a small int, such as 2 ** 70, becomes a
// const_object.
TEST_F(ParseTest, ConstantFolding) {
    // An operation that would raise, such as 1 / 0, must keep its nodes so that the error appears
    // when the statement runs and not when it is parsed. Complex operands, True and strings also
    // stay unfolded in arithmetic.
    static const parse_case_t cases[] = {
        {"x = 1 + 2 * 3", "expr_stmt(x 7)"},
        {"x = 7 // 2 % 4 - 1", "expr_stmt(x 2)"},
        {"x = 1 << 4 | 1 ^ 3 & 6", "expr_stmt(x 19)"},
        {"x = 2 ** 70", "expr_stmt(x #1180591620717411303424)"},
        {"x = 0x7fffffff", "expr_stmt(x #2147483647)"},
        {"x = -2 ** 2", "expr_stmt(x -4)"},
        {"x = -1", "expr_stmt(x -1)"},
        {"x = +-~5", "expr_stmt(x 6)"},
        {"x = 2 ** 0.5", "expr_stmt(x #1.4142132)"},
        {"x = -1.5", "expr_stmt(x #-1.5)"},
        {"x = 1.5 * 2", "expr_stmt(x #3.0)"},
        // left for run time
        {"x = 1 / 0", "expr_stmt(x term(1 </> 0))"},
        {"x = 1 % 0", "expr_stmt(x term(1 <%> 0))"},
        {"x = (-1) ** 0.5", "expr_stmt(x power(-1 #0.5))"},
        {"x = ~1.5", "expr_stmt(x factor_2(<~> #1.5))"},
        {"x = 1 @ 2", "expr_stmt(x term(1 <@> 2))"},
        {"x = 1 + y", "expr_stmt(x arith_expr(1 <+> y))"},
        {"x = 1 + 2j", "expr_stmt(x arith_expr(1 <+> #2j))"},
        {"x = True + 1", "expr_stmt(x arith_expr(<True> <+> 1))"},
        {"x = 'a' * 3", "expr_stmt(x term('a' <*> 3))"},
        // or / and / not
        {"x = False or y", "expr_stmt(x y)"},
        {"x = y or 1 or z", "expr_stmt(x or_test(y 1))"},
        {"x = y or False", "expr_stmt(x or_test(y <False>))"},
        {"x = y and True and z", "expr_stmt(x and_test(y z))"},
        {"x = 0 and y", "expr_stmt(x 0)"},
        {"x = not False", "expr_stmt(x <True>)"},
        {"x = not (1, 2)", "expr_stmt(x <False>)"},
        {"x = not y", "expr_stmt(x not_test_2(y))"},
    };
    // For or and and, an operand is dropped when its value is known not to decide the result. In y
    // or 1 or z, z can never be reached, so or_test(y 1) remains. In y or False, the False stays
    // because it is the result when y is falsy.
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
}

// The fold needs exactly errno.NAME with a known integer behind the name. ENOENT becomes 2, so
// adding 1 folds on to 3. A second trailer such as .real gives the node another shape, and the
// whole expression is then left for run time.
TEST_F(ParseTest, ErrnoConstantsFold) {
    static const parse_case_t cases[] = {
        {"x = errno.ENOENT", "expr_stmt(x 2)"},
        {"x = errno.ENOENT + 1", "expr_stmt(x 3)"},
        {"x = errno.errorcode", "expr_stmt(x atom_expr_normal(errno trailer_period(errorcode)))"},
        {"x = errno.NOPE", "expr_stmt(x atom_expr_normal(errno trailer_period(NOPE)))"},
        {"x = errno.ENOENT.real",
         "expr_stmt(x atom_expr_normal(errno atom_expr_trailers(trailer_period(ENOENT) trailer_period(real))))"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
}

// A bound name is replaced by its value in later expressions before they fold, so FOO + 1 becomes
// 4. A leading underscore also removes the assignment itself and leaves pass_stmt() in its place.
// const() takes one argument, so const((1, 2)) binds a tuple while const(1, 2) is an error.
TEST_F(ParseTest, ConstNames) {
    static const parse_case_t cases[] = {
        {"FOO = const(3)\ny = FOO + 1", "file_input_2(expr_stmt(FOO 3) expr_stmt(y 4))"},
        {"_BAR = const(3)\ny = _BAR", "file_input_2(pass_stmt() expr_stmt(y 3))"},
        {"BIG = const(1 << 40)\ny = BIG", "file_input_2(expr_stmt(BIG #1099511627776) expr_stmt(y #1099511627776))"},
        {"T = const((1, 2))\ny = T", "file_input_2(expr_stmt(T #(1, 2)) expr_stmt(y #(1, 2)))"},
        // only NAME = const(x) binds; attributes keep their names
        {"A = const(1)\ny = a.A", "file_input_2(expr_stmt(A 1) expr_stmt(y atom_expr_normal(a trailer_period(A))))"},
        {"a = b = const(1)", "expr_stmt(a expr_stmt_assign_list(b atom_expr_normal(const trailer_paren(1))))"},
        {"X = const(y)", "SyntaxError: not a constant @prog.py:1"},
        {"x = 1\nX = const()", "SyntaxError: not a constant @prog.py:2"},
        {"X = const(1, 2)", "SyntaxError: not a constant @prog.py:1"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
}

// A dropped statement turns into pass_stmt() and is not removed, so the number of children is
// unchanged: six lone constants give six of them. Docstrings go the same way.
TEST_F(ParseTest, LoneConstantsProduceNoCode) {
    static const parse_case_t cases[] = {
        {"def f():\n    'doc'\n    return 1\n", "funcdef(f _ _ suite_block_stmts(pass_stmt() return_stmt(1)) _)"},
        {"'a long doc string'\nx", "file_input_2(pass_stmt() expr_stmt(x _))"},
        {"1 + 2\n(1, 2)\nb'x'\n...\nNone\n1.5j",
         "file_input_2(pass_stmt() pass_stmt() pass_stmt() pass_stmt() pass_stmt() pass_stmt())"},
        // identifiers still run (an undefined name raises) and () is kept
        {"x\n()", "file_input_2(expr_stmt(x _) expr_stmt(atom_paren(_) _))"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
    // at the prompt a lone constant is echoed, so it stays
    EXPECT_EQ(parse("'doc'\n", VL_PARSE_SINGLE_INPUT), "expr_stmt('doc' _)");
}

// A string literal of up to 10 characters is interned and becomes a string leaf. From 11 on it
// becomes a const_object, shown by the "#", unless the pool already holds the text.
TEST_F(ParseTest, ShortStringsAreInterned) {
    EXPECT_EQ(parse("x = 'abcdefghij'"), "expr_stmt(x 'abcdefghij')");
    // A result of 0 from qstr_find_strn means the text is not in the pool. The lookup has to
    // follow the parse, because it checks what the parse did.
    EXPECT_EQ(qstr_find_strn("abcdefghij", 10) != 0, true);
    EXPECT_EQ(parse("x = 'abcdefghijk'"), "expr_stmt(x #'abcdefghijk')");
    // This holds only while nothing else in the process interns these 11 letters, so the same text
    // must not be used as a name or qstr elsewhere.
    EXPECT_EQ(qstr_find_strn("abcdefghijk", 11), 0u);
    // a long literal that is already interned is a string leaf
    qstr_from_str("abcdefghijkl");
    EXPECT_EQ(parse("x = 'abcdefghijkl'"), "expr_stmt(x 'abcdefghijkl')");
    // Bytes literals have no leaf form here, so even two bytes become a const_object.
    EXPECT_EQ(parse("x = b'ab'"), "expr_stmt(x #b'ab')");
}

// The largest small int is 1073741823, which is 2 to the power 30 minus 1. One more needs an
// object and prints with "#". A run of zeros is a valid zero, but a leading zero before other
// digits is refused, as in 012.
TEST_F(ParseTest, NumberLiterals) {
    static const parse_case_t cases[] = {
        {"x = 00, 0, 0o17, 0b101, 0x_ff", "expr_stmt(x #(0, 0, 15, 5, 255))"},
        {"x = 1_000_000", "expr_stmt(x 1000000)"},
        {"x = 1073741823", "expr_stmt(x 1073741823)"},
        {"x = 1073741824", "expr_stmt(x #1073741824)"},
        {"x = 1.5e3", "expr_stmt(x #1500.0)"},
        {"x = 012", "SyntaxError: invalid syntax for integer with base 0 @prog.py:1"},
        {"x = 1\ny = 1.2.3", "SyntaxError: invalid syntax for number @prog.py:2"},
        {"x = 0b2", "SyntaxError: invalid syntax for integer with base 2 @prog.py:1"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
}

TEST_F(ParseTest, SyntaxErrorsCarryTheirLine) {
    static const parse_case_t cases[] = {
        {"1 2", "SyntaxError: invalid syntax @prog.py:1"},
        {"a = 1\nb = 2\nc = = 3\n", "SyntaxError: invalid syntax @prog.py:3"},
        {"  x = 1", "IndentationError: unexpected indent @prog.py:1"},
        {"a\n  b\n", "IndentationError: unexpected indent @prog.py:2"},
        {"if a:\n    b\n  c\n", "IndentationError: unindent doesn't match any outer indent level @prog.py:3"},
        {"if a:\nb\n", "SyntaxError: invalid syntax @prog.py:2"},
        {"x = 'abc", "SyntaxError: invalid syntax @prog.py:1"},
        {"x = $", "SyntaxError: invalid syntax @prog.py:1"},
        {"x = '\\x4'", "SyntaxError: invalid syntax @prog.py:1"},
        {"x = f'{}'", "SyntaxError: malformed f-string @prog.py:1"},
        // the end of the input is on the line after the last one
        {"x = (1,\n2", "SyntaxError: invalid syntax @prog.py:3"},
        {"import a.", "SyntaxError: invalid syntax @prog.py:1"},
        {"a < b <", "SyntaxError: invalid syntax @prog.py:1"},
        {"def f(:\n  pass", "SyntaxError: invalid syntax @prog.py:1"},
        {"x = 1\n)", "SyntaxError: invalid syntax @prog.py:2"},
        {"for x in y:\n", "SyntaxError: invalid syntax @prog.py:2"},
    };
    CHECK_CASES(cases, VL_PARSE_FILE_INPUT);
    // Eval input accepts an expression, so the parse stops at the equals sign.
    EXPECT_EQ(parse("x = 1\n", VL_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @prog.py:1");
    EXPECT_EQ(parse("x\ny\n", VL_PARSE_SINGLE_INPUT), "SyntaxError: invalid syntax @prog.py:2");
}

TEST_F(ParseTest, NodesRecordTheirSourceLine) {
    struct run_t {
        vl_parse_tree_t tree;
    } r;
    // The lambda captures nothing, so it converts to the plain function pointer that catch_raise
    // takes, and the result comes back through ctx. r.tree has no value until vl_parse returns,
    // which is why the check on the exception must stop the test.
    auto fn = [](void *ctx) {
        const char src[] = "x = 1\n\nif a:\n    f(\n      b)\n";
        vl_lexer_t *lex = vl_lexer_new_from_str_len(qstr_from_str("prog.py"), src, sizeof(src) - 1, 0);
        static_cast<run_t *>(ctx)->tree = vl_parse(lex, VL_PARSE_FILE_INPUT);
    };
    ASSERT_EQ(vmtest::catch_raise(fn, &r), OBJ_NULL_HANDLE);
    vl_parse_node_t *stmts;
    // The blank line adds no statement, so there are two. This has to be an ASSERT because
    // stmts[1] is read below.
    ASSERT_EQ(vl_parse_node_extract_list(&r.tree.root, RULE_file_input_2, &stmts), 2u);
    EXPECT_EQ(VL_PARSE_NODE_STRUCT(stmts[0])->source_line, 1u);
    vl_parse_node_struct_t *if_stmt = VL_PARSE_NODE_STRUCT(stmts[1]);
    EXPECT_EQ(VL_PARSE_NODE_STRUCT_KIND(if_stmt), RULE_if_stmt);
    EXPECT_EQ(if_stmt->source_line, 3u);
    // the call statement starts on line 4
    EXPECT_EQ(VL_PARSE_NODE_STRUCT(if_stmt->nodes[1])->source_line, 4u);
    // stmts and if_stmt point into the tree, so it is cleared after their last use.
    vl_parse_tree_clear(&r.tree);
}

TEST_F(ParseTest, ExtractListAndConstantPredicates) {
    vl_parse_node_t null_pn = VL_PARSE_NODE_NULL;
    vl_parse_node_t *nodes;
    // A null node is an empty list, so nodes is not read after this call.
    EXPECT_EQ(vl_parse_node_extract_list(&null_pn, RULE_testlist, &nodes), 0u);
    vl_parse_node_t leaf = vl_parse_node_new_small_int(5);
    // A node that is not of the requested rule counts as a list with one item, the node itself.
    // Callers can therefore loop in the same way over zero, one or many items.
    EXPECT_EQ(vl_parse_node_extract_list(&leaf, RULE_testlist, &nodes), 1u);
    EXPECT_EQ(nodes[0], leaf);

    // The two flags are not opposites. Both are false when the value is unknown at parse time, as
    // for an identifier, so "not false" must never be taken to mean true. The same qstr is true as
    // a string leaf and unknown as an identifier.
    struct case_t {
        vl_parse_node_t pn;
        bool is_false;
        bool is_true;
    };
    const case_t cases[] = {
        {vl_parse_node_new_small_int(0), true, false},
        {vl_parse_node_new_small_int(-3), false, true},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, VL_TOKEN_KW_NONE), true, false},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, VL_TOKEN_KW_TRUE), false, true},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, VL_TOKEN_ELLIPSIS), false, true},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_STRING, VL_QSTR_), true, false},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_STRING, VL_QSTR_const), false, true},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_ID, VL_QSTR_const), false, false},
        {vl_parse_node_new_leaf(VL_PARSE_NODE_TOKEN, VL_TOKEN_NEWLINE), false, false},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(vl_parse_node_is_const_false(c.pn), c.is_false) << c.pn;
        EXPECT_EQ(vl_parse_node_is_const_true(c.pn), c.is_true) << c.pn;
    }
}

TEST_F(ParseTest, DeepNestingUsesHeapNotNativeStack) {
    // The 100 pairs leave no nodes behind, so the tree is as flat as that of x = y.
    std::string deep = "x = " + std::string(100, '(') + "y" + std::string(100, ')');
    EXPECT_EQ(parse(deep), "expr_stmt(x y)");
    // nesting costs rule-stack entries on the heap, not native stack
    std::string deeper = "x = " + std::string(3000, '[') + std::string(3000, ']');
    // rfind with position 0 tests whether the text starts with the prefix. Each bracket keeps a
    // node, so this tree really is 3000 levels deep, and describe() walks through them all.
    EXPECT_EQ(parse(deeper).rfind("expr_stmt(x atom_bracket(atom_bracket(", 0), 0u);
}

TEST_F(ParseTest, LexerIsFreedOnError) {
    // Every parse frees its lexer: repeating a failing parse many times
    // does not use up the heap.
    for (int i = 0; i < 2000; i++) {
        ASSERT_EQ(parse("x = (1 +"), "SyntaxError: invalid syntax @prog.py:2");
    }
}
