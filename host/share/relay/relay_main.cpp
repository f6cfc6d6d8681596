// @file kivo-relay [ADDRESS:]PORT [options]: the relay that shared games and their guests meet at.
// It runs until SIGINT or SIGTERM, logging one line an event to stderr.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/share/relay/relay_server.h"

namespace kivo {
namespace {

using share::RelaySettings;

// The defaults are printed from the constants that share declares, so the help keeps step with
// them. Each placeholder has to match its constant's type: %d for the two counts, %u for the bytes
// a second.
void PrintUsage(const std::string& name) {
    std::printf(
        "usage: %s [ADDRESS:]PORT [--cert FILE --key FILE] [--rooms N] [--per-address N]\n"
        "       [--room-bytes N]\n"
        "Relays shared games of Kivo and their guests: a game shares through it with\n"
        "KIVO_SHARE=via:URL, its guests open the links it prints.\n"
        "  PORT, IPV4:PORT, [IPV6]:PORT  where to listen (a port alone: every address)\n"
        "  --cert FILE --key FILE  serve HTTPS and WSS with this certificate chain and key\n"
        "                          (PEM); without them plain HTTP, for behind a TLS proxy\n"
        "  --rooms N        rooms open at once (default %d)\n"
        "  --per-address N  connections from one client address (default %d)\n"
        "  --room-bytes N   bytes a second a room's host may send (default %u)\n"
        "For tests: --times REQUEST,WRITE,IDLE in milliseconds (default 10000,10000,30000).\n",
        name.c_str(), share::kDefaultRelayRooms, share::kDefaultRelayConnectionsPerAddress,
        share::kDefaultRoomBytesPerSecond);
}

// A whole number from 1 to `most`, digits only.
std::optional<std::uint64_t> Count(std::string_view text, std::uint64_t most) {
    // from_chars reads no sign into an unsigned value and reports one too large for 64 bits as an
    // error. It also stops quietly at the first character that is no digit, so "12a" yields 12
    // with stop short of end, and only that comparison refuses it. Leading zeros pass: "007" is 7.
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || text[0] == '+' || error != std::errc() || stop != end || value == 0 ||
        value > most)
        return std::nullopt;
    return value;
}

std::optional<share::RelayTimes> Times(std::string_view text) {
    std::vector<std::chrono::milliseconds> times;
    constexpr std::uint64_t kLongest = 3600000;
    // Each round reads the piece before the next comma, or all that is left when there is none,
    // since substr then gets npos. An empty piece, as in "5,,6", is refused by Count, and "5,6"
    // leaves the loop with two values, which is too few.
    while (times.size() < 3) {
        const std::size_t comma = text.find(',');
        const auto value = Count(text.substr(0, comma), kLongest);
        if (!value)
            return std::nullopt;
        times.emplace_back(*value);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (times.size() != 3 || text.find(',') != std::string_view::npos)
        return std::nullopt;
    return share::RelayTimes{times[0], times[1], times[2]};
}

// The settings the arguments give, or nothing after saying what is wrong.
std::optional<RelaySettings> Parse(const std::vector<std::string_view>& arguments,
                                   const std::string& name) {
    // Prints the reason and gives back nullopt, which turns into Parse's empty result. Each
    // refusal is thus a single return, and main has nothing more to say.
    const auto fail = [&name](const std::string& why) {
        std::fprintf(stderr, "%s: %s (see %s --help)\n", name.c_str(), why.c_str(), name.c_str());
        return std::nullopt;
    };
    if (arguments.empty())
        return fail("where to listen is missing: [ADDRESS:]PORT");
    RelaySettings settings;
    // The address is taken by position, so it has to come before the options.
    const auto listen = share::ParseShareSetting(arguments[0]);
    if (!listen)
        return fail("'" + std::string(arguments[0]) +
                    "' is no PORT, IPV4:PORT or [IPV6]:PORT with a numeric address");
    settings.listen = *listen;
    constexpr std::uint64_t kMostConnections = 1000000;
    // Options come in pairs of name and value, and a repeated one overwrites the earlier. The word
    // after a name is its value whatever it looks like: "--cert --key x" takes "--key" as the
    // certificate file and then stops at x, which has no value.
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        const std::string_view option = arguments[i];
        // Tested before arguments[i + 1] is read, which would otherwise lie past the end.
        if (i + 1 == arguments.size())
            return fail(std::string(option) + " needs a value");
        const std::string_view value = arguments[i + 1];
        const std::string bad =
            "'" + std::string(value) + "' is no value for " + std::string(option);
        if (option == "--cert") {
            settings.certificateFile = value;
        } else if (option == "--key") {
            settings.keyFile = value;
        } else if (option == "--rooms" || option == "--per-address") {
            // The limit of a million also keeps the cast to int below from losing anything.
            const auto count = Count(value, kMostConnections);
            if (!count)
                return fail(bad + ": a whole number from 1 to 1000000");
            (option == "--rooms" ? settings.rooms : settings.connectionsPerAddress) =
                static_cast<int>(*count);
        } else if (option == "--room-bytes") {
            // The largest value let through is the largest the 32-bit setting holds, so the cast
            // keeps it whole.
            const auto count = Count(value, std::numeric_limits<std::uint32_t>::max());
            if (!count)
                return fail(bad + ": a whole number from 1 to 4294967295");
            settings.roomBytesPerSecond = static_cast<std::uint32_t>(*count);
        } else if (option == "--times") {
            const auto times = Times(value);
            if (!times)
                return fail(bad + ": three whole numbers of milliseconds");
            settings.times = *times;
        } else {
            return fail("no option " + std::string(option));
        }
    }
    // True when just one of the two is empty. Both empty is allowed and means plain HTTP.
    if (settings.certificateFile.empty() != settings.keyFile.empty())
        return fail("--cert and --key go together");
    return settings;
}

}  // namespace
}  // namespace kivo

int main(int argc, char** argv) {
    // argc may be 0, and then argv[0] is null. In a name without a slash find_last_of gives npos,
    // and adding 1 wraps to 0, which keeps the whole name.
    const std::string_view path = argc > 0 ? argv[0] : "kivo-relay";
    const std::string name(path.substr(path.find_last_of('/') + 1));
    // Views into argv, which outlives them. The min leaves the range empty when there is not even
    // a program name to skip.
    std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        kivo::PrintUsage(name);
        return 0;
    }
    const auto settings = kivo::Parse(arguments, name);
    if (!settings)
        return 2;
    // The constructor is inside the try as well, so a RelayStartError from any of the three steps
    // ends with status 2, as bad arguments do.
    try {
        kivo::share::RelayServer relay(*settings, std::cerr);
        relay.StopOnSignals();
        relay.Run();
    } catch (const kivo::share::RelayStartError& error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.what());
        return 2;
    }
    return 0;
}
