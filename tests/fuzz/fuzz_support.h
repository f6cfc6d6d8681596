// @file What the fuzz targets share: the services on a headless host in a private directory, the
// input as a file, the expected outcome of each read, and stopping on a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "services/failure.h"
#include "tests/fuzz/reference_scanner.h"

namespace kivo::fuzz {

// Once, from LLVMFuzzerInitialize: a fresh temporary directory for the inputs (removed at exit),
// and the services on a headless host without keys.
void StartFuzzing();

// The private directory is the current one while an input runs, so the programs' fixed file names
// land there; outside, libFuzzer finds its corpus, inputs and artifacts where it was started.
class InWorkDirectory {
  public:
    InWorkDirectory();
    ~InWorkDirectory();
    InWorkDirectory(const InWorkDirectory&) = delete;
    InWorkDirectory& operator=(const InWorkDirectory&) = delete;
};

// The fuzzer's bytes as a file in the current directory.
void WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size);

// Reports a fault in the code under test and stops the run, so libFuzzer keeps the input (back in
// the directory it was started in).
[[noreturn]] void Fault(std::string_view what, std::string_view detail = {});

inline void Check(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds)
        Fault(what, detail);
}

// Whether a failure's message is one the file layer reports.
bool IsKnownFailure(std::string_view message);

// A failed read must be a known failure, and the one expected when one is.
void CheckFailure(const FileFailure& failure, std::string_view expected);

// What the next read should give: a value or text, or the failure that ends the reading.
struct Outcome {
    std::int64_t number = 0;
    std::string text;
    std::string failure;  // empty: the read succeeds
};

// The next number as read into a Target: out of the Target's range it is "Overflow".
template <typename Target>
Outcome NextNumber(ReferenceScanner& scanner) {
    Outcome outcome;
    const auto value = scanner.Number();
    if (!value) {
        outcome.failure = "Input past end of file";
    } else if (*value < std::numeric_limits<Target>::min() ||
               *value > std::numeric_limits<Target>::max()) {
        outcome.failure = "Overflow";
    } else {
        outcome.number = *value;
    }
    return outcome;
}

Outcome NextText(ReferenceScanner& scanner);

// Bytes for a fault report: printable ones as they are, the rest as \xHH.
std::string Escaped(std::string_view bytes);

}  // namespace kivo::fuzz
