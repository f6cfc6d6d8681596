// @file Fuzzes both sides of the link between a shared game and its relay with any bytes: read as
// the host's message (by the relay) and as the relay's message (by the game or the browser page),
// each is either refused or one message of its type, within the limits, whose encoding is those
// very bytes: no message is taken in two forms, and nothing outside the bytes is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "host/share/relay_protocol.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo::fuzz;
using namespace kivo::share;

void CheckSameBytes(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>& encoded,
                    const char* what) {
    Check(std::equal(bytes.begin(), bytes.end(), encoded.begin(), encoded.end()), what);
}

void CheckHostMessage(std::span<const std::uint8_t> bytes) {
    const auto message = DecodeHostMessage(bytes);
    if (!message)
        return;
    Check(bytes.size() <= kMaxHostMessageBytes, "a host message over the limit taken",
          std::to_string(bytes.size()));
    std::vector<std::uint8_t> encoded;
    if (const auto* hello = std::get_if<RelayHello>(&*message)) {
        encoded = EncodeHello(hello->hostKey, hello->token);
    } else if (const auto* toGuest = std::get_if<RelayToGuest>(&*message)) {
        Check(!toGuest->message.empty(), "an empty message for a guest taken");
        Check(toGuest->message.data() >= bytes.data() &&
                  toGuest->message.data() + toGuest->message.size() <= bytes.data() + bytes.size(),
              "a guest's message outside the bytes read");
        encoded = EncodeToGuest(toGuest->guest, toGuest->message);
    } else {
        encoded = EncodeCloseGuest(std::get<RelayCloseGuest>(*message).guest);
    }
    CheckSameBytes(bytes, encoded, "a host message taken in more than one form");
}

void CheckRelayMessage(std::span<const std::uint8_t> bytes) {
    const auto message = DecodeRelayMessage(bytes);
    if (!message)
        return;
    std::vector<std::uint8_t> encoded;
    if (const auto* opened = std::get_if<RelayOpened>(&*message)) {
        encoded = EncodeOpened(*opened);
    } else if (const auto* refused = std::get_if<RelayRefused>(&*message)) {
        encoded = EncodeRefused(refused->refusal);
    } else if (const auto* arrived = std::get_if<RelayArrived>(&*message)) {
        encoded = EncodeArrived(arrived->guest, arrived->seat);
    } else if (const auto* left = std::get_if<RelayLeft>(&*message)) {
        encoded = EncodeLeft(left->guest);
    } else if (const auto* fromGuest = std::get_if<RelayFromGuest>(&*message)) {
        Check(!fromGuest->message.empty() && fromGuest->message.size() <= kMaxGuestMessageBytes,
              "a guest's message of a length no guest may send taken",
              std::to_string(fromGuest->message.size()));
        encoded = EncodeFromGuest(fromGuest->guest, fromGuest->message);
    } else {
        encoded = EncodeWritten(std::get<RelayWritten>(*message).guest);
    }
    CheckSameBytes(bytes, encoded, "a relay message taken in more than one form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    CheckHostMessage(bytes);
    CheckRelayMessage(bytes);
    return 0;
}
