// The status indicator (brightness, the colour shown when the line is
// claimed, no writes while released) and the status bar (title sequence,
// suspension, forced and unforced requests, the console switch).
#include "supervisor/shared/status_leds.h"

#include <gtest/gtest.h>

#include <string>

#include "ports/zephyr-tw/host/sim.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/status_bar.h"

namespace {

// Colour and brightness live outside the fixture and outlast a test, so both SetUp and TearDown
// put them back: line released, full brightness, colour 0.
class Indicator : public ::testing::Test {
protected:
    void SetUp() override {
        sim_indicator_init();
        // Releasing the line first means that the resets below change remembered values without
        // driving the LED.
        status_led_deinit();
        set_status_brightness(255);
        new_status_color(0);
    }
    void TearDown() override {
        status_led_deinit();
        set_status_brightness(255);
        new_status_color(0);
    }
    // Reads the simulated LED and not the module's remembered colour, so it shows what was really
    // sent out.
    static bool lit() { return sim_indicator_state().on; }
};

TEST_F(Indicator, BrightnessScalesAndShowsAtTheNextColourChange) {
    status_led_init();
    ASSERT_TRUE(sim_indicator_state().claimed);
    set_status_brightness(0);
    new_status_color(0x303000);
    EXPECT_FALSE(lit()) << "brightness 0 keeps the LED dark";
    // Raising the brightness does not repaint by itself, and the colour is still 0x303000, so the
    // LED stays dark until a different colour arrives.
    set_status_brightness(255);
    new_status_color(0x303000);
    EXPECT_FALSE(lit()) << "the same colour again changes nothing";
    new_status_color(0x003000);
    EXPECT_TRUE(lit());
    // each channel is scaled with integer division: 0x30 * 5 / 255 is 0
    struct {
        uint8_t brightness;
        uint32_t rgb;
        bool lit;
    } rows[] = {{5, 0x303000, false}, {6, 0x303000, true}, {1, 0xFF0000, true}, {254, 0x000001, false},
                {255, 0x000001, true}, {255, 0, false}};
    // A channel of 0x30 is 48: at brightness 6 it gives 48 * 6 / 255 = 1 and lights up, while at 5
    // the product 240 is below 255 and gives 0. Likewise 1 * 254 / 255 is 0, so the faintest blue
    // needs the full 255.
    for (const auto &row : rows) {
        set_status_brightness(row.brightness);
        // Sets a different colour in between, because repeating the remembered one is ignored.
        // Rows one and two share 0x303000, and the second would otherwise keep the dark LED of the
        // first.
        new_status_color(STATUS_COLOR_UNKNOWN - 1);
        new_status_color(row.rgb);
        EXPECT_EQ(lit(), row.lit) << int(row.brightness) << " " << std::hex << row.rgb;
        EXPECT_EQ(status_led_current_color(), row.rgb) << "the colour is remembered unscaled";
    }
}

TEST_F(Indicator, ClaimedOnlyBetweenInitAndDeinit) {
    new_status_color(0x003000);
    // The count of changes is compared instead of the lit state, which would miss a write that
    // left the LED as it was.
    uint32_t changes = sim_indicator_state().changes;
    new_status_color(0x300000);
    EXPECT_EQ(sim_indicator_state().changes, changes) << "the released line is not touched";
    status_led_init();
    EXPECT_TRUE(lit()) << "init shows the remembered colour";
    EXPECT_EQ(sim_indicator_state().rgb, 0x300000u);
    status_led_deinit();
    EXPECT_FALSE(sim_indicator_state().claimed);
    EXPECT_EQ(status_led_current_color(), 0x300000u) << "the colour survives";
}

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        supervisor_status_bar_init();
        // Runs callbacks still queued from earlier, so their output can't land in this test's
        // capture.
        background_callback_run_all();
    }
    void TearDown() override {
        // A test may end suspended. Resuming first lets an owed write go out when the callbacks
        // run, and init then resets the state.
        supervisor_status_bar_resume();
        background_callback_run_all();
        supervisor_status_bar_init();
    }
    // Returns what f printed to stdout, where the status bar's serial side ends up in this build.
    // Captures can't be nested, so f must not start one.
    template <typename F>
    static std::string output_of(F f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

// ESC ] 0 ; sets a terminal's title and ESC backslash ends it. The literal is split before Done
// because D is a hex digit and would be read as part of the \x8d escape.
const std::string TITLE = "\x1b]0;\xf0\x9f\x90\x8d" "Done | 1.0.0\x1b\\";
const std::string EMPTY_TITLE = "\x1b]0;\x1b\\";

TEST_F(StatusBar, UpdateWritesTheTitleSequence) {
    EXPECT_FALSE(shared_module_supervisor_status_bar_obj.updated);
    EXPECT_EQ(output_of([] { supervisor_status_bar_update(); }), TITLE);
    EXPECT_TRUE(shared_module_supervisor_status_bar_obj.updated);
    EXPECT_EQ(output_of([] { supervisor_status_bar_clear(); }), EMPTY_TITLE);
}

TEST_F(StatusBar, SuspendedUpdatesWaitForResume) {
    // While suspended, both the update and the clear stay silent. What follows on resume is one
    // full title, not a replay of the two calls.
    supervisor_status_bar_suspend();
    EXPECT_EQ(output_of([] {
        supervisor_status_bar_update();
        supervisor_status_bar_clear();
        background_callback_run_all();
    }), "");
    EXPECT_EQ(output_of([] {
        supervisor_status_bar_resume();
        background_callback_run_all();
    }), TITLE);
    // once written, a resume finds nothing owed
    EXPECT_EQ(output_of([] {
        supervisor_status_bar_suspend();
        supervisor_status_bar_resume();
        background_callback_run_all();
    }), "");
}

TEST_F(StatusBar, RequestsWithAndWithoutForce) {
    // Right after init an unforced request has nothing to write. A forced one does, and the
    // unforced request queued behind it adds no second title.
    EXPECT_EQ(output_of([] {
        supervisor_status_bar_request_update(false);
        background_callback_run_all();
    }), "");
    EXPECT_EQ(output_of([] {
        supervisor_status_bar_request_update(true);
        supervisor_status_bar_request_update(false);
        background_callback_run_all();
    }), TITLE) << "a forced request is written once";
}

TEST_F(StatusBar, ConsoleSwitch) {
    // before the first write, switching off clears nothing
    EXPECT_EQ(output_of([] { supervisor_status_bar_set_console(false); }), "");
    // The console is off, so nothing is printed, but the bar is marked as written. That is why
    // switching the console on below prints a title at once.
    EXPECT_EQ(output_of([] { supervisor_status_bar_update(); }), "");
    // an update counts as written even with both sides off
    EXPECT_EQ(output_of([] { supervisor_status_bar_set_console(true); }), EMPTY_TITLE + TITLE);
    EXPECT_EQ(output_of([] { supervisor_status_bar_set_console(true); }), "") << "the present value does nothing";
    // A title has been shown by now, so switching off blanks it, unlike the first call of this
    // test.
    EXPECT_EQ(output_of([] { supervisor_status_bar_set_console(false); }), EMPTY_TITLE);
    EXPECT_EQ(output_of([] { supervisor_status_bar_update(); }), "");
    // the display switch leaves the serial side alone
    EXPECT_EQ(output_of([] { supervisor_status_bar_set_display(false); }), "");
    EXPECT_FALSE(shared_module_supervisor_status_bar_obj.display);
}

}  // namespace
