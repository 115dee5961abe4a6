// The multipart bodies of Blob batch requests: the deletions sent in one request, and the
// replies to them read back one by one.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/azure/shared_key.hpp"

namespace storage::azure {

// One sub-request of a batch: its method, its URL path as sent and its own headers
// (signed separately when shared-key authorization is used).
struct batch_part {
    std::string method;
    std::string path_and_query;
    header_list headers;
};

// Return the body of a batch request: each part as an embedded HTTP request, numbered by its
// position (Content-ID), between `boundary` lines.
std::string batch_request_body(std::string_view boundary, const std::vector<batch_part>& parts);

struct batch_reply_part {
    int status = 0;
    std::string error_code;  // the x-ms-error-code header of the sub-reply
    std::string message;     // the reason phrase, or the error document's message
};

// Read the sub-replies of a batch reply, ordered by their Content-ID; `content_type` is the
// reply's Content-Type header, which names the boundary. Throws `malformed_reply` when the
// body does not hold exactly `expected` numbered sub-replies.
std::vector<batch_reply_part> parse_batch_reply(std::string_view content_type, std::string_view body,
                                                std::size_t expected);

}  // namespace storage::azure
