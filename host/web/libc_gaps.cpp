// @file What the browser build's C library declares but lacks, on the calls it has.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace {

// getentropy's most for one call.
constexpr std::size_t kEntropyCallBytes = 256;

}  // namespace

// From the page's crypto.getRandomValues, through getentropy: the share's tokens and host key.
extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned /*flags*/) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t given = 0;
    while (given < length) {
        const std::size_t part = std::min(kEntropyCallBytes, length - given);
        if (::getentropy(bytes + given, part) != 0)
            return given > 0 ? static_cast<ssize_t>(given) : -1;
        given += part;
    }
    return static_cast<ssize_t>(given);
}
