// Test doubles of the layers around the storage core: a cloud backend that records what the
// factory hands it, and a hosted service that answers from a script and records its calls.
#pragma once

#include "runtime/async/promise.hpp"
#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/hosted/service.hpp"
#include "storage/memory/memory.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace velari_test {

// A cloud provider: it remembers where and how it was made; reads go to a memory store named by
// its location, so tests can place objects for it.
class fake_cloud_reader final : public storage::reader {
public:
    fake_cloud_reader(std::string kind, std::string location, storage::options_map options,
                      storage::credentials_provider refresher)
        : kind_(std::move(kind)),
          location_(std::move(location)),
          options_(std::move(options)),
          refresher_(std::move(refresher)),
          objects_(std::make_shared<storage::memory_reader>("fake-" + kind_ + "/" + location_)) {}

    async::promise<std::int64_t> length(const std::string& key) override { return objects_->length(key); }
    async::promise<std::vector<storage::resource_meta>> list(const std::string& prefix) override {
        return objects_->list(prefix);
    }
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string& key) override {
        return objects_->metadata(key);
    }
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options options) override {
        return objects_->read(key, range, options);
    }
    std::shared_ptr<storage::reader> sub_reader(const std::string& path) override {
        return std::make_shared<fake_cloud_reader>(kind_, location_ + path, options_, refresher_);
    }
    std::shared_ptr<storage::writer> writer() override { return nullptr; }
    storage::options_map options() const override { return options_; }
    std::string url() const override { return kind_ + "://" + location_; }
    async::promise<void> refresh_credentials() override { return async::make_fulfilled_promise(); }

    const std::string& location() const { return location_; }
    const storage::credentials_provider& refresher() const { return refresher_; }

private:
    std::string kind_;
    std::string location_;
    storage::options_map options_;
    storage::credentials_provider refresher_;
    std::shared_ptr<storage::memory_reader> objects_;
};

class fake_cloud_factory final : public storage::provider_factory {
public:
    explicit fake_cloud_factory(std::string kind) : kind_(std::move(kind)) {}

    std::shared_ptr<storage::reader> make_reader(const std::string& location, const storage::options_map& options,
                                                 storage::credentials_provider refresher) override {
        const std::lock_guard lock(mutex_);
        auto made = std::make_shared<fake_cloud_reader>(kind_, location, options, std::move(refresher));
        readers.push_back(made);
        return made;
    }
    std::shared_ptr<storage::writer> make_writer(const std::string& location, const storage::options_map& options,
                                                 storage::credentials_provider) override {
        const std::lock_guard lock(mutex_);
        writer_locations.push_back(location);
        writer_options.push_back(options);
        return std::make_shared<storage::memory_writer>("fake-" + kind_ + "/" + location);
    }
    std::string bucket_region(const std::string& bucket, const storage::options_map&) override {
        const std::lock_guard lock(mutex_);
        region_requests.push_back(bucket);
        return "region-of-" + bucket;
    }

    std::vector<std::shared_ptr<fake_cloud_reader>> readers;
    std::vector<std::string> writer_locations;
    std::vector<storage::options_map> writer_options;
    std::vector<std::string> region_requests;

private:
    std::string kind_;
    std::mutex mutex_;
};

// Installs fake factories for the three cloud backends for the life of a test, then puts back
// the factories that were registered before (the real S3 backend registers at start-up).
struct fake_clouds {
    fake_clouds() {
        for (auto kind : {storage::cloud_kind::s3, storage::cloud_kind::gcs, storage::cloud_kind::azure}) {
            try {
                previous.emplace_back(kind, storage::find_provider_factory(kind));
            } catch (const storage::storage_other_error&) {
                previous.emplace_back(kind, nullptr);  // not built: nothing to restore
            }
        }
        storage::register_provider_factory(storage::cloud_kind::s3, s3);
        storage::register_provider_factory(storage::cloud_kind::gcs, gcs);
        storage::register_provider_factory(storage::cloud_kind::azure, azure);
    }
    ~fake_clouds() {
        for (auto& [kind, factory] : previous) {
            storage::register_provider_factory(kind, std::move(factory));
        }
    }
    std::shared_ptr<fake_cloud_factory> s3 = std::make_shared<fake_cloud_factory>("s3");
    std::shared_ptr<fake_cloud_factory> gcs = std::make_shared<fake_cloud_factory>("gcs");
    std::shared_ptr<fake_cloud_factory> azure = std::make_shared<fake_cloud_factory>("azure");
    std::vector<std::pair<storage::cloud_kind, std::shared_ptr<storage::provider_factory>>> previous;
};

// The path error a real service throws for a malformed hosted URL.
struct incorrect_path_error : base::exception {
    using base::exception::exception;
};

// A hosted service answering every request with the next scripted answer (or error), as a
// client that checks replies would: an error status arrives as a failed promise.
class fake_hosted_service final : public storage::hosted_service {
public:
    struct call {
        std::string kind, org_id, name, token, mode;
        int attempts = 0;
    };

    async::promise<qen::json> storage_creds(const std::string& org_id, const std::string& creds_key,
                                            const std::string& token, int attempts) override {
        return answer_({"storage_creds", org_id, creds_key, token, "", attempts});
    }
    async::promise<qen::json> dataset_creds(const std::string& org_id, const std::string& ds_name,
                                            const std::string& token, const std::string& mode) override {
        return answer_({"dataset_creds", org_id, ds_name, token, mode, 1});
    }
    std::string environment_token() override { return "environment-token"; }
    [[noreturn]] void reject_dataset_path(const std::string& url) override {
        throw incorrect_path_error("'{}' is not a hosted dataset path.", url);
    }

    void answer(std::string json_text) {
        const std::lock_guard lock(mutex_);
        script_.push_back({std::move(json_text), nullptr});
    }
    void fail(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        script_.push_back({{}, std::move(error)});
    }
    std::vector<call> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    struct scripted {
        std::string json_text;
        std::exception_ptr error;
    };

    async::promise<qen::json> answer_(call made) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(made));
        if (script_.empty()) {
            return async::make_error_promise<qen::json>(
                std::make_exception_ptr(base::exception("The fake hosted service has no answer left.")));
        }
        scripted next = std::move(script_.front());
        script_.erase(script_.begin());
        if (next.error) {
            return async::make_error_promise<qen::json>(next.error);
        }
        return async::make_fulfilled_promise(qen::json::parse(next.json_text));
    }

    std::mutex mutex_;
    std::vector<scripted> script_;
    std::vector<call> calls_;
};

// Installs a fake hosted service for the life of a test.
struct hosted_fixture {
    hosted_fixture() { storage::install_hosted_service(service); }
    ~hosted_fixture() { storage::install_hosted_service(nullptr); }
    std::shared_ptr<fake_hosted_service> service = std::make_shared<fake_hosted_service>();
};

}  // namespace velari_test
