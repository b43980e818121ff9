/*
 * Checks the burst of hide requests that a tap on a TV text entry sends, by counting them on a
 * fake channel while a manual clock moves. Counted from the tap, one request goes out at once and
 * the others by 50, 150 and 350 ms; the burst is over at 400 ms. Until then further taps add
 * nothing, and removing the entry stops what is left.
 */
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "testing/manual_clock.h"
#include "tovra_vpn/presentation/tv/widgets/text_input_channel.h"
#include "tovra_vpn/presentation/tv/widgets/tv_keyboard_suppressor.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace tovra::test {
namespace {

using namespace std::chrono_literals;

class CountingChannel : public TextInputChannel {
public:
    void hide() override { ++hides; }
    int hides = 0;
};

class KeyboardSuppressorTest : public ::testing::Test {
protected:
    std::shared_ptr<ManualClock> time = std::make_shared<ManualClock>(manualClockStart());
    UiClock clock{time};
    CountingChannel channel;
    std::unique_ptr<QWidget> entry = std::make_unique<QWidget>();
    // Not deleted by any test: it goes with the entry it is built on. Clock and channel are
    // declared before the entry, so they are destroyed after it and outlive the suppressor.
    TvKeyboardSuppressor* suppressor = new TvKeyboardSuppressor(entry.get(), clock, channel);
};

TEST_F(KeyboardSuppressorTest, ATapSendsFourHidesAndTapsWithinTheBurstStartNoOther) {
    suppressor->hideSystemKeyboard();
    EXPECT_EQ(channel.hides, 1);
    EXPECT_TRUE(suppressor->isHiding());
    time->advance(50ms);
    EXPECT_EQ(channel.hides, 2);
    time->advance(50ms);
    suppressor->hideSystemKeyboard();  // 100 ms after the first
    EXPECT_EQ(channel.hides, 2);
    time->advance(50ms);
    EXPECT_EQ(channel.hides, 3);
    time->advance(200ms);
    EXPECT_EQ(channel.hides, 4);
    time->advance(49ms);
    EXPECT_TRUE(suppressor->isHiding());
    time->advance(1ms);
    EXPECT_FALSE(suppressor->isHiding());
    time->advance(1000ms);
    EXPECT_EQ(channel.hides, 4);
}

TEST_F(KeyboardSuppressorTest, ATapAfterTheBurstStartsANewOne) {
    suppressor->hideSystemKeyboard();
    // 450 ms is past the 400 ms of the first burst, so this tap counts as new: 4 + 4 = 8.
    time->advance(450ms);
    suppressor->hideSystemKeyboard();
    time->advance(400ms);
    EXPECT_EQ(channel.hides, 8);
}

TEST_F(KeyboardSuppressorTest, AnEntryRemovedDuringTheBurstGetsNoLaterSends) {
    suppressor->hideSystemKeyboard();
    time->advance(100ms);
    // Two requests are out at 100 ms; the two due later fall after the removal and must not be
    // sent.
    entry.reset();
    time->advance(400ms);
    EXPECT_EQ(channel.hides, 2);
}

TEST(TextInputChannelTest, ThePlatformChannelDoesNothing) {
    TextInputChannel::platform().hide();
    TextInputChannel::platform().hide();
    SUCCEED();
}

}  // namespace
}  // namespace tovra::test
