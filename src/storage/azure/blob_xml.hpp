// Reading and writing the XML bodies of the Blob service: listing pages, error replies and
// block lists.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cloud/errors.hpp"

namespace storage::azure {

// A reply body that is not the XML document the request expects.
struct malformed_reply : cloud::exception {
    using cloud::exception::exception;
};

struct listed_blob {
    std::string name;
    bool deleted = false;
    int64_t size = 0;
    std::chrono::system_clock::time_point last_modified;
    std::string etag;
    std::string blob_type;
    std::map<std::string, std::string> metadata;  // names as the service sent them
};

struct list_page {
    std::vector<listed_blob> blobs;
    std::string next_marker;  // empty on the last page
};

// Parse one page of a flat blob listing. Throws `malformed_reply` when the body is not one.
list_page parse_list_page(std::string_view xml);

struct service_error_body {
    std::string code;
    std::string message;
};

// Read the code and message of an error reply; both empty when the body holds no error document.
service_error_body parse_error_body(std::string_view xml);

// Return the body of a Put Block List request committing the given block ids in order.
std::string block_list_body(const std::vector<std::string>& block_ids);

}  // namespace storage::azure
