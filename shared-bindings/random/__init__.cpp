// The random module: argument checks and range rules over the generator.
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-module/random/__init__.h"

namespace {

// Checks Python arguments and turns ranges into a start, a count and a step before it asks the
// shared generator for a value. Integer draws from randrange, randint and choice all go through
// randrange_result, which relies on its callers to have ruled out an empty range. The generator's
// state lives in the shared module, so seed affects the draws of every function here.
VL_NORETURN void raise_value_error() {
    vl_raise_type(&vl_type_ValueError);
}

// Only the low 32 bits of the seed count, so large and negative integers are accepted: -1 seeds
// with 0xFFFFFFFF.
vl_obj_t random_seed(vl_obj_t seed_in) {
    shared_modules_random_seed(uint32_t(vl_obj_get_int_truncated(seed_in)));
    return vl_const_none;
}
VL_DEFINE_CONST_FUN_OBJ_1(random_seed_obj, random_seed);

vl_obj_t random_getrandbits(vl_obj_t k_in) {
    vl_int_t k = vl_obj_get_int(k_in);
    // The generator gives at most 32 bits per call. The test also keeps k within the uint8_t that
    // it is cast to.
    if (k < 0 || k > 32) {
        raise_value_error();
    }
    return vl_obj_new_int_from_uint(shared_modules_random_getrandbits(uint8_t(k)));
}
VL_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

// The second argument is the number of candidate values, not the upper bound, and must be at least
// 1.
vl_obj_t randrange_result(int64_t start, int64_t count, int64_t step) {
    return vl_obj_new_int_from_ll(shared_modules_random_randrange(start, count, step));
}

VL_NORETURN void raise_not_reachable() {
    vl_raise_ValueError(VL_ERROR_TEXT("stop not reachable from start"));
}

vl_obj_t random_randrange(size_t n_args, const vl_obj_t *args) {
    int64_t start = 0;
    int64_t stop;
    if (n_args == 1) {
        stop = vl_obj_get_int(args[0]);
    } else {
        start = vl_obj_get_int(args[0]);
        stop = vl_obj_get_int(args[1]);
    }
    if (n_args < 3) {
        if (start >= stop) {
            raise_not_reachable();
        }
        return randrange_result(start, stop - start, 1);
    }
    int64_t step = vl_obj_get_int(args[2]);
    if (step == 0) {
        vl_raise_ValueError_varg(VL_ERROR_TEXT("%q step cannot be zero"), VL_QSTR_randrange);
    }
    int64_t count;
    if (step > 0) {
        // Rounds up so that a last partial step still counts. From 0 to 10 by 3 this gives (10 +
        // 2) / 3 = 4, for 0, 3, 6 and 9.
        count = (stop - start + step - 1) / step;
    } else {
        // The same rounding for a falling range. From 10 to 0 by -3 this gives (-10 - 3 + 1) / -3
        // = 4, for 10, 7, 4 and 1.
        count = (stop - start + step + 1) / step;
    }
    // Catches an empty range and a step that leads away from stop: from 5 to 5 by 2 the count is
    // (0 + 1) / 2 = 0.
    if (count <= 0) {
        vl_raise_ValueError(VL_ERROR_TEXT("invalid step"));
    }
    return randrange_result(start, count, step);
}
VL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

vl_obj_t random_randint(vl_obj_t a_in, vl_obj_t b_in) {
    int64_t a = vl_obj_get_int(a_in);
    int64_t b = vl_obj_get_int(b_in);
    if (b < a) {
        raise_value_error();
    }
    // Both ends are included, hence the + 1: from 1 to 6 there are 6 values.
    return randrange_result(a, b + 1 - a, 1);
}
VL_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

vl_obj_t random_choice(vl_obj_t seq) {
    vl_int_t len = vl_obj_get_int(vl_obj_len(seq));
    if (len == 0) {
        vl_raise_msg(&vl_type_IndexError, VL_ERROR_TEXT("empty sequence"));
    }
    // The sentinel as third argument makes vl_obj_subscr load the item instead of storing or
    // deleting it.
    return vl_obj_subscr(seq, randrange_result(0, len, 1), OBJ_SENTINEL_HANDLE);
}
VL_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

vl_obj_t random_random() {
    return vl_obj_new_float(shared_modules_random_random());
}
VL_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

vl_obj_t random_uniform(vl_obj_t a_in, vl_obj_t b_in) {
    return vl_obj_new_float(shared_modules_random_uniform(vl_obj_get_float(a_in), vl_obj_get_float(b_in)));
}
VL_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

}  // namespace

constinit const vl_rom_map_elem_t random_module_globals_table[] = {
    {VL_ROM_QSTR(VL_QSTR___name__), VL_ROM_QSTR(VL_QSTR_random)},
    {VL_ROM_QSTR(VL_QSTR_seed), VL_ROM_PTR(&random_seed_obj)},
    {VL_ROM_QSTR(VL_QSTR_getrandbits), VL_ROM_PTR(&random_getrandbits_obj)},
    {VL_ROM_QSTR(VL_QSTR_randrange), VL_ROM_PTR(&random_randrange_obj)},
    {VL_ROM_QSTR(VL_QSTR_randint), VL_ROM_PTR(&random_randint_obj)},
    {VL_ROM_QSTR(VL_QSTR_choice), VL_ROM_PTR(&random_choice_obj)},
    {VL_ROM_QSTR(VL_QSTR_random), VL_ROM_PTR(&random_random_obj)},
    {VL_ROM_QSTR(VL_QSTR_uniform), VL_ROM_PTR(&random_uniform_obj)},
};
VL_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);
VL_DEFINE_CONST_MODULE(random_module, random_module_globals);
VL_REGISTER_MODULE(VL_QSTR_random, random_module);
