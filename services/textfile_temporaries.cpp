// @file The temporary files being written, removed when a signal ends the program mid-write.
#include "services/textfile_temporaries.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "services/textfile.h"

namespace kivo::detail {

namespace {

constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGINT, SIGHUP};
constexpr std::string_view kTemporaryPrefix = KIVO_TEMPORARY_PREFIX;

// What the handler may touch: fixed buffers and flags, no allocation.
struct TemporaryNames {
    std::array<std::array<char, PATH_MAX>, kChannelCount> paths{};
    std::array<volatile std::sig_atomic_t, kChannelCount> kept{};
};

// The signal handler reaches it and can be given nothing: it has to be a global.
TemporaryNames temporaryNames;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Only calls that are safe in a signal handler: unlink, then the signal's own default action.
extern "C" void RemoveTemporariesAndEnd(int signal) {
    for (std::size_t slot = 0; slot < temporaryNames.paths.size(); ++slot) {
        if (temporaryNames.kept[slot] != 0)
            ::unlink(temporaryNames.paths[slot].data());
    }
    // SA_RESETHAND has put the default action back and SA_NODEFER lets it act at once.
    ::raise(signal);
}

// Where a signal already has a handler, or is ignored, the program's way of ending on it stays.
void InstallHandlersOnce() {
    static const bool installed = [] {
        for (const int signal : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
                (current.sa_flags & SA_SIGINFO) != 0) {
                continue;
            }
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndEnd;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    static_cast<void>(installed);
}

bool IsDecimal(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsTemplateTail(std::string_view text) {
    return text.size() == 6 &&
           text.find_first_not_of(
               "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
               std::string_view::npos;
}

// The process that wrote a temporary file, from its name, or 0 for a name of another form.
pid_t WriterOf(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix))
        return 0;
    name.remove_prefix(kTemporaryPrefix.size());
    // No dash at all is too far, too: npos is beyond any process id's digits.
    const std::size_t dash = name.find('-');
    if (dash > 9 || !IsDecimal(name.substr(0, dash)) || !IsTemplateTail(name.substr(dash + 1))) {
        return 0;
    }
    pid_t pid = 0;
    for (const char digit : name.substr(0, dash))
        pid = pid * 10 + (digit - '0');
    return pid;
}

}  // namespace

void KeepTemporaryName(int slot, const char* path) {
    InstallHandlersOnce();
    auto& buffer = temporaryNames.paths[static_cast<std::size_t>(slot)];
    const std::size_t length = std::strlen(path);
    if (length >= buffer.size())
        return;
    temporaryNames.kept[static_cast<std::size_t>(slot)] = 0;
    std::memcpy(buffer.data(), path, length + 1);
    temporaryNames.kept[static_cast<std::size_t>(slot)] = 1;
}

void ForgetTemporaryName(int slot) {
    temporaryNames.kept[static_cast<std::size_t>(slot)] = 0;
}

SignalsHeldOff::SignalsHeldOff() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : kEndingSignals)
        sigaddset(&ending, signal);
    ::pthread_sigmask(SIG_BLOCK, &ending, &saved_);
}

SignalsHeldOff::~SignalsHeldOff() {
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

std::string TemporaryTemplateIn(const std::string& directory) {
    std::string path = directory;
    if (path.back() != '/')
        path += '/';
    path += kTemporaryPrefix;
    path += std::to_string(::getpid()) + "-XXXXXX";
    return path;
}

void RemoveStaleTemporaries(const char* directory) {
    DIR* listing = ::opendir(directory);
    if (listing == nullptr)
        return;
    const pid_t self = ::getpid();
    std::string path;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t writer = WriterOf(entry->d_name);
        if (writer <= 0 || writer == self || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        path = directory;
        if (path.back() != '/')
            path += '/';
        path += entry->d_name;
        ::unlink(path.c_str());
    }
    ::closedir(listing);
}

}  // namespace kivo::detail
