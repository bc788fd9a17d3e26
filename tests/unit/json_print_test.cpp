// The JSON print kind: container printers take their separators from the
// extended printer, at every level of nesting, and OrderedDict and dict
// subclasses print as plain objects.
#include "py/objdict.h"
#include "seq_test_util.h"

using namespace seqtest;

namespace {

class JsonPrintTest : public VmTest {};

std::string json_text(vl_obj_t o, const char *item_sep, const char *key_sep) {
    capture_t c;
    c.ext.item_separator = item_sep;
    c.ext.key_separator = key_sep;
    vl_obj_print_helper(&c.ext.base, o, PRINT_JSON);
    return c.str();
}

TEST_F(JsonPrintTest, ContainersUseTheSeparatorsOfThePrinter) {
    vl_obj_t d = vl_obj_new_dict(0);
    vl_obj_dict_store(d, I(1), list_of({2, 3}));
    vl_obj_t outer = vl_obj_new_list(0, nullptr);
    vl_obj_list_append(outer, tuple_of({4, 5}));
    vl_obj_list_append(outer, d);
    struct {
        const char *item;
        const char *key;
        const char *want;
    } cases[] = {
        {", ", ": ", "[[4, 5], {\"1\": [2, 3]}]"},
        {",", ":", "[[4,5],{\"1\":[2,3]}]"},
        {" ;", " = ", "[[4 ;5] ;{\"1\" = [2 ;3]}]"},
        {"", "", "[[45]{\"1\"[23]}]"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(json_text(outer, c.item, c.key), c.want) << c.item << "|" << c.key;
    }
    // other print kinds keep their own separators
    EXPECT_EQ(repr(outer), "[(4, 5), {1: [2, 3]}]");
}

TEST_F(JsonPrintTest, OrderedDictPrintsAsAnObject) {
    vl_obj_t od = vl_call_function_n_kw(VL_OBJ_FROM_PTR(&vl_type_ordereddict), 0, 0, nullptr);
    vl_obj_dict_store(od, I(2), vl_const_true);
    vl_obj_dict_store(od, I(1), vl_const_none);
    EXPECT_EQ(json_text(od, ",", ":"), "{\"2\":true,\"1\":null}");
}

}  // namespace
