#include "log/handle_json.hpp"

#include "runtime/async/chain.hpp"
#include "storage/errors.hpp"
#include "storage/hosted/open.hpp"
#include "storage/paths.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace tavrel {

namespace {

[[noreturn]] void invalid_record() {
    throw std::invalid_argument("Invalid JSON for tavrel");
}

qen::json describe(const storage::provider_base& provider, bool include_secrets) {
    qen::json description = qen::json::object();
    // A password in the location is a secret like the key options.
    description["url"] = qen::json(include_secrets ? provider.url() : storage::without_user_info(provider.url()));
    description["params"] = qen::json(params_to_json(provider.options(), include_secrets).get("params"));
    return description;
}

storage_description checked_description(const qen::const_json& value) {
    if (!value.is_object()) {
        invalid_record();
    }
    const auto url = value.find("url");
    if (url != value.end() && !url.value().is_string()) {
        invalid_record();
    }
    const auto params = value.find("params");
    if (params != value.end() && params.value().is_object()) {
        for (auto it = params.value().begin(); it != params.value().end(); ++it) {
            if (!it.value().is_string()) {
                invalid_record();
            }
        }
    }
    return read_storage_description(value);
}

}  // namespace

bool is_secret_option(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    static constexpr std::array<std::string_view, 7> markers = {"secret",      "token",       "password", "credentials",
                                                                "private_key", "account_key", "sas"};
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view marker) { return lower.find(marker) != std::string::npos; });
}

qen::json params_to_json(const storage::options_map& options, bool include_secrets) {
    qen::json result = qen::json::object();
    qen::json params = qen::json::object();
    for (const auto& [name, value] : options) {
        if (include_secrets || !is_secret_option(name)) {
            params[name] = qen::json(value);
        }
    }
    result["params"] = std::move(params);
    return result;
}

storage_description read_storage_description(const qen::const_json& value) {
    storage_description description;
    const auto url = value.find("url");
    if (url != value.end()) {
        description.url = std::string(url.value().as_string());
    }
    const auto params = value.find("params");
    if (params != value.end()) {
        for (auto it = params.value().begin(); it != params.value().end(); ++it) {
            description.params.insert_or_assign(std::string(it.name()), std::string(it.value().as_string()));
        }
    }
    return description;
}

qen::json log_handle_to_json(const tavrel& log, const std::string& branch_id, bool include_secrets) {
    qen::json record = qen::json::object();
    const auto& files = log.files();
    if (files->writer) {
        record["writer"] = describe(*files->writer, include_secrets);
    }
    if (files->reader) {
        record["reader"] = describe(*files->reader, include_secrets);
    }
    record["branch_id"] = qen::json(branch_id);
    return record;
}

async::promise<std::shared_ptr<tavrel>> tavrel::from_json(const qen::const_json& record) {
    if (!record.is_object()) {
        invalid_record();
    }
    const auto writer = record.find("writer");
    if (writer != record.end()) {
        auto description = checked_description(writer.value());
        return storage::create_writer(storage::dataset_url(description.url), std::move(description.params))
            .then([](std::shared_ptr<storage::writer> made) { return std::make_shared<tavrel>(std::move(made)); });
    }
    const auto reader = record.find("reader");
    if (reader != record.end()) {
        auto description = checked_description(reader.value());
        return storage::create_reader(storage::dataset_url(description.url), std::move(description.params))
            .then([](std::shared_ptr<storage::reader> made) { return std::make_shared<tavrel>(std::move(made)); });
    }
    invalid_record();
}

}  // namespace tavrel
