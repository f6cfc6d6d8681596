// Drawing on the screen: boxes, lines, fills, circles, clipping and colours.
#include <gtest/gtest.h>

#include <queue>
#include <set>
#include <utility>

#include "services/screen.h"
#include "services/text.h"
#include "tests/support/test_support.h"

namespace kivo {
namespace {

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { test::StartHeadless(); }

    // Compares stored values, not requested ones: a colour drawn as 300 would have to be counted
    // as 44. Colour 0 counts the pixels that are blank or cleared.
    static int CountPixels(int colour) {
        int count = 0;
        for (auto p : CurrentScreen().pixels)
            count += p == colour;
        return count;
    }
};

TEST_F(ScreenTest, BoxSetsExactlyItsFourEdges) {
    DrawBox(0, 0, 319, 145, 1);
    const FrameBuffer& screen = CurrentScreen();
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            // The test on y comes first so that the two sides are not expected to go on below the
            // bottom edge at y = 145.
            const bool edge = y <= 145 && (y == 0 || y == 145 || x == 0 || x == 319);
            ASSERT_EQ(screen.At(x, y), edge ? 1 : 0) << x << "," << y;
        }
    }
}

TEST_F(ScreenTest, FillBoxIncludesBothCorners) {
    FillBox(10, 20, 12, 23, 9);
    // Columns 10 to 12 and rows 20 to 23, both ends counted, make 12 pixels; the single pixels
    // read below fix where they lie.
    EXPECT_EQ(CountPixels(9), 3 * 4);
    EXPECT_EQ(CurrentScreen().At(10, 20), 9);
    EXPECT_EQ(CurrentScreen().At(12, 23), 9);
    EXPECT_EQ(CurrentScreen().At(13, 23), 0);
}

TEST_F(ScreenTest, LinesIncludeBothEndPoints) {
    // Drawn from right to left, so the end point has the smaller x: 5, 4, 3 and 2 are the 4 pixels
    // counted below.
    DrawLine(5, 7, 2, 7, 3);
    DrawLine(0, 0, 3, 3, 4);
    EXPECT_EQ(CountPixels(3), 4);
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(CurrentScreen().At(i, i), 4);
}

TEST_F(ScreenTest, EverythingClipsToTheScreen) {
    SetPixel(-1, 0, 5);
    SetPixel(320, 0, 5);
    SetPixel(0, 200, 5);
    EXPECT_EQ(CountPixels(5), 0);
    DrawLine(-100, -100, 400, 400, 6);
    // The line's points have x = y, and only 0 to 199 are on the screen: the height runs out
    // before the width does.
    EXPECT_EQ(CountPixels(6), 200) << "the diagonal's part on the screen";
    FillBox(-50, 190, 400, 260, 7);
    // Of rows 190 to 260 only 190 to 199 exist, and the columns are cut to 0 to 319.
    EXPECT_EQ(CountPixels(7), 320 * 10);
    ClearScreen();
    DrawCircle(319, 199, 7, 8);
    EXPECT_GT(CountPixels(8), 0);
    // A huge and a negative radius have only to return; nothing is expected of their pixels.
    DrawCircle(0, 0, 100000, 9);
    DrawCircle(5, 5, -3, 9);
}

TEST_F(ScreenTest, ColoursAreTakenModulo256) {
    // 300 - 256 = 44, -1 + 256 = 255 and 256 - 256 = 0.
    SetPixel(1, 1, 300);
    SetPixel(2, 1, -1);
    SetPixel(3, 1, 256);
    EXPECT_EQ(CurrentScreen().At(1, 1), 44);
    EXPECT_EQ(CurrentScreen().At(2, 1), 255);
    EXPECT_EQ(CurrentScreen().At(3, 1), 0);
}

TEST_F(ScreenTest, CircleOfRadiusZeroIsOnePixel) {
    DrawCircle(100, 50, 0, 37);
    EXPECT_EQ(CountPixels(37), 1);
    EXPECT_EQ(CurrentScreen().At(100, 50), 37);
}

// Every crash-circle radius: the outline spans r across and about r × 213 / 256 down, is
// symmetric, leaves the centre free and encloses it (a fill from the centre never escapes).
TEST_F(ScreenTest, CirclesAreClosedSquashedOutlines) {
    const int cx = 160, cy = 100;
    for (int r = 1; r <= 7; ++r) {
        ClearScreen();
        DrawCircle(cx, cy, r, 40);
        const FrameBuffer& screen = CurrentScreen();
        // Adding 128 rounds to the nearest pixel: r = 7 gives (1491 + 128) / 256 = 6, r = 1 gives
        // 341 / 256 = 1.
        const int expectedHeight = (r * 213 + 128) / 256;
        int left = cx, right = cx, top = cy, bottom = cy;
        for (int y = 0; y < kScreenHeight; ++y) {
            for (int x = 0; x < kScreenWidth; ++x) {
                if (screen.At(x, y) != 40)
                    continue;
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
                // An outline pixel needs its mirror image across both axes through the centre: x =
                // 157 pairs with 320 - 157 = 163.
                EXPECT_EQ(screen.At(2 * cx - x, y), 40) << "r=" << r;
                EXPECT_EQ(screen.At(x, 2 * cy - y), 40) << "r=" << r;
            }
        }
        EXPECT_EQ(cx - left, r);
        EXPECT_EQ(right - cx, r);
        EXPECT_EQ(cy - top, expectedHeight) << "r=" << r;
        EXPECT_EQ(bottom - cy, expectedHeight) << "r=" << r;
        EXPECT_EQ(screen.At(cx, cy), 0);
        // 4-connected fill from the centre, bounded by a box one pixel outside the outline.
        std::set<std::pair<int, int>> seen{{cx, cy}};
        std::queue<std::pair<int, int>> open;
        open.push({cx, cy});
        bool escaped = false;
        while (!open.empty()) {
            auto [x, y] = open.front();
            open.pop();
            // An enclosed pixel has outline on both sides in its row and column, so a fill that
            // stands in an outermost row or column has got out.
            if (x <= left || x >= right || y <= top || y >= bottom)
                escaped = true;
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                const std::pair next{x + dx, y + dy};
                if (screen.At(next.first, next.second) == 40 || seen.count(next))
                    continue;
                // Keeps a leaking fill finite: it ends one pixel outside the radius and is
                // reported instead of running off over the screen.
                if (std::abs(next.first - cx) > r + 1 || std::abs(next.second - cy) > r + 1)
                    continue;
                seen.insert(next);
                open.push(next);
            }
        }
        EXPECT_FALSE(escaped) << "outline of radius " << r << " is open";
    }
}

TEST_F(ScreenTest, ClearingResetsPixelsAndCursorButKeepsTheColour) {
    FillBox(0, 0, 319, 199, 12);
    SetTextCursor(10, 10);
    SetTextColour(77);
    ClearScreen();
    EXPECT_EQ(CountPixels(0), kScreenWidth * kScreenHeight);
    EXPECT_EQ(TextCursorRow(), 1);
    EXPECT_EQ(TextCursorColumn(), 1);
    EXPECT_EQ(TextColour(), 77);
    // The cursor is moved away from the first cell again, so that the reset seen next is the work
    // of SetGraphicsMode.
    SetTextCursor(5, 5);
    SetGraphicsMode();
    EXPECT_EQ(TextCursorRow(), 1);
    EXPECT_EQ(TextCursorColumn(), 1);
}

}  // namespace
}  // namespace kivo
