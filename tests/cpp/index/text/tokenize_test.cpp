#include "index/text/tokenize.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <unicode/locid.h>

namespace {

using velari::impl::tokenize;
using tokens = std::vector<std::string>;

TEST(tokenize_test, words_of_mixed_texts) {
    const std::vector<std::pair<std::string, tokens>> table = {
        {"", {}},
        {"  ,.;!? -- ", {}},
        {"Hello, World! Hello", {"hello", "world", "hello"}},
        {"Don't STOP", {"don't", "stop"}},
        {"42 apples 3.14", {"42", "apples", "3.14"}},
        {"\xC3\x89" "COLE", {"\xC3\xA9" "cole"}},                               // ÉCOLE
        {"\xE2\x85\xA7 \xF0\x9F\x98\x80", {}},                                   // Roman numeral eight, emoji
        {"alpha\xFF" "beta", {"alpha", "beta"}},                                 // invalid byte between words
        {"snake_case word", {"snake_case", "word"}},
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 World", {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "world"}},  // Привет
        {"\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1", {"\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"}},  // Καλημέρα
        {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 1", {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "1"}},  // Arabic word, digit
    };
    for (const auto& [text, expected] : table) {
        EXPECT_EQ(tokenize(text), expected) << text;
    }
}

TEST(tokenize_test, scripts_without_spaces_split_into_words) {
    // 東京都に住む: dictionary segmentation yields several tokens, none empty, in text order.
    const auto words = tokenize("\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAB\xE4\xBD\x8F\xE3\x82\x80 Tokyo");
    ASSERT_GE(words.size(), 3U);
    EXPECT_EQ(words.back(), "tokyo");
    std::string joined;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        EXPECT_FALSE(words[i].empty());
        joined += words[i];
    }
    EXPECT_EQ(joined, "\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD\xE3\x81\xAB\xE4\xBD\x8F\xE3\x82\x80");
}

TEST(tokenize_test, turkish_default_locale_changes_nothing) {
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    const auto words = tokenize("TITLE INDEX");
    icu::Locale::setDefault(before, status);
    // Under Turkish rules I would lower-case to a dotless i.
    EXPECT_EQ(words, (tokens{"title", "index"}));
}

TEST(tokenize_test, long_texts_are_cut_between_words) {
    // The cut never splits a word or a character, so pieces give the same tokens as one pass.
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "w\xC3\xA9rd" + std::to_string(i) + (i % 7 == 0 ? "\n" : " ");
    }
    EXPECT_EQ(velari::impl::tokenize_in_pieces(text, 64), tokenize(text));
    // Without any space the cut falls on a character start: no U+FFFD halves, every letter kept.
    const std::string no_spaces(300, 'a');
    std::string joined;
    for (const auto& t : velari::impl::tokenize_in_pieces("\xC3\xA9" + no_spaces, 33)) joined += t;
    EXPECT_EQ(joined, "\xC3\xA9" + no_spaces);
}

}  // namespace
