// Where S3 requests get their keys: fixed keys, a profile of the shared config files, an assumed
// role, or the default chain (environment, profile files, web identity, container and instance
// metadata). Every endpoint the chain contacts can be set by environment variable, so that tests
// never leave the loopback interface. A source is thread-safe; `get` may block on the network
// (STS, metadata) and caches session credentials until shortly before they expire.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "storage/s3/signer.hpp"

namespace storage::s3 {

using options_map = std::map<std::string, std::string>;

// Credentials together with the time they stop working (none for long-term keys).
struct timed_credentials {
    credentials keys;
    std::optional<std::chrono::system_clock::time_point> expiration;
};

class credentials_source {
public:
    virtual ~credentials_source();
    // Return credentials to sign the next request with; empty keys send it unsigned (public
    // buckets). Throws a storage error when the configured source cannot give any.
    virtual credentials get() = 0;
    // Forget cached session credentials (the service called them expired); the next get()
    // fetches new ones. Long-term keys have nothing to forget.
    virtual void invalidate() {}
    // Whether get() can return other credentials than before (sessions that are renewed).
    virtual bool renewable() const { return false; }
};

// Fixed keys that never expire.
std::shared_ptr<credentials_source> static_credentials(credentials keys);

// The keys of a profile of the shared credentials and config files, read again every
// `reload` (files named by AWS_SHARED_CREDENTIALS_FILE and AWS_CONFIG_FILE, else ~/.aws/).
std::shared_ptr<credentials_source> profile_credentials(std::string profile,
                                                        std::chrono::milliseconds reload);

// Settings of an assumed role.
struct role_settings {
    std::string role_arn;
    std::string session_name;  // empty: a generated one
    std::string external_id;
    std::chrono::seconds duration{900};  // how long each set of session credentials lasts
    std::string region;                  // of the STS endpoint
    std::string endpoint;                // STS endpoint; empty: see `sts_endpoint`
};

// Session credentials of a role, assumed with the keys of `source` and renewed before they
// expire.
std::shared_ptr<credentials_source> assume_role_credentials(role_settings role,
                                                            std::shared_ptr<credentials_source> source);

// The default chain: the first of environment, profile, web identity, container and instance
// metadata that has credentials; nothing found gives unsigned requests.
std::shared_ptr<credentials_source> default_credentials_chain();

// Choose the source of an options map: a non-empty "profile_name"; else a complete key pair
// ("access_key"/"aws_access_key_id", "secret_key"/"aws_secret_access_key", with
// "session_token"/"aws_session_token"); else a role ("role_arn"/"aws_role_arn", with
// "session_name", "external_id", "aws_load_frequency" and their "aws_" spellings) assumed with
// the default chain's keys; else the default chain. `s3_endpoint` is the configured S3 endpoint,
// which also answers STS when no STS endpoint is set. Throws std::invalid_argument or
// std::out_of_range for a load frequency that is not a decimal integer.
std::shared_ptr<credentials_source> make_credentials_source(const options_map& options,
                                                            const std::string& s3_endpoint);

// The STS endpoint: AWS_ENDPOINT_URL_STS, else `fallback` (the S3 endpoint in use) when not
// empty, else AWS_ENDPOINT_URL, else the public endpoint of `region`.
std::string sts_endpoint(const std::string& region, const std::string& fallback);

// The value of the first present key of `keys` in `options`, if any.
std::optional<std::string> first_option(const options_map& options, std::initializer_list<const char*> keys);

// A session name for an assumed role when the caller gave none: "velari-" and 16 hex digits.
std::string generated_session_name();

// The key pair of one profile read from INI texts of a credentials file and a config file (the
// credentials file wins); nothing when neither names the profile with both keys.
std::optional<credentials> read_profile(const std::string& credentials_text, const std::string& config_text,
                                        const std::string& profile);

}  // namespace storage::s3
