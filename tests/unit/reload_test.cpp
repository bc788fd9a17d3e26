// Auto-reload: triggers, suspension, the settling delay and the reload
// request it makes.
#include "os/kernel.h"
#include "supervisor/shared/reload.h"
#include "tests/unit/vm_fixture.h"

namespace {

// Follows a reload request from trigger to readiness through the state it leaves behind: the
// pending exception, the run reason and the pending and ready flags. Each test starts with
// auto-reload enabled, suspensions lifted and the startup reason set, so a changed reason must
// come from the test. Tests clear the pending exception themselves, since a trigger leaves it in
// the thread state.
class ReloadTest : public vmtest::VmTest {
protected:
    void SetUp() override {
        vmtest::VmTest::SetUp();
        autoreload_enable();
        autoreload_resume(0xF);
        supervisor_set_run_reason(RUN_REASON_STARTUP);
    }
    static vl_obj_t pending() { return VL_STATE_THREAD(vl_pending_exception); }
    static void clear_pending() { VL_STATE_THREAD(vl_pending_exception) = OBJ_NULL_HANDLE; }
};

TEST_F(ReloadTest, TriggerStopsTheProgramAndIsReadyAfterTheDelay) {
    autoreload_trigger();
    EXPECT_EQ(pending(), VL_STATE_VM(vl_reload_exception));
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_AUTO_RELOAD);
    EXPECT_TRUE(autoreload_pending());
    EXPECT_FALSE(autoreload_ready());
    clear_pending();
    // a second trigger restarts the delay without a second request
    os_sleep(os_msec(500));
    autoreload_trigger();
    EXPECT_EQ(pending(), OBJ_NULL_HANDLE);
    // This is 1000 ms after the first trigger but 500 ms after the second, and the reload is not
    // ready; at 900 ms after the second it is. The delay therefore counts from the latest trigger.
    os_sleep(os_msec(500));
    EXPECT_FALSE(autoreload_ready());
    os_sleep(os_msec(400));
    EXPECT_TRUE(autoreload_ready());
    // Suspending hides readiness but keeps the trigger, so resuming makes it ready at once without
    // a new delay.
    autoreload_suspend(AUTORELOAD_SUSPEND_USB);
    EXPECT_FALSE(autoreload_ready());
    autoreload_resume(AUTORELOAD_SUSPEND_USB);
    EXPECT_TRUE(autoreload_ready());
    autoreload_reset();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(ReloadTest, DisabledOrSuspendedIgnoresTriggers) {
    autoreload_disable();
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    autoreload_enable();
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    autoreload_trigger();
    EXPECT_FALSE(autoreload_pending());
    EXPECT_EQ(pending(), OBJ_NULL_HANDLE);
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    // disabling keeps a pending trigger; enabling forgets it
    autoreload_trigger();
    clear_pending();
    autoreload_disable();
    EXPECT_TRUE(autoreload_pending());
    autoreload_enable();
    EXPECT_FALSE(autoreload_pending());
}

TEST_F(ReloadTest, ReloadInitiateStoresItsReason) {
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    EXPECT_EQ(pending(), VL_STATE_VM(vl_reload_exception));
    EXPECT_EQ(supervisor_get_run_reason(), RUN_REASON_SUPERVISOR_RELOAD);
    clear_pending();
}

}  // namespace
