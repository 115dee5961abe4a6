#include "storage/s3/location.hpp"

namespace storage::s3 {

root_location split_root(std::string_view root) {
    std::string location(root.substr(0, root.find('@')));
    if (location.empty() || location.back() != '/') {
        location.push_back('/');
    }
    const std::size_t slash = location.find('/');
    return root_location{location.substr(0, slash), location.substr(slash + 1)};
}

object_location locate(const root_location& root, std::string_view key) {
    if (!root.bucket.empty()) {
        return object_location{root.bucket, root.key_prefix + std::string(key)};
    }
    std::string full = root.key_prefix + std::string(key);
    const std::size_t slash = full.find('/');
    if (slash == std::string::npos) {
        return object_location{std::move(full), ""};
    }
    return object_location{full.substr(0, slash), full.substr(slash + 1)};
}

}  // namespace storage::s3
