// @file Build step: the share's guest page as a C++ source, so the share serves it from memory. It
// takes the page's hand-written files and adds guest_tables.js, written here from the programs'
// own tables (the screen's size, the beep's volume, the palette, the game controllers' event kinds,
// the wire's message types), so that the page cannot drift from them.
//
// Usage: guest_page_files OUT.cpp URL_PATH=KIND=FILE... (KIND: html, css or js)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/beep_tone.h"
#include "host/frame_buffer.h"
#include "host/palette.h"
#include "host/share/share_protocol.h"
#include "host/web/browser_gamepads.h"

namespace {

// Turns the files named on the command line into one C++ source that holds their bytes as string
// literals. For each argument main calls ReadPageFile, then it adds the script from TablesJs as
// one more PageFile and writes what Source makes of them all. The output is opened only after
// every input has been read, so a bad argument leaves an earlier output as it was. The exit status
// is 0 for success, 1 for a failed read or write and 2 for wrong usage.
struct PageFile {
    std::string path;
    std::string contentType;
    std::string body;
};

template <typename Enum>
std::string Number(Enum value) {
    // A scoped enum does not turn into a number by itself, and std::to_string needs one.
    return std::to_string(static_cast<int>(value));
}

std::string TablesJs() {
    using kivo::share::GuestMessageType;
    using kivo::share::GuestStatus;
    using kivo::share::ServerMessageType;
    std::string js = "// Made at build time from the programs' own tables: edit those instead.\n";
    js += "const kivoTables = Object.freeze({\n";
    js += "  width: " + std::to_string(kivo::kScreenWidth) + ",\n";
    js += "  maxGuestMessageBytes: " + std::to_string(kivo::share::kMaxGuestMessageBytes) + ",\n";
    js += "  height: " + std::to_string(kivo::kScreenHeight) + ",\n";
    // As the browser host gives it to Web Audio.
    js += "  beepVolume: " + std::to_string(kivo::kBeepAmplitude / 32768.0) + ",\n";
    js += "  // r, g, b for each palette index\n  palette: [";
    // The colours are laid out flat, three numbers each, so index 2 starts at position 6.
    // JavaScript allows the comma after the last number and adds no element for it.
    for (const kivo::Rgb& colour : kivo::VgaPalette8()) {
        js += std::to_string(colour.r) + "," + std::to_string(colour.g) + "," +
              std::to_string(colour.b) + ",";
    }
    js += "],\n";
    js += "  // A game controller's events (host/web/browser_gamepads.h)\n";
    js += "  pad: { connected: " + std::to_string(kivo::kPadConnected) +
          ", disconnected: " + std::to_string(kivo::kPadDisconnected) +
          ", buttonDown: " + std::to_string(kivo::kPadButtonDown) +
          ", axisMoved: " + std::to_string(kivo::kPadAxisMoved) + " },\n";
    // Three enums share this object: the server's message types, the guest's message types and the
    // guest statuses. A name added to one must not repeat a name from another.
    js += "  wire: { screen: " + Number(ServerMessageType::kScreen) +
          ", changes: " + Number(ServerMessageType::kChanges) +
          ", tone: " + Number(ServerMessageType::kTone) +
          ", status: " + Number(ServerMessageType::kStatus) +
          ", ping: " + Number(ServerMessageType::kPing) +
          ", keyEvent: " + Number(GuestMessageType::kKeyEvent) +
          ", padEvent: " + Number(GuestMessageType::kPadEvent) +
          ", pong: " + Number(GuestMessageType::kPong) +
          ", playing: " + Number(GuestStatus::kPlaying) +
          ", watching: " + Number(GuestStatus::kWatching) +
          ", seatTaken: " + Number(GuestStatus::kSeatTaken) +
          ", ended: " + Number(GuestStatus::kEnded) + " },\n";
    js += "});\n";
    return js;
}

// Every byte as a three-digit octal escape: no byte of a file can end the literal or join the
// escape before it.
std::string CppLiteral(std::string_view bytes) {
    std::string literal = "\"";
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative, and the shifts below would not
        // give octal digits.
        const auto byte = static_cast<unsigned char>(c);
        literal += '\\';
        // The digits carry two, three and three bits: the letter A, 65, becomes \101 and 255
        // becomes \377. Each byte of a file so takes four characters of source.
        literal += static_cast<char>('0' + (byte >> 6));
        literal += static_cast<char>('0' + ((byte >> 3) & 7));
        literal += static_cast<char>('0' + (byte & 7));
    }
    return literal + "\"";
}

// Shared by the js files and the generated tables, so both carry the same type.
constexpr std::string_view kScriptType = "text/javascript; charset=utf-8";

std::optional<std::string> ContentType(std::string_view kind) {
    if (kind == "html")
        return "text/html; charset=utf-8";
    if (kind == "css")
        return "text/css; charset=utf-8";
    if (kind == "js")
        return std::string(kScriptType);
    // An unknown kind makes ReadPageFile fail and so stops the build step.
    return std::nullopt;
}

std::optional<PageFile> ReadPageFile(std::string_view argument) {
    const std::size_t first = argument.find('=');
    // Only the first two equals signs separate: /a.js=js=web/x=y.js gives the path /a.js, the kind
    // js and the file web/x=y.js. If the first is missing, second is npos too, so one check covers
    // both.
    const std::size_t second =
        first == std::string_view::npos ? first : argument.find('=', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::string> type =
        ContentType(argument.substr(first + 1, second - first - 1));
    if (!type)
        return std::nullopt;
    // Binary mode keeps the bytes as they are on disk, line ends included.
    std::ifstream in(std::string(argument.substr(second + 1)), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream body;
    // An empty file sets the fail bit of body, but str() still gives the empty string, so such a
    // file is accepted.
    body << in.rdbuf();
    return PageFile{std::string(argument.substr(0, first)), *type, body.str()};
}

std::string Source(const std::vector<PageFile>& files) {
    std::string out =
        "// Made at build time by tools/guest_page_files.cpp from the guest page's files.\n";
    out += "#include \"host/share/guest_page_files.h\"\n\n#include <array>\n\n";
    out += "namespace kivo::share {\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
    // The count is written out as a number and includes the generated tables. The double braces
    // are for std::array and the plain array inside it.
    out += "const std::array<GuestPageFile, " + std::to_string(files.size()) + "> kFiles{{\n";
    for (const PageFile& file : files) {
        // The sv suffix takes the length from the literal, so a zero byte within a file does not
        // cut it short.
        out += "    {" + CppLiteral(file.path) + "sv, " + CppLiteral(file.contentType) +
               "sv,\n     " + CppLiteral(file.body) + "sv},\n";
    }
    // The array stays private to the generated source; this function is the one way to it.
    out += "}};\n\n}  // namespace\n\nstd::span<const GuestPageFile> GuestPageFiles() {\n";
    out += "    return kFiles;\n}\n\n}  // namespace kivo::share\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's name is left out, so index 0 is the output and the page files start at 1. The
    // views point into argv, which lasts as long as main.
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: guest_page_files OUT.cpp URL_PATH=KIND=FILE...\n");
        return 2;
    }
    std::vector<PageFile> files;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::optional<PageFile> file = ReadPageFile(arguments[i]);
        if (!file) {
            // The same message covers a malformed argument, an unknown kind and a file that cannot
            // be opened. The length is passed along because a string_view need not end in a zero.
            std::fprintf(stderr, "guest_page_files: cannot read %.*s\n",
                         static_cast<int>(arguments[i].size()), arguments[i].data());
            return 1;
        }
        files.push_back(std::move(*file));
    }
    // Added after the loop, so the tables are the last entry of the array.
    files.push_back({"/guest_tables.js", std::string(kScriptType), TablesJs()});
    std::ofstream out(std::string(arguments[0]), std::ios::binary | std::ios::trunc);
    out << Source(files);
    // A stream that could not be opened stays in its failed state, so this check reports that too.
    return out.good() ? 0 : 1;
}
