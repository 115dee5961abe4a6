#include "storage/gcs/service_account.hpp"

#include <boost/json.hpp>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"

namespace storage::gcs {

namespace {

std::string member(const boost::json::object& object, std::string_view name, bool required = true) {
    const auto* value = object.if_contains(name);
    if (value == nullptr || !value->is_string()) {
        if (!required) {
            return {};
        }
        throw invalid_credentials_document("The service-account key has no text member \"{}\"", name);
    }
    return std::string(value->get_string());
}

}  // namespace

service_account_key parse_service_account(std::string_view json) {
    const auto value = boost::json::parse(json);
    if (!value.is_object()) {
        throw invalid_credentials_document("The service-account key is not a JSON object");
    }
    const auto& object = value.get_object();
    if (const auto type = member(object, "type", false); type != "service_account") {
        throw invalid_credentials_document("The credentials document has the type \"{}\", not \"service_account\"",
                                           type);
    }
    service_account_key key;
    key.client_email = member(object, "client_email");
    key.private_key = member(object, "private_key");
    key.private_key_id = member(object, "private_key_id", false);
    key.token_uri = member(object, "token_uri", false);
    if (key.token_uri.empty()) {
        key.token_uri = default_token_uri;
    }
    return key;
}

std::string make_jwt_assertion(const service_account_key& key, std::string_view scope,
                               std::chrono::system_clock::time_point now) {
    boost::json::object header{{"alg", "RS256"}, {"typ", "JWT"}};
    if (!key.private_key_id.empty()) {
        header["kid"] = key.private_key_id;
    }
    const auto issued = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const boost::json::object claims{
        {"iss", key.client_email}, {"scope", scope}, {"aud", key.token_uri}, {"iat", issued}, {"exp", issued + 3600}};
    auto signing_input = cloud::base64url_encode(boost::json::serialize(header)) + "." +
                         cloud::base64url_encode(boost::json::serialize(claims));
    const auto signature = cloud::rs256_sign(key.private_key, signing_input);
    return signing_input + "." + cloud::base64url_encode(signature);
}

std::string jwt_grant_body(std::string_view assertion) {
    return "grant_type=" + cloud::percent_encode("urn:ietf:params:oauth:grant-type:jwt-bearer") +
           "&assertion=" + cloud::percent_encode(assertion);
}

}  // namespace storage::gcs
