// @file Drawing on the 320 × 200 screen; every operation clips to it.
#include "services/screen.h"

#include <algorithm>
#include <cstdlib>

#include "services/services_state.h"

namespace kivo {

namespace {

bool OnScreen(int x, int y) {
    return x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight;
}

void Plot(detail::ServicesState& s, int x, int y, int colour) {
    if (OnScreen(x, y))
        detail::PutPixel(s, x, y, colour);
}

// Expects x1 ≤ x2, so callers sort the ends first. A span wholly to one side draws nothing: 400 …
// 500 is cut to 400 … 319 and the loop never runs.
void HorizontalSpan(detail::ServicesState& s, int x1, int x2, int y, int colour) {
    if (y < 0 || y >= kScreenHeight)
        return;
    x1 = std::max(x1, 0);
    x2 = std::min(x2, kScreenWidth - 1);
    for (int x = x1; x <= x2; ++x)
        detail::PutPixel(s, x, y, colour);
}

// Also sends the text cursor home; the text colour stays as it was.
void ClearAll(detail::ServicesState& s) {
    s.screen.pixels.fill(0);
    s.textRow = 1;
    s.textColumn = 1;
    detail::Touch(s);
}

}  // namespace

// A reference to the live buffer, not a snapshot: later drawing shows through it.
const FrameBuffer& CurrentScreen() {
    return detail::Services().screen;
}

void SetGraphicsMode() {
    ClearAll(detail::Services());
}

void ClearScreen() {
    ClearAll(detail::Services());
}

void SetPixel(int x, int y, int colour) {
    detail::ServicesState& s = detail::Services();
    Plot(s, x, y, colour);
    detail::Touch(s);
}

void DrawLine(int x1, int y1, int x2, int y2, int colour) {
    detail::ServicesState& s = detail::Services();
    // The span is clipped before its loop, while the general walk below visits every step, on the
    // screen or not.
    if (y1 == y2) {
        HorizontalSpan(s, std::min(x1, x2), std::max(x1, x2), y1, colour);
    } else {
        // Bresenham in 64 bits, so far-off end points cannot overflow.
        long long x = x1, y = y1;
        const long long dx = std::llabs(static_cast<long long>(x2) - x1);
        // dy is kept negative, so error can start as dx + dy. From (0,0) to (3,1), dx = 3, dy = -1
        // and error = 2, which plots (0,0), (1,0), (2,1) and (3,1).
        const long long dy = -std::llabs(static_cast<long long>(y2) - y1);
        const int sx = x1 < x2 ? 1 : -1;
        const int sy = y1 < y2 ? 1 : -1;
        long long error = dx + dy;
        while (true) {
            if (x >= 0 && x < kScreenWidth && y >= 0 && y < kScreenHeight) {
                detail::PutPixel(s, static_cast<int>(x), static_cast<int>(y), colour);
            }
            // Tested after plotting, so both end points are drawn.
            if (x == x2 && y == y2)
                break;
            // Taken once, before either branch changes error: both tests must see the same value,
            // and when both hold the step is diagonal.
            const long long doubled = 2 * error;
            if (doubled >= dy) {
                error += dy;
                x += sx;
            }
            if (doubled <= dx) {
                error += dx;
                y += sy;
            }
        }
    }
    detail::Touch(s);
}

void DrawBox(int x1, int y1, int x2, int y2, int colour) {
    DrawLine(x1, y1, x2, y1, colour);
    DrawLine(x1, y2, x2, y2, colour);
    DrawLine(x1, y1, x1, y2, colour);
    DrawLine(x2, y1, x2, y2, colour);
}

void FillBox(int x1, int y1, int x2, int y2, int colour) {
    detail::ServicesState& s = detail::Services();
    // Rows are clipped before the loop, so far-off corners cost no extra passes; a box wholly
    // above or below leaves top > bottom and fills nothing.
    const int top = std::max(std::min(y1, y2), 0);
    const int bottom = std::min(std::max(y1, y2), kScreenHeight - 1);
    for (int y = top; y <= bottom; ++y)
        HorizontalSpan(s, std::min(x1, x2), std::max(x1, x2), y, colour);
    detail::Touch(s);
}

// A refused radius returns before Touch, so the change count stays put; a circle that is merely
// off the screen still counts as a change.
void DrawCircle(int x, int y, int r, int colour) {
    detail::ServicesState& s = detail::Services();
    // Radii beyond 32767 would overflow the error terms; no caller comes near that.
    if (r < 0 || r > 32767)
        return;
    // Midpoint ellipse; the vertical radius is squeezed so the circle looks round at 4 : 3.
    const long long rx = r;
    // Adding 128 rounds to the nearest whole: r = 10 gives (2130 + 128) / 256 = 8.
    const long long ry = (static_cast<long long>(r) * 213 + 128) / 256;
    auto plotFour = [&](long long dx, long long dy) {
        for (long long px : {x + dx, x - dx}) {
            for (long long py : {y + dy, y - dy}) {
                if (px >= 0 && px < kScreenWidth && py >= 0 && py < kScreenHeight) {
                    detail::PutPixel(s, static_cast<int>(px), static_cast<int>(py), colour);
                }
            }
        }
    };
    // Only r = 0 gets here, as r = 1 already gives 341 / 256 = 1; the centre pixel is then the
    // whole circle.
    if (ry == 0) {
        for (long long dx = 0; dx <= rx; ++dx)
            plotFour(dx, 0);
        detail::Touch(s);
        return;
    }
    const long long rx2 = rx * rx, ry2 = ry * ry;
    long long dx = 0, dy = ry;
    // px and py stay equal to 2 × ry2 × dx and 2 × rx2 × dy through both loops; each change of dx
    // or dy must be matched by its own step here.
    long long px = 0, py = 2 * rx2 * dy;
    long long p = ry2 - rx2 * ry + rx2 / 4;
    // The flat part of the arc: dx grows on every pass, and dy drops only when the midpoint
    // between the two candidate rows is not inside the ellipse (p ≥ 0).
    while (px < py) {
        plotFour(dx, dy);
        ++dx;
        px += 2 * ry2;
        if (p < 0) {
            p += ry2 + px;
        } else {
            --dy;
            py -= 2 * rx2;
            p += ry2 + px - py;
        }
    }
    // Restarts the decision value for the steep part at the midpoint (dx + 1/2, dy - 1). The half
    // is squared as (2 × dx + 1)² / 4 to stay in whole numbers.
    p = ry2 * (2 * dx + 1) * (2 * dx + 1) / 4 + rx2 * (dy - 1) * (dy - 1) - rx2 * ry2;
    // Now dy drops on every pass, down to and including 0, so the arc reaches the horizontal axis
    // and its mirror images meet.
    while (dy >= 0) {
        plotFour(dx, dy);
        --dy;
        py -= 2 * rx2;
        if (p > 0) {
            p += rx2 - py;
        } else {
            ++dx;
            px += 2 * ry2;
            p += rx2 - py + px;
        }
    }
    detail::Touch(s);
}

}  // namespace kivo
