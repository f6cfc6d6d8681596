// @file An independent reading of the scanning rule, kept small enough to check by eye, for the
// fuzz targets to hold the file layer's reads against.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::fuzz {

// Reads the items of a file's bytes one after another, as the file layer should.
class ReferenceScanner {
  public:
    // Byte 26 ends a text file: what follows it is never read.
    explicit ReferenceScanner(std::string_view bytes)
        : bytes_(bytes.substr(0, std::min(bytes.find('\x1a'), bytes.size()))) {}

    // The value of the next item (magnitudes stop growing at kHuge, far beyond every target),
    // or nothing when only blanks are left: reading it is "Input past end of file".
    std::optional<std::int64_t> Number();
    std::optional<std::string> Text();
    // Where the next read starts, in bytes from the start.
    std::size_t At() const { return at_; }

    static constexpr std::int64_t kHuge = 1'000'000'000'000'000;
    // A text keeps this many characters of its item; the rest is read past.
    static constexpr std::size_t kLongestText = 32767;

  private:
    bool AtEnd() const { return at_ >= bytes_.size(); }
    char Next() const { return bytes_[at_]; }
    void SkipBlanks();
    // Blanks, then one comma or one line end (CR LF, CR or LF) after an item.
    void EndItem();

    std::string_view bytes_;
    std::size_t at_ = 0;
};

}  // namespace kivo::fuzz
