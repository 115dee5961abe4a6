// What the container tests share: the engine's queues, the two kinds of location (a local folder
// and an in-memory store), a writer that fails the log's writes on demand, and helpers that build
// and read back column values.
#pragma once

#include "dataset/column/column.hpp"
#include "dataset/container/data_container.hpp"
#include "dataset/dataset.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"
#include "storage/storage_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace container_test {

using velari_test::wait;
using velari_test::wait_error;

// The engine's queues and the log's operation kinds, set up once per test binary.
inline const bool runtime_registered = [] {
    velari_test::use_storage_runtime();
    tavrel::operation_registry::build();
    return true;
}();

enum class location_kind { local_folder, memory };

inline std::string kind_name(location_kind kind) {
    return kind == location_kind::local_folder ? "local_folder" : "memory";
}

// The local folders made by this test process, removed when it ends.
class scratch_folders {
public:
    ~scratch_folders() {
        for (const auto& folder : folders_) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
    std::filesystem::path make() {
        const auto root = std::filesystem::temp_directory_path() /
                          ("velari-container-" + std::to_string(::getpid()) + "-" + std::to_string(folders_.size()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        folders_.push_back(root);
        return root;
    }

private:
    std::vector<std::filesystem::path> folders_;
};

// A fresh, empty location of the kind; local folders live under the temporary folder.
inline std::shared_ptr<storage::writer> fresh_location(location_kind kind) {
    if (kind == location_kind::memory) {
        return storage::memory_writer::scratch();
    }
    static scratch_folders folders;
    const auto root = folders.make();
    return std::make_shared<storage::filesystem_writer>(root.string() + "/");
}

// Passes everything to the wrapped writer; while `fail_log_writes` is set, every write below the
// operation log's folder fails as a storage error would, and while `fail_data_writes` is set,
// every other write (the data files).
class failing_writer final : public storage::writer {
public:
    explicit failing_writer(std::shared_ptr<storage::writer> inner) : inner_(std::move(inner)) {}

    std::atomic<bool> fail_log_writes{false};
    // Reported as the provider's options, as a cloud provider reports its settings.
    storage::options_map reported_options;
    std::atomic<bool> fail_data_writes{false};

    std::shared_ptr<storage::reader> reader() override { return inner_->reader(); }
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override {
        if (refused(key)) {
            return refusal<bool>(key);
        }
        return inner_->write(key, data);
    }
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override {
        if (refused(key)) {
            return refusal<bool>(key);
        }
        return inner_->write_if_absent(key, data);
    }
    std::shared_ptr<writer> sub_writer(const std::string& path) override { return inner_->sub_writer(path); }
    async::promise<bool> remove(const std::string& key) override { return inner_->remove(key); }
    async::promise<bool> remove_prefix(const std::string& prefix) override { return inner_->remove_prefix(prefix); }
    storage::options_map options() const override {
        return reported_options.empty() ? inner_->options() : reported_options;
    }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return inner_->refresh_credentials(); }

private:
    bool refused(const std::string& key) const {
        const bool in_log = key.find("_velari_log") != std::string::npos;
        return in_log ? fail_log_writes.load() : fail_data_writes.load();
    }
    template <class T>
    static async::promise<T> refusal(const std::string& key) {
        return async::make_error_promise<T>(std::make_exception_ptr(std::runtime_error("injected fault writing " + key)));
    }

    std::shared_ptr<storage::writer> inner_;
};

inline nd::array floats(const std::vector<float>& values) {
    return nd::array::from_vector_with_shape(values, qen::shape{static_cast<std::int64_t>(values.size())});
}

inline std::vector<float> floats_of(const nd::array& value) {
    std::vector<float> out;
    const auto e = nd::eval(value);
    const auto n = e.shape().volume();
    for (std::int64_t i = 0; i < n; ++i) {
        out.push_back(e.value<float>(i));
    }
    return out;
}

inline std::string text_of(const nd::array& value) {
    const auto evaluated = nd::eval(value);
    const auto bytes = evaluated.data();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// An embedding of `size` seeded floats.
inline std::vector<float> embedding_values(std::mt19937& random, std::size_t size) {
    std::uniform_real_distribution<float> draw(-1.0F, 1.0F);
    std::vector<float> values(size);
    for (auto& v : values) {
        v = draw(random);
    }
    return values;
}

}  // namespace container_test
