#include <gtest/gtest.h>

#include "runtime/base/htype.hpp"

namespace {

TEST(htype, names_and_numbering) {
    const std::pair<int, std::string_view> cases[] = {
        {0, "image3d"}, {3, "image"}, {8, "bbox"}, {9, "bbox.3d"}, {12, "keypoints_coco"}, {13, "bbox3d"},
        {17, "class_label"}, {22, "json"}, {24, "medical"}, {25, "unknown"}, {26, "unknown"}, {255, "unknown"},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(base::to_string(static_cast<base::htype>(value)), name) << value;
    }
    for (int value = 0; value <= 25; ++value) {
        const auto kind = static_cast<base::htype>(value);
        EXPECT_EQ(base::htype_from_string(base::to_string(kind)), kind) << value;
    }
    EXPECT_EQ(base::htype_from_string("Image"), std::nullopt);
    EXPECT_EQ(base::htype_from_string(""), std::nullopt);
}

}  // namespace
