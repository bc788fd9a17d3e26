// time.sleep and the monotonic clocks against the simulated board's clock,
// and Ctrl-C ending a sleep.
#include <pthread.h>
#include <unistd.h>

#include "py/objmodule.h"
#include "py/vm.h"
#include "seq_test_util.h"
#include "supervisor/shared/tick.h"

using namespace seqtest;

namespace {

class TimeModTest : public VmTest {};

vl_obj_t time_fn(qstr name) {
    return vl_load_attr(vl_module_get_builtin(VL_QSTR_time, false), name);
}

// What the console's receive path does on Ctrl-C.
void *interrupt_later(void *) {
    usleep(100 * 1000);
    vl_sched_keyboard_interrupt();
    port_wake_main_task();
    return nullptr;
}

TEST_F(TimeModTest, SleepWaitsOnTheSupervisorClock) {
    uint64_t t0 = supervisor_ticks_ms64();
    vl_obj_t m0 = call_fun(time_fn(VL_QSTR_monotonic), {});
    vl_obj_t ns0 = call_fun(time_fn(VL_QSTR_monotonic_ns), {});
    call_fun(time_fn(VL_QSTR_sleep), {vl_obj_new_float(0.25f)});
    uint64_t waited = supervisor_ticks_ms64() - t0;
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 2000u);
    float dm = vl_obj_get_float(call_fun(time_fn(VL_QSTR_monotonic), {})) - vl_obj_get_float(m0);
    EXPECT_GE(dm, 0.24f);
    EXPECT_LT(dm, 2.0f);
    // nanoseconds follow the same clock
    vl_obj_t ns1 = call_fun(time_fn(VL_QSTR_monotonic_ns), {});
    vl_obj_t diff = vl_binary_op(VL_BINARY_OP_SUBTRACT, ns1, ns0);
    vl_obj_t ms = vl_binary_op(VL_BINARY_OP_FLOOR_DIVIDE, diff, I(1000000));
    EXPECT_GE(vl_obj_get_int(ms), 249);
    EXPECT_LT(vl_obj_get_int(ms), 2000);
    // zero and integer seconds are accepted; negative ones are not
    call_fun(time_fn(VL_QSTR_sleep), {I(0)});
    vl_obj_t exc = raised([] { call_fun(time_fn(VL_QSTR_sleep), {vl_obj_new_float(-0.5f)}); });
    EXPECT_EQ(exc_text(exc), "ValueError: seconds must be >= 0");
}

TEST_F(TimeModTest, CtrlCEndsASleep) {
    pthread_t th;
    ASSERT_EQ(pthread_create(&th, nullptr, interrupt_later, nullptr), 0);
    uint64_t t0 = supervisor_ticks_ms64();
    vl_obj_t exc = raised([] { call_fun(time_fn(VL_QSTR_sleep), {I(30)}); });
    uint64_t waited = supervisor_ticks_ms64() - t0;
    pthread_join(th, nullptr);
    EXPECT_TRUE(exc_is(exc, &vl_type_KeyboardInterrupt));
    EXPECT_LT(waited, 5000u);
}

}  // namespace
