#include "storage/platform.hpp"

#include "storage/azure/factory.hpp"
#include "storage/errors.hpp"
#include "storage/gcs/factory.hpp"
#include "storage/http/transfer.hpp"
#include "storage/s3/s3_provider.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace storage::platform {

namespace {

bool started = false;

std::unique_ptr<async::queue>& queue_owner() {
    static std::unique_ptr<async::queue> owner;
    return owner;
}

}  // namespace

state_record& state() {
    static state_record record;
    return record;
}

void initialize() {
    if (started) {
        return;
    }
    started = true;
    const int hardware = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    auto fresh = std::make_unique<async::queue>("B", 0);
    fresh->add_threads(3 * hardware);
    async::queue* running = fresh.get();
    std::swap(queue_owner(), fresh);
    fresh.reset();  // an earlier queue: joined, its waiting tasks failed
    if (const int code = http::global_init(); code != 0) {
        throw curl_initialization_failed(code);
    }
    state().agreement_prompt = [](const std::string& owner, const std::string& name,
                                  const std::vector<std::string>& terms) {
        return console_agreement_prompt(std::cin, std::cout, owner, name, terms);
    };
    state().queue.store(running, std::memory_order_release);
    register_s3_provider_factory();
    register_gcs_provider_factory();
    register_azure_provider_factory();
}

void teardown() {
    if (!started) {
        return;
    }
    started = false;
    state().queue.store(nullptr, std::memory_order_release);
    state().agreement_prompt = nullptr;
    queue_owner().reset();
}

async::queue& storage_queue() {
    async::queue* queue = state().queue.load(std::memory_order_acquire);
    if (queue == nullptr) {
        throw storage_other_error("The storage platform is not started");
    }
    return *queue;
}

void set_concurrency(int threads) {
    if (async::queue* queue = state().queue.load(std::memory_order_acquire)) {
        queue->set_num_threads(std::max(0, threads));
    }
}

int concurrency() {
    async::queue* queue = state().queue.load(std::memory_order_acquire);
    return queue == nullptr ? 0 : queue->thread_count();
}

bool console_agreement_prompt(std::istream& in, std::ostream& out, const std::string& owner, const std::string& name,
                              const std::vector<std::string>& terms) {
    const std::string rule(16, '-');
    out << "\n\nThe owner of the dataset you are trying to access requires that you agree to the following terms "
           "first:\n"
        << std::endl;
    out << rule << std::endl;
    out << "Dataset Owner: " << owner << std::endl;
    out << "Dataset Name: " << name << std::endl;
    out << rule << std::endl;
    out << "Terms:" << std::endl;
    for (const auto& term : terms) {
        out << term << std::endl;
    }
    out << rule << std::endl;
    out << "In order to accept, please type the dataset's name (" << name << ") and press enter: " << std::endl;
    std::string word;
    if (!(in >> word)) {
        return false;
    }
    return word == name;
}

int s3_log_level() {
    const char* value = std::getenv("SARVIK_AWS_S3_LOG_LEVEL");
    if (value == nullptr) {
        return 0;
    }
    std::string level(value);
    std::ranges::transform(level, level.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<std::string_view, int> levels[] = {{"fatal", 1}, {"error", 2}, {"warn", 3},
                                                              {"info", 4},  {"debug", 5}, {"trace", 6}};
    for (const auto& [text, number] : levels) {
        if (level == text) {
            return number;
        }
    }
    return 0;
}

}  // namespace storage::platform
