#include "storage/hosted/open.hpp"

#include "runtime/async/chain.hpp"
#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/hosted/exchange.hpp"
#include "storage/hosted/links_factory.hpp"
#include "storage/hosted/service.hpp"

#include <regex>

namespace storage {

namespace {

bool is_hosted_url(std::string_view url) {
    return url.starts_with("ov://") || url.starts_with("mirel://");
}

// The factory's errors as failed promises: an unknown scheme keeps its class, the others travel
// as plain engine errors with their text and details.
template <class T, class F>
async::promise<T> factory_result(F make) {
    try {
        return async::make_fulfilled_promise(make());
    } catch (const client::invalid_schema_error& e) {
        return async::make_error_promise<T>(std::make_exception_ptr(e));
    } catch (const base::exception& e) {
        return async::make_error_promise<T>(std::make_exception_ptr(base::exception(e)));
    }
}

// The common first steps of a hosted open: parse, pick the token, install the links factory and
// complete the options.
hosted_path prepare_hosted(const std::string& url, options_map& options) {
    auto parsed = parse_dataset_path(url);
    if (!parsed) {
        current_hosted_service()->reject_dataset_path(url);
    }
    if (!options.contains("token")) {
        options.emplace("token", current_hosted_service()->environment_token());
    }
    client::install_links_factory(client::generate_links_factory(options.at("token")));
    options.try_emplace("org_id", parsed->org_id);
    options.try_emplace("ds_name", parsed->name);
    if (!parsed->view.empty()) {
        options.try_emplace("view_id", parsed->view);
    }
    return *parsed;
}

// The storage path and options the service's answer gives.
std::string resolve_answer(const qen::json& answer, options_map& options) {
    const auto path_value = answer.get("path");
    if (!path_value.is_string()) {
        throw client::exception("The hosted service's answer has no text \"path\".");
    }
    std::string path(path_value.as_string());
    const auto type = reader_type_from_json(answer.get("repo_type"));
    const auto creds = answer.get("creds");
    if (type == reader_type::gcs) {
        options.insert_or_assign("json_credentials", creds.to_string());
    } else {
        client::merge_creds(options, creds);
        if (path.empty() || path.back() != '/') {
            path.push_back('/');
        }
        if (const auto view = options.find("view_id"); view != options.end()) {
            path += view->second;
            if (path.back() != '/') {
                path.push_back('/');
            }
        }
    }
    const auto mode = answer.get("mode");
    if (!mode.is_null() && !mode.is_string()) {
        throw client::exception("The hosted service's answer has a \"mode\" that is not a text.");
    }
    options.insert_or_assign("mode", mode.is_string() ? std::string(mode.as_string()) : std::string());
    return path;
}

async::promise<qen::json> ask_service(const hosted_path& parsed, options_map& options, const std::string& url,
                                      const std::string& mode) {
    options.try_emplace("original_url", url);
    return current_hosted_service()->dataset_creds(parsed.org_id, parsed.name, options.at("token"), mode);
}

async::promise<std::shared_ptr<writer>> create_hosted_writer(const std::string& url, options_map options) {
    const hosted_path parsed = prepare_hosted(url, options);
    if (const auto origin = options.find("origin_path"); origin != options.end()) {
        return async::make_fulfilled_promise(client::make_hosted_writer(origin->second, options));
    }
    auto request = ask_service(parsed, options, url, "");
    return std::move(request).then([options](qen::json answer) mutable {
        const std::string path = resolve_answer(answer, options);
        return client::make_hosted_writer(path, options);
    });
}

}  // namespace

std::optional<hosted_path> parse_dataset_path(const std::string& url) {
    static const std::regex pattern("^(mirel|ov)://([^/]+)/([^@]+)(@[^@]*)?$");
    std::smatch match;
    if (!std::regex_match(url, match, pattern)) {
        return std::nullopt;
    }
    hosted_path parsed{match[2].str(), match[3].str(), match[4].str(), {}};
    if (parsed.name.back() != '/') {
        parsed.name.push_back('/');
    }
    if (const auto queries = parsed.name.find("/.queries/"); queries != std::string::npos) {
        parsed.view = parsed.name.substr(queries + 1);
        parsed.name.erase(queries + 1);
    }
    return parsed;
}

async::promise<std::shared_ptr<reader>> create_reader(const dataset_url& url, options_map options) {
    if (is_hosted_url(url.url())) {
        return create_hosted_reader(url_with_branch(url), std::move(options));
    }
    return factory_result<std::shared_ptr<reader>>([&] { return make_reader(url, options); });
}

async::promise<std::shared_ptr<writer>> create_writer(const dataset_url& url, options_map options) {
    if (is_hosted_url(url.url())) {
        return create_hosted_writer(url_with_branch(url), std::move(options));
    }
    return factory_result<std::shared_ptr<writer>>([&] { return make_writer(url, options); });
}

async::promise<std::shared_ptr<reader>> create_hosted_reader(const std::string& url, options_map options) {
    const hosted_path parsed = prepare_hosted(url, options);
    if (const auto origin = options.find("origin_path"); origin != options.end()) {
        return async::make_fulfilled_promise(make_reader(dataset_url(origin->second), options));
    }
    auto request = ask_service(parsed, options, url, "r");
    return std::move(request).then([options](qen::json answer) mutable {
        const std::string path = resolve_answer(answer, options);
        return make_reader(dataset_url(path), options);
    });
}

}  // namespace storage

namespace client {

std::shared_ptr<storage::writer> make_hosted_writer(const std::string& path, const storage::options_map& options) {
    if (const auto mode = options.find("mode"); mode != options.end() && mode->second == "r") {
        throw read_only_error(path, options);
    }
    return storage::make_writer(storage::dataset_url(path), options);
}

}  // namespace client
