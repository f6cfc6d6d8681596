// @file The fuzz targets' shared set-up and checks.
#include "tests/fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "host/headless/host_headless.h"
#include "services/program.h"

namespace kivo::fuzz {

namespace {

std::filesystem::path& WorkDirectory() {
    static std::filesystem::path path;
    return path;
}

// The directory libFuzzer was started in, while an input runs; -1 otherwise.
int& StartDirectory() {
    static int fd = -1;
    return fd;
}

// Can be called at any time and more than once: the descriptor goes back to -1 after closing, so a
// second call, or one made outside an input, does nothing.
void LeaveWorkDirectory() {
    if (StartDirectory() < 0)
        return;
    [[maybe_unused]] const int back = ::fchdir(StartDirectory());
    ::close(StartDirectory());
    StartDirectory() = -1;
}

// Runs at normal exit. The error code overload keeps a failed removal from throwing there.
// std::abort runs no exit handlers, so after a fault the directory stays.
void RemoveWorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(WorkDirectory(), ignored);
}

}  // namespace

void StartFuzzing() {
    // mkdtemp replaces the six X in place, so the string must be writable and afterwards holds the
    // real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kivo-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        Fault("cannot make a temporary directory");
    // Set before std::atexit is called: statics built earlier are destroyed later, so the path
    // still exists when RemoveWorkDirectory uses it.
    WorkDirectory() = pattern;
    std::atexit(RemoveWorkDirectory);
    // The services keep a reference to their host for the whole run.
    static std::unique_ptr<HeadlessHost> host = MakeHeadlessHost(HeadlessConfig{});
    StartServices(*host, "", {"FUZZ", "Fuzz"});
}

InWorkDirectory::InWorkDirectory() {
    // The old directory is kept as an open descriptor, which LeaveWorkDirectory needs to go back,
    // so it must be opened before chdir.
    StartDirectory() = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (StartDirectory() < 0 || ::chdir(WorkDirectory().c_str()) != 0)
        Fault("cannot enter the work directory", WorkDirectory().string());
}

InWorkDirectory::~InWorkDirectory() {
    LeaveWorkDirectory();
}

// Replaces what an earlier input left under the name; a size of 0 gives an empty file.
void WriteInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so the check after it also catches a write that fails only then.
    out.close();
    Check(out.good(), "cannot write the input file", name);
}

void Fault(std::string_view what, std::string_view detail) {
    // Goes back first, because libFuzzer saves the failing input relative to the current directory
    // when the abort reaches it, and the work directory is only temporary.
    LeaveWorkDirectory();
    std::fprintf(stderr, "FAULT: %s%s%s\n", std::string(what).c_str(), detail.empty() ? "" : ": ",
                 Escaped(detail).c_str());
    std::fflush(stderr);
    std::abort();
}

bool IsKnownFailure(std::string_view message) {
    constexpr std::array<std::string_view, 10> kMessages = {
        "File not found",    "Path not found",   "Bad file name",  "Path/File access error",
        "Permission denied", "Disk full",        "Too many files", "Input past end of file",
        "Overflow",          "Unprintable error"};
    return std::find(kMessages.begin(), kMessages.end(), message) != kMessages.end();
}

// An empty expected text means the read should have succeeded. Otherwise the message must match it
// exactly, not merely be one of the known ones.
void CheckFailure(const FileFailure& failure, std::string_view expected) {
    const std::string_view message = failure.what();
    Check(IsKnownFailure(message), "unknown failure message", message);
    Check(!expected.empty(), "a read failed that should succeed", message);
    Check(message == expected, "a read failed otherwise than expected",
          std::string(message) + " instead of " + std::string(expected));
}

Outcome NextText(ReferenceScanner& scanner) {
    Outcome outcome;
    if (auto text = scanner.Text()) {
        outcome.text = std::move(*text);
    } else {
        outcome.failure = "Input past end of file";
    }
    return outcome;
}

std::string Escaped(std::string_view bytes) {
    std::string shown;
    for (const char c : bytes) {
        // Without the cast, a byte such as 0xff could be negative and would print as more than two
        // hex digits. A newline becomes \x0a: four characters, and the fifth in hex is for the
        // terminator.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte < 127) {
            shown += c;
        } else {
            std::array<char, 5> hex{};
            std::snprintf(hex.data(), hex.size(), "\\x%02x", byte);
            shown += hex.data();
        }
    }
    return shown;
}

}  // namespace kivo::fuzz
