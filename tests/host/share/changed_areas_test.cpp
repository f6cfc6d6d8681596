// @file The changed areas: every changed cell lies in one, none overlap or leave the screen, there
// are never too many, and nearby changes share one while distant ones do not.
#include "host/share/changed_areas.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/share/share_protocol.h"

namespace kivo::share {
namespace {

void Set(Pixels& pixels, int x, int y, std::uint8_t value) {
    pixels[static_cast<std::size_t>(y * kScreenWidth + x)] = value;
}

bool Inside(const ScreenArea& a, int x, int y) {
    return x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height;
}

bool Overlap(const ScreenArea& a, const ScreenArea& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// The properties every answer has, checked cell by cell.
void ExpectCovers(const Pixels& before, const Pixels& after, const std::vector<ScreenArea>& areas) {
    ASSERT_LE(areas.size(), kMaxChangedAreas);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        ASSERT_TRUE(OnScreen(areas[i])) << i;
        for (std::size_t j = i + 1; j < areas.size(); ++j)
            ASSERT_FALSE(Overlap(areas[i], areas[j])) << i << " and " << j;
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const auto i = static_cast<std::size_t>(y * kScreenWidth + x);
            if (before[i] == after[i])
                continue;
            const bool covered = std::any_of(areas.begin(), areas.end(),
                                             [&](const ScreenArea& a) { return Inside(a, x, y); });
            ASSERT_TRUE(covered) << "changed cell " << x << "," << y << " in no area";
        }
    }
    // Laid over the old picture, the areas give the new one.
    Pixels shown = before;
    ASSERT_TRUE(areas.empty() || ApplyPicture(EncodeChanges(after, areas), shown));
    EXPECT_EQ(shown, after);
}

TEST(ChangedAreas, ExactForSimpleChanges) {
    const Pixels blank{};
    EXPECT_TRUE(FindChangedAreas(blank, blank).empty());

    Pixels corner = blank;
    Set(corner, 319, 199, 4);
    EXPECT_EQ(FindChangedAreas(blank, corner), (std::vector<ScreenArea>{{319, 199, 1, 1}}));

    // Two heads a race apart: two areas, not one spanning the field between them.
    Pixels heads = blank;
    Set(heads, 10, 30, 1);
    Set(heads, 300, 150, 2);
    const auto two = FindChangedAreas(blank, heads);
    ASSERT_EQ(two.size(), 2U);
    EXPECT_NE(std::find(two.begin(), two.end(), ScreenArea{10, 30, 1, 1}), two.end());
    EXPECT_NE(std::find(two.begin(), two.end(), ScreenArea{300, 150, 1, 1}), two.end());

    // Two cells of one word: one area.
    Pixels close = blank;
    Set(close, 40, 8, 1);
    Set(close, 43, 9, 1);
    EXPECT_EQ(FindChangedAreas(blank, close), (std::vector<ScreenArea>{{40, 8, 4, 2}}));

    Pixels all{};
    all.fill(9);
    EXPECT_EQ(FindChangedAreas(blank, all), (std::vector<ScreenArea>{{0, 0, 320, 200}}));
}

TEST(ChangedAreas, CoverEveryChangedCellOfHardPictures) {
    const Pixels blank{};
    // Specks too far apart to join, in rows too far apart: far more than kMaxChangedAreas.
    Pixels specks = blank;
    for (int y = 0; y < kScreenHeight; y += 4) {
        for (int x = 0; x < kScreenWidth; x += 10)
            Set(specks, x, y, 1);
    }
    ExpectCovers(blank, specks, FindChangedAreas(blank, specks));

    // Fewer specks, each apart from the rest: more than kMaxChangedAreas, few enough to merge.
    Pixels scattered = blank;
    for (int i = 0; i < 100; ++i)
        Set(scattered, i * 37 % kScreenWidth, i * 2, 1);
    const auto scatteredAreas = FindChangedAreas(blank, scattered);
    EXPECT_EQ(scatteredAreas.size(), kMaxChangedAreas);
    ExpectCovers(blank, scattered, scatteredAreas);

    // An L and a cross, whose boxes overlap when grown row by row.
    Pixels shapes = blank;
    for (int i = 0; i < 60; ++i) {
        Set(shapes, 50, 20 + i, 1);
        Set(shapes, 50 + i, 80, 1);
        Set(shapes, 200, 100 + i, 2);
        Set(shapes, 170 + i, 130, 2);
    }
    ExpectCovers(blank, shapes, FindChangedAreas(blank, shapes));

    std::mt19937 random(17);
    for (int round = 0; round < 20; ++round) {
        Pixels before{};
        Pixels after{};
        for (int blob = 0; blob < static_cast<int>(random() % 80); ++blob) {
            const int x = static_cast<int>(random() % kScreenWidth);
            const int y = static_cast<int>(random() % kScreenHeight);
            const int size = static_cast<int>(random() % 12) + 1;
            for (int dy = 0; dy < size && y + dy < kScreenHeight; ++dy) {
                for (int dx = 0; dx < size && x + dx < kScreenWidth; ++dx)
                    Set(after, x + dx, y + dy, static_cast<std::uint8_t>(1 + random() % 3));
            }
        }
        ExpectCovers(before, after, FindChangedAreas(before, after));
    }
}

}  // namespace
}  // namespace kivo::share
