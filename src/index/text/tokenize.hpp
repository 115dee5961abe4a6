// Word tokens of a text, the terms of the inverted text index: ICU word segments of the root
// locale that hold a letter or a decimal digit, lower-cased under the root locale, in UTF-8.
// Indexing and searching use this one function, so their tokens match byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velari::impl {

// Largest text, in bytes, that is tokenised in one piece; a longer text is tokenised in pieces
// cut at a space (or, without one, at a character boundary) below this size.
inline constexpr std::size_t max_tokenized_piece = std::size_t(1) << 30;

// Return the tokens of `text` in text order, repeats kept. Invalid UTF-8 never forms a token.
// The process's default locale plays no part.
std::vector<std::string> tokenize(std::string_view text);
std::vector<std::string> tokenize(const char* text, std::size_t length);
// The same with pieces of at most `piece` bytes (piece >= 8).
std::vector<std::string> tokenize_in_pieces(std::string_view text, std::size_t piece);

}  // namespace velari::impl
