// @file Fuzzes the share layer's decoders with any bytes from a peer: as a guest's message, either
// refused or a key a keyboard gives (or a pong, a key event that gives only such keys, or a
// controller's event with a finite value) whose encoding is those very bytes; as a picture, either
// refused with the screen untouched or laid on it; as tone, status or ping, decoded only
// at their exact lengths.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "host/share/share_protocol.h"
#include "host/web/browser_keys.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;
using namespace kivo::share;

// A key event taken holds no control character, and read by the browser host's key rules it gives
// only presses a keyboard gives.
void CheckKeyEvent(const KeyEventMessage& event) {
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; };
    Check(std::none_of(event.code.begin(), event.code.end(), control) &&
              std::none_of(event.key.begin(), event.key.end(), control),
          "a key event with a control character");
    class KeyboardOnly final : public HostEvents {
      public:
        void KeyPressed(std::string_view keyText) override {
            Check(keyText.empty() || IsKeyboardKey(keyText),
                  "a key event giving a key no keyboard gives", keyText);
        }
    } keyboard;
    BrowserKeyPresses presses;
    presses.Attach(keyboard);
    presses.PageEvent(event.code, event.key, event.flags);
}

void CheckGuestMessage(std::span<const std::uint8_t> bytes) {
    const auto message = DecodeGuestMessage(bytes);
    if (!message)
        return;
    Check(bytes.size() <= kMaxGuestMessageBytes, "a guest message over the limit taken",
          std::to_string(bytes.size()));
    std::vector<std::uint8_t> encoded;
    if (const auto* press = std::get_if<KeyPressMessage>(&*message)) {
        Check(IsKeyboardKey(press->key.View()), "a key no keyboard gives", press->key.View());
        encoded = EncodeKeyPress(press->key);
    } else if (const auto* event = std::get_if<KeyEventMessage>(&*message)) {
        CheckKeyEvent(*event);
        encoded = EncodeKeyEvent(*event);
    } else if (const auto* pad = std::get_if<PadEventMessage>(&*message)) {
        Check(std::isfinite(pad->value), "a controller's event with a value not finite");
        encoded = EncodePadEvent(*pad);
    } else {
        encoded = EncodePong(std::get<PongMessage>(*message).nonce);
    }
    Check(std::equal(bytes.begin(), bytes.end(), encoded.begin(), encoded.end()),
          "a guest message taken in more than one form");
}

void CheckPicture(std::span<const std::uint8_t> bytes) {
    Pixels before{};
    for (std::size_t i = 0; i < before.size(); ++i)
        before[i] = static_cast<std::uint8_t>(i * 7);
    Pixels screen = before;
    if (!ApplyPicture(bytes, screen))
        Check(screen == before, "a refused picture that changed the screen");
}

void CheckOthers(std::span<const std::uint8_t> bytes) {
    if (DecodeTone(bytes) || DecodePing(bytes))
        Check(bytes.size() == 5, "a tone or ping of the wrong length",
              std::to_string(bytes.size()));
    if (DecodeStatus(bytes))
        Check(bytes.size() == 3, "a status of the wrong length", std::to_string(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    CheckGuestMessage(bytes);
    CheckPicture(bytes);
    CheckOthers(bytes);
    return 0;
}
