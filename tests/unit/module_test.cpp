// Module objects, the built-in module table and the sys module.
#include <string>

#include "py/map.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "tests/unit/vm_fixture.h"

namespace {

using vmtest::exc_text;
using vmtest::repr;

// Checks module objects from three sides: the lookup of built-in modules by name, the attributes
// and exit function of sys, and modules created at run time and kept in the loaded-modules
// dictionary. Tests that expect an exception run the failing step in a lambda under catch_raise
// and then look at the returned exception. In the attribute stores used here, a null handle as the
// value asks for deletion.
vl_obj_t sys_module() { return vl_module_get_builtin(VL_QSTR_sys, false); }

class ModuleTest : public vmtest::VmTest {};

TEST_F(ModuleTest, BuiltinTableFindsCoreModulesAndTheSysAlias) {
    EXPECT_NE(sys_module(), OBJ_NULL_HANDLE);
    // Both names must give the same handle, so the alias is the same object and not a second sys
    // module.
    EXPECT_EQ(vl_module_get_builtin(VL_QSTR_usys, false), sys_module());
    // An unknown name gives null instead of raising.
    EXPECT_EQ(vl_module_get_builtin(VL_QSTR_value, false), OBJ_NULL_HANDLE);
    // With the flag set, the lookup does not offer sys, though the same name was found above with
    // the flag clear.
    EXPECT_EQ(vl_module_get_builtin(VL_QSTR_sys, true), OBJ_NULL_HANDLE);
    // the tables are sorted by name
    for (size_t i = 1; i < vl_builtin_module_table_len; i++) {
        // Strictly less, so a duplicate name fails as well as a wrong order.
        EXPECT_LT(std::string(qstr_str(vl_builtin_module_table[i - 1].name)),
                  std::string(qstr_str(vl_builtin_module_table[i].name)));
    }
    vl_obj_t future = vl_module_get_builtin(VL_QSTR___future__, false);
    EXPECT_EQ(vl_load_attr(future, VL_QSTR_annotations), vl_const_true);
    vl_obj_t vellum = vl_module_get_builtin(VL_QSTR_vellum, false);
    EXPECT_EQ(vl_call_function_1(vl_load_attr(vellum, VL_QSTR_const), VL_OBJ_NEW_SMALL_INT(7)),
              VL_OBJ_NEW_SMALL_INT(7));
    // __main__ sees the globals of the current run
    vl_obj_t main_module = vl_module_get_builtin(VL_QSTR___main__, false);
    // Stored after main_module was fetched, so the next check passes only if the module reads the
    // live globals and not a copy.
    vl_store_global(VL_QSTR_key, VL_OBJ_NEW_SMALL_INT(4));
    EXPECT_EQ(vl_load_attr(main_module, VL_QSTR_key), VL_OBJ_NEW_SMALL_INT(4));
    EXPECT_EQ(repr(main_module), "<module '__main__'>");
}

TEST_F(ModuleTest, SysDescribesTheBuildAndTheRun) {
    vl_obj_t sys = sys_module();
    EXPECT_EQ(repr(sys), "<module 'sys'>");
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_platform)), "'Zephyr'");
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_byteorder)), "'little'");
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_version_info)), "(3, 4, 0)");
    // This is 2^31 - 1, above the small-int limit of 2^30 - 1, so the value can't be held in a
    // small-int handle.
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_maxsize)), "2147483647");
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_path)), "['']");
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_argv)), "[]");
    // Compares handles: sys.modules is the runtime's own dictionary, not a copy with equal
    // contents.
    EXPECT_EQ(vl_load_attr(sys, VL_QSTR_modules), VL_OBJ_FROM_PTR(VL_STATE_VM(vl_loaded_modules_dict)));

    std::string version = repr(vl_load_attr(sys, VL_QSTR_version), PRINT_STR);
    // With start position 0, rfind can match only at the beginning, so this is a prefix test that
    // leaves the rest of the version text open.
    EXPECT_EQ(version.rfind("3.4.0; Tallow ", 0), 0u) << version;
    // ends in " on yyyy-mm-dd"
    ASSERT_GT(version.size(), 14u);
    // The suffix is 4 characters of " on " and 10 of date, 14 together. The size check has to come
    // first, since size() - 14 would wrap around on a shorter string.
    std::string date = version.substr(version.size() - 10);
    EXPECT_EQ(version.substr(version.size() - 14, 4), " on ");
    // Checks only the shape of the date, so the result doesn't depend on the day of the build.
    EXPECT_TRUE(date[4] == '-' && date[7] == '-' && date[0] == '2') << date;

    vl_obj_t impl = vl_load_attr(sys, VL_QSTR_implementation);
    EXPECT_EQ(repr(impl),
              "(name='tallow', version=(1, 0, 0, 'final'), _machine='MIMXRT1170-EVK with mimxrt1176', _vly=774)");
    EXPECT_EQ(vl_load_attr(impl, VL_QSTR__vly), VL_OBJ_NEW_SMALL_INT(774));
}

TEST_F(ModuleTest, SysPathIsReplaceableAndNothingElse) {
    // Static because the lambdas below capture nothing, as the plain function pointer for
    // catch_raise requires; it is assigned anew on each run.
    static vl_obj_t sys;
    sys = sys_module();
    vl_obj_t items[3] = {VL_OBJ_NEW_QSTR(VL_QSTR_), VL_OBJ_NEW_QSTR(VL_QSTR__slash_), vl_obj_new_str("/lib", 4)};
    vl_store_attr(sys, VL_QSTR_path, vl_obj_new_list(3, items));
    EXPECT_EQ(repr(vl_load_attr(sys, VL_QSTR_path)), "['', '/', '/lib']");
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_store_attr(sys, VL_QSTR_platform, vl_const_none); },
                                           nullptr)),
              "AttributeError: can't set attribute 'platform'");
    // path can be replaced but not deleted, and the error text is the same as for a refused store.
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_store_attr(sys, VL_QSTR_path, OBJ_NULL_HANDLE); },
                                           nullptr)),
              "AttributeError: can't set attribute 'path'");
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_store_attr(sys, VL_QSTR_argv, vl_const_none); },
                                           nullptr)),
              "AttributeError: can't set attribute 'argv'");
}

TEST_F(ModuleTest, SysExitRaisesSystemExit) {
    static vl_obj_t exit_fun;
    exit_fun = vl_load_attr(sys_module(), VL_QSTR_exit);
    vl_obj_t exc = vmtest::catch_raise([](void *) { vl_call_function_0(exit_fun); }, nullptr);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_SystemExit));
    EXPECT_EQ(repr(vl_load_attr(exc, VL_QSTR_args)), "()");
    exc = vmtest::catch_raise([](void *) { vl_call_function_1(exit_fun, VL_OBJ_NEW_SMALL_INT(3)); }, nullptr);
    ASSERT_TRUE(vmtest::exc_is(exc, &vl_type_SystemExit));
    // The exit argument becomes the single element of args, hence the one-element tuple.
    EXPECT_EQ(repr(vl_load_attr(exc, VL_QSTR_args)), "(3,)");
}

// Returns the name it was asked for, so the test can tell that the hook ran and with which name.
vl_obj_t module_getattr(vl_obj_t name) { return name; }
VL_DEFINE_CONST_FUN_OBJ_1(module_getattr_obj, module_getattr);

TEST_F(ModuleTest, FileModulesAreRegisteredOnceAndHoldTheirAttributes) {
    static vl_obj_t m;
    m = vl_obj_new_module(VL_QSTR_value);
    // A second request for the same name returns the first module instead of making a new one.
    EXPECT_EQ(vl_obj_new_module(VL_QSTR_value), m);
    EXPECT_EQ(vl_map_find(&VL_STATE_VM(vl_loaded_modules_dict)->map, VL_OBJ_NEW_QSTR(VL_QSTR_value))->value, m);
    EXPECT_EQ(repr(m), "<module 'value'>");

    vl_store_attr(m, VL_QSTR___file__, vl_obj_new_str("lib/value.py", 12));
    EXPECT_EQ(repr(m), "<module 'value' from 'lib/value.py'>");
    vl_store_attr(m, VL_QSTR_key, VL_OBJ_NEW_SMALL_INT(1));
    EXPECT_EQ(vl_load_attr(m, VL_QSTR_key), VL_OBJ_NEW_SMALL_INT(1));
    vl_store_attr(m, VL_QSTR_key, OBJ_NULL_HANDLE);
    EXPECT_EQ(exc_text(vmtest::catch_raise([](void *) { vl_load_attr(m, VL_QSTR_key); }, nullptr)),
              "AttributeError: 'module' object has no attribute 'key'");
    // Deleting a missing name raises KeyError, while loading it raises AttributeError. Both checks
    // on key come before __getattr__ is stored, because the hook would answer the load.
    EXPECT_TRUE(vmtest::exc_is(vmtest::catch_raise([](void *) { vl_store_attr(m, VL_QSTR_key, OBJ_NULL_HANDLE); },
                                                   nullptr),
                               &vl_type_KeyError));
    // Handles are compared, so __dict__ is the globals dictionary itself.
    EXPECT_EQ(vl_load_attr(m, VL_QSTR___dict__), VL_OBJ_FROM_PTR(vl_obj_module_get_globals(m)));

    // a module-level __getattr__ answers names the dictionary lacks
    vl_store_attr(m, VL_QSTR___getattr__, VL_OBJ_FROM_PTR(&module_getattr_obj));
    EXPECT_EQ(vl_load_attr(m, VL_QSTR_step), VL_OBJ_NEW_QSTR(VL_QSTR_step));
}

}  // namespace
