// The safe-mode request word: its form, which words count as requests, and
// what the start-up check leaves behind (a used-up request, or the word it
// found when no request was pending).
#include "supervisor/shared/safe_mode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "os/sys.h"
#include "ports/zephyr-tw/host/sim.h"
#include "supervisor/shared/status_leds.h"

namespace {

class SafeMode : public ::testing::Test {
protected:
    void SetUp() override {
        sim_indicator_init();
        set_safe_mode(SAFE_MODE_NONE);
    }
    void TearDown() override {
        os_retained_word_set(0);
        set_safe_mode(SAFE_MODE_NONE);
    }
};

TEST_F(SafeMode, RequestIsUsedUpByTheStartThatHonoursIt) {
    safe_mode_on_next_reset(SAFE_MODE_NO_HEAP);
    EXPECT_EQ(os_retained_word_get(), 0xAD0009AFu);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(get_safe_mode(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(os_retained_word_get(), 0xAD0000AFu);
    // byte 2 is not part of the check
    os_retained_word_set(0xAD5511AF);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_USER);
}

TEST_F(SafeMode, WordsThatAreNoRequestRunTheWindowAndSurviveIt) {
    for (uint32_t word : {0xAD0000AFu, 0xAC0009AFu}) {
        os_retained_word_set(word);
        // a reset during the window would start the board in safe mode
        std::atomic<uint32_t> during{0};
        std::thread watcher([&during] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            during = os_retained_word_get();
        });
        EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
        watcher.join();
        EXPECT_EQ(during.load(), 0xAD0011AFu);
        EXPECT_EQ(get_safe_mode(), SAFE_MODE_NONE);
        EXPECT_EQ(os_retained_word_get(), word) << "the word found is put back after the window";
        sim_indicator_state_t led = sim_indicator_state();
        EXPECT_FALSE(led.claimed) << "the window gives the LED back";
        EXPECT_EQ(status_led_current_color(), 0u);
    }
}

}  // namespace
