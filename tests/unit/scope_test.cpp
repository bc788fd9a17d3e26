// Scope analysis: closing over names of enclosing functions, local
// numbering (the frame layout), and name resolution seen in compiled code.
#include <string>

#include "py/scope.h"
#include "tests/unit/compile_support.h"

namespace {

class ScopeTest : public vmtest::VmTest {
protected:
    qstr q(const char *s) { return qstr_from_str(s); }
    scope_t *child(scope_t *parent, scope_kind_t kind) {
        scope_t *s = scope_new(kind, 0, VL_EMIT_OPT_NONE);
        s->parent = parent;
        return s;
    }
};

TEST_F(ScopeTest, FreeVariableThreadsThroughEveryScopeBetween) {
    scope_t *m = scope_new(SCOPE_MODULE, 0, VL_EMIT_OPT_NONE);
    scope_t *a = child(m, SCOPE_FUNCTION), *b = child(a, SCOPE_FUNCTION), *c = child(b, SCOPE_LAMBDA);
    id_info_t *ax = vl_emit_common_get_id_for_modification(a, q("x"));
    EXPECT_EQ(ax->kind, ID_INFO_KIND_LOCAL);
    id_info_t *cx = scope_find_or_add_id(c, q("x"), ID_INFO_KIND_GLOBAL_IMPLICIT);
    scope_check_to_close_over(c, cx);
    EXPECT_EQ(cx->kind, ID_INFO_KIND_FREE);
    ASSERT_NE(scope_find(b, q("x")), nullptr);
    EXPECT_EQ(scope_find(b, q("x"))->kind, ID_INFO_KIND_FREE);
    EXPECT_EQ(scope_find(a, q("x"))->kind, ID_INFO_KIND_CELL);

    // A name the nearest binder holds as a global is left alone.
    id_info_t *ay = scope_find_or_add_id(a, q("y"), ID_INFO_KIND_GLOBAL_EXPLICIT);
    id_info_t *cy = scope_find_or_add_id(c, q("y"), ID_INFO_KIND_GLOBAL_IMPLICIT);
    scope_check_to_close_over(c, cy);
    EXPECT_EQ(cy->kind, ID_INFO_KIND_GLOBAL_IMPLICIT);
    EXPECT_EQ(ay->kind, ID_INFO_KIND_GLOBAL_EXPLICIT);
    EXPECT_EQ(scope_find(b, q("y")), nullptr);

    // Module names are never closed over.
    vl_emit_common_get_id_for_modification(m, q("z"));
    id_info_t *cz = scope_find_or_add_id(c, q("z"), ID_INFO_KIND_GLOBAL_IMPLICIT);
    scope_check_to_close_over(c, cz);
    EXPECT_EQ(cz->kind, ID_INFO_KIND_GLOBAL_IMPLICIT);
    EXPECT_EQ(scope_find(m, q("z"))->kind, ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED);
}

TEST_F(ScopeTest, LocalNumberingFollowsTheFrameLayout) {
    // def f(a, *args, b, **kw): x; plus a captured cell c and an outer free v
    scope_t *m = scope_new(SCOPE_MODULE, 0, VL_EMIT_OPT_NONE);
    scope_t *outer = child(m, SCOPE_FUNCTION);
    id_info_t *ow = scope_find_or_add_id(outer, q("w"), ID_INFO_KIND_CELL);
    id_info_t *ov = scope_find_or_add_id(outer, q("v"), ID_INFO_KIND_CELL);
    (void)ow;
    (void)ov;
    scope_t *f = child(outer, SCOPE_FUNCTION);
    struct {
        const char *name;
        uint8_t kind, flags;
    } ids[] = {
        {"a", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM},
        {"args", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM | ID_FLAG_IS_STAR_PARAM},
        {"b", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM},
        {"kw", ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM | ID_FLAG_IS_DBL_STAR_PARAM},
        {"c", ID_INFO_KIND_CELL, 0},
        {"v", ID_INFO_KIND_FREE, 0},
        {"x", ID_INFO_KIND_LOCAL, 0},
        {"g", ID_INFO_KIND_GLOBAL_IMPLICIT, 0},
        {"w", ID_INFO_KIND_FREE, 0},
    };
    for (auto &i : ids) {
        id_info_t *id = scope_find_or_add_id(f, q(i.name), i.kind);
        id->flags = i.flags;
    }
    f->num_pos_args = 1;
    f->num_kwonly_args = 1;
    f->scope_flags = SCOPE_FLAG_VARARGS | SCOPE_FLAG_VARKEYWORDS;
    ASSERT_TRUE(scope_compute_locals(f));
    // Free variables first in the parent's order (w, v), then a, b, args,
    // kw, x, then the cell c.
    struct {
        const char *name;
        unsigned num;
    } want[] = {{"w", 0}, {"v", 1}, {"a", 2}, {"b", 3}, {"args", 4}, {"kw", 5}, {"x", 6}, {"c", 7}};
    for (auto &w : want) {
        EXPECT_EQ(scope_find(f, q(w.name))->local_num, w.num) << w.name;
    }
    EXPECT_EQ(f->num_locals, 8u);
    EXPECT_EQ(f->num_pos_args, 3u);   // two hidden free-variable arguments
    EXPECT_EQ(scope_find(f, q("g"))->kind, ID_INFO_KIND_GLOBAL_EXPLICIT);
}

TEST_F(ScopeTest, IdentifierTableGrowsAndRejectsDuplicates) {
    scope_t *s = scope_new(SCOPE_FUNCTION, 0, VL_EMIT_OPT_NONE);
    bool added;
    for (int i = 0; i < 100; i++) {
        scope_find_or_add_id(s, q(("n" + std::to_string(i)).c_str()), ID_INFO_KIND_LOCAL, &added);
        EXPECT_TRUE(added);
    }
    scope_find_or_add_id(s, q("n7"), ID_INFO_KIND_CELL, &added);
    EXPECT_FALSE(added);
    EXPECT_EQ(s->id_info_len, 100u);
    EXPECT_EQ(scope_find(s, q("n7"))->kind, ID_INFO_KIND_LOCAL);
    scope_free(s);
}

// Resolution seen in compiled code.
struct resolution_t {
    const char *src;
    const char *code;
};

std::string only(const char *src, const char *name) {
    // the code block of the named function in the disassembly
    std::string all = comptest::disasm_src(src);
    std::string head = std::string("code ") + name + " ";
    size_t at = all.find(head);
    if (at == std::string::npos) {
        return all;
    }
    size_t end = all.find("\ncode ", at + 1);
    return all.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

TEST_F(ScopeTest, AssignmentExpressionInComprehensionBindsOutside) {
    // At module level the name is a global of the comprehension.
    EXPECT_NE(only("[y := i for i in range(3)]\n", "<listcomp>").find("STORE_GLOBAL y"), std::string::npos);
    // In a function it is a cell of the function, free in the comprehension.
    std::string f = only("def f(x):\n    [y := i for i in x]\n    return y\n", "f");
    EXPECT_NE(f.find("cells=1"), std::string::npos) << f;
    EXPECT_NE(f.find("LOAD_DEREF"), std::string::npos) << f;
    EXPECT_NE(only("def f(x):\n    [y := i for i in x]\n    return y\n", "<listcomp>").find("STORE_DEREF 0"),
              std::string::npos);
}

TEST_F(ScopeTest, GlobalAndNonlocalDeclarations) {
    std::string f = only("x = 0\ndef f():\n    global x\n    x = 1\n    del x\n", "f");
    EXPECT_NE(f.find("STORE_GLOBAL x"), std::string::npos) << f;
    EXPECT_NE(f.find("DELETE_GLOBAL x"), std::string::npos) << f;
    // The module's own x is now reached as an explicit global too.
    EXPECT_NE(only("x = 0\ndef f():\n    global x\n", "<module>").find("STORE_GLOBAL x"), std::string::npos);
    // nonlocal through an intermediate function
    const char *src = "def a():\n    v = 1\n    def b():\n        def c():\n            nonlocal v\n            v = 2\n        return c\n    return b\n";
    EXPECT_NE(only(src, "c").find("STORE_DEREF 0"), std::string::npos);
    std::string b = only(src, "b");
    EXPECT_NE(b.find("args=1,0,0"), std::string::npos) << b;      // v passed through b
    EXPECT_NE(b.find("MAKE_CLOSURE 0 1"), std::string::npos) << b;
}

TEST_F(ScopeTest, BytecodeDecoratorProducesNoCode) {
    EXPECT_EQ(only("@vellum.bytecode\ndef f():\n    pass\n", "<module>"),
              "code <module> state=1 exc=0 flags=0x00 args=0,0,0 cells=0\n"
              "  00 MAKE_FUNCTION 0\n"
              "  02 STORE_NAME f\n"
              "  04 LOAD_CONST_NONE\n"
              "  05 RETURN_VALUE\n");
}

TEST_F(ScopeTest, AnnotationsDeclareLocals) {
    std::string f = only("def f():\n    x: int\n    print(x)\n    y: int = 2\n", "f");
    EXPECT_NE(f.find("LOAD_FAST 0"), std::string::npos) << f;
    EXPECT_NE(f.find("STORE_FAST 1"), std::string::npos) << f;
    EXPECT_EQ(f.find("LOAD_GLOBAL int"), std::string::npos) << f;   // annotations not evaluated
}

}  // namespace
