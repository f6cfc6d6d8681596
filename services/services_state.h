// @file The services' process-wide state. Only the service files include this.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/frame_buffer.h"
#include "host/host.h"
#include "services/keyboard.h"
#include "services/program.h"
#include "services/textfile_channels.h"

namespace kivo::detail {

struct KeyQueue {
    std::array<KeyText, kKeyQueueCapacity> keys{};
    std::size_t first = 0;
    std::size_t count = 0;
    // Every press the host reported, queued or not: WaitKey waits for this to grow.
    std::uint64_t pressCount = 0;
};

struct ServicesState {
    FrameBuffer screen;
    int textRow = 1;
    int textColumn = 1;  // 41: behind the last column, the next character starts a new row
    int textColour = 15;
    KeyQueue keyQueue;
    bool lastPollWasEmpty = false;  // an empty PollKey with no Pause since
    std::uint32_t randomState = 327680;
    std::string commandLine;
    ProgramInfo program;
    Host* host = nullptr;  // owned by the caller of StartServices, the program's main
    TextFiles files;
};

// The services are process-wide by design: every operation of the programs works on this one
// screen, keyboard queue, generator and set of file channels. Defined in program.cpp; reached
// inline, as SetPixel and the file scanner reach it for every pixel and every byte.
extern ServicesState servicesState;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

inline ServicesState& Services() {
    return servicesState;
}

// Takes a key press the host reported into the keyboard queue (keyboard.cpp).
void QueueKeyPress(std::string_view keyText);

// Marks the screen changed after a drawing.
inline void Touch(ServicesState& s) {
    ++s.screen.changeCount;
}

// Puts a pixel whose coordinates are known to be on the screen.
inline void PutPixel(ServicesState& s, int x, int y, int colour) {
    s.screen.pixels[static_cast<std::size_t>(y * kScreenWidth + x)] =
        static_cast<std::uint8_t>(colour & 0xFF);
}

}  // namespace kivo::detail
