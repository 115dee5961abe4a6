#include "runtime/base/htype.hpp"

#include <array>

namespace base {

namespace {

constexpr std::array<std::string_view, 26> names = {
    "image3d", "nifti",          "dicom",  "image",   "video",      "audio",     "binary_mask",
    "segment_mask", "bbox",      "bbox.3d", "point",  "point_cloud", "keypoints_coco", "bbox3d",
    "polygon", "intrinsics",     "embedding", "class_label", "text", "generic",  "mesh",
    "tag",     "json",           "list",   "medical", "unknown",
};

}  // namespace

std::string to_string(htype kind) {
    const auto value = static_cast<std::size_t>(kind);
    return std::string(value < names.size() ? names[value] : names.back());
}

std::optional<htype> htype_from_string(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return static_cast<htype>(i);
        }
    }
    return std::nullopt;
}

}  // namespace base
