// @file The soak's size from the environment and the resident memory from /proc.
#include "tests/soak/soak_budget.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kivo::soak {

namespace {

#ifdef KIVO_SANITIZE
// Gives the soak its round count and seed, each from the environment or else a default, and reads
// the process's resident memory.
constexpr int kDefaultRounds = 1500;
#else
constexpr int kDefaultRounds = 8000;
#endif
constexpr std::uint32_t kDefaultSeed = 20261224;

// A positive whole number from the environment, or 0.
std::int64_t PositiveFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return 0;
    const std::string_view text(value);
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be a number: "12x", " 12", "+5", an empty value and one too big for 64
    // bits all give 0, which callers take as unset.
    return error == std::errc{} && end == text.data() + text.size() && number > 0 ? number : 0;
}

}  // namespace

int SoakRounds() {
    const std::int64_t rounds = PositiveFromEnvironment("KIVO_SOAK_ROUNDS");
    // Capped before the cast, so 3000000000 becomes 100000000 and does not wrap in an int.
    return rounds > 0 ? static_cast<int>(std::min<std::int64_t>(rounds, 100000000))
                      : kDefaultRounds;
}

std::uint32_t SoakSeed() {
    const std::int64_t seed = PositiveFromEnvironment("KIVO_SOAK_SEED");
    return seed > 0 ? static_cast<std::uint32_t>(seed) : kDefaultSeed;
}

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t sizePages = 0;
    std::int64_t residentPages = 0;
    // The first two fields count pages, not bytes. If the file cannot be read, both stay 0 and so
    // does the result.
    statm >> sizePages >> residentPages;
    return residentPages * sysconf(_SC_PAGESIZE);
}

}  // namespace kivo::soak
