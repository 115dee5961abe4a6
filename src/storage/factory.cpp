#include "storage/factory.hpp"

#include "storage/errors.hpp"
#include "storage/hosted/exchange.hpp"
#include "storage/http/http_reader.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include <array>
#include <mutex>

namespace storage {

namespace {

struct factory_registry {
    std::mutex mutex;
    std::array<std::shared_ptr<provider_factory>, 3> factories;
};

factory_registry& registry() {
    static factory_registry instance;
    return instance;
}

std::string_view kind_name(cloud_kind kind) {
    switch (kind) {
    case cloud_kind::s3:
        return "s3";
    case cloud_kind::gcs:
        return "gcs";
    case cloud_kind::azure:
        return "azure";
    }
    return "unknown";
}

credentials_provider exchange_refresher() {
    return [](const options_map& options, const std::string& mode) { return exchange_link_credentials(options, mode); };
}

// The cloud backend of a URL, if its scheme names one.
std::optional<cloud_kind> cloud_kind_of(std::string_view url) {
    if (is_gcs_url(url)) {
        return cloud_kind::gcs;
    }
    if (url.starts_with("s3://")) {
        return cloud_kind::s3;
    }
    if (url.starts_with("azure://") || url.starts_with("az://")) {
        return cloud_kind::azure;
    }
    return std::nullopt;
}

bool is_http_url(std::string_view url) {
    return url.starts_with("http://") || url.starts_with("https://");
}

[[noreturn]] void throw_unknown_scheme(std::string_view url) {
    throw client::invalid_schema_error(std::string(url_scheme(url)));
}

}  // namespace

provider_factory::~provider_factory() = default;

std::string provider_factory::bucket_region(const std::string&, const options_map&) {
    return "us-east-1";
}

void register_provider_factory(cloud_kind kind, std::shared_ptr<provider_factory> factory) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    r.factories.at(static_cast<std::size_t>(kind)) = std::move(factory);
}

std::shared_ptr<provider_factory> find_provider_factory(cloud_kind kind) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    auto factory = r.factories.at(static_cast<std::size_t>(kind));
    if (!factory) {
        throw storage_other_error(fmt::format("The {} storage provider is not built yet", kind_name(kind)));
    }
    return factory;
}

std::shared_ptr<reader> make_reader(const dataset_url& url, const options_map& options) {
    const std::string& text = url.url();
    if (const auto kind = cloud_kind_of(text)) {
        return find_provider_factory(*kind)->make_reader(strip_url_scheme(text), options, exchange_refresher());
    }
    if (is_http_url(text)) {
        return std::make_shared<http_reader>(text, options);
    }
    if (text.starts_with("mem://")) {
        return std::make_shared<memory_reader>(strip_url_scheme(text));
    }
    if (text.starts_with("tmp://")) {
        throw storage_other_error("Cannot open a tmp:// URL for reading");
    }
    if (is_local_path(text)) {
        return std::make_shared<filesystem_reader>(strip_url_scheme(text));
    }
    throw_unknown_scheme(text);
}

std::shared_ptr<writer> make_writer(const dataset_url& url, const options_map& options) {
    const std::string& text = url.url();
    if (const auto kind = cloud_kind_of(text)) {
        return find_provider_factory(*kind)->make_writer(strip_url_scheme(text), options, exchange_refresher());
    }
    if (is_http_url(text)) {
        throw client::unsupported_writer_type();
    }
    if (text.starts_with("mem://")) {
        return std::make_shared<memory_writer>(strip_url_scheme(text));
    }
    if (text.starts_with("tmp://")) {
        if (text != "tmp://") {
            throw storage_other_error("Cannot specify a path in tmp:// URLs");
        }
        return memory_writer::scratch();
    }
    if (is_local_path(text)) {
        return std::make_shared<filesystem_writer>(strip_url_scheme(text));
    }
    throw_unknown_scheme(text);
}

}  // namespace storage
