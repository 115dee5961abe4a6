#include <gtest/gtest.h>

#include "runtime/base/buffer.hpp"

namespace {

std::shared_ptr<std::vector<std::uint8_t>> bytes(std::string_view text) {
    return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

class string_holder : public base::read_buffer::holder_ {
public:
    explicit string_holder(std::string text) : text_(std::move(text)) {}
    std::span<const std::uint8_t> bytes() const override {
        return {reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()};
    }

private:
    std::string text_;
};

TEST(read_buffer, forms_share_their_owner) {
    base::read_buffer from_vector(bytes("abcdef"));
    base::read_buffer from_holder(std::make_shared<const string_holder>("ghijkl"));
    const auto from_string = base::read_buffer::from_string("mnopqr");
    const std::uint8_t raw[] = {'s', 't', 'u'};
    const auto copied = base::read_buffer::copy_of(raw);
    EXPECT_EQ(from_vector.string_view(), "abcdef");
    EXPECT_EQ(from_holder.string_view(), "ghijkl");
    EXPECT_EQ(from_string.string_view(), "mnopqr");
    EXPECT_EQ(copied.string_view(), "stu");
    EXPECT_NE(copied.data(), raw);

    // A sub-buffer keeps the bytes alive after every other owner is gone.
    base::read_buffer middle;
    {
        auto vector = bytes("0123456789");
        base::read_buffer whole(vector);
        middle = whole.subrange(2, 5);
        EXPECT_EQ(middle.data(), vector->data() + 2);
    }
    EXPECT_EQ(middle.string_view(), "234");
    EXPECT_EQ(middle.subrange(1, 3).string_view(), "34");
    EXPECT_TRUE(middle.subrange(3, 3).empty());
}

TEST(read_buffer, empty_forms) {
    EXPECT_TRUE(base::read_buffer().empty());
    EXPECT_TRUE(base::read_buffer(bytes("")).empty());
    EXPECT_TRUE(base::read_buffer(std::shared_ptr<std::vector<std::uint8_t>>()).empty());
    EXPECT_TRUE(base::read_buffer::from_string("").empty());
    EXPECT_TRUE(base::read_buffer().subrange(0, 0).empty());
}

TEST(read_buffer, subrange_outside_the_buffer_fails) {
    const base::read_buffer buffer(bytes("abc"));
    const std::pair<std::size_t, std::size_t> bad[] = {{0, 4}, {2, 1}, {4, 4}};
    for (const auto& [begin, end] : bad) {
        try {
            buffer.subrange(begin, end);
            ADD_FAILURE() << begin << ", " << end;
        } catch (const base::buffer_range_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      fmt::format("Range [{}, {}) lies outside a buffer of 3 bytes.", begin, end));
        }
    }
}

}  // namespace
