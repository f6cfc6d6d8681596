// @file The soak's game directory: a fresh one in memory where the system has one (/dev/shm),
// holding copies of the shipped files of data/.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kivo::soak {

// The game saves its settings after every race, and each save is synced to the disk; in memory
// the soak plays instead of waiting for a disk. The directory goes with the object.
class SoakDirectory {
  public:
    SoakDirectory();
    ~SoakDirectory();
    SoakDirectory(const SoakDirectory&) = delete;
    SoakDirectory& operator=(const SoakDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(std::string_view name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Makes a SoakDirectory the current directory for its lifetime, as the in-process game needs.
class InSoakDirectory {
  public:
    InSoakDirectory();
    ~InSoakDirectory();
    InSoakDirectory(const InSoakDirectory&) = delete;
    InSoakDirectory& operator=(const InSoakDirectory&) = delete;

  private:
    SoakDirectory dir_;
    std::filesystem::path saved_;
};

}  // namespace kivo::soak
