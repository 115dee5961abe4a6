#include "storage/s3/sts.hpp"

#include <fmt/format.h>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"

namespace storage::s3 {

namespace {

outcome<session_credentials> post_form(const endpoint_settings& sts, const credentials& keys, const header_list& form) {
    std::string body;
    for (const auto& [name, value] : form) {
        body += fmt::format("{}{}={}", body.empty() ? "" : "&", cloud::percent_encode(name, false), cloud::percent_encode(value, false));
    }
    signed_request request;
    request.verb = http::method::post;
    request.encoded_path = "/";
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
    request.body = body;
    request.sign_body = true;
    auto reply = send(sts, request, keys);
    if (!reply.ok()) return reply.error();
    if (reply.value().status < 200 || reply.value().status >= 300) {
        return reply_error(reply.value());
    }
    return parse_assumed_credentials(reply.value().body);
}

header_list role_form(const char* action, const assume_role_request& request) {
    header_list form{{"Action", action},
                     {"Version", "2011-06-15"},
                     {"RoleArn", request.role_arn},
                     {"RoleSessionName", request.session_name},
                     {"DurationSeconds", std::to_string(request.duration.count())}};
    if (!request.external_id.empty()) {
        form.emplace_back("ExternalId", request.external_id);
    }
    return form;
}

}  // namespace

outcome<session_credentials> assume_role(const endpoint_settings& sts, const credentials& keys,
                                         const assume_role_request& request) {
    return post_form(sts, keys, role_form("AssumeRole", request));
}

outcome<session_credentials> assume_role_with_web_identity(const endpoint_settings& sts,
                                                           const assume_role_request& request,
                                                           const std::string& web_identity_token) {
    header_list form = role_form("AssumeRoleWithWebIdentity", request);
    form.emplace_back("WebIdentityToken", web_identity_token);
    return post_form(sts, credentials{}, form);
}

}  // namespace storage::s3
