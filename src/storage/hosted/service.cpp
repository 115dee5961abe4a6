#include "storage/hosted/service.hpp"

#include "storage/errors.hpp"

#include <mutex>

namespace storage {

namespace {

struct service_slot {
    std::mutex mutex;
    std::shared_ptr<hosted_service> service;
};

service_slot& slot() {
    static service_slot instance;
    return instance;
}

}  // namespace

hosted_service::~hosted_service() = default;

void install_hosted_service(std::shared_ptr<hosted_service> service) {
    auto& s = slot();
    const std::lock_guard lock(s.mutex);
    s.service = std::move(service);
}

std::shared_ptr<hosted_service> current_hosted_service() {
    auto& s = slot();
    const std::lock_guard lock(s.mutex);
    if (!s.service) {
        throw storage_other_error("The hosted service client is not available");
    }
    return s.service;
}

}  // namespace storage
