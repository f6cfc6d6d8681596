// @file Screenshots: the screen as an 8-bit palette PNG whose pixel values are palette indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/frame_buffer.h"

namespace kivo {

// Returns false if the file could not be written.
bool WriteScreenPng(const FrameBuffer& screen, const std::string& path);
// Reads a palette PNG written by WriteScreenPng back into a screen (tests, tools).
bool ReadScreenPng(const std::string& path, FrameBuffer& screen);

// A picture in full colour with transparency: width × height pixels of four bytes (red, green,
// blue, alpha; alpha 0 is clear), the top row first.
struct RgbaPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};
// Writes an 8-bit RGBA PNG (the desktop icons). Returns false if the file could not be written.
bool WriteRgbaPng(const RgbaPicture& picture, const std::string& path);

// The name of a screenshot's text dump: the PNG's name with .txt for .png (or .txt added).
std::string ScreenshotDumpPath(const std::string& pngPath);
// Writes the PNG and, beside it, the text dump (ScreenshotDumpPath).
bool WriteScreenshot(const FrameBuffer& screen, const std::string& pngPath);

}  // namespace kivo
