// @file Screenshots: the screen as an 8-bit palette PNG whose pixel values are palette indices.
#pragma once

#include <string>

#include "frame_buffer.h"

namespace kivo {

// Returns false if the file could not be written.
bool WriteScreenPng(const FrameBuffer& screen, const std::string& path);
// Reads a palette PNG written by WriteScreenPng back into a screen (tests, tools).
bool ReadScreenPng(const std::string& path, FrameBuffer& screen);

// Writes the PNG and, beside it, the text dump (the same name with .txt for .png).
bool WriteScreenshot(const FrameBuffer& screen, const std::string& pngPath);

}  // namespace kivo
