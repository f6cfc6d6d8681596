// @file Fuzzes the settings reader: any bytes as kivo.cfg, the ten settings held against the
// reference scanning rule (the delay is 32-bit, the others 16-bit).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "game/game.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/game/settings_values.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;

constexpr std::size_t kSettings = 10;
// Counted from 0, so the fault message below calls it setting 7.
constexpr std::size_t kDelay = 6;  // in file order

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    StartFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Has to come before the file is written and last until the return, so that kivo.cfg is
    // written to and read from the private directory.
    const InWorkDirectory inWorkDirectory;
    WriteInput("kivo.cfg", data, size);
    ReferenceScanner reference(std::string_view(reinterpret_cast<const char*>(data), size));
    std::array<std::int64_t, kSettings> expected{};
    std::string failure;
    // Stops at the first failure, as the reading should: for "1,2" the third read gives "Input
    // past end of file" and the later entries stay 0.
    for (std::size_t i = 0; i < kSettings && failure.empty(); ++i) {
        // The width decides the outcome: 40000 is a value for the delay but "Overflow" for any
        // other setting.
        const Outcome next =
            i == kDelay ? NextNumber<std::int32_t>(reference) : NextNumber<std::int16_t>(reference);
        expected[i] = next.number;
        failure = next.failure;
    }
    try {
        LoadSettings();
    } catch (const FileFailure& loadFailure) {
        CheckFailure(loadFailure, failure);
        return 0;
    }
    // Comes before the comparison because the expected values are complete only when no read
    // failed.
    Check(failure.empty(), "settings were read that should fail", failure);
    const test::SettingsValues read = test::CurrentSettingsValues();
    for (std::size_t i = 0; i < kSettings; ++i) {
        Check(read[i] == expected[i], "a setting read otherwise than the scanning rule says",
              "setting " + std::to_string(i + 1) + ": " + std::to_string(read[i]) + " instead of " +
                  std::to_string(expected[i]));
    }
    return 0;
}
