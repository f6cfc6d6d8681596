// @file The bell: the only sound either program makes.
#pragma once

namespace kivo {

// A short tone of the host's choosing.
void Beep();

}  // namespace kivo
