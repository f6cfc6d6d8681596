// @file Fuzzes the course index reader: any bytes as coarses.dat. The count read is listed within
// 0 … 15, the names are the texts the scanning rule gives, the slots behind the list are emptied
// and slot 0 is never touched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "coursefile/coursefile.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace kivo;
using namespace kivo::fuzz;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    StartFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Has to come before WriteInput: the file names here are relative, and this object makes the
    // work directory the current one until the function returns.
    const InWorkDirectory inWorkDirectory;
    WriteInput("coarses.dat", data, size);
    ReferenceScanner reference(std::string_view(reinterpret_cast<const char*>(data), size));
    const Outcome count = NextNumber<std::int16_t>(reference);
    std::string failure = count.failure;
    // With kMaxCourses at 15, a count of 20 lists 15 courses and one of -5 none. A count that
    // cannot be read lists none either.
    const int listed =
        failure.empty() ? static_cast<int>(std::clamp<std::int64_t>(count.number, 0, kMaxCourses))
                        : 0;
    std::vector<CourseIndexEntry> expected;
    // Stops at the first failure and keeps only whole pairs. If the count is 3 and the input ends
    // after the second name, expected holds one course and failure tells of the second.
    for (int k = 1; k <= listed && failure.empty(); ++k) {
        const Outcome name = NextText(reference);
        const Outcome fileName = name.failure.empty() ? NextText(reference) : Outcome{};
        failure = name.failure.empty() ? fileName.failure : name.failure;
        if (failure.empty())
            expected.push_back({name.text, fileName.text});
    }

    // A list left from an earlier, longer index.
    const CourseIndexEntry stale{"stale", "stale.crs"};
    CourseIndexList list;
    // Filling every slot beforehand is what lets the checks at the end tell an emptied slot from
    // one never written, and an untouched slot 0 from a cleared one.
    list.fill(stale);
    std::size_t shown = 0;
    // The reader numbers courses from 1 while expected starts at 0, so course 1 is compared with
    // expected[0]. The size is tested first, so one course too many is reported and not read past
    // the end of expected.
    const auto show = [&](int k, const CourseIndexEntry& entry) {
        Check(k == static_cast<int>(shown) + 1, "courses shown out of order");
        Check(shown < expected.size() && entry == expected[shown],
              "a course shown otherwise than the scanning rule says", entry.Name);
        ++shown;
    };
    int result = 0;
    try {
        result = ReadCourseIndex(list, show);
    } catch (const FileFailure& readFailure) {
        // Input that fails to read is a valid outcome if the reference scanner failed with the
        // same message; the pairs before the failure must still have been shown.
        CheckFailure(readFailure, failure);
        Check(shown == expected.size(), "not every whole pair was shown before the failure");
        return 0;
    }
    Check(failure.empty(), "an index was read that should fail", failure);
    Check(result == listed && result >= 0 && result <= kMaxCourses, "a wrong number of courses",
          std::to_string(result) + " instead of " + std::to_string(listed));
    Check(shown == expected.size(), "not every course was shown");
    Check(list[0] == stale, "slot 0 was touched");
    // With two courses listed, slots 1 and 2 must equal expected[0] and expected[1], and the slots
    // from 3 to kMaxCourses must be empty.
    for (int k = 1; k <= kMaxCourses; ++k) {
        const CourseIndexEntry& entry = list[static_cast<std::size_t>(k)];
        if (k <= listed) {
            Check(entry == expected[static_cast<std::size_t>(k - 1)],
                  "a listed course otherwise than the scanning rule says", entry.Name);
        } else {
            Check(entry.Name.empty() && entry.FileName.empty(),
                  "a slot behind the list kept a name", entry.Name);
        }
    }
    return 0;
}
