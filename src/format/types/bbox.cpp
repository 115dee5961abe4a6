#include "format/types/bbox.hpp"

#include <array>
#include <string>

#include "format/types/exception.hpp"

namespace velari_core {
namespace {
constexpr std::array<std::string_view, 4> format_names = {"ccwh", "ltwh", "ltrb", "unknown"};
constexpr std::array<std::string_view, 2> pixel_names = {"pixel", "fractional"};
}  // namespace

bbox_format parse_bbox_format(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (std::size_t i = 0; i < format_names.size(); ++i) {
        if (format_names[i] == lower) {
            return static_cast<bbox_format>(i);
        }
    }
    throw unknown_bbox_type("The coordinate format '{}' is unknown", lower);
}

bbox_pixel_format parse_bbox_pixel_format(std::string_view name) {
    for (std::size_t i = 0; i < pixel_names.size(); ++i) {
        if (pixel_names[i] == name) {
            return static_cast<bbox_pixel_format>(i);
        }
    }
    throw unknown_bbox_type_pixel_format("The coordinate system pixel format '{}' is unknown", name);
}

std::string_view bbox_format_name(bbox_format format) noexcept {
    const auto i = static_cast<std::size_t>(format);
    return i < format_names.size() ? format_names[i] : "unknown";
}

std::string_view bbox_pixel_format_name(bbox_pixel_format format) noexcept {
    const auto i = static_cast<std::size_t>(format);
    return i < pixel_names.size() ? pixel_names[i] : "unknown";
}

}  // namespace velari_core
