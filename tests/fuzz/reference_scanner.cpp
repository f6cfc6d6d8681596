// @file The reference scanning rule: blanks before an item are skipped; a number runs to the next
// blank, comma or CR and is its leading sign and digits; a text runs to a comma or CR, or is
// quoted.
#include "tests/fuzz/reference_scanner.h"

#include <algorithm>

namespace kivo::fuzz {

void ReferenceScanner::SkipBlanks() {
    while (!AtEnd() && Next() == ' ')
        ++at_;
}

void ReferenceScanner::EndItem() {
    SkipBlanks();
    if (AtEnd())
        return;
    if (Next() == ',' || Next() == '\n') {
        ++at_;
    } else if (Next() == '\r') {
        ++at_;
        if (!AtEnd() && Next() == '\n')
            ++at_;
    }
}

std::optional<std::int64_t> ReferenceScanner::Number() {
    SkipBlanks();
    if (AtEnd())
        return std::nullopt;
    const std::size_t end = std::min(bytes_.find_first_of(" ,\r\n", at_), bytes_.size());
    const std::string_view item = bytes_.substr(at_, end - at_);
    at_ = end;
    EndItem();
    std::size_t digit = 0;
    const bool negative = !item.empty() && item[0] == '-';
    if (!item.empty() && (item[0] == '-' || item[0] == '+'))
        digit = 1;
    std::int64_t magnitude = 0;
    for (; digit < item.size() && item[digit] >= '0' && item[digit] <= '9'; ++digit)
        magnitude = std::min(kHuge, magnitude * 10 + (item[digit] - '0'));
    return negative ? -magnitude : magnitude;
}

std::optional<std::string> ReferenceScanner::Text() {
    SkipBlanks();
    if (AtEnd())
        return std::nullopt;
    std::string text;
    if (Next() == '"') {
        // Up to the closing quote, or to the end of the file.
        const std::size_t close = std::min(bytes_.find('"', at_ + 1), bytes_.size());
        text = bytes_.substr(at_ + 1, close - at_ - 1);
        at_ = std::min(close + 1, bytes_.size());
    } else {
        // Up to a comma or line end, without the blanks before it.
        const std::size_t end = std::min(bytes_.find_first_of(",\r\n", at_), bytes_.size());
        text = bytes_.substr(at_, end - at_);
        text.erase(text.find_last_not_of(' ') + 1);
        at_ = end;
    }
    if (text.size() > kLongestText)
        text.resize(kLongestText);
    EndItem();
    return text;
}

}  // namespace kivo::fuzz
