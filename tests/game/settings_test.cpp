// @file The settings file: the lenient read, the one-line write, the save after a race and the
// failures that end the game.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "game/game.h"
#include "host/textdump.h"
#include "services/keyboard.h"
#include "services/screen.h"
#include "tests/game/settings_values.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

using test::ReadFile;
using test::WriteFile;

constexpr const char* kFileName = "kivo.cfg";

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetGameState();
        test::StartHeadless();
    }

    // Runs an action expected to end the game through the failure report.
    int FailingStatus(void (*action)()) {
        ::testing::internal::CaptureStderr();
        const int status = test::ExitStatusOf(action);
        stderr_ = ::testing::internal::GetCapturedStderr();
        return status;
    }

    test::InTempDirectory dir_;
    std::string stderr_;
};

// The example of the settings file's own description: 10 rounds, walls on, colours 76 and 54,
// the computer, NORMAL, delay 1000, 100 dots, no major delay.
constexpr std::array<std::int32_t, 10> kExample = {10, 1, 76, 54, 1, 1, 1000, 1, 100, 0};
constexpr const char* kExampleLine = "10,1,76,54,1,1,1000,1,100,0\r\n";

TEST_F(SettingsFileTest, EveryLayoutOfTheTenNumbersLoadsTheSameValues) {
    const char* layouts[] = {
        kExampleLine, "10\r\n1\r\n76\r\n54\r\n1\r\n1\r\n1000\r\n1\r\n100\r\n0\r\n",
        "10, 1, 76, 54, 1, 1, 1000, 1, 100, 0\r\n",
        "  10 ,1,76,54,1,1,1000,1,100,0",  // blanks before and after, no line end
    };
    for (const char* layout : layouts) {
        WriteFile(kFileName, layout);
        ResetGameState();
        LoadSettings();
        EXPECT_EQ(test::CurrentSettingsValues(), kExample) << layout;
        // The colours are the players' own.
        EXPECT_EQ(game.PlayerState[1].Colour, 76);
        EXPECT_EQ(game.PlayerState[2].Colour, 54);
    }
}

// A file saved on a system whose lines end in a bare LF.
TEST_F(SettingsFileTest, LineFeedLineEndsLoadTheSameValues) {
    const char* layouts[] = {
        "10,1,76,54,1,1,1000,1,100,0\n",
        "10\n1\n76\n54\n1\n1\n1000\n1\n100\n0\n",
        "10 \n 1\n76,54\n1\r\n1\n1000\n1 , 100\n0",
    };
    for (const char* layout : layouts) {
        WriteFile(kFileName, layout);
        ResetGameState();
        LoadSettings();
        EXPECT_EQ(test::CurrentSettingsValues(), kExample) << layout;
    }
}

TEST_F(SettingsFileTest, SavingAfterLoadingGivesTheOneLineFormAndDropsWhatFollowed) {
    WriteFile(kFileName, "10 , 1 , 76 , 54 , 1 , 1 , 1000 , 1 , 100 , 0\r\nnotes\r\n7,7,7\r\n");
    LoadSettings();
    SaveSettings();
    EXPECT_EQ(ReadFile(kFileName), kExampleLine);
}

TEST_F(SettingsFileTest, SaveWritesBareNumbersWithAllTheirDigits) {
    SettingsRecord& s = game.Settings;
    s.Rounds = 1;
    s.Walls = 1;
    game.Player1Colour() = 255;
    game.Player2Colour() = 0;
    s.Player2IsComputer = 0;
    s.GameType = 2;
    s.Delay = 10000;
    s.DotsOn = 0;
    s.Dots = 0;
    s.MajorDelay = 1;
    SaveSettings();
    EXPECT_EQ(ReadFile(kFileName), "1,1,255,0,0,2,10000,0,0,1\r\n");
    s.Delay = 0;
    s.Rounds = -3;  // taken as it is, like every value
    SaveSettings();
    EXPECT_EQ(ReadFile(kFileName), "-3,1,255,0,0,2,0,0,0,1\r\n");
}

TEST_F(SettingsFileTest, TheSaveAfterARaceKeepsTheRoundsTheMatchBeganWith) {
    WriteFile(kFileName, "12,0,9,8,0,1,3000,1,20,1\r\n");
    LoadSettings();
    game.RoundsTotal = game.Settings.Rounds;
    game.Settings.Rounds = 4;    // counted down during the match
    game.Settings.Delay = 5000;  // changed with the delay keys
    SaveSettingsAfterRace();
    EXPECT_EQ(ReadFile(kFileName), "12,0,9,8,0,1,5000,1,20,1\r\n");
    EXPECT_EQ(game.Settings.Rounds, 4) << "the running match keeps counting";
    SaveSettings();
    EXPECT_EQ(ReadFile(kFileName), "4,0,9,8,0,1,5000,1,20,1\r\n");
}

TEST_F(SettingsFileTest, A32BitDelayLoadsWhereA16BitFieldOverflows) {
    WriteFile(kFileName, "10,1,76,54,1,1,2000000000,0,0,0\r\n");
    LoadSettings();
    EXPECT_EQ(game.Settings.Delay, 2000000000);
}

TEST_F(SettingsFileTest, AFileThatCannotBeLoadedEndsTheGameWithItsMessage) {
    struct Case {
        const char* contents;  // nullptr: no file
        const char* message;
    };
    const Case cases[] = {
        {nullptr, "File not found"},
        {"", "Input past end of file"},
        {"10,1,76,54,1,1,1000,0,0\r\n", "Input past end of file"},
        {"32768,1,76,54,1,1,1000,0,0,0\r\n", "Overflow"},
        {"10,1,76,54,1,1,1000,0,-32769,0\r\n", "Overflow"},
        {"10,1,76,54,1,1,2147483648,0,0,0\r\n", "Overflow"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(kFileName);
        if (c.contents != nullptr)
            WriteFile(kFileName, c.contents);
        test::StartHeadless();
        EXPECT_EQ(FailingStatus(&LoadSettings), 1) << c.message;
        EXPECT_EQ(stderr_.rfind(c.message, 0), 0u) << stderr_;
        EXPECT_NE(TextDump(CurrentScreen()).find(c.message), std::string::npos) << c.message;
    }
}

// Below the report's line, stderr names the file, so that a missing one can be found.
TEST_F(SettingsFileTest, TheReportOnStderrNamesTheFile) {
    EXPECT_EQ(FailingStatus(&LoadSettings), 1);
    EXPECT_EQ(stderr_, "File not found in module TEST     at address 0001:0000\nFile: kivo.cfg\n");
    EXPECT_EQ(TextDump(CurrentScreen()).find("kivo.cfg"), std::string::npos)
        << "the screen report is unchanged";
}

TEST_F(SettingsFileTest, TheShippedFileIsTheDefaultMatch) {
    std::filesystem::copy_file(std::filesystem::path(KIVO_DATA_DIR) / kFileName, kFileName);
    LoadSettings();
    // 10 rounds, walls on, colours 76 and 54, the computer, NORMAL, delay 1000, no dots, no
    // major delay.
    EXPECT_EQ(test::CurrentSettingsValues(),
              (test::SettingsValues{10, 1, 76, 54, 1, 1, 1000, 0, 0, 0}));
    const std::string shipped = ReadFile(kFileName);
    SaveSettings();
    EXPECT_EQ(ReadFile(kFileName), shipped) << "already in the form the game writes";
}

}  // namespace
}  // namespace kivo
