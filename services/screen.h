// @file Drawing on the 320 × 200 screen of palette indices.
#pragma once

#include "host/frame_buffer.h"

namespace kivo {

// The screen every service draws on.
const FrameBuffer& CurrentScreen();

void SetGraphicsMode();
void ClearScreen();
// Every drawing clips to the screen; a colour is taken modulo 256.
void SetPixel(int x, int y, int colour);
void DrawLine(int x1, int y1, int x2, int y2, int colour);
void DrawBox(int x1, int y1, int x2, int y2, int colour);
void FillBox(int x1, int y1, int x2, int y2, int colour);
// An ellipse outline with horizontal radius r and vertical radius r × 213 / 256.
void DrawCircle(int x, int y, int r, int colour);

}  // namespace kivo
