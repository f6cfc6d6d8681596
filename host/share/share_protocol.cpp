// @file The share layer's wire messages, encoded and strictly decoded.
#include "host/share/share_protocol.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "host/web/browser_gamepads.h"
#include "host/web/browser_keys.h"

namespace kivo::share {

namespace {

// Four u16 fields of two bytes each: x, y, width, height. EncodeChanges writes them in that order
// and ApplyChanges steps by this size, so a field added to one must be added to the other and
// counted here.
constexpr std::size_t kAreaHeaderBytes = 8;

// Low byte first, whatever the machine's own order: 320 (0x0140) goes out as 0x40, 0x01.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFU));
    out.push_back(static_cast<std::uint8_t>(value >> 8U));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> static_cast<unsigned>(shift)) & 0xFFU));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        out.push_back(static_cast<std::uint8_t>((value >> static_cast<unsigned>(shift)) & 0xFFU));
}

// The Get functions do not check bounds: the caller must already know that all the bytes from `at`
// on are there.
std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8U));
}

std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t value = 0;
    // Each byte is widened before the shift; left as a promoted int, a top byte of 0x80 or more
    // would be shifted into the sign bit.
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8U * i);
    return value;
}

std::uint64_t GetU64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8U * i);
    return value;
}

// One deflate state for the thread, reset for each picture: setting one up afresh costs more
// than deflating a race step's few cells. A small hash (memory level 4) keeps the reset cheap;
// a screen of few colours deflates as well with it.
constexpr int kWindowBits = 15;
constexpr int kMemoryLevel = 4;

// Owns one zlib stream for its lifetime: initialised once, reset by each Append, ended by the
// destructor.
class Deflater {
  public:
    Deflater() {
        ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits,
                              kMemoryLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ready_)
            deflateEnd(&stream_);
    }
    // zlib's internal state points back at its z_stream, and two copies would both end the same
    // state, so the object stays where it was built.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Appends the zlib stream of `raw` to `out`.
    void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw) {
        // On failure `out` keeps what it had. The message then ends after its header, and
        // InflateExactly refuses the empty stream at the other end.
        if (!ready_ || deflateReset(&stream_) != Z_OK)
            return;
        const uLong bound = deflateBound(&stream_, static_cast<uLong>(raw.size()));
        const std::size_t start = out.size();
        // The resize may move the buffer, so next_out is taken from data() only after it.
        out.resize(start + bound);
        stream_.next_in = const_cast<Bytef*>(raw.data());  // NOLINT: zlib only reads its input
        stream_.avail_in = static_cast<uInt>(raw.size());
        stream_.next_out = out.data() + start;
        stream_.avail_out = static_cast<uInt>(bound);
        // With deflateBound's room one call finishes the stream.
        const bool finished = deflate(&stream_, Z_FINISH) == Z_STREAM_END;
        // The bound is usually larger than the result, so the unused tail is cut off. total_out
        // counts this stream alone because deflateReset set it to zero; an unfinished stream is
        // dropped whole.
        out.resize(finished ? start + stream_.total_out : start);
    }

  private:
    // Zeroed, so that zlib finds null allocator pointers and uses its own allocator.
    z_stream stream_{};
    bool ready_ = false;
};

void AppendDeflated(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> raw) {
    // A state for each thread needs no lock; it is freed when the thread ends.
    thread_local Deflater deflater;
    deflater.Append(out, raw);
}

// Inflates a whole zlib stream into exactly out.size() bytes: a stream that ends early, runs on,
// is corrupt or leaves bytes behind it is refused.
bool InflateExactly(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
    // avail_in is a uInt: a longer stream would be cut short by the cast below and judged on only
    // part of its bytes.
    if (stream.size() > std::numeric_limits<uInt>::max())
        return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    // One byte of room more than wanted tells a stream that runs on from one that fits.
    std::vector<std::uint8_t> room(out.size() + 1);
    z.next_in = const_cast<Bytef*>(stream.data());  // NOLINT: zlib reads, never writes, its input
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    const int result = inflate(&z, Z_FINISH);
    // For 6 wanted cells the room is 7. A stream of 5 ends with total_out 5, one of 7 with
    // total_out 7, and one of 8 never reaches its end: all three are refused. avail_in catches
    // bytes left after a stream that is otherwise right.
    const bool exact = result == Z_STREAM_END && z.avail_in == 0 && z.total_out == out.size();
    inflateEnd(&z);
    if (exact)
        std::copy_n(room.begin(), out.size(), out.begin());
    return exact;
}

bool IsNamedKey(std::string_view keyText) {
    return std::any_of(kNamedKeys.begin(), kNamedKeys.end(),
                       [&](const NamedKey& named) { return named.text == keyText; });
}

bool IsCodeCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsControlCharacter(char c) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below 32, so
    // a key such as "é" would be refused.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}

// flags, code length, code, key.
std::optional<KeyEventMessage> DecodeKeyEvent(std::span<const std::uint8_t> body) {
    // The order matters: the size is tested before body[0] and body[1] are read. The key has no
    // length of its own and takes the rest, so the code length is only a lower bound. With code
    // "KeyA" and key "a" the body has 7 bytes: 2 + 4 = 6 are required, and the last one is the
    // key.
    if (body.size() < 2 || (body[0] & ~kAllKeyEventFlags) != 0 || body.size() < 2U + body[1])
        return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(body.data() + 2), body.size() - 2);
    KeyEventMessage event{body[0], std::string(text.substr(0, body[1])),
                          std::string(text.substr(body[1]))};
    if (!std::all_of(event.code.begin(), event.code.end(), IsCodeCharacter) ||
        std::any_of(event.key.begin(), event.key.end(), IsControlCharacter))
        return std::nullopt;
    // Focus lost must be the only flag; `text` spans code and key together, so one test shows both
    // are empty.
    if ((event.flags & kKeyEventFocusLost) != 0 &&
        (event.flags != kKeyEventFocusLost || !text.empty()))
        return std::nullopt;
    return event;
}

// A controller's event's length, type byte included, by its kind; 0 for a kind not taken.
std::size_t PadEventBytes(std::uint8_t kind) {
    switch (kind) {
        case kPadConnected:
        case kPadDisconnected:
            return 3;
        case kPadButtonDown:
            return 4;
        case kPadAxisMoved:
            // Type, kind, controller and axis make 4 bytes, the double 8 more.
            return 12;
        default:
            return 0;
    }
}

// kind, controller, then the button or the axis and its value.
std::optional<PadEventMessage> DecodePadEvent(std::span<const std::uint8_t> bytes) {
    // `bytes` still has its type byte here, unlike DecodeKeyEvent's body. An unknown kind has
    // length 0, which no message of two or more bytes can match; a known one has at least 3, so
    // bytes[2] can be read.
    if (bytes.size() < 2 || bytes.size() != PadEventBytes(bytes[1]))
        return std::nullopt;
    PadEventMessage event{bytes[1], bytes[2]};
    if (bytes.size() > 3)
        event.index = bytes[3];
    if (bytes.size() > 4) {
        event.value = std::bit_cast<double>(GetU64(bytes, 4));
        // Any eight bytes make some double, NaN and the infinities among them, so the value is
        // tested after it is read.
        if (!std::isfinite(event.value))
            return std::nullopt;
    }
    return event;
}

std::size_t CellCount(const ScreenArea& area) {
    return static_cast<std::size_t>(area.width) * area.height;
}

// `from` holds the area's rows packed end to end, while `to` is the whole screen. With a width of
// 320, an area at x 10, y 2 has its first row at 2 × 320 + 10 = 650 and its next at 970. Nothing
// is checked here: the area must have passed OnScreen.
void CopyArea(const ScreenArea& area, std::span<const std::uint8_t> from, Pixels& to) {
    for (std::size_t row = 0; row < area.height; ++row) {
        const std::size_t start = (area.y + row) * kScreenWidth + area.x;
        std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(row * area.width), area.width,
                    to.begin() + static_cast<std::ptrdiff_t>(start));
    }
}

bool ApplyScreen(std::span<const std::uint8_t> stream, Pixels& screen) {
    Pixels decoded{};
    if (!InflateExactly(stream, decoded))
        return false;
    screen = decoded;
    return true;
}

// May return false after reading part of the body; ApplyPicture hands it a copy of the screen.
bool ApplyChanges(std::span<const std::uint8_t> body, Pixels& screen) {
    if (body.empty())
        return false;
    const std::size_t count = body[0];
    // The count must be known to fit before any header is read. Two areas need 1 + 2 × 8 = 17
    // bytes, and the deflated stream starts at body[17].
    if (count == 0 || count > kMaxChangedAreas || body.size() < 1 + count * kAreaHeaderBytes)
        return false;
    std::vector<ScreenArea> areas(count);
    std::size_t cells = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 1 + i * kAreaHeaderBytes;
        areas[i] = {GetU16(body, at), GetU16(body, at + 2), GetU16(body, at + 4),
                    GetU16(body, at + 6)};
        // Tested before the cells are summed, so that the sum stays bounded and CopyArea never
        // writes outside the screen.
        if (!OnScreen(areas[i]))
            return false;
        cells += CellCount(areas[i]);
    }
    // Areas may overlap, but all of them together never hold more than this.
    if (cells > kMaxChangedAreas * kScreenWidth * kScreenHeight)
        return false;
    std::vector<std::uint8_t> indices(cells);
    if (!InflateExactly(body.subspan(1 + count * kAreaHeaderBytes), indices))
        return false;
    // The cells follow each other in header order: after a 4 × 2 area, the next one's start at
    // offset 8. Where areas overlap, the later one wins.
    std::size_t offset = 0;
    for (const ScreenArea& area : areas) {
        CopyArea(area, std::span(indices).subspan(offset, CellCount(area)), screen);
        offset += CellCount(area);
    }
    return true;
}

}  // namespace

// x and y are tested first so that the subtractions cannot wrap, and no sum x + width is formed
// that might. On a screen 320 wide, x 300 admits a width of 20 but not 21.
bool OnScreen(const ScreenArea& area) {
    return area.width > 0 && area.height > 0 && area.x < kScreenWidth && area.y < kScreenHeight &&
           area.width <= kScreenWidth - area.x && area.height <= kScreenHeight - area.y;
}

bool IsKeyboardKey(std::string_view keyText) {
    // Anything else, the empty text and single control characters included, passes only if
    // kNamedKeys lists it.
    if (keyText.size() == 1 && keyText[0] >= 32 && keyText[0] <= 126)
        return true;
    return IsNamedKey(keyText);
}

std::vector<std::uint8_t> EncodeKeyPress(const KeyText& key) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(GuestMessageType::kKeyPress),
                                  static_cast<std::uint8_t>(key.Size())};
    for (const char c : key.View())
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

std::vector<std::uint8_t> EncodePong(std::uint32_t nonce) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(GuestMessageType::kPong)};
    PutU32(out, nonce);
    return out;
}

// The first three bytes are type, flags and code length, so code and key together may take at most
// 64 − 3 = 61 bytes if DecodeGuestMessage is to accept the message. That limit is not checked
// here.
std::vector<std::uint8_t> EncodeKeyEvent(const KeyEventMessage& event) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(GuestMessageType::kKeyEvent),
                                  event.flags, static_cast<std::uint8_t>(event.code.size())};
    out.insert(out.end(), event.code.begin(), event.code.end());
    out.insert(out.end(), event.key.begin(), event.key.end());
    return out;
}

std::vector<std::uint8_t> EncodePadEvent(const PadEventMessage& event) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(GuestMessageType::kPadEvent),
                                  event.kind, event.pad};
    // A kind PadEventBytes does not know gives 0, so only three bytes go out, and DecodePadEvent
    // refuses them.
    const std::size_t length = PadEventBytes(event.kind);
    if (length > 3)
        out.push_back(event.index);
    if (length > 4)
        PutU64(out, std::bit_cast<std::uint64_t>(event.value));
    return out;
}

std::optional<GuestMessage> DecodeGuestMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kMaxGuestMessageBytes)
        return std::nullopt;
    // The enum has a fixed underlying type, so casting an unknown byte is well defined; it matches
    // no case and reaches the last return.
    switch (static_cast<GuestMessageType>(bytes[0])) {
        case GuestMessageType::kKeyPress: {
            // The length must account for the whole message: "a" is the three bytes 1, 1, 0x61,
            // and a fourth would be refused.
            if (bytes.size() < 2 || bytes[1] > 2 || bytes.size() != 2U + bytes[1])
                return std::nullopt;
            const std::string_view text(reinterpret_cast<const char*>(bytes.data() + 2), bytes[1]);
            if (!IsKeyboardKey(text))
                return std::nullopt;
            return KeyPressMessage{KeyText(text)};
        }
        case GuestMessageType::kPong:
            if (bytes.size() != 5)
                return std::nullopt;
            return PongMessage{GetU32(bytes, 1)};
        case GuestMessageType::kKeyEvent:
            if (auto event = DecodeKeyEvent(bytes.subspan(1)))
                return std::move(*event);
            return std::nullopt;
        case GuestMessageType::kPadEvent:
            if (const auto event = DecodePadEvent(bytes))
                return *event;
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> EncodeScreen(const Pixels& pixels) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(ServerMessageType::kScreen)};
    AppendDeflated(out, pixels);
    return out;
}

std::vector<std::uint8_t> EncodeChanges(const Pixels& pixels, std::span<const ScreenArea> areas) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(ServerMessageType::kChanges),
                                  static_cast<std::uint8_t>(areas.size())};
    // Gathered apart from `out` so that all the headers come first and one deflate stream covers
    // the cells of every area.
    std::vector<std::uint8_t> indices;
    for (const ScreenArea& area : areas) {
        PutU16(out, area.x);
        PutU16(out, area.y);
        PutU16(out, area.width);
        PutU16(out, area.height);
        for (std::size_t row = 0; row < area.height; ++row) {
            // Reads rows as CopyArea writes them; an area off the screen would read outside
            // `pixels`.
            const auto start = static_cast<std::ptrdiff_t>((area.y + row) * kScreenWidth + area.x);
            indices.insert(indices.end(), pixels.begin() + start,
                           pixels.begin() + start + area.width);
        }
    }
    AppendDeflated(out, indices);
    return out;
}

std::vector<std::uint8_t> EncodeTone(std::uint16_t hertz, std::uint16_t milliseconds) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(ServerMessageType::kTone)};
    PutU16(out, hertz);
    PutU16(out, milliseconds);
    return out;
}

std::vector<std::uint8_t> EncodeStatus(GuestStatus status, std::uint8_t exitStatus) {
    return {static_cast<std::uint8_t>(ServerMessageType::kStatus),
            static_cast<std::uint8_t>(status), exitStatus};
}

std::vector<std::uint8_t> EncodePing(std::uint32_t nonce) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(ServerMessageType::kPing)};
    PutU32(out, nonce);
    return out;
}

// A changes message holds only what differs from the picture sent before it, so picture messages
// must be applied in the order sent, with none skipped.
bool ApplyPicture(std::span<const std::uint8_t> bytes, Pixels& screen) {
    if (bytes.empty())
        return false;
    if (bytes[0] == static_cast<std::uint8_t>(ServerMessageType::kScreen))
        return ApplyScreen(bytes.subspan(1), screen);
    if (bytes[0] != static_cast<std::uint8_t>(ServerMessageType::kChanges))
        return false;
    // The areas are laid on a copy, so a message refused half-way leaves the screen as it was.
    Pixels updated = screen;
    if (!ApplyChanges(bytes.subspan(1), updated))
        return false;
    screen = updated;
    return true;
}

std::optional<ToneMessage> DecodeTone(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 5 || bytes[0] != static_cast<std::uint8_t>(ServerMessageType::kTone))
        return std::nullopt;
    return ToneMessage{GetU16(bytes, 1), GetU16(bytes, 3)};
}

std::optional<StatusMessage> DecodeStatus(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 3 || bytes[0] != static_cast<std::uint8_t>(ServerMessageType::kStatus))
        return std::nullopt;
    const auto status = static_cast<GuestStatus>(bytes[1]);
    // The cast accepts any byte, so each known status is named; a new GuestStatus must be added
    // here or guests will refuse it.
    if (status != GuestStatus::kPlaying && status != GuestStatus::kWatching &&
        status != GuestStatus::kSeatTaken && status != GuestStatus::kEnded) {
        return std::nullopt;
    }
    return StatusMessage{status, bytes[2]};
}

// The nonce goes back through EncodePong; ShareRoom::Take refuses a pong with any other nonce, and
// the guest is then dropped.
std::optional<PingMessage> DecodePing(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 5 || bytes[0] != static_cast<std::uint8_t>(ServerMessageType::kPing))
        return std::nullopt;
    return PingMessage{GetU32(bytes, 1)};
}

}  // namespace kivo::share
