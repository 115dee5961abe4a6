// The two STS calls the credential sources make: AssumeRole, signed with the caller's keys, and
// AssumeRoleWithWebIdentity, which the web identity token authorises.
#pragma once

#include <chrono>
#include <string>

#include "storage/s3/replies.hpp"
#include "storage/s3/transport.hpp"

namespace storage::s3 {

struct assume_role_request {
    std::string role_arn;
    std::string session_name;
    std::string external_id;  // empty: none
    std::chrono::seconds duration{900};
};

outcome<session_credentials> assume_role(const endpoint_settings& sts, const credentials& keys,
                                         const assume_role_request& request);

outcome<session_credentials> assume_role_with_web_identity(const endpoint_settings& sts,
                                                           const assume_role_request& request,
                                                           const std::string& web_identity_token);

}  // namespace storage::s3
