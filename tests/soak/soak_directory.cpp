// @file The soak's game directories.
#include "tests/soak/soak_directory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace kivo::soak {

namespace {

constexpr const char* kInMemory = "/dev/shm";
constexpr std::string_view kShippedFiles[] = {"kivo.cfg", "coarses.dat", "sunday.crs",
                                              "switchback.crs", "needle.crs"};

// The error_code overload makes a missing /dev/shm a plain false instead of an exception. A
// directory that exists but cannot be written to also falls through to the system's temporary
// directory.
std::filesystem::path Base() {
    std::error_code error;
    if (std::filesystem::is_directory(kInMemory, error) && access(kInMemory, W_OK) == 0)
        return kInMemory;
    return std::filesystem::temp_directory_path();
}

}  // namespace

SoakDirectory::SoakDirectory() {
    // mkdtemp replaces the X's in this buffer with the name it made, so path_ is taken from it
    // only afterwards.
    std::string pattern = (Base() / "kivo-soak-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
    for (const std::string_view name : kShippedFiles) {
        std::filesystem::copy_file(std::filesystem::path(KIVO_DATA_DIR) / name, path_ / name);
    }
}

SoakDirectory::~SoakDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

InSoakDirectory::InSoakDirectory() : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path());
}

// This body runs before the members are destroyed, so the process has left the directory by the
// time dir_ removes it.
InSoakDirectory::~InSoakDirectory() {
    std::error_code error;
    std::filesystem::current_path(saved_, error);
    if (error)
        ADD_FAILURE() << "could not return to " << saved_ << ": " << error.message();
}

}  // namespace kivo::soak
