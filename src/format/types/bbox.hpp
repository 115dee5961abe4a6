// Bounding-box coordinate conventions: the layout of a box and whether its coordinates are
// pixels or fractions of the image size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velari_core {

enum class bbox_format : std::uint32_t { ccwh = 0, ltwh = 1, ltrb = 2, unknown = 3 };
enum class bbox_pixel_format : std::uint32_t { pixel = 0, fractional = 1 };

struct bbox_coords {
    std::optional<bbox_format> format;
    std::optional<bbox_pixel_format> pixel_format;
    friend bool operator==(const bbox_coords&, const bbox_coords&) = default;
};

// Lower-case the name (ASCII) and return its layout; another name throws unknown_bbox_type
// "The coordinate format '{}' is unknown" with the lower-cased name.
bbox_format parse_bbox_format(std::string_view name);
// "pixel" or "fractional", exactly; another name throws unknown_bbox_type_pixel_format.
bbox_pixel_format parse_bbox_pixel_format(std::string_view name);

std::string_view bbox_format_name(bbox_format format) noexcept;
std::string_view bbox_pixel_format_name(bbox_pixel_format format) noexcept;

}  // namespace velari_core
