#include "legacy/format/keys.hpp"

#include "legacy/format/errors.hpp"

#include <fmt/format.h>

namespace mirel {

std::string version_prefix(const std::string& commit) {
    return commit.empty() ? std::string() : "versions/" + commit + "/";
}

std::string find_downsampled_tensors(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (name.find("_downsampled_") != std::string::npos) {
            return name;
        }
    }
    return {};
}

namespace impl {

bool is_safe_key_part(std::string_view name) noexcept {
    if (!name.empty() && name.front() == '/') {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    for (std::size_t start = 0; start <= name.size();) {
        const auto slash = name.find('/', start);
        const auto end = slash == std::string_view::npos ? name.size() : slash;
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

void check_key_part(std::string_view name, std::string_view file) {
    if (!is_safe_key_part(name)) {
        throw dataset_corrupted(fmt::format("{} names an unsafe storage key part '{}'", file, name));
    }
}

}  // namespace impl

}  // namespace mirel
