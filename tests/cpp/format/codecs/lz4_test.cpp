#include "format/codecs/lz4.hpp"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <numeric>
#include <random>
#include <string>

#include "format/codecs/exception.hpp"

namespace {

std::vector<std::uint8_t> sample_bytes(std::size_t n, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i % 17 == 0 ? random() : i / 64);
    }
    return out;
}

std::vector<std::uint8_t> frame_of(const std::vector<std::uint8_t>& data, bool content_size) {
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.contentSize = content_size ? data.size() : 0;
    preferences.frameInfo.contentChecksumFlag = content_size ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
    std::vector<std::uint8_t> out(LZ4F_compressFrameBound(data.size(), &preferences));
    out.resize(LZ4F_compressFrame(out.data(), out.size(), data.data(), data.size(), &preferences));
    return out;
}

template <class F>
std::string lz4_error_of(F&& f) {
    try {
        f();
    } catch (const codecs::lz4_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(lz4, block_round_trip) {
    const std::string hello = "hello";
    const auto* h = reinterpret_cast<const std::uint8_t*>(hello.data());
    const auto packed = codecs::lz4_compress(h, hello.size());
    ASSERT_GE(packed.size(), 5u);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.begin(), packed.begin() + 4), (std::vector<std::uint8_t>{5, 0, 0, 0}));
    const auto back = codecs::lz4_decompress(packed.data(), packed.size(), 1);
    EXPECT_EQ(std::string(back.begin(), back.end()), hello);

    const auto big = sample_bytes(300000);
    const auto big_packed = codecs::lz4_compress(big.data(), big.size());
    EXPECT_LT(big_packed.size(), big.size());
    EXPECT_EQ(codecs::lz4_decompress(big_packed.data(), big_packed.size(), big.size()), big);
}

TEST(lz4, empty_inputs_and_zero_expected) {
    EXPECT_TRUE(codecs::lz4_compress(nullptr, 0).empty());
    EXPECT_TRUE(codecs::lz4_decompress(nullptr, 0, 10).empty());
    const auto packed = codecs::lz4_compress(reinterpret_cast<const std::uint8_t*>("abc"), 3);
    EXPECT_TRUE(codecs::lz4_decompress(packed.data(), packed.size(), 0).empty());
    const std::uint8_t zero_length[] = {0, 0, 0, 0, 0};
    EXPECT_TRUE(codecs::lz4_decompress(zero_length, sizeof zero_length, 1).empty());
}

TEST(lz4, frames_with_and_without_content_size) {
    const auto data = sample_bytes(200000, 11);
    for (const bool content_size : {true, false}) {
        const auto frame = frame_of(data, content_size);
        EXPECT_EQ(codecs::lz4_decompress(frame.data(), frame.size(), 1), data) << content_size;
    }
}

TEST(lz4, damaged_input_is_refused) {
    const auto data = sample_bytes(5000);
    auto packed = codecs::lz4_compress(data.data(), data.size());

    // A prefix claiming about 1.2 GB from a few bytes must not allocate it.
    const std::uint8_t png_like[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_EQ(lz4_error_of([&] { codecs::lz4_decompress(png_like, sizeof png_like, 1); }),
              "LZ4 block claims 1196314761 bytes, more than its 4 compressed bytes can hold");
    EXPECT_EQ(lz4_error_of([&] { codecs::lz4_decompress(packed.data(), 3, 1); }),
              "LZ4 data of 3 bytes is shorter than its 4-byte length");

    auto truncated = packed;
    truncated.resize(packed.size() / 2);
    EXPECT_NE(lz4_error_of([&] { codecs::lz4_decompress(truncated.data(), truncated.size(), 1); }), "no error");

    auto wrong_length = packed;
    wrong_length[0] = static_cast<std::uint8_t>(wrong_length[0] - 1);  // claims one byte less
    EXPECT_NE(lz4_error_of([&] { codecs::lz4_decompress(wrong_length.data(), wrong_length.size(), 1); }), "no error");

    EXPECT_EQ(lz4_error_of([&] { codecs::lz4_decompress(packed.data(), packed.size(), 1, 100); }),
              "LZ4 block holds 5000 bytes, more than the 100 expected");

    auto frame = frame_of(data, false);
    frame.resize(frame.size() - 9);
    EXPECT_NE(lz4_error_of([&] { codecs::lz4_decompress(frame.data(), frame.size(), 1); }), "no error");
    frame = frame_of(data, true);
    frame[frame.size() / 2] ^= 0xFF;
    EXPECT_NE(lz4_error_of([&] { codecs::lz4_decompress(frame.data(), frame.size(), 1); }), "no error");
}

}  // namespace
