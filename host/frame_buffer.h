// @file The 320 × 200 picture of palette indices that the services draw and a host shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kivo {

inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;

struct FrameBuffer {
    std::array<std::uint8_t, kScreenWidth * kScreenHeight> pixels{};
    // Grows with every drawing, so a host can tell whether a frame needs presenting.
    std::uint64_t changeCount = 0;

    std::uint8_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y * kScreenWidth + x)];
    }
};

}  // namespace kivo
