// @file Fuzzes the item scanner: any bytes as a file, read item by item as 16- and 32-bit numbers
// and as texts, each read held against the reference scanning rule until the reading fails.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/textfile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;

enum class Read { kShort, kLong, kText };

// The input's first byte picks the reads, two bits for each in turn; the rest is the file.
Read ReadFor(std::uint8_t pattern, std::size_t item) {
    switch ((pattern >> (2 * (item % 4))) & 3) {
        case 1:
            return Read::kLong;
        case 2:
            return Read::kText;
        default:
            return Read::kShort;
    }
}

void CheckNumber(std::int64_t read, const Outcome& expected) {
    Check(expected.failure.empty(), "a read succeeded that should fail", expected.failure);
    Check(read == expected.number, "a number read otherwise than the scanning rule says",
          std::to_string(read) + " instead of " + std::to_string(expected.number));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    StartFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const InWorkDirectory inWorkDirectory;
    const std::uint8_t pattern = data[0];
    WriteInput("items.txt", data + 1, size - 1);
    ReferenceScanner reference(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    OpenForReading("items.txt", 1);
    // Every item takes at least one byte, so the reading fails within the file's length.
    for (std::size_t item = 0; item <= size; ++item) {
        const Read kind = ReadFor(pattern, item);
        const Outcome expected = kind == Read::kShort  ? NextNumber<std::int16_t>(reference)
                                 : kind == Read::kLong ? NextNumber<std::int32_t>(reference)
                                                       : NextText(reference);
        try {
            if (kind == Read::kShort) {
                std::int16_t value = 0;
                ReadNumber(1, value);
                CheckNumber(value, expected);
            } else if (kind == Read::kLong) {
                std::int32_t value = 0;
                ReadNumber(1, value);
                CheckNumber(value, expected);
            } else {
                const std::string text = ReadText(1);
                Check(expected.failure.empty(), "a read succeeded that should fail",
                      expected.failure);
                Check(text == expected.text, "a text read otherwise than the scanning rule says",
                      text + " instead of " + expected.text);
            }
        } catch (const FileFailure& failure) {
            // The failure has abandoned the file.
            CheckFailure(failure, expected.failure);
            return 0;
        }
    }
    Fault("the reading does not stop");
}
