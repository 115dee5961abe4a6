// A writer process for the multi-process and crash tests:
//   log_writer_helper <root or s3://bucket/path> <branch> <count> <first value> <payload bytes> [<crash step> <skip>]
// commits <count> transactions of one value each (first value, first value + 1, ...) with a
// filler of <payload bytes>, printing each commit id as it is delivered. With a crash step
// ("reserved", "written", "unreserved", "marked", "merged") the process ends at once, like a
// killed one, right after that storage step has completed for the (<skip> + 1)-th time.
#include "log_fixture.hpp"
#include "runtime/async/chain.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/s3/s3_provider.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

class crashing_writer final : public storage::writer {
public:
    crashing_writer(std::shared_ptr<storage::writer> inner, std::string step, int skip)
        : inner_(std::move(inner)), step_(std::move(step)), skip_(skip) {}

    std::shared_ptr<storage::reader> reader() override { return inner_->reader(); }
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override {
        return after_(inner_->write(key, data), key, data.size(), true);
    }
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override {
        return after_(inner_->write_if_absent(key, data), key, data.size(), true);
    }
    async::promise<bool> remove(const std::string& key) override { return after_(inner_->remove(key), key, 0, false); }
    std::shared_ptr<storage::writer> sub_writer(const std::string& p) override { return inner_->sub_writer(p); }
    async::promise<bool> remove_prefix(const std::string& p) override { return inner_->remove_prefix(p); }
    storage::options_map options() const override { return {}; }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return async::make_fulfilled_promise(); }

private:
    std::string step_of_(const std::string& key, std::size_t size, bool writing) const {
        if (!key.ends_with(".jsonl")) {
            return "";
        }
        const char kind = tavrel::kind_of(key);
        if (kind == 'r') {
            return writing ? "reserved" : "unreserved";
        }
        if (kind == 'o' && writing) {
            return size == 0 ? "marked" : "merged";
        }
        return writing && (kind == 'm' || kind == 'c') ? "written" : "";
    }

    async::promise<bool> after_(async::promise<bool> done, const std::string& key, std::size_t size, bool writing) {
        if (step_of_(key, size, writing) != step_) {
            return done;
        }
        return std::move(done).then([this](bool ok) {
            if (skip_.fetch_sub(1) == 0) {
                std::fflush(stdout);
                ::_exit(9);
            }
            return ok;
        });
    }

    std::shared_ptr<storage::writer> inner_;
    std::string step_;
    std::atomic<int> skip_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::cerr << "usage: log_writer_helper <root> <branch> <count> <first value> <payload bytes> [<step> <skip>]\n";
        return 2;
    }
    const std::string root = argv[1];
    const std::string branch_id = argv[2];
    const int count = std::stoi(argv[3]);
    const std::int64_t first = std::stoll(argv[4]);
    const std::size_t payload = std::stoul(argv[5]);
    async::queue background("B", 2);
    async::initialize_main_queue(&background);
    storage::platform::initialize();
    log_test::register_test_operations();
    std::shared_ptr<storage::writer> writer;
    if (root.starts_with("s3://")) {
        // Keys and endpoint of a loopback test server, handed over in the environment.
        const storage::options_map options = {{"aws_access_key_id", std::getenv("LOG_HELPER_S3_KEY_ID")},
                                              {"aws_secret_access_key", std::getenv("LOG_HELPER_S3_SECRET")},
                                              {"endpoint_url", std::getenv("LOG_HELPER_S3_ENDPOINT")},
                                              {"region_name", "us-east-1"}};
        writer = storage::s3_writer::create(root.substr(5), options, nullptr);
    } else {
        writer = std::make_shared<storage::filesystem_writer>(root);
    }
    if (argc >= 8) {
        writer = std::make_shared<crashing_writer>(writer, argv[6], std::stoi(argv[7]));
    }
    auto log = velari_test::wait(tavrel::tavrel::open(writer));
    auto branch = std::make_shared<tavrel::branch>(branch_id, branch_id, 0);
    for (int i = 0; i < count; ++i) {
        auto transaction = log->begin_transaction(branch);
        transaction->operations.push_back(std::make_unique<log_test::set_value_op>(first + i));
        if (payload > 0) {
            transaction->operations.push_back(std::make_unique<log_test::payload_op>(payload));
        }
        const std::string id = velari_test::wait(log->commit(transaction));
        std::printf("%s %lld\n", id.c_str(), static_cast<long long>(first + i));
        std::fflush(stdout);
    }
    storage::platform::teardown();
    ::_exit(0);
}
