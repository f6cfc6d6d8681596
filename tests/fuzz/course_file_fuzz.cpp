// @file Fuzzes the course file reader: any bytes as a course. The start and every cell are the
// numbers the scanning rule gives, the copy equals the grid, and nothing outside the grids is
// written (AddressSanitizer watches their heap blocks).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "coursefile/coursefile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;

struct Grids {
    CellGrid expected{};
    CellGrid read{};
    CellGrid copy{};
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    StartFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto grids = std::make_unique<Grids>();
    const InWorkDirectory inWorkDirectory;
    WriteInput("fuzz.crs", data, size);
    ReferenceScanner reference(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string failure;
    const auto next = [&]() -> std::int16_t {
        if (!failure.empty())
            return 0;
        const Outcome outcome = NextNumber<std::int16_t>(reference);
        failure = outcome.failure;
        return static_cast<std::int16_t>(outcome.number);
    };
    const CourseStartRecord start{next(), next(), next()};
    for (auto& row : grids->expected) {
        for (CellKind& cell : row)
            cell = next();
    }
    CourseStartRecord read;
    try {
        ReadCourseFile("fuzz.crs", read, grids->read, &grids->copy);
    } catch (const FileFailure& readFailure) {
        CheckFailure(readFailure, failure);
        return 0;
    }
    Check(failure.empty(), "a course was read that should fail", failure);
    Check(read.X == start.X && read.Y == start.Y && read.Dir == start.Dir,
          "the start read otherwise than the scanning rule says");
    Check(grids->read == grids->expected, "a cell read otherwise than the scanning rule says");
    Check(grids->copy == grids->read, "the copy differs from the grid");
    return 0;
}
