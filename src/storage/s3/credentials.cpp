#include "storage/s3/credentials.hpp"

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "runtime/base/log.hpp"
#include "runtime/base/system.hpp"
#include "storage/s3/errors.hpp"
#include "storage/s3/sts.hpp"

namespace storage::s3 {

namespace {

using clock = std::chrono::system_clock;

// Session credentials are renewed this long before they expire.
constexpr auto renewal_margin = std::chrono::seconds(60);

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string home_file(const char* override_variable, const char* name) {
    std::string path = env(override_variable);
    if (path.empty()) {
        const std::string home = env("HOME");
        path = home.empty() ? std::string() : home + "/.aws/" + name;
    }
    return path;
}

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

// The key=value pairs of section `section` of an INI text.
std::map<std::string, std::string> ini_section(const std::string& text, const std::string& section) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        const std::string entry = trim(line);
        if (entry.empty() || entry[0] == '#' || entry[0] == ';') continue;
        if (entry.front() == '[' && entry.back() == ']') {
            inside = trim(std::string_view(entry).substr(1, entry.size() - 2)) == section;
            continue;
        }
        const auto equals = entry.find('=');
        if (inside && equals != std::string::npos) {
            out[trim(std::string_view(entry).substr(0, equals))] = trim(std::string_view(entry).substr(equals + 1));
        }
    }
    return out;
}

std::optional<credentials> keys_of(const std::map<std::string, std::string>& section) {
    const auto id = section.find("aws_access_key_id");
    const auto secret = section.find("aws_secret_access_key");
    if (id == section.end() || secret == section.end() || id->second.empty() || secret->second.empty()) {
        return std::nullopt;
    }
    const auto token = section.find("aws_session_token");
    return credentials{id->second, secret->second, token == section.end() ? "" : token->second};
}

bool fresh(const timed_credentials& creds, clock::time_point now) {
    // Compared, not subtracted: a far-future expiry is the clock's largest time.
    return !creds.expiration || *creds.expiration > now + renewal_margin;
}

std::string region_of_environment() {
    std::string region = env("AWS_REGION");
    if (region.empty()) region = env("AWS_DEFAULT_REGION");
    return region.empty() ? "us-east-1" : region;
}

endpoint_settings sts_settings(const std::string& region, const std::string& endpoint) {
    endpoint_settings out;
    out.region = region.empty() ? region_of_environment() : region;
    out.endpoint = endpoint.empty() ? sts_endpoint(out.region, "") : endpoint;
    while (!out.endpoint.empty() && out.endpoint.back() == '/') out.endpoint.pop_back();
    out.service = "sts";
    out.ca_file = env("AWS_CA_BUNDLE");
    return out;
}

class static_source final : public credentials_source {
public:
    explicit static_source(credentials keys) : keys_(std::move(keys)) {}
    credentials get() override { return keys_; }

private:
    credentials keys_;
};

class profile_source final : public credentials_source {
public:
    profile_source(std::string profile, std::chrono::milliseconds reload)
        : profile_(std::move(profile)), reload_(reload) {}

    credentials get() override {
        std::lock_guard lock(mutex_);
        const auto now = clock::now();
        if (!keys_ || now - loaded_at_ >= reload_) {
            keys_ = read_profile(read_file(home_file("AWS_SHARED_CREDENTIALS_FILE", "credentials")),
                                 read_file(home_file("AWS_CONFIG_FILE", "config")), profile_);
            loaded_at_ = now;
        }
        if (!keys_) {
            throw credentials_unavailable("[S3] No credentials for profile '{}' in the shared credentials "
                                          "and config files",
                                          profile_);
        }
        return *keys_;
    }

private:
    std::string profile_;
    std::chrono::milliseconds reload_;
    std::mutex mutex_;
    std::optional<credentials> keys_;
    clock::time_point loaded_at_;
};

// A source of session credentials that keeps the current ones until they near their expiry.
class session_source : public credentials_source {
public:
    void invalidate() override {
        std::lock_guard lock(mutex_);
        current_.reset();
    }
    bool renewable() const override { return true; }

protected:
    std::mutex mutex_;
    std::optional<timed_credentials> current_;
};

class role_source final : public session_source {
public:
    role_source(role_settings role, std::shared_ptr<credentials_source> source)
        : role_(std::move(role)), source_(std::move(source)) {
        if (role_.session_name.empty()) role_.session_name = generated_session_name();
    }

    credentials get() override {
        std::lock_guard lock(mutex_);
        if (current_ && fresh(*current_, clock::now())) return current_->keys;
        const credentials keys = source_->get();
        const assume_role_request request{role_.role_arn, role_.session_name, role_.external_id, role_.duration};
        auto assumed = assume_role(sts_settings(role_.region, role_.endpoint), keys, request);
        if (!assumed.ok()) {
            throw_s3_error(assumed.error(), role_.role_arn);
        }
        base::log_message(base::log_level::debug, base::loggers::storage_s3, "assumed role {}", role_.role_arn);
        const auto& session = assumed.value();
        current_ = timed_credentials{{session.access_key_id, session.secret_access_key, session.session_token},
                                     session.expiration};
        return current_->keys;
    }


private:
    role_settings role_;
    std::shared_ptr<credentials_source> source_;
};

// A metadata endpoint may receive a bearer token over plain HTTP only on this machine or on the
// link-local addresses of container hosts.
bool trusted_metadata_url(const std::string& url) {
    if (url.starts_with("https://")) return true;
    if (!url.starts_with("http://")) return false;
    std::string host = endpoint_host(url);
    host = host.substr(0, host.rfind(':') == std::string::npos || host.back() == ']' ? host.size() : host.rfind(':'));
    return host == "localhost" || host.starts_with("127.") || host == "[::1]" || host == "169.254.170.2" ||
           host == "169.254.170.23" || host == "[fd00:ec2::23]";
}

timed_credentials parse_metadata_credentials(const std::string& body, const std::string& where) {
    try {
        const boost::json::value parsed = boost::json::parse(body);
        const boost::json::object& object = parsed.as_object();
        timed_credentials out;
        out.keys.access_key_id = std::string(object.at("AccessKeyId").as_string());
        out.keys.secret_access_key = std::string(object.at("SecretAccessKey").as_string());
        if (const auto* token = object.if_contains("Token")) out.keys.session_token = std::string(token->as_string());
        if (const auto* expiration = object.if_contains("Expiration")) {
            out.expiration = parse_iso8601(std::string(expiration->as_string()));
        }
        return out;
    } catch (const malformed_reply&) {
        throw;
    } catch (const std::exception& e) {
        throw malformed_reply("[S3] Malformed credentials from {}: {}", where, e.what());
    }
}

// One metadata GET with a short time-out: these endpoints answer at once or not at all.
std::optional<http::reply> metadata_get(const std::string& url, http::header_map headers, http::method verb) {
    http::transfer transfer;
    transfer.verb = verb;
    transfer.url = url;
    transfer.headers = std::move(headers);
    transfer.connect_timeout = std::chrono::milliseconds(1000);
    transfer.timeout = std::chrono::milliseconds(3000);
    transfer.follow_redirects = false;
    http::reply reply = http::perform(transfer);
    if (!reply.completed() || reply.status < 200 || reply.status >= 300) return std::nullopt;
    return reply;
}

std::optional<timed_credentials> from_environment() {
    std::string id = env("AWS_ACCESS_KEY_ID");
    if (id.empty()) id = env("AWS_ACCESS_KEY");
    std::string secret = env("AWS_SECRET_ACCESS_KEY");
    if (secret.empty()) secret = env("AWS_SECRET_KEY");
    if (id.empty() || secret.empty()) return std::nullopt;
    return timed_credentials{{id, secret, env("AWS_SESSION_TOKEN")}, std::nullopt};
}

std::optional<timed_credentials> from_profile() {
    std::string profile = env("AWS_PROFILE");
    if (profile.empty()) profile = env("AWS_DEFAULT_PROFILE");
    if (profile.empty()) profile = "default";
    auto keys = read_profile(read_file(home_file("AWS_SHARED_CREDENTIALS_FILE", "credentials")),
                             read_file(home_file("AWS_CONFIG_FILE", "config")), profile);
    if (!keys) return std::nullopt;
    // Re-read the files every five minutes, as for a named profile.
    return timed_credentials{*keys, clock::now() + std::chrono::minutes(5) + renewal_margin};
}

std::optional<timed_credentials> from_web_identity() {
    const std::string token_file = env("AWS_WEB_IDENTITY_TOKEN_FILE");
    const std::string role_arn = env("AWS_ROLE_ARN");
    if (token_file.empty() || role_arn.empty()) return std::nullopt;
    const std::string token = trim(read_file(token_file));
    if (token.empty()) {
        throw credentials_unavailable("[S3] The web identity token file '{}' is empty or unreadable", token_file);
    }
    std::string session_name = env("AWS_ROLE_SESSION_NAME");
    if (session_name.empty()) session_name = generated_session_name();
    auto assumed = assume_role_with_web_identity(sts_settings("", ""), {role_arn, session_name, "", std::chrono::seconds(3600)},
                                                 token);
    if (!assumed.ok()) throw_s3_error(assumed.error(), role_arn);
    const auto& session = assumed.value();
    return timed_credentials{{session.access_key_id, session.secret_access_key, session.session_token},
                             session.expiration};
}

std::optional<timed_credentials> from_container() {
    std::string url = env("AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (const std::string relative = env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !relative.empty()) {
        std::string host = env("VELARI_CONTAINER_CREDENTIALS_ENDPOINT");
        url = (host.empty() ? std::string("http://169.254.170.2") : host) + relative;
    }
    if (url.empty()) return std::nullopt;
    if (!trusted_metadata_url(url)) {
        throw credentials_unavailable("[S3] Refusing container credentials from '{}': plain HTTP is only "
                                      "allowed to this machine or the container host",
                                      url);
    }
    http::header_map headers;
    std::string authorization = env("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    if (const std::string file = env("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
        authorization = trim(read_file(file));
    }
    if (!authorization.empty()) headers.emplace("Authorization", authorization);
    auto reply = metadata_get(url, std::move(headers), http::method::get);
    if (!reply) {
        throw credentials_unavailable("[S3] The container credentials endpoint did not answer");
    }
    return parse_metadata_credentials(reply->body, "the container credentials endpoint");
}

std::optional<timed_credentials> from_instance_metadata() {
    std::string disabled = env("AWS_EC2_METADATA_DISABLED");
    std::transform(disabled.begin(), disabled.end(), disabled.begin(), [](unsigned char c) { return std::tolower(c); });
    if (disabled == "true") return std::nullopt;
    std::string endpoint = env("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (endpoint.empty()) endpoint = "http://169.254.169.254";
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    auto token = metadata_get(endpoint + "/latest/api/token", {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}},
                              http::method::put);
    if (!token) return std::nullopt;  // not on an instance
    const http::header_map with_token{{"X-aws-ec2-metadata-token", token->body}};
    const std::string base = endpoint + "/latest/meta-data/iam/security-credentials/";
    auto role = metadata_get(base, with_token, http::method::get);
    if (!role) return std::nullopt;
    const std::string role_name = trim(role->body.substr(0, role->body.find('\n')));
    if (role_name.empty()) return std::nullopt;
    auto creds = metadata_get(base + role_name, with_token, http::method::get);
    if (!creds) return std::nullopt;
    return parse_metadata_credentials(creds->body, "the instance metadata service");
}

class default_chain final : public session_source {
public:
    credentials get() override {
        std::lock_guard lock(mutex_);
        const auto now = clock::now();
        if (current_ && fresh(*current_, now)) return current_->keys;
        for (auto* step : {&from_environment, &from_profile, &from_web_identity, &from_container,
                           &from_instance_metadata}) {
            if (auto found = step()) {
                current_ = std::move(found);
                return current_->keys;
            }
        }
        // Nothing configured: public buckets stay readable. Probing the metadata service costs a
        // time-out off an instance, so the chain is walked again only after five minutes.
        base::log_message(base::log_level::debug, base::loggers::storage_s3,
                          "no credentials found; sending unsigned requests");
        current_ = timed_credentials{{}, now + std::chrono::minutes(5) + renewal_margin};
        return current_->keys;
    }
};

}  // namespace

credentials_source::~credentials_source() = default;

std::optional<credentials> read_profile(const std::string& credentials_text, const std::string& config_text,
                                        const std::string& profile) {
    if (auto keys = keys_of(ini_section(credentials_text, profile))) return keys;
    return keys_of(ini_section(config_text, profile == "default" ? profile : "profile " + profile));
}

std::shared_ptr<credentials_source> static_credentials(credentials keys) {
    return std::make_shared<static_source>(std::move(keys));
}

std::shared_ptr<credentials_source> profile_credentials(std::string profile, std::chrono::milliseconds reload) {
    return std::make_shared<profile_source>(std::move(profile), reload);
}

std::shared_ptr<credentials_source> assume_role_credentials(role_settings role,
                                                            std::shared_ptr<credentials_source> source) {
    return std::make_shared<role_source>(std::move(role), std::move(source));
}

std::shared_ptr<credentials_source> default_credentials_chain() { return std::make_shared<default_chain>(); }

std::string sts_endpoint(const std::string& region, const std::string& fallback) {
    if (std::string sts = env("AWS_ENDPOINT_URL_STS"); !sts.empty()) return sts;
    if (!fallback.empty()) return fallback;
    if (std::string all = env("AWS_ENDPOINT_URL"); !all.empty()) return all;
    return fmt::format("https://sts.{}.amazonaws.com", region.empty() ? "us-east-1" : region);
}

std::optional<std::string> first_option(const options_map& options, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (const auto found = options.find(key); found != options.end()) return found->second;
    }
    return std::nullopt;
}

std::string generated_session_name() { return "velari-" + base::generate_uuid(); }

std::shared_ptr<credentials_source> make_credentials_source(const options_map& options, const std::string& s3_endpoint) {
    if (const auto profile = first_option(options, {"profile_name"}); profile && !profile->empty()) {
        return profile_credentials(*profile, std::chrono::milliseconds(300000));
    }
    const auto secret = first_option(options, {"secret_key", "aws_secret_access_key"});
    const auto id = first_option(options, {"access_key", "aws_access_key_id"});
    if (secret && id) {
        return static_credentials(
            {*id, *secret, first_option(options, {"session_token", "aws_session_token"}).value_or("")});
    }
    if (const auto role = first_option(options, {"role_arn", "aws_role_arn"})) {
        role_settings settings;
        settings.role_arn = *role;
        settings.session_name = first_option(options, {"session_name", "aws_session_name"}).value_or("");
        settings.external_id = first_option(options, {"external_id", "aws_external_id"}).value_or("");
        const std::string frequency =
            first_option(options, {"aws_load_frequency", "aws_aws_load_frequency"}).value_or("");
        settings.duration = std::chrono::seconds(frequency.empty() ? 900 : std::stoi(frequency));
        // STS refuses sessions shorter than 15 minutes; a shorter reload interval still renews
        // them at that pace through the renewal margin.
        settings.duration = std::max(settings.duration, std::chrono::seconds(900));
        settings.region = first_option(options, {"region_name"}).value_or("");
        settings.endpoint = sts_endpoint(settings.region, s3_endpoint);
        return assume_role_credentials(std::move(settings), default_credentials_chain());
    }
    return default_credentials_chain();
}

}  // namespace storage::s3
