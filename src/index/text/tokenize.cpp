#include "index/text/tokenize.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/bytestream.h>

#include <memory>

namespace velari::impl {
namespace {

// The root locale's word-break iterator, made once and cloned for each piece. ICU loads its
// rules and locale data on first use behind its own synchronisation; doing that first use here,
// once, inside a function-local static, keeps it out of the tokenising threads and spares every
// text the rule loading.
const icu::BreakIterator* word_prototype() {
    static const std::unique_ptr<icu::BreakIterator> prototype = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        icu::UnicodeString("A").toLower(icu::Locale::getRoot());  // loads the case mapping
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    return prototype.get();
}

void tokenize_piece(std::string_view text, std::vector<std::string>& tokens) {
    const auto* prototype = word_prototype();
    if (prototype == nullptr) {
        return;
    }
    const icu::UnicodeString decoded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    std::unique_ptr<icu::BreakIterator> words(prototype->clone());
    if (!words) {
        return;
    }
    words->setText(decoded);
    std::int32_t start = words->first();
    for (std::int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        bool keep = false;
        for (std::int32_t i = start; i < end; ++i) {
            if (u_isalnum(decoded.char32At(i)) != 0) {
                keep = true;
                break;
            }
        }
        if (!keep) {
            continue;
        }
        icu::UnicodeString word = decoded.tempSubString(start, end - start);
        // The root locale: a Turkish or Lithuanian default must not change what matches.
        word.toLower(icu::Locale::getRoot());
        std::string token;
        icu::StringByteSink<std::string> sink(&token);
        word.toUTF8(sink);
        tokens.push_back(std::move(token));
    }
}

// The end of the next piece of at most max_tokenized_piece bytes: after the last space in it,
// else at the last UTF-8 character start.
std::size_t piece_end(std::string_view text, std::size_t from, std::size_t piece) {
    const std::size_t limit = from + piece;
    if (limit >= text.size()) {
        return text.size();
    }
    for (std::size_t i = limit; i > from + piece / 2; --i) {
        const char c = text[i - 1];
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            return i;
        }
    }
    std::size_t i = limit;
    while (i > from + 1 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) { return tokenize_in_pieces(text, max_tokenized_piece); }

std::vector<std::string> tokenize_in_pieces(std::string_view text, std::size_t piece) {
    std::vector<std::string> tokens;
    // ICU counts in signed 32 bits: a longer text is cut into pieces rather than misread.
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = piece_end(text, from, piece);
        tokenize_piece(text.substr(from, end - from), tokens);
        from = end;
    }
    return tokens;
}

std::vector<std::string> tokenize(const char* text, std::size_t length) {
    return tokenize(std::string_view(text, length));
}

}  // namespace velari::impl
