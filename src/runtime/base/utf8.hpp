// Small UTF-8 helpers shared by the log and the JSON values.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

// Number of bytes of the well-formed UTF-8 sequence that starts at text[0], or 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, a truncated sequence).
std::size_t utf8_sequence_length(std::string_view text) noexcept;

// Number of characters of `text`: each well-formed sequence counts once and every byte at which no
// sequence starts (NUL included) counts as one character.
std::size_t utf8_length(std::string_view text) noexcept;

}  // namespace base
