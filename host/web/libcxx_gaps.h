// @file What the browser build's C++ library still lacks of C++20, filled in from the compiler's
// built-ins. Included ahead of every source file of that build only.
#pragma once

#include <version>

#if !defined(__cpp_lib_bit_cast)
#include <type_traits>

namespace std {

// Spelled as the standard spells it, so that the code using it reads the same everywhere.
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {  // NOLINT(readability-identifier-naming)
    static_assert(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
                  is_trivially_copyable_v<From>);
    return __builtin_bit_cast(To, from);
}

}  // namespace std
#endif
