// @file The window settings the environment asks for, and the values it cannot ask for.
#include "window_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

constexpr const char* kVariables[] = {"KIVO_SCALE", "KIVO_ASPECT", "KIVO_FULLSCREEN"};

// Runs with the three variables unset and puts them back as they were.
class WindowSettingsTest : public testing::Test {
  protected:
    WindowSettingsTest() {
        for (const char* name : kVariables) {
            const char* value = getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    WindowSettingsTest(const WindowSettingsTest&) = delete;
    WindowSettingsTest& operator=(const WindowSettingsTest&) = delete;
    ~WindowSettingsTest() override {
        for (std::size_t i = 0; i < std::size(kVariables); ++i) {
            if (saved_[i].has_value()) {
                setenv(kVariables[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kVariables[i]);
            }
        }
    }

    static WindowSettings With(const char* name, const char* value) {
        setenv(name, value, 1);
        const WindowSettings settings = SettingsFromEnvironment();
        unsetenv(name);
        return settings;
    }

  private:
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(WindowSettingsTest, ScaleIsAWholeNumberFromOneToSixteen) {
    const WindowSettings unset = SettingsFromEnvironment();
    EXPECT_EQ(unset.scale, 3);
    EXPECT_FALSE(unset.scaleGiven);
    const struct {
        const char* value;
        int scale;
        bool given;
    } cases[] = {{"1", 1, true},   {"16", 16, true}, {"5", 5, true},
                 {"0", 3, false},  {"17", 3, false}, {"-2", 3, false},
                 {"2x", 3, false}, {"", 3, false},   {"x", 3, false}};
    for (const auto& c : cases) {
        const WindowSettings settings = With("KIVO_SCALE", c.value);
        EXPECT_EQ(settings.scale, c.scale) << "'" << c.value << "'";
        EXPECT_EQ(settings.scaleGiven, c.given) << "'" << c.value << "'";
    }
}

TEST_F(WindowSettingsTest, SquarePixelsAndFullScreenOnlyWhenAskedForExactly) {
    EXPECT_FALSE(SettingsFromEnvironment().squarePixels);
    EXPECT_FALSE(SettingsFromEnvironment().fullscreen);
    EXPECT_TRUE(With("KIVO_ASPECT", "0").squarePixels);
    for (const char* value : {"1", "00", "", "no"})
        EXPECT_FALSE(With("KIVO_ASPECT", value).squarePixels) << "'" << value << "'";
    EXPECT_TRUE(With("KIVO_FULLSCREEN", "1").fullscreen);
    for (const char* value : {"0", "yes", "", "11"})
        EXPECT_FALSE(With("KIVO_FULLSCREEN", value).fullscreen) << "'" << value << "'";
}

}  // namespace
}  // namespace kivo
