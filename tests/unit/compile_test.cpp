// Compiler: code shapes of statements and expressions, compared with
// checked-in disassembly; every compile error with its message and line;
// limits of the encoding reported as errors instead of wrapped counts.
#include <deque>
#include <string>
#include <vector>

#include "py/emitbc.h"
#include "py/objexcept.h"
#include "tests/unit/compile_support.h"

namespace {

using comptest::disasm_src;

// Adds nothing to VmTest; the compiler allocates its output and raises its errors through the VM
// that the fixture sets up.
class CompileTest : public vmtest::VmTest {};

struct shape_t {
    const char *src;
    // The whole text of the dump, compared character by character: the module's code first, then
    // the code of each function inside it.
    const char *code;
};

// Some operands pack several values. CALL_FUNCTION 259 is 256 + 3, one keyword pair and three
// positional arguments, and 513 is two pairs and one positional. The small int before a VAR_KW
// call has one bit per starred position: f(*a, 1, *b) gives 1 + 4 = 5. UNWIND_JUMP's 131 is 128 +
// 3, with the count of three enclosing blocks in the low seven bits. When an encoding changes,
// these texts have to change with it.
const shape_t shapes[] = {
    {"", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_CONST_NONE
  01 RETURN_VALUE
)"},
    // A counter instead of an iterator.
    {"for i in range(10): pass\n", R"(code <module> state=3 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_CONST_SMALL_INT 0
  01 JUMP 8
  03 DUP_TOP
  04 STORE_NAME i
  06 LOAD_CONST_SMALL_INT 1
  07 BINARY_OP 14
  08 DUP_TOP
  09 LOAD_CONST_SMALL_INT 10
  10 BINARY_OP 0
  11 POP_JUMP_IF_TRUE 3
  13 POP_TOP
  14 LOAD_CONST_NONE
  15 RETURN_VALUE
)"},
    // A step of zero or a starred argument: the general loop.
    {"for i in range(0, 10, 0): pass\n", R"(code <module> state=5 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME range
  02 LOAD_CONST_SMALL_INT 0
  03 LOAD_CONST_SMALL_INT 10
  04 LOAD_CONST_SMALL_INT 0
  05 CALL_FUNCTION 3
  07 GET_ITER_STACK
  08 FOR_ITER 14
  10 STORE_NAME i
  12 JUMP 8
  14 LOAD_CONST_NONE
  15 RETURN_VALUE
)"},
    {"for i in range(*a): pass\n", R"(code <module> state=5 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME range
  02 LOAD_NAME a
  04 LOAD_CONST_SMALL_INT 1
  05 CALL_FUNCTION_VAR_KW 1
  07 GET_ITER_STACK
  08 FOR_ITER 14
  10 STORE_NAME i
  12 JUMP 8
  14 LOAD_CONST_NONE
  15 RETURN_VALUE
)"},
    // Counting down, with an end computed at run time, else and break.
    {"for i in range(n, 0, -1):\n    if i: break\nelse:\n    e()\n", R"(code <module> state=3 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME n
  02 JUMP 15
  04 DUP_TOP
  05 STORE_NAME i
  07 LOAD_NAME i
  09 POP_JUMP_IF_FALSE 13
  11 JUMP 28
  13 LOAD_CONST_SMALL_INT -1
  14 BINARY_OP 14
  15 DUP_TOP
  16 LOAD_CONST_SMALL_INT 0
  17 BINARY_OP 1
  18 POP_JUMP_IF_TRUE 4
  20 POP_TOP
  21 LOAD_NAME e
  23 CALL_FUNCTION 0
  25 POP_TOP
  26 JUMP 29
  28 POP_TOP
  29 LOAD_CONST_NONE
  30 RETURN_VALUE
)"},
    {"while True:\n    x()\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME x
  02 CALL_FUNCTION 0
  04 POP_TOP
  05 JUMP 0
  07 LOAD_CONST_NONE
  08 RETURN_VALUE
)"},
    // Constant conditions remove dead branches.
    {"if 0:\n    a()\nif 1:\n    a()\nelse:\n    b()\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME a
  02 CALL_FUNCTION 0
  04 POP_TOP
  05 LOAD_CONST_NONE
  06 RETURN_VALUE
)"},
    {"a, b = b, a\n", R"(code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME b
  02 LOAD_NAME a
  04 ROT_TWO
  05 STORE_NAME a
  07 STORE_NAME b
  09 LOAD_CONST_NONE
  10 RETURN_VALUE
)"},
    // The list comprehension gets y itself, the generator its iterator.
    {"[i for i in y]\n", R"(code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 LOAD_NAME y
  04 CALL_FUNCTION 1
  06 POP_TOP
  07 LOAD_CONST_NONE
  08 RETURN_VALUE
code <listcomp> state=8 exc=0 flags=0x00 args=1,0,0 cells=0
  00 BUILD_LIST 0
  02 LOAD_FAST 0
  03 GET_ITER_STACK
  04 FOR_ITER 12
  06 STORE_FAST 1
  07 LOAD_FAST 1
  08 STORE_COMP 20
  10 JUMP 4
  12 RETURN_VALUE
)"},
    {"(i for i in y)\n", R"(code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 LOAD_NAME y
  04 GET_ITER
  05 CALL_FUNCTION 1
  07 POP_TOP
  08 LOAD_CONST_NONE
  09 RETURN_VALUE
code <genexpr> state=7 exc=0 flags=0x01 args=1,0,0 cells=0
  00 LOAD_NULL
  01 LOAD_FAST 0
  02 LOAD_NULL
  03 LOAD_NULL
  04 FOR_ITER 12
  06 STORE_FAST 1
  07 LOAD_FAST 1
  08 YIELD_VALUE
  09 POP_TOP
  10 JUMP 4
  12 LOAD_CONST_NONE
  13 RETURN_VALUE
)"},
    // Nested loops of a dict comprehension: value then key, the dict 4
    // slots further down per enclosing loop.
    {"{k: v for a in x for k, v in a if k}\n", R"(code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 LOAD_NAME x
  04 CALL_FUNCTION 1
  06 POP_TOP
  07 LOAD_CONST_NONE
  08 RETURN_VALUE
code <dictcomp> state=15 exc=0 flags=0x00 args=1,0,0 cells=0
  00 BUILD_MAP 0
  02 LOAD_FAST 0
  03 GET_ITER_STACK
  04 FOR_ITER 26
  06 STORE_FAST 1
  07 LOAD_FAST 1
  08 GET_ITER_STACK
  09 FOR_ITER 24
  11 UNPACK_SEQUENCE 2
  13 STORE_FAST 2
  14 STORE_FAST 3
  15 LOAD_FAST 2
  16 POP_JUMP_IF_FALSE 9
  18 LOAD_FAST 3
  19 LOAD_FAST 2
  20 STORE_COMP 41
  22 JUMP 9
  24 JUMP 4
  26 RETURN_VALUE
)"},
    {"f(*a, 1, *b)\n", R"(code <module> state=5 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME f
  02 LOAD_NAME a
  04 LOAD_CONST_SMALL_INT 1
  05 LOAD_NAME b
  07 LOAD_CONST_SMALL_INT 5
  08 CALL_FUNCTION_VAR_KW 3
  10 POP_TOP
  11 LOAD_CONST_NONE
  12 RETURN_VALUE
)"},
    // Method calls, keywords and **, attribute and item augmented stores.
    {"o.m(1, k=2, **d)\no.x += 1\no[i] -= 2\n", R"(code <module> state=8 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME o
  02 LOAD_METHOD m
  04 LOAD_CONST_SMALL_INT 1
  05 LOAD_CONST_STRING k
  07 LOAD_CONST_SMALL_INT 2
  08 LOAD_NULL
  09 LOAD_NAME d
  11 LOAD_CONST_SMALL_INT 0
  12 CALL_METHOD_VAR_KW 513
  15 POP_TOP
  16 LOAD_NAME o
  18 DUP_TOP
  19 LOAD_ATTR x
  21 LOAD_CONST_SMALL_INT 1
  22 BINARY_OP 14
  23 ROT_TWO
  24 STORE_ATTR x
  26 LOAD_NAME o
  28 LOAD_NAME i
  30 DUP_TOP_TWO
  31 LOAD_SUBSCR
  32 LOAD_CONST_SMALL_INT 2
  33 BINARY_OP 15
  34 ROT_THREE
  35 STORE_SUBSCR
  36 LOAD_CONST_NONE
  37 RETURN_VALUE
)"},
    // Chained comparison, not in / is not, conditional expression.
    {"x = a < b < c\ny = a not in b, a is not b\nz = p if q else r\n", R"(code <module> state=3 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME a
  02 LOAD_NAME b
  04 DUP_TOP
  05 ROT_THREE
  06 BINARY_OP 0
  07 JUMP_IF_FALSE_OR_POP 14
  09 LOAD_NAME c
  11 BINARY_OP 0
  12 JUMP 16
  14 ROT_TWO
  15 POP_TOP
  16 STORE_NAME x
  18 LOAD_NAME a
  20 LOAD_NAME b
  22 BINARY_OP 6
  23 UNARY_OP 3
  24 LOAD_NAME a
  26 LOAD_NAME b
  28 BINARY_OP 7
  29 UNARY_OP 3
  30 BUILD_TUPLE 2
  32 STORE_NAME y
  34 LOAD_NAME q
  36 POP_JUMP_IF_FALSE 42
  38 LOAD_NAME p
  40 JUMP 44
  42 LOAD_NAME r
  44 STORE_NAME z
  46 LOAD_CONST_NONE
  47 RETURN_VALUE
)"},
    // Locals: parameters first, *args behind the keyword-only ones.
    {"def f(a, *args, b, **kw):\n    x = 1\n    return a, b, args, kw, x\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 STORE_NAME f
  04 LOAD_CONST_NONE
  05 RETURN_VALUE
code f state=10 exc=0 flags=0x06 args=1,1,0 cells=0
  00 LOAD_CONST_SMALL_INT 1
  01 STORE_FAST 4
  02 LOAD_FAST 0
  03 LOAD_FAST 1
  04 LOAD_FAST 2
  05 LOAD_FAST 3
  06 LOAD_FAST 4
  07 BUILD_TUPLE 5
  09 RETURN_VALUE
)"},
    // A cell of f read by g, passed as g's hidden first argument.
    {"def f():\n    x = 1\n    def g():\n        return x\n    return g\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 STORE_NAME f
  04 LOAD_CONST_NONE
  05 RETURN_VALUE
code f state=3 exc=0 flags=0x00 args=0,0,0 cells=1
  00 LOAD_CONST_SMALL_INT 1
  01 STORE_DEREF 1
  03 LOAD_FAST 1
  04 MAKE_CLOSURE 0 1
  07 STORE_FAST 0
  08 LOAD_FAST 0
  09 RETURN_VALUE
code g state=2 exc=0 flags=0x00 args=1,0,0 cells=0
  00 LOAD_DEREF 0
  02 RETURN_VALUE
)"},
    // Defaults: positional tuple and keyword dict.
    {"def f(a, b=2, *, c=3):\n    pass\nlambda x=1: x\n", R"(code <module> state=4 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_CONST_SMALL_INT 2
  01 BUILD_TUPLE 1
  03 BUILD_MAP 0
  05 LOAD_CONST_SMALL_INT 3
  06 LOAD_CONST_STRING c
  08 STORE_MAP
  09 MAKE_FUNCTION_DEFARGS 0
  11 STORE_NAME f
  13 LOAD_CONST_SMALL_INT 1
  14 BUILD_TUPLE 1
  16 LOAD_NULL
  17 MAKE_FUNCTION_DEFARGS 1
  19 POP_TOP
  20 LOAD_CONST_NONE
  21 RETURN_VALUE
code f state=4 exc=0 flags=0x08 args=2,1,1 cells=0
  00 LOAD_CONST_NONE
  01 RETURN_VALUE
code <lambda> state=2 exc=0 flags=0x00 args=1,0,1 cells=0
  00 LOAD_FAST 0
  01 RETURN_VALUE
)"},
    // Classes: __class__ as a cell when a method uses super().
    {"@d\nclass C(B, k=1):\n    y = 1\n    def m(self):\n        return super().m(y)\n", R"(code <module> state=7 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME d
  02 LOAD_BUILD_CLASS
  03 MAKE_FUNCTION 0
  05 LOAD_CONST_STRING C
  07 LOAD_NAME B
  09 LOAD_CONST_STRING k
  11 LOAD_CONST_SMALL_INT 1
  12 CALL_FUNCTION 259
  15 CALL_FUNCTION 1
  17 STORE_NAME C
  19 LOAD_CONST_NONE
  20 RETURN_VALUE
code C state=2 exc=0 flags=0x00 args=0,0,0 cells=1
  00 LOAD_NAME __name__
  02 STORE_NAME __module__
  04 LOAD_CONST_STRING C
  06 STORE_NAME __qualname__
  08 LOAD_CONST_SMALL_INT 1
  09 STORE_NAME y
  11 LOAD_FAST 0
  12 MAKE_CLOSURE 0 1
  15 STORE_NAME m
  17 LOAD_FAST 0
  18 RETURN_VALUE
code m state=5 exc=0 flags=0x00 args=2,0,0 cells=0
  00 LOAD_GLOBAL super
  02 LOAD_DEREF 0
  04 LOAD_FAST 1
  05 LOAD_SUPER_METHOD m
  07 LOAD_GLOBAL y
  09 CALL_METHOD 1
  11 RETURN_VALUE
)"},
    // try/except/else/finally with a bound name, with, break in a handler.
    {"for x in y:\n    try:\n        f()\n    except E as e:\n        break\n    else:\n        g()\n    finally:\n        h()\nwith a as b, c:\n    pass\n", R"(code <module> state=10 exc=3 flags=0x00 args=0,0,0 cells=0
  00 LOAD_NAME y
  02 GET_ITER_STACK
  03 FOR_ITER 54
  05 STORE_NAME x
  07 SETUP_FINALLY 46
  09 SETUP_EXCEPT 18
  11 LOAD_NAME f
  13 CALL_FUNCTION 0
  15 POP_TOP
  16 POP_EXCEPT_JUMP 40
  18 DUP_TOP
  19 LOAD_NAME E
  21 BINARY_OP 8
  22 POP_JUMP_IF_FALSE 39
  24 STORE_NAME e
  26 SETUP_FINALLY 31
  28 UNWIND_JUMP 54 131
  31 LOAD_CONST_NONE
  32 STORE_NAME e
  34 DELETE_NAME e
  36 END_FINALLY
  37 POP_EXCEPT_JUMP 45
  39 END_FINALLY
  40 LOAD_NAME g
  42 CALL_FUNCTION 0
  44 POP_TOP
  45 LOAD_CONST_NONE
  46 LOAD_NAME h
  48 CALL_FUNCTION 0
  50 POP_TOP
  51 END_FINALLY
  52 JUMP 3
  54 LOAD_NAME a
  56 SETUP_WITH 69
  58 STORE_NAME b
  60 LOAD_NAME c
  62 SETUP_WITH 66
  64 POP_TOP
  65 LOAD_CONST_NONE
  66 WITH_CLEANUP
  67 END_FINALLY
  68 LOAD_CONST_NONE
  69 WITH_CLEANUP
  70 END_FINALLY
  71 LOAD_CONST_NONE
  72 RETURN_VALUE
)"},
    // Imports.
    {"import a.b.c\nimport a.b as d\nfrom . import x as y\nfrom ...m import *\n", R"(code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0
  00 LOAD_CONST_SMALL_INT 0
  01 LOAD_CONST_NONE
  02 IMPORT_NAME a.b.c
  04 STORE_NAME a
  06 LOAD_CONST_SMALL_INT 0
  07 LOAD_CONST_NONE
  08 IMPORT_NAME a.b
  10 LOAD_ATTR b
  12 STORE_NAME d
  14 LOAD_CONST_SMALL_INT 1
  15 LOAD_CONST_STRING x
  17 BUILD_TUPLE 1
  19 IMPORT_NAME 
  21 IMPORT_FROM x
  23 STORE_NAME y
  25 POP_TOP
  26 LOAD_CONST_SMALL_INT 3
  27 LOAD_CONST_STRING *
  29 BUILD_TUPLE 1
  31 IMPORT_NAME m
  33 IMPORT_STAR
  34 LOAD_CONST_NONE
  35 RETURN_VALUE
)"},
    // Generators, yield from, await, assert, raise forms, del.
    {"def g():\n    x = yield\n    yield from x\n    assert x, 'm'\n    del x, o.a, o[1]\n    raise E from x\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 STORE_NAME g
  04 LOAD_CONST_NONE
  05 RETURN_VALUE
code g state=4 exc=0 flags=0x01 args=0,0,0 cells=0
  00 LOAD_CONST_NONE
  01 YIELD_VALUE
  02 STORE_FAST 0
  03 LOAD_FAST 0
  04 GET_ITER
  05 LOAD_CONST_NONE
  06 YIELD_FROM
  07 POP_TOP
  08 LOAD_FAST 0
  09 POP_JUMP_IF_TRUE 18
  11 LOAD_GLOBAL AssertionError
  13 LOAD_CONST_STRING m
  15 CALL_FUNCTION 1
  17 RAISE_OBJ
  18 DELETE_FAST 0
  20 LOAD_GLOBAL o
  22 LOAD_NULL
  23 ROT_TWO
  24 STORE_ATTR a
  26 LOAD_GLOBAL o
  28 LOAD_CONST_SMALL_INT 1
  29 LOAD_NULL
  30 ROT_THREE
  31 STORE_SUBSCR
  32 LOAD_GLOBAL E
  34 LOAD_FAST 0
  35 RAISE_FROM
)"},
    {"async def f():\n    await x\n    async for i in y:\n        pass\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 STORE_NAME f
  04 LOAD_CONST_NONE
  05 RETURN_VALUE
code f state=8 exc=1 flags=0x11 args=0,0,0 cells=0
  00 LOAD_GLOBAL x
  02 LOAD_METHOD __await__
  04 CALL_METHOD 0
  06 LOAD_CONST_NONE
  07 YIELD_FROM
  08 POP_TOP
  09 LOAD_GLOBAL y
  11 LOAD_METHOD __aiter__
  13 CALL_METHOD 0
  15 SETUP_EXCEPT 28
  17 DUP_TOP
  18 LOAD_METHOD __anext__
  20 CALL_METHOD 0
  22 GET_ITER
  23 LOAD_CONST_NONE
  24 YIELD_FROM
  25 STORE_FAST 0
  26 POP_EXCEPT_JUMP 38
  28 DUP_TOP
  29 LOAD_GLOBAL StopAsyncIteration
  31 BINARY_OP 8
  32 POP_JUMP_IF_FALSE 37
  34 POP_TOP
  35 POP_EXCEPT_JUMP 40
  37 END_FINALLY
  38 JUMP 15
  40 POP_TOP
  41 LOAD_CONST_NONE
  42 RETURN_VALUE
)"},
    // async with: a return inside reaches __aexit__ with the unwind pair on top.
    {"async def f():\n    async with a as b:\n        return b\n", R"(code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0
  00 MAKE_FUNCTION 0
  02 STORE_NAME f
  04 LOAD_CONST_NONE
  05 RETURN_VALUE
code f state=9 exc=1 flags=0x11 args=0,0,0 cells=0
  00 LOAD_GLOBAL a
  02 DUP_TOP
  03 LOAD_METHOD __aenter__
  05 CALL_METHOD 0
  07 GET_ITER
  08 LOAD_CONST_NONE
  09 YIELD_FROM
  10 STORE_FAST 0
  11 SETUP_FINALLY 15
  13 LOAD_FAST 0
  14 RETURN_VALUE
  15 DUP_TOP
  16 LOAD_GLOBAL BaseException
  18 BINARY_OP 8
  19 POP_JUMP_IF_FALSE 47
  21 DUP_TOP
  22 ROT_THREE
  23 ROT_TWO
  24 LOAD_METHOD __aexit__
  26 ROT_THREE
  27 ROT_THREE
  28 DUP_TOP
  29 LOAD_GLOBAL type
  31 ROT_TWO
  32 CALL_FUNCTION 1
  34 ROT_TWO
  35 LOAD_CONST_NONE
  36 CALL_METHOD 3
  38 GET_ITER
  39 LOAD_CONST_NONE
  40 YIELD_FROM
  41 POP_JUMP_IF_FALSE 79
  43 POP_TOP
  44 LOAD_CONST_NONE
  45 JUMP 79
  47 DUP_TOP
  48 LOAD_CONST_NONE
  49 BINARY_OP 7
  50 POP_JUMP_IF_FALSE 66
  52 ROT_TWO
  53 LOAD_METHOD __aexit__
  55 LOAD_CONST_NONE
  56 LOAD_CONST_NONE
  57 LOAD_CONST_NONE
  58 CALL_METHOD 3
  60 GET_ITER
  61 LOAD_CONST_NONE
  62 YIELD_FROM
  63 POP_TOP
  64 JUMP 79
  66 ROT_THREE
  67 ROT_THREE
  68 LOAD_METHOD __aexit__
  70 LOAD_CONST_NONE
  71 LOAD_CONST_NONE
  72 LOAD_CONST_NONE
  73 CALL_METHOD 3
  75 GET_ITER
  76 LOAD_CONST_NONE
  77 YIELD_FROM
  78 POP_TOP
  79 END_FINALLY
  80 LOAD_CONST_NONE
  81 RETURN_VALUE
)"},
};

TEST_F(CompileTest, CodeShapes) {
    for (const shape_t &s : shapes) {
        // EXPECT and not ASSERT, so one changed shape doesn't hide the others. A source that fails
        // to compile shows its error text in place of the code.
        EXPECT_EQ(disasm_src(s.src), s.code) << s.src;
    }
}

}  // namespace

namespace {

// At the prompt an expression statement is printed; in a file a constant
// expression statement produces no code at all.
TEST_F(CompileTest, ReplPrintsExpressionStatements) {
    // The addition is folded to 2 before code is made, and the value goes to __repl_print__
    // through an ordinary name lookup, so the prompt's printing can be replaced by binding that
    // name.
    EXPECT_EQ(disasm_src("1 + 1\n", VL_PARSE_SINGLE_INPUT, true),
              "code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0\n"
              "  00 LOAD_NAME __repl_print__\n"
              "  02 LOAD_CONST_SMALL_INT 2\n"
              "  03 CALL_FUNCTION 1\n"
              "  05 POP_TOP\n"
              "  06 LOAD_CONST_NONE\n"
              "  07 RETURN_VALUE\n");
    // The same constant vanishes in a file, while the bare name x is still loaded and dropped,
    // because looking it up can raise NameError.
    EXPECT_EQ(disasm_src("1 + 1\nx\n"),
              "code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0\n"
              "  00 LOAD_NAME x\n"
              "  02 POP_TOP\n"
              "  03 LOAD_CONST_NONE\n"
              "  04 RETURN_VALUE\n");
    // Evaluation input returns its value instead of popping it and loading None. The plain
    // addition is operator 27; the in-place one in the shapes above is 14.
    EXPECT_EQ(disasm_src("a + 1\n", VL_PARSE_EVAL_INPUT),
              "code <module> state=2 exc=0 flags=0x00 args=0,0,0 cells=0\n"
              "  00 LOAD_NAME a\n"
              "  02 LOAD_CONST_SMALL_INT 1\n"
              "  03 BINARY_OP 27\n"
              "  04 RETURN_VALUE\n");
}

TEST_F(CompileTest, ConstantTableUsesStrictEquality) {
    comptest::compiled_t c;
    // Six assignments need only four entries: the second 1.5 and the second tuple reuse earlier
    // ones. Small integers such as the 1 inside the tuple take no entry of their own.
    ASSERT_EQ(comptest::compile("a = 1.5\nb = 1.5\nc = 0.0\nd = -0.0\ne = (1, 2.0)\nf = (1, 2.0)\n", &c),
              OBJ_NULL_HANDLE);
    // 1.5, 0.0, -0.0 and one tuple
    EXPECT_EQ(c.ctx->constants.n_obj, 4u);
    EXPECT_TRUE(vl_emit_common_const_equal(vl_obj_new_float(1.5f), vl_obj_new_float(1.5f)));
    // Python's == calls these two equal, but sharing one entry would make `d = -0.0` lose its
    // sign.
    EXPECT_FALSE(vl_emit_common_const_equal(vl_obj_new_float(0.0f), vl_obj_new_float(-0.0f)));
    // 1, 1.0 and True are also equal under ==. Merging them would change the type of a constant,
    // so the comparison has to look at the type as well as the value.
    EXPECT_FALSE(vl_emit_common_const_equal(VL_OBJ_NEW_SMALL_INT(1), vl_obj_new_float(1.0f)));
    EXPECT_FALSE(vl_emit_common_const_equal(VL_OBJ_NEW_SMALL_INT(1), vl_const_true));
    // The source file name is entry 0 of the qstr table.
    EXPECT_STREQ(qstr_str(c.ctx->constants.qstr_table[0]), "<stdin>");
}

// One source that must fail, with the error expected from it.
struct error_case_t {
    const char *src;
    // The message alone; the test puts \"SyntaxError: \" in front of it.
    const char *text;
    // Counted from 1, and compared with the line number in the exception's traceback.
    size_t line;
};

const error_case_t errors[] = {
    {"x = 1\nbreak\n", "'break'/'continue' outside loop", 2},
    {"return 1\n", "'return' outside function", 1},
    {"x = 1\nyield 1\n", "'yield' outside function", 2},
    {"async def f():\n    yield from x\n", "'yield from' inside async function", 2},
    {"await x\n", "'await' outside function", 1},
    {"def f():\n    async for x in y:\n        pass\n", "async for/with outside async function", 2},
    {"*a\n", "*x must be assignment target", 1},
    {"*a, *b = c\n", "multiple *x in assignment", 1},
    {"f() = 1\n", "can't assign to expression", 1},
    {"[x for x in y] = 1\n", "can't assign to expression", 1},
    {"(f() := 1)\n", "can't assign to expression", 1},
    {"del f()\n", "can't delete expression", 1},
    {"del (x for x in y)\n", "can't delete expression", 1},
    {"try:\n    pass\nexcept:\n    pass\nexcept E:\n    pass\n", "default 'except' must be last", 3},
    {"def f():\n    from m import *\n", "import * not at module level", 2},
    {"f(a=1, 2)\n", "positional arg after keyword arg", 1},
    {"f(**a, 2)\n", "positional arg after **", 1},
    {"f(**a, *b)\n", "* arg after **", 1},
    {"f(1=2)\n", "LHS of keyword arg must be an id", 1},
    {"x = {1: 2, 3}\n", "expecting key:value for dict", 1},
    {"x = {1, 2: 3}\n", "expecting just a value for set", 1},
    {"class C:\n    def f():\n        super()\n", "super() can't find self", 3},
    {"@vellum.native\ndef f():\n    pass\n", "invalid vellum decorator", 1},
    {"def f(a, a):\n    pass\n", "argument name reused", 1},
    {"def f(a=1, b):\n    pass\n", "non-default argument follows default argument", 1},
    {"def f(*a, *b):\n    pass\n", "invalid syntax", 1},
    {"def f(**a, b):\n    pass\n", "invalid syntax", 1},
    {"def f():\n    x = 1\n    global x\n", "identifier redefined as global", 3},
    {"def f():\n    x = 1\n    def g():\n        x = 2\n        nonlocal x\n", "identifier redefined as nonlocal", 5},
    {"nonlocal x\n", "can't declare nonlocal in outer code", 1},
    {"def f():\n    nonlocal x\n", "no binding for nonlocal found", 2},
    // Only the first error is reported.
    {"x = 1\nreturn\nbreak\n", "'return' outside function", 2},
};

TEST_F(CompileTest, ErrorsCarryMessageLineAndScope) {
    for (const error_case_t &e : errors) {
        comptest::compiled_t c;
        vl_obj_t exc = comptest::compile(e.src, &c);
        // Stops the test here if the source compiled or raised another type, because the calls
        // below need a real exception to read.
        ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_SyntaxError)) << e.src;
        EXPECT_EQ(vmtest::exc_text(exc), std::string("SyntaxError: ") + e.text) << e.src;
        size_t n;
        size_t *tb;
        vl_obj_exception_get_traceback(exc, &n, &tb);
        // A traceback is a flat list of three values per entry: file, line and block name. Three
        // values mean exactly one entry, and a count of 0 would make the reads of tb below
        // invalid.
        ASSERT_EQ(n, 3u) << e.src;
        EXPECT_STREQ(qstr_str(tb[0]), "<stdin>");
        EXPECT_EQ(tb[1], e.line) << e.src;
    }
}

TEST_F(CompileTest, ErrorNamesTheScope) {
    comptest::compiled_t c;
    // The first function is correct and is there to be passed over: the block named in the
    // traceback must be the one that holds the error, neither the module nor the function before
    // it.
    vl_obj_t exc = comptest::compile("def outer():\n    return 1\ndef f(a, a):\n    pass\n", &c);
    size_t n;
    size_t *tb;
    vl_obj_exception_get_traceback(exc, &n, &tb);
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(qstr_str(tb[2]), "f");
}

// ---------------------------------------------------------------------------
// Limits of the encoding: counts that would wrap are errors.

std::string names(const char *prefix, int n, const char *sep, const char *suffix = "") {
    std::string s;
    for (int i = 0; i < n; i++) {
        // The separator goes in front of each item but the first, so the result can be placed
        // between brackets without a trailing one.
        s += (i ? sep : "") + std::string(prefix) + std::to_string(i) + suffix;
    }
    return s;
}

TEST_F(CompileTest, CountsBeyondTheEncodingAreErrors) {
    // Holds std::string because the sources are put together at run time, and the compiler reads
    // them through a pointer that must stay valid during the call.
    struct {
        std::string src;
        const char *text;
    } cases[] = {
        {"f(" + names("a", 256, ",") + ")\n", "SyntaxError: too many args"},
        {"f(" + names("k", 256, ",", "=1") + ")\n", "SyntaxError: too many args"},
        {"f(" + names("a", 30, ",") + ", *b)\n", "SyntaxError: too many args"},
        {names("a", 256, ",") + ", *b = c\n", "SyntaxError: too many targets in starred assignment"},
        {"def f():\n    " + names("v", 256, "=") + "=0\n    def g():\n        return " + names("v", 256, "+") + "\n",
         "SyntaxError: too many closed-over variables"},
    };
    for (auto &k : cases) {
        comptest::compiled_t c;
        vl_obj_t exc = comptest::compile(k.src.c_str(), &c);
        // Prints just the start of the source, as the whole of it runs to hundreds of names.
        EXPECT_EQ(vmtest::exc_text(exc), k.text) << k.src.substr(0, 40);
        // Gives back the memory of the finished case before the next large source is compiled on
        // the same heap.
        gc_collect();
    }
    // 255 of each still compile.
    comptest::compiled_t c;
    // The temporary string lives until the end of the full expression, so the pointer from c_str
    // stays valid for the whole compile.
    EXPECT_EQ(comptest::compile(("f(" + names("a", 255, ",") + ")\n").c_str(), &c), OBJ_NULL_HANDLE);
}

TEST_F(CompileTest, UnwindCountBeyondSevenBitsIsAnError) {
    // break out of 128 nested try/finally blocks
    auto nested = [](int n) {
        // Each level is indented by one more space. nested(2) is a while loop with a try at one
        // space, a try at two and the break at three, followed by the two finally parts.
        std::string s = "while x:\n";
        for (int i = 0; i < n; i++) {
            s += std::string(i + 1, ' ') + "try:\n";
        }
        s += std::string(n + 1, ' ') + "break\n";
        // Runs from the innermost level outwards, because the finally parts have to close the try
        // blocks in the reverse of the order they were opened.
        for (int i = n - 1; i >= 0; i--) {
            s += std::string(i + 1, ' ') + "finally:\n" + std::string(i + 2, ' ') + "pass\n";
        }
        return s;
    };
    comptest::compiled_t c;
    // 127 is the largest count that fits in seven bits. One more would spill into the top bit of
    // the byte, which the 131 in the shapes above shows to be used for something else.
    EXPECT_EQ(comptest::compile(nested(127).c_str(), &c), OBJ_NULL_HANDLE);
    // Frees the first deep program, so that the second fails on its nesting and not for want of
    // memory.
    gc_collect();
    EXPECT_EQ(vmtest::exc_text(comptest::compile(nested(128).c_str(), &c)), "SyntaxError: code too complex");
}

// Trees built by hand, for shapes too large for the test heap's parser.
struct tree_builder_t {
    // Owns all nodes. A handle is the address of a vector's data, so the builder must outlive the
    // compile that uses the tree. Adding at the end of a deque leaves the existing vectors in
    // place, and a vector is not changed once its handle has been given out.
    std::deque<std::vector<uint32_t>> store;
    vl_pn_t node(unsigned rule, std::initializer_list<vl_pn_t> kids, uint32_t line = 1) {
        store.emplace_back();
        auto &v = store.back();
        v.push_back(line);
        // A node is a row of 32-bit words: the line, then the rule in the low 8 bits with the
        // number of children above it, then the children. Two children add 2 << 8 = 512 to the
        // rule number.
        v.push_back(uint32_t(rule | (kids.size() << 8)));
        for (vl_pn_t k : kids) {
            // A child is stored in 32 bits, so a handle that is an address has to fit in that
            // width.
            v.push_back(uint32_t(k));
        }
        return vl_pn_t(reinterpret_cast<uintptr_t>(v.data()));
    }
    // The same layout as node(), for a number of children known only at run time, which a braced
    // list can't express. The line is fixed at 1.
    vl_pn_t node_list(unsigned rule, const std::vector<vl_pn_t> &kids) {
        store.emplace_back();
        auto &v = store.back();
        v.push_back(1);
        v.push_back(uint32_t(rule | (kids.size() << 8)));
        for (vl_pn_t k : kids) {
            v.push_back(uint32_t(k));
        }
        return vl_pn_t(reinterpret_cast<uintptr_t>(v.data()));
    }
};

struct raw_args_t {
    vl_pn_t root;
    const vl_raw_code_t *rc;
};

// Goes straight to the compiler, without lexer or parser, and returns the exception or a null
// handle. The code itself stays in the local struct and is dropped, since the callers ask only
// whether compiling succeeded.
vl_obj_t compile_tree(vl_pn_t root) {
    raw_args_t a{root, nullptr};
    return vmtest::catch_raise(
        [](void *p) {
            raw_args_t *a = static_cast<raw_args_t *>(p);
            // Each tree gets a fresh context, so the constants and names of one compile don't add
            // to the next.
            vl_module_context_t *ctx = m_new<vl_module_context_t>(1);
            a->rc = vl_compile_to_raw_code(a->root, 1, qstr_from_str("<stdin>"), false, ctx);
        },
        &a);
}

TEST_F(CompileTest, DeepNestingRaisesRecursionError) {
    tree_builder_t t;
    vl_pn_t e = pn::make_id(qstr_from_str("x"));
    // Each round wraps the tree so far in a new node, which makes it 200000 levels deep and not
    // wide. The compiler descends level by level and has to stop with an exception before the C
    // stack runs out.
    for (int i = 0; i < 200000; i++) {
        e = t.node(prule::factor_2, {pn::make_token(64), e});
    }
    vl_obj_t exc = compile_tree(e);
    EXPECT_EQ(vmtest::exc_text(exc), "RuntimeError: maximum recursion depth exceeded");
}

TEST_F(CompileTest, JumpBeyondFifteenBitsIsBytecodeOverflow) {
    // while x: y = 1 (three bytes) repeated past the 16384-byte backward reach
    tree_builder_t t;
    // Names are values and not nodes, so the same two can be used in every statement without being
    // stored in the builder.
    vl_pn_t y = pn::make_id(qstr_from_str("y")), x = pn::make_id(qstr_from_str("x"));
    auto body = [&](int n) {
        std::vector<vl_pn_t> stmts;
        for (int i = 0; i < n; i++) {
            // The three bytes are one for LOAD_CONST_SMALL_INT and two for STORE_NAME with its
            // operand, as in the shapes above.
            stmts.push_back(t.node(prule::expr_stmt, {y, pn::make_small_int(1)}));
        }
        // The statements are children of a single list node, so the tree stays shallow and the
        // recursion limit plays no part. The final 0 is the empty place of the loop's else part.
        return t.node(prule::while_stmt, {x, t.node_list(prule::suite_block_stmts, stmts), 0});
    };
    // 5000 statements make 15000 bytes, which leaves the jump back to the loop's start within
    // reach.
    EXPECT_EQ(compile_tree(body(5000)), OBJ_NULL_HANDLE);
    gc_collect();
    // 5600 statements make 16800 bytes, past 16384. The distance must be reported as an error,
    // because a wrapped offset would send the loop to a wrong address.
    EXPECT_EQ(vmtest::exc_text(compile_tree(body(5600))), "RuntimeError: bytecode overflow");
}

}  // namespace
