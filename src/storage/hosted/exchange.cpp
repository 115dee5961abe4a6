#include "storage/hosted/exchange.hpp"

#include "runtime/async/chain.hpp"
#include "runtime/base/log.hpp"
#include "storage/errors.hpp"
#include "storage/hosted/service.hpp"

#include <unistd.h>

#include <cmath>

namespace storage {

namespace {

std::string value_or_empty(const options_map& options, const std::string& key) {
    const auto found = options.find(key);
    return found == options.end() ? std::string() : found->second;
}

// Move `from` to `to` unless `to` is there already; `from` is removed either way.
void rename_option(options_map& options, const std::string& from, const std::string& to) {
    const auto found = options.find(from);
    if (found == options.end()) {
        return;
    }
    options.try_emplace(to, found->second);
    options.erase(found);
}

}  // namespace

reader_type reader_type_from_json(qen::json_cref value) {
    if (!value.is_string()) {
        throw client::exception("The storage type of the hosted service's answer is not a text.");
    }
    const std::string_view name = value.as_string();
    if (name.starts_with("s3")) {
        return reader_type::s3;
    }
    static const std::pair<std::string_view, reader_type> names[] = {
        {"gcs", reader_type::gcs},   {"http", reader_type::http},   {"file", reader_type::file},
        {"mem", reader_type::mem},   {"cache", reader_type::cache}, {"azure", reader_type::azure}};
    for (const auto& [text, type] : names) {
        if (name == text) {
            return type;
        }
    }
    base::log_message(base::log_level::warning, base::loggers::storage, "unknown reader type: {}", name);
    return reader_type::unknown;
}

async::promise<options_map> exchange_link_credentials(const options_map& creds, const std::string& mode) {
    base::log_message(base::log_level::debug, base::loggers::client, "start credentials exchange for pid: {}",
                      ::getpid());
    const std::string ds_name = value_or_empty(creds, "ds_name");
    const std::string creds_key = value_or_empty(creds, "creds_key");
    if (ds_name.empty() && creds_key.empty()) {
        base::log_message(base::log_level::info, base::loggers::client,
                          "not possible to refresh token from mirel backend");
        return async::make_fulfilled_promise(options_map(creds));
    }
    const std::string org_id = value_or_empty(creds, "org_id");
    const std::string token = value_or_empty(creds, "token");
    async::promise<qen::json> request;
    try {
        const auto service = current_hosted_service();
        request = creds_key.empty() ? service->dataset_creds(org_id, ds_name, token, mode)
                                    : service->storage_creds(org_id, creds_key, token, 5);
    } catch (...) {
        return async::make_error_promise<options_map>(std::current_exception());
    }
    return std::move(request).then([org_id, token, ds_name, creds_key](qen::json answer) {
        base::log_message(base::log_level::debug, base::loggers::client, "got credentials for pid: {}", ::getpid());
        // An error body that reached us is no answer: never hand it on as credentials.
        if (!answer.is_object() || !answer.get("creds").is_object()) {
            throw client::exception("The hosted service answered without credentials.");
        }
        options_map fresh = client::creds_to_map(answer.get("creds"));
        if (reader_type_from_json(answer.get("repo_type")) == reader_type::s3) {
            rename_option(fresh, "token", "session_token");
            if (const auto region = fresh.find("region"); region != fresh.end() && !region->second.empty()) {
                rename_option(fresh, "region", "region_name");
            }
        }
        fresh.try_emplace("org_id", org_id);
        fresh.try_emplace("token", token);
        if (!creds_key.empty()) {
            fresh.try_emplace("creds_key", creds_key);
        } else {
            fresh.try_emplace("ds_name", ds_name);
        }
        return fresh;
    });
}

}  // namespace storage

namespace client {

namespace {

std::optional<std::string> text_form(const std::string& name, qen::json_cref value) {
    switch (value.kind()) {
    case qen::json_kind::null:
        return std::nullopt;
    case qen::json_kind::string:
        return std::string(value.as_string());
    case qen::json_kind::int64:
    case qen::json_kind::uint64:
    case qen::json_kind::double_number: {
        const double number = value.as_double();
        if (value.kind() == qen::json_kind::uint64) {
            return std::to_string(value.as_uint64());
        }
        if (value.kind() == qen::json_kind::int64 && value.as_int64() >= 0) {
            return std::to_string(value.as_int64());
        }
        if (std::isfinite(number) && number >= 0 && number < 18446744073709551616.0) {
            return std::to_string(static_cast<std::uint64_t>(number));
        }
        break;
    }
    case qen::json_kind::object:
        if (value.size() == 0) {
            return std::nullopt;
        }
        break;
    default:
        break;
    }
    throw exception("The credential '{}' of the hosted service's answer has no text form.", name);
}

}  // namespace

storage::options_map creds_to_map(qen::json_cref creds) {
    storage::options_map options;
    merge_creds(options, creds);
    return options;
}

void merge_creds(storage::options_map& options, qen::json_cref creds) {
    for (const auto& name : creds.keys()) {
        if (auto text = text_form(name, creds.get(name))) {
            options.insert_or_assign(name, std::move(*text));
        }
    }
}

}  // namespace client
