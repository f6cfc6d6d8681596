// @file The window settings the environment asks for, and the values it cannot ask for.
#include "host/window/window_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/program_exit.h"

namespace kivo {
namespace {

// The order matters: saved_ holds the old values at the same indices.
constexpr const char* kVariables[] = {"KIVO_SCALE", "KIVO_ASPECT", "KIVO_FULLSCREEN", "KIVO_MUTE"};

// Runs with the variables unset and puts them back as they were.
class WindowSettingsTest : public testing::Test {
  protected:
    // Saves and clears each variable before the test body runs, so settings in the shell of
    // whoever runs the tests cannot change the results.
    WindowSettingsTest() {
        for (const char* name : kVariables) {
            const char* value = getenv(name);
            // The text is copied before unsetenv, since the pointer from getenv may not outlive a
            // change to the environment.
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    WindowSettingsTest(const WindowSettingsTest&) = delete;
    WindowSettingsTest& operator=(const WindowSettingsTest&) = delete;
    // Restores by index, and unsets a variable that had no value before, so whatever a test left
    // set does not reach the next one.
    ~WindowSettingsTest() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i].has_value()) {
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kVariables[i]);
            }
        }
    }

    // Reads the settings with just this variable set, the others staying as the test left them. If
    // SettingsFromEnvironment throws, the unsetenv here is skipped and the caller has to clear the
    // variable.
    static WindowSettings With(const char* name, const char* value) {
        setenv(name, value, 1);
        const WindowSettings settings = SettingsFromEnvironment();
        unsetenv(name);
        return settings;
    }

  private:
    // An empty optional means the variable was unset, which differs from one set to an empty
    // string.
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(WindowSettingsTest, UnsetOrEmptyKeepsTheDefaults) {
    // The first pass leaves all four variables unset; the second sets them all to an empty string
    // and expects the same defaults.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        for (const char* name : kVariables) {
            if (value != nullptr)
                setenv(name, value, 1);
        }
        const WindowSettings settings = SettingsFromEnvironment();
        EXPECT_EQ(settings.scale, 3);
        EXPECT_FALSE(settings.squarePixels);
        EXPECT_FALSE(settings.fullscreen);
        EXPECT_FALSE(settings.mute);
    }
}

TEST_F(WindowSettingsTest, ScaleIsAWholeNumberFromOneToSixteen) {
    for (const auto& [value, scale] : {std::pair{"1", 1}, {"16", 16}, {"5", 5}, {"2", 2}})
        EXPECT_EQ(With("KIVO_SCALE", value).scale, scale) << "'" << value << "'";
}

// KIVO_ASPECT works the other way round from its neighbours: 0 turns squarePixels on, 1 turns it
// off.
TEST_F(WindowSettingsTest, SquarePixelsFullScreenAndMuteAreZeroOrOne) {
    EXPECT_TRUE(With("KIVO_ASPECT", "0").squarePixels);
    EXPECT_FALSE(With("KIVO_ASPECT", "1").squarePixels);
    EXPECT_TRUE(With("KIVO_FULLSCREEN", "1").fullscreen);
    EXPECT_FALSE(With("KIVO_FULLSCREEN", "0").fullscreen);
    EXPECT_TRUE(With("KIVO_MUTE", "1").mute);
    EXPECT_FALSE(With("KIVO_MUTE", "0").mute);
}

// A value the variable cannot take ends the program with status 2, saying which and why, as the
// other host settings do.
TEST_F(WindowSettingsTest, AnyOtherValueIsRefused) {
    // Besides values out of range, the rows cover text that a lenient number parser would take: a
    // leading space or plus sign, trailing characters, extra digits such as "00", and a number too
    // large for 32 bits.
    const struct {
        const char* name;
        const char* value;
        const char* expected;
    } cases[] = {
        {"KIVO_SCALE", "0", "a whole number from 1 to 16"},
        {"KIVO_SCALE", "17", "a whole number from 1 to 16"},
        {"KIVO_SCALE", "-2", "a whole number from 1 to 16"},
        {"KIVO_SCALE", "abc", "a whole number from 1 to 16"},
        {"KIVO_SCALE", "2x", "a whole number from 1 to 16"},
        {"KIVO_SCALE", " 4", "a whole number from 1 to 16"},
        {"KIVO_SCALE", "+4", "a whole number from 1 to 16"},
        {"KIVO_SCALE", "99999999999", "a whole number from 1 to 16"},
        {"KIVO_ASPECT", "00", "0 or 1"},
        {"KIVO_ASPECT", "no", "0 or 1"},
        {"KIVO_ASPECT", "2", "0 or 1"},
        {"KIVO_FULLSCREEN", "yes", "0 or 1"},
        {"KIVO_FULLSCREEN", "11", "0 or 1"},
        {"KIVO_FULLSCREEN", "1 ", "0 or 1"},
        {"KIVO_MUTE", "yes", "0 or 1"},
        {"KIVO_MUTE", "true", "0 or 1"},
        {"KIVO_MUTE", "01", "0 or 1"},
        {"KIVO_MUTE", " 1", "0 or 1"},
    };
    for (const auto& c : cases) {
        // The whole message is compared, for example: KIVO_SCALE: expected a whole number from 1
        // to 16, got '17'.
        const std::string want =
            std::string(c.name) + ": expected " + c.expected + ", got '" + c.value + "'";
        // The refusal arrives as a ProgramExit exception, so one test can go through all the rows
        // without the process ending.
        try {
            With(c.name, c.value);
            ADD_FAILURE() << c.name << "='" << c.value << "' was accepted";
        } catch (const ProgramExit& exit) {
            EXPECT_EQ(exit.status, 2) << want;
            EXPECT_EQ(exit.message, want);
        }
        // Needed after a throw, which skips the unsetenv in With; a bad value left behind could
        // make a later row fail with the wrong variable's message.
        unsetenv(c.name);
    }
}

// The result never exceeds the asked scale, and both dimensions must fit. Asked for 4 in 1024 ×
// 768, the picture would be 1280 wide, so 3 is chosen, at 960 × 720.
TEST(FitScale, LargestScaleUpToTheAskedOneThatFitsTheUsableArea) {
    // The picture is 320 wide, 200 high with square pixels and 240 with the default aspect.
    const struct {
        int scale;
        bool square;
        int width;
        int height;
        // The scale expected back. It is 1 even where nothing fits, and the asked scale unchanged
        // where the area is 0 × 0.
        int fitted;
    } cases[] = {
        {3, false, 1920, 1080, 3},   // 960 × 720 fits
        {16, false, 1920, 1080, 4},  // 1280 × 960 fits, 1600 × 1200 does not
        {16, true, 1920, 1080, 5},   // 1600 × 1000 fits, 1920 × 1200 is too high
        {5, true, 1600, 1000, 5},    // exactly the area
        {5, true, 1599, 1000, 4},    // one column short
        {5, false, 1600, 1199, 4},   // one line short of 1200
        {3, false, 1024, 768, 3},    // 960 × 720
        {4, false, 1024, 768, 3},
        {8, true, 300, 180, 1},  // not even scale 1 fits: the smallest there is
        {1, false, 320, 240, 1},
        {7, false, 0, 0, 7},  // no usable area known
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FitScale(c.scale, c.square, c.width, c.height), c.fitted)
            << c.scale << (c.square ? " square" : "") << " in " << c.width << " x " << c.height;
    }
}

}  // namespace
}  // namespace kivo
