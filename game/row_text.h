// @file A line of one text row, put together in place so that no text is allocated.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/text.h"

namespace kivo {

// What does not fit the row is dropped.
class RowText {
  public:
    RowText& Add(std::string_view part) {
        const std::size_t n = std::min(part.size(), chars_.size() - length_);
        std::copy_n(part.begin(), n, chars_.begin() + static_cast<std::ptrdiff_t>(length_));
        length_ += n;
        return *this;
    }
    std::string_view View() const { return {chars_.data(), length_}; }
    // At most what fits from the given column to the end of the row.
    std::string_view FromColumn(int column) const {
        const std::size_t room = static_cast<std::size_t>(kTextColumns + 1 - column);
        return {chars_.data(), std::min(length_, room)};
    }

  private:
    std::array<char, kTextColumns> chars_{};
    std::size_t length_ = 0;
};

// A screen line of a label, a number and a tail.
inline RowText LabelledNumber(std::string_view label, std::int32_t number,
                              std::string_view tail = {}) {
    RowText line;
    line.Add(label).Add(NumberText(number)).Add(tail);
    return line;
}

}  // namespace kivo
