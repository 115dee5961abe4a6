#include "storage/s3/s3_provider.hpp"

#include <unistd.h>

#include <new>

#include "runtime/async/chain.hpp"
#include "runtime/base/fork.hpp"
#include "runtime/base/log.hpp"
#include "storage/factory.hpp"
#include "storage/queues.hpp"

namespace storage {

s3_provider_common::s3_provider_common(std::string root, options_map options, credentials_provider provider,
                                       const char* mode, std::shared_ptr<s3_provider_impl> impl)
    : root_(std::move(root)),
      credentials_provider_(std::move(provider)),
      mode_(mode),
      impl_(impl ? std::move(impl) : std::make_shared<s3_provider_impl>()),
      options_(std::move(options)) {}

s3_provider_common::~s3_provider_common() = default;

void s3_provider_common::start_(bool build_client) {
    if (build_client) {
        std::lock_guard guard(options_lock_);
        impl_->set_client(impl_->create_client(root_, options_));
    }
    base::register_atfork_handler(weak_from_this());
}

std::weak_ptr<s3_provider_common> s3_provider_common::weak_self_() {
    return std::dynamic_pointer_cast<s3_provider_common>(shared_from_this());
}

options_map s3_provider_common::options() const {
    std::lock_guard guard(options_lock_);
    return options_;
}

std::any s3_provider_common::prepare() {
    impl_->prepare_fork();
    return {};
}

void s3_provider_common::parent(std::any) {
    std::lock_guard guard(options_lock_);
    impl_->after_fork(root_, options_, false);
}

void s3_provider_common::child(std::any) {
    // Only this thread exists in the child; a thread of the parent may have held the options
    // lock at the fork and will never release it.
    new (&options_lock_) std::mutex;
    std::lock_guard guard(options_lock_);
    impl_->after_fork(root_, options_, true);
}

async::promise<void> s3_provider_common::refresh_(bool force) {
    if ((!force && !cloud::due_for_refresh(impl_->expiry())) || !credentials_provider_) {
        // Without a callback there is nothing to exchange: requests go on until the service
        // refuses the token, which then surfaces as expired_token_exception.
        return async::make_fulfilled_promise();
    }
    const std::weak_ptr<s3_provider_common> weak = weak_self_();
    // One exchange at a time; a failed one fails its waiters and leaves the gate open.
    return gate_.enter([this, weak, force] {
        refreshing_ = true;
        async::promise<options_map> fresh;
        try {
            fresh = credentials_provider_(options(), mode_);
        } catch (...) {
            refreshing_ = false;
            throw;
        }
        return std::move(fresh)
            .then([weak, impl = impl_, root = root_, force](options_map fresh_options) {
                // Building a client may ask the bucket's region: not on the main queue.
                return impl::run_on_storage_queue(
                    [weak, impl, root, force, fresh_options = std::move(fresh_options)]() mutable {
                        auto self = weak.lock();
                        if (!self || (!force && !cloud::due_for_refresh(impl->expiry()))) {
                            return;  // gone, or another exchange already renewed the credentials
                        }
                        auto client = impl->create_client(root, fresh_options);
                        {
                            std::lock_guard options_guard(self->options_lock_);
                            self->options_ = std::move(fresh_options);
                        }
                        impl->rotate_in(std::move(client));
                        base::log_message(base::log_level::debug, base::loggers::storage_s3,
                                          "finish exchange credentials for pid: {}", ::getpid());
                    });
            })
            .then_outcome([weak](async::outcome<void> result) {
                if (auto self = weak.lock()) self->refreshing_ = false;
                std::move(result).value();
            });
    });
}

namespace {

class s3_factory final : public provider_factory {
public:
    std::shared_ptr<reader> make_reader(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return s3_reader::create(location, options, std::move(refresher));
    }
    std::shared_ptr<writer> make_writer(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return s3_writer::create(location, options, std::move(refresher));
    }
    std::string bucket_region(const std::string& bucket, const options_map& options) override {
        return discover_bucket_region(bucket, options);
    }
};

}  // namespace

void register_s3_provider_factory() {
    register_provider_factory(cloud_kind::s3, std::make_shared<s3_factory>());
}

}  // namespace storage
