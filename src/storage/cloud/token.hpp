// Access tokens of OAuth token endpoints, shared by the Azure identity chain and the GCS
// credentials: reading a token reply, caching a token until shortly before it expires, and the
// retry policy of token requests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "storage/cloud/retry.hpp"

namespace storage::cloud {

struct access_token {
    std::string value;
    std::chrono::system_clock::time_point expires;

    // True while more than five minutes are left.
    bool usable(std::chrono::system_clock::time_point now) const {
        return !value.empty() && now + std::chrono::minutes(5) < expires;
    }
};

// The outcome of a token request: the token, or why there is none.
struct token_reply {
    std::optional<access_token> token;
    std::string description;  // the endpoint's "error_description" (or "error"); may be empty
};

// Read {"access_token", "expires_in" or "expires_on"} from a reply of status 200; a token without
// an expiry lasts one hour.
token_reply read_token_reply(long status, std::string_view body);

// POST a form to a token endpoint (a few quick retries on failed transfers and server errors).
http::reply post_token_form(const std::string& url, std::string_view form, const std::string& ca_file);

// GET a token URL with one extra header (a few quick retries, a short connect time-out).
http::reply get_token(const std::string& url, const std::string& header, const std::string& value,
                      const std::string& ca_file);

}  // namespace storage::cloud
