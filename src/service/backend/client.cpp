#include "service/backend/client.hpp"

#include "runtime/async/chain.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/retry.hpp"
#include "runtime/base/log.hpp"
#include "storage/platform.hpp"

#include <boost/json.hpp>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

namespace backend {

namespace {

std::string env_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool is_unreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

// Refuse names that would change where a request goes: empty, or with an empty, "." or ".."
// segment (a dataset name may span segments; an organisation is one).
void check_name(std::string_view what, std::string_view name, bool segments) {
    bool bad = name.empty();
    if (!segments && name.find('/') != std::string_view::npos) {
        bad = true;
    }
    std::size_t begin = 0;
    while (!bad && begin <= name.size()) {
        const std::size_t end = std::min(name.find('/', begin), name.size());
        const std::string_view segment = name.substr(begin, end - begin);
        bad = segment.empty() || segment == "." || segment == "..";
        begin = end + 1;
    }
    if (bad) {
        throw incorrect_mirel_path_error(
            "Invalid {} '{}': it must not be empty, and none of its parts may be empty, '.' or '..'.", what, name);
    }
}

std::string org_segment(const std::string& org_id) {
    check_name("organisation", org_id, false);
    return percent_encode(org_id);
}

std::string dataset_segments(const std::string& ds_name) {
    check_name("dataset name", ds_name, true);
    return percent_encode(ds_name, true);
}

// The body as text for messages: its JSON text when it is JSON, else the body itself.
std::string body_text(const http::response& reply) {
    if (!reply.body) {
        return {};
    }
    try {
        return http::json_body(reply).to_string();
    } catch (const http::body_is_not_json&) {
        return reply.body->size() > 1000 ? reply.body->substr(0, 1000) + "..." : *reply.body;
    }
}

bool is_success(int status) { return status >= 200 && status < 300; }

// The error of a non-2xx status other than an agreement request; logs what the table logs.
[[noreturn]] void throw_status_error(const http::response& reply) {
    const std::string text = http::json_body(reply).to_string();
    const auto& log = base::loggers::client;
    switch (reply.status) {
        case 400:
            base::log_message(base::log_level::error, log, "Bad request error happened: {}", text);
            throw bad_request_error("{}", text);
        case 401:
            base::log_message(base::log_level::error, log, "Authorization error happened: {}", text);
            throw authentication_error("{}", text);
        case 403:
            throw authorization_error("{}", text);
        case 404:
            base::log_message(base::log_level::error, log, "NotFound error happened: {}", text);
            throw not_found_error("{}", text);
        case 422:
            base::log_message(base::log_level::error, log, "Unprocessable entity error happened: {}", text);
            throw unprocessable_entity_error("{}", text);
        default:
            break;
    }
    throw exception("{}", text);
}

// An error status without a class of its own; the body may be any text (an HTML error page).
[[noreturn]] void throw_other_status(const http::response& reply) {
    const std::string text = body_text(reply);
    base::log_message(base::log_level::error, base::loggers::client, "Hosted service error {} happened: {}",
                      reply.status, text);
    throw exception("The hosted service answered with status {}: {}", reply.status, text);
}

bool has_own_class(int status) {
    return status == 400 || status == 401 || status == 403 || status == 404 || status == 422;
}

[[noreturn]] void throw_json_error(boost::json::error code) {
    throw boost::system::system_error(code);
}

const boost::json::object& as_object(const boost::json::value& value) {
    if (!value.is_object()) {
        throw_json_error(boost::json::error::not_object);
    }
    return value.get_object();
}

// Replies that are only awaited: any 2xx; every other status fails as check_response fails it.
void expect_success(const http::response& reply) {
    if (is_success(reply.status)) {
        return;
    }
    if (has_own_class(reply.status)) {
        throw_status_error(reply);
    }
    throw_other_status(reply);
}

std::int32_t agreement_code(const boost::json::value& code) {
    if (code.is_bool()) {
        return code.get_bool() ? 1 : 0;
    }
    if (code.is_int64()) {
        return static_cast<std::int32_t>(code.get_int64());
    }
    if (code.is_uint64()) {
        return static_cast<std::int32_t>(code.get_uint64());
    }
    if (code.is_double()) {
        return static_cast<std::int32_t>(code.get_double());
    }
    throw_json_error(boost::json::error::not_number);
}

std::vector<std::string> agreement_terms(const boost::json::object& body) {
    std::vector<std::string> terms;
    const auto* agreements = body.if_contains("agreements");
    if (agreements == nullptr) {
        return terms;
    }
    if (!agreements->is_array()) {
        throw_json_error(boost::json::error::not_array);
    }
    for (const auto& element : agreements->get_array()) {
        const auto* text = as_object(element).if_contains("text");
        if (text != nullptr && !text->is_string()) {
            throw_json_error(boost::json::error::not_string);
        }
        terms.emplace_back(text == nullptr ? std::string() : std::string(text->get_string()));
    }
    return terms;
}

// Ask the user on a thread of its own: the prompt may wait on standard input for as long as the
// user takes, and no worker of the engine's queues may be held meanwhile.
async::promise<bool> ask_user(storage::platform::agreement_prompt_type prompt, std::string owner, std::string name,
                              std::vector<std::string> terms) {
    auto [result, producer] = async::make_pending_promise<bool>();
    std::thread([prompt = std::move(prompt), owner = std::move(owner), name = std::move(name),
                 terms = std::move(terms), producer = producer]() mutable {
        try {
            producer.set_value(prompt(owner, name, terms));
        } catch (...) {
            producer.set_exception(std::current_exception());
        }
    }).detach();
    return std::move(result);
}

struct token_providers {
    std::mutex mutex;
    std::vector<std::function<std::string()>> providers;
};

token_providers& providers() {
    static token_providers instance;
    return instance;
}

}  // namespace

std::string configured_api_url() {
    std::string url = env_or_empty("NORVANE_API_URL");
    return url.empty() ? std::string(default_api_url) : url;
}

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

client::client(std::string base_url) : http_(std::move(base_url)), azure_(false) {
    std::string provider = env_or_empty("NORVANE_AUTH_PROVIDER");
    for (char& c : provider) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    azure_ = provider == "azure";
}

http::header_map client::frame_headers(const std::string& token) const {
    return {{"X-Norvane-Provider-Type", azure_ ? "azure" : "norvane"},
            {"Authorization", "Bearer " + token},
            {"Norvane-Api-Version", std::string(api_version)}};
}

async::promise<qen::json> client::checked_(async::promise<http::response> sent, std::string org_id,
                                           std::string ds_name, std::string token, std::string mode,
                                           bool with_client) {
    std::shared_ptr<client> self = shared_from_this();
    return std::move(sent).then([self = std::move(self), org_id = std::move(org_id), ds_name = std::move(ds_name),
                                 token = std::move(token), mode = std::move(mode),
                                 with_client](http::response reply) mutable {
        return check_response(with_client ? self : nullptr, std::move(reply), org_id, ds_name, token, mode);
    });
}

async::promise<qen::json> client::storage_creds(const std::string& org_id, const std::string& creds_key,
                                                const std::string& token, int attempts) {
    std::shared_ptr<client> self = shared_from_this();
    std::string resource;
    try {
        resource = "/api/org/" + org_segment(org_id) + "/storage/name?query=" + percent_encode(creds_key);
    } catch (...) {
        return async::make_error_promise<qen::json>(std::current_exception());
    }
    auto attempt = [self, resource, token](int) {
        try {
            return self->checked_(self->http_.get(resource, {std::nullopt, self->frame_headers(token)}), {}, {}, {},
                                  {}, true);
        } catch (...) {
            return async::make_error_promise<qen::json>(std::current_exception());
        }
    };
    if (attempts <= 1) {
        return attempt(0);
    }
    return async::retry(std::move(attempt), attempts, *async::background_queue(), async::immediate_priority);
}

async::promise<qen::json> client::dataset_creds(const std::string& org_id, const std::string& ds_name,
                                                const std::string& token, const std::string& mode) {
    std::string name = ds_name;
    if (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    std::string resource;
    try {
        resource = "/api/org/" + org_segment(org_id) + "/ds/" + dataset_segments(name) + "/creds?no_cache=True";
        if (!mode.empty()) {
            resource += "&mode=" + percent_encode(mode);
        }
    } catch (...) {
        return async::make_error_promise<qen::json>(std::current_exception());
    }
    std::shared_ptr<client> self = shared_from_this();
    auto sent = http_.get(resource, {std::nullopt, frame_headers(token)});
    return std::move(sent).then([self, resource, org_id, name, token, mode](http::response reply) {
        base::log_message(base::log_level::debug, base::loggers::client, "attempt: {} for {}", 0, resource);
        return check_response(self, std::move(reply), org_id, name, token, mode);
    });
}

async::promise<std::string> client::connect_dataset(const std::string& src_path, const std::string& org_id,
                                                    const std::string& ds_name, const std::string& creds_key,
                                                    const std::string& token) {
    auto body = qen::json::object();
    body["src_path"] = src_path;
    body["org_id"] = org_id;
    body["ds_name"] = ds_name;
    body["creds_key"] = creds_key;
    auto headers = frame_headers(token);
    headers.emplace("Content-Type", "application/json");
    auto sent = http_.post("/api/dataset/connect", {body.serialize(), std::move(headers)});
    return checked_(std::move(sent), org_id, ds_name, token, "r", true).then([](qen::json answer) {
        return std::string(boost::json::value_to<std::string>(answer.get("generated_id").boost_value()));
    });
}

async::promise<void> client::disconnect_dataset(const std::string& org_id, const std::string& ds_name,
                                                const std::string& token) {
    std::string resource;
    try {
        resource = "/api/dataset/" + org_segment(org_id) + "/" + dataset_segments(ds_name);
    } catch (...) {
        return async::make_error_promise<void>(std::current_exception());
    }
    return http_.remove(resource, {std::nullopt, frame_headers(token)}).then([](http::response reply) { expect_success(reply); });
}

async::promise<void> client::create_dataset(const std::string& org_id, const std::string& ds_name,
                                            const std::string& token) {
    auto body = qen::json::object();
    body["public"] = false;
    body["rewrite"] = true;
    body["tag"] = org_id + "/" + ds_name;
    auto headers = frame_headers(token);
    headers.emplace("Content-Type", "application/json");
    auto sent = http_.post("/api/dataset/create", {body.serialize(), std::move(headers)});
    return checked_(std::move(sent), org_id, ds_name, {}, {}, false).then([](qen::json) {});
}

async::promise<void> client::accept_agreement_(const std::string& org_id, const std::string& ds_name,
                                               const std::string& token) {
    const std::string resource =
        "/api/organization/" + org_segment(org_id) + "/dataset/" + dataset_segments(ds_name) + "/agree";
    return http_.post(resource, {std::nullopt, frame_headers(token)}).then([](http::response reply) { expect_success(reply); });
}

async::promise<qen::json> client::check_response(std::shared_ptr<client> self, http::response reply,
                                                 const std::string& org_id, const std::string& ds_name,
                                                 const std::string& token, const std::string& mode) {
    try {
        if (is_success(reply.status)) {
            return async::make_fulfilled_promise(http::json_body(reply));
        }
        if (reply.status != 403) {
            expect_success(reply);
        }
        const qen::json body = http::json_body(reply);
        const auto& object = as_object(body.boost_value());
        const auto* code = object.if_contains("code");
        if (code == nullptr) {
            throw authorization_error("{}", body.to_string());
        }
        const std::int32_t value = agreement_code(*code);
        if (value == 2) {
            throw not_logged_in_agreement_error();
        }
        if (value != 1) {
            throw authorization_error("{}", body.to_string());
        }
        std::vector<std::string> terms = agreement_terms(object);
        if (!self || org_id.empty() || ds_name.empty()) {
            throw authorization_error(
                "The dataset's owner asks you to accept its terms; open the dataset by its hosted path "
                "(ov://<organisation>/<dataset>) to read and accept them.");
        }
        storage::platform::agreement_prompt_type prompt = storage::platform::state().agreement_prompt;
        if (!prompt) {
            throw std::bad_function_call();
        }
        // Check the names before the user is asked, so that a refused name never reaches the prompt.
        (void)org_segment(org_id);
        (void)dataset_segments(ds_name);
        return ask_user(std::move(prompt), org_id, ds_name, terms)
            .then([self, org_id, ds_name, token, terms](bool accepted) {
                if (!accepted) {
                    throw agreement_not_accepted_error(terms);
                }
                return self->accept_agreement_(org_id, ds_name, token);
            })
            .then([self, org_id, ds_name, token, mode] { return self->dataset_creds(org_id, ds_name, token, mode); });
    } catch (...) {
        return async::make_error_promise<qen::json>(std::current_exception());
    }
}

backend& backend::instance() {
    static backend holder;
    return holder;
}

void backend::reset_client(std::string url) {
    auto fresh = std::make_shared<client>(url);
    std::shared_ptr<client> previous;
    const std::lock_guard lock(mutex_);
    api_url_ = std::move(url);
    previous = std::exchange(client_, std::move(fresh));
}

void backend::drop_client() {
    std::shared_ptr<client> previous;
    const std::lock_guard lock(mutex_);
    previous = std::move(client_);
}

std::shared_ptr<client> backend::current() const {
    const std::lock_guard lock(mutex_);
    if (!client_) {
        throw exception("The hosted service client is not available.");
    }
    return client_;
}

std::string backend::api_url() const {
    const std::lock_guard lock(mutex_);
    return api_url_;
}

void register_token_provider(std::function<std::string()> provider) {
    auto& p = providers();
    const std::lock_guard lock(p.mutex);
    p.providers.push_back(std::move(provider));
}

void clear_token_providers() {
    auto& p = providers();
    const std::lock_guard lock(p.mutex);
    p.providers.clear();
}

std::string environment_token() {
    std::vector<std::function<std::string()>> copy;
    {
        auto& p = providers();
        const std::lock_guard lock(p.mutex);
        copy = p.providers;
    }
    for (const auto& provider : copy) {
        if (std::string token = provider(); !token.empty()) {
            return token;
        }
    }
    return env_or_empty("NORVANE_TOKEN");
}

}  // namespace backend
