// Sample kinds: what the samples of a column are (images, masks, boxes, text, embeddings...).
// The numbering is stored with column metadata and compiled queries; the names appear in messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class htype : std::uint8_t {
    image3d = 0,
    nifti = 1,
    dicom = 2,
    image = 3,
    video = 4,
    audio = 5,
    binary_mask = 6,
    segment_mask = 7,
    bbox = 8,
    bbox_3d = 9,  // "bbox.3d", a kind of its own beside bbox3d
    point = 10,
    point_cloud = 11,
    keypoints_coco = 12,
    bbox3d = 13,
    polygon = 14,
    intrinsics = 15,
    embedding = 16,
    class_label = 17,
    text = 18,
    generic = 19,
    mesh = 20,
    tag = 21,
    json = 22,
    list = 23,
    medical = 24,
    unknown = 25,
};

// The kind's name; any value past medical gives "unknown".
std::string to_string(htype kind);

// The kind named `name` exactly; nullopt for a name that is not a kind's.
std::optional<htype> htype_from_string(std::string_view name);

}  // namespace base
