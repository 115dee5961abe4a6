#include "storage/hosted/link_provider.hpp"

#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/hosted/exchange.hpp"
#include "storage/http/http_reader.hpp"
#include "storage/paths.hpp"

namespace client {

namespace {

struct local_root_setting {
    std::mutex mutex;
    std::optional<std::string> root;
};

local_root_setting& local_setting() {
    static local_root_setting setting;
    return setting;
}

bool is_gcs_link(std::string_view link) {
    return storage::is_gcs_url(link);
}

bool is_azure_link(std::string_view link) {
    return link.starts_with("azure://") || link.starts_with("az://");
}

bool is_http_link(std::string_view link) {
    return link.starts_with("http://") || link.starts_with("https://");
}

std::string s3_bucket_of(const std::string& link) {
    const std::string rest = link.substr(5);
    return rest.substr(0, rest.find('/'));
}

}  // namespace

void set_local_links_root(std::optional<std::string> root) {
    auto& s = local_setting();
    const std::lock_guard lock(s.mutex);
    s.root = std::move(root);
}

std::optional<std::string> local_links_root() {
    auto& s = local_setting();
    const std::lock_guard lock(s.mutex);
    return s.root;
}

link_storage_provider::link_storage_provider(std::shared_ptr<storage::reader> s3_credentials,
                                             std::shared_ptr<storage::reader> gcs,
                                             std::shared_ptr<storage::reader> azure,
                                             std::optional<std::string> local_root)
    : s3_credentials_(std::move(s3_credentials)), gcs_(std::move(gcs)), azure_(std::move(azure)) {
    if (local_root && !local_root->empty()) {
        local_ = std::make_shared<storage::filesystem_reader>(*local_root);
    }
}

async::promise<std::int64_t> link_storage_provider::length(const std::string& link) {
    return provider_for(link).length(key_for(link));
}

async::promise<std::vector<storage::resource_meta>> link_storage_provider::list(const std::string& prefix) {
    throw storage::reader_error(prefix, 501, "not_implemented");
}

async::promise<std::optional<storage::resource_meta>> link_storage_provider::metadata(const std::string& link) {
    throw storage::reader_error(storage::redact_url(link), 501, "not_implemented");
}

async::promise<base::read_buffer> link_storage_provider::read(const std::string& link,
                                                              std::pair<std::int64_t, std::int64_t> range,
                                                              storage::fetch_options options) {
    return provider_for(link).read(key_for(link), range, options);
}

std::shared_ptr<storage::reader> link_storage_provider::sub_reader(const std::string&) {
    throw storage::exception("Can't create link_storage_provider for subpath.");
}

async::promise<void> link_storage_provider::refresh_credentials() {
    return async::make_fulfilled_promise();
}

storage::reader& link_storage_provider::provider_for(const std::string& link) {
    if (link.starts_with("s3://")) {
        return s3_reader_for_(link);
    }
    if (is_gcs_link(link) || is_azure_link(link)) {
        const auto& reader = is_gcs_link(link) ? gcs_ : azure_;
        if (!reader) {
            throw storage::exception("Cannot read the link '{}': the dataset has no {} credentials.",
                                     storage::redact_url(link), is_gcs_link(link) ? "Google Cloud Storage" : "Azure");
        }
        return *reader;
    }
    if (is_http_link(link)) {
        return http_reader_for_(link);
    }
    if (!local_) {
        throw storage::exception(
            "Cannot read the local link '{}': local links are not allowed (set a folder for local links first).",
            storage::redact_url(link));
    }
    return *local_;
}

std::string link_storage_provider::key_for(const std::string& link) {
    if (link.starts_with("s3://") || link.starts_with("gs://")) {
        return link.substr(5);
    }
    if (link.starts_with("gcs://") || link.starts_with("gcp://")) {
        return link.substr(6);
    }
    if (is_azure_link(link)) {
        const std::size_t scheme = link.starts_with("azure://") ? 8 : 5;
        const auto after_account = link.find('/', scheme);
        const std::size_t i = after_account == std::string::npos ? 0 : after_account + 1;
        if (i == link.size()) {
            return link;
        }
        const auto after_container = link.find('/', i);
        return after_container == std::string::npos ? link : link.substr(after_container + 1);
    }
    // Web and local keys are relative to the origin's "/" and to the folder for local links: an
    // absolute path would break the key rule every reader applies.
    std::string_view path = link;
    if (is_http_link(link)) {
        path.remove_prefix(storage::http_origin(link).size());
    } else if (link.starts_with("file://")) {
        path.remove_prefix(7);
    }
    return std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
}

storage::reader& link_storage_provider::s3_reader_for_(const std::string& link) {
    const std::string bucket = s3_bucket_of(link);
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = s3_readers_.find(bucket); found != s3_readers_.end()) {
            return *found->second;
        }
    }
    // Built outside the lock: the region request may take a while. A concurrent first use of the
    // same bucket may build a second reader; the first one stored wins.
    const auto factory = storage::find_provider_factory(storage::cloud_kind::s3);
    storage::options_map creds = s3_credentials_ ? s3_credentials_->options() : storage::options_map{};
    creds.insert_or_assign("region_name", bucket.empty() ? std::string("us-east-1") : factory->bucket_region(bucket, creds));
    auto made = factory->make_reader("", creds, [](const storage::options_map& options, const std::string& mode) {
        return storage::exchange_link_credentials(options, mode);
    });
    const std::lock_guard lock(mutex_);
    return *s3_readers_.try_emplace(bucket, std::move(made)).first->second;
}

storage::reader& link_storage_provider::http_reader_for_(const std::string& link) {
    const std::string origin = storage::http_origin(link);
    const std::lock_guard lock(mutex_);
    auto found = http_readers_.find(origin);
    if (found == http_readers_.end()) {
        found = http_readers_.emplace(origin, std::make_shared<storage::http_reader>(origin + "/", storage::options_map{}))
                    .first;
    }
    return *found->second;
}

}  // namespace client
