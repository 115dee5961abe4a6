#include "storage/copy.hpp"

#include "runtime/async/chain.hpp"
#include "runtime/base/log.hpp"

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>

namespace storage {

namespace {

class copy_run : public std::enable_shared_from_this<copy_run> {
public:
    copy_run(std::vector<resource_meta> entries, std::shared_ptr<reader> from, std::shared_ptr<writer> to,
             async::producer<void> producer)
        : entries_(std::move(entries)),
          from_(std::move(from)),
          to_(std::move(to)),
          producer_(std::move(producer)),
          window_(10 * std::max<std::size_t>(1, std::thread::hardware_concurrency())) {}

    // Start objects until the window is full, the list is done or the copy has failed.
    void pump() {
        std::vector<std::size_t> starting;
        {
            const std::lock_guard lock(mutex_);
            if (producer_.cancelled() && !error_) {
                stopped_ = true;
            }
            while (!error_ && !stopped_ && in_flight_ < window_ && next_ < entries_.size()) {
                starting.push_back(next_++);
                ++in_flight_;
            }
        }
        for (const std::size_t index : starting) {
            start_(index);
        }
        finish_if_settled_();
    }

private:
    void start_(std::size_t index) {
        const std::string& path = entries_[index].path;
        std::exception_ptr failure;
        try {
            auto done = from_->read(path, {0, 0}, fetch_options{INT_MAX, memory_policy::in_memory})
                            .then([to = to_, path](base::read_buffer bytes) { return to->write(path, bytes); })
                            .then_outcome([self = shared_from_this()](async::outcome<bool> result) {
                                self->settle_(result.has_value() ? nullptr : result.exception());
                            });
            // The chain keeps itself alive until the write settles; nobody waits on its handle.
            (void)done;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Settled outside the handler, so the copy's waiter holds the last reference.
            settle_(std::move(failure));
        }
    }

    void settle_(std::exception_ptr failure) {
        {
            const std::lock_guard lock(mutex_);
            --in_flight_;
            ++settled_;
            if (failure && !error_) {
                error_ = std::move(failure);
            }
            if (settled_ % 100 == 0) {
                base::log_message(base::log_level::debug, base::loggers::storage, "copy {} {} ", settled_,
                                  entries_.size());
            }
        }
        pump();
    }

    void finish_if_settled_() {
        std::exception_ptr failure;
        {
            const std::lock_guard lock(mutex_);
            const bool nothing_left = next_ == entries_.size() || error_ || stopped_;
            if (finished_ || in_flight_ != 0 || !nothing_left) {
                return;
            }
            finished_ = true;
            failure = error_;
        }
        if (failure) {
            producer_.set_exception(failure);
        } else {
            producer_.set_value();
        }
    }

    const std::vector<resource_meta> entries_;
    const std::shared_ptr<reader> from_;
    const std::shared_ptr<writer> to_;
    async::producer<void> producer_;
    const std::size_t window_;
    std::mutex mutex_;
    std::size_t next_ = 0;
    std::size_t in_flight_ = 0;
    std::size_t settled_ = 0;
    std::exception_ptr error_;
    bool stopped_ = false;
    bool finished_ = false;
};

}  // namespace

async::promise<void> copy_resources(const std::vector<resource_meta>& entries, std::shared_ptr<reader> from,
                                    std::shared_ptr<writer> to) {
    auto [result, producer] = async::make_pending_promise<void>();
    std::make_shared<copy_run>(entries, std::move(from), std::move(to), std::move(producer))->pump();
    return std::move(result);
}

async::promise<void> copy_listed(async::promise<std::vector<resource_meta>> listing, std::shared_ptr<reader> from,
                                 std::shared_ptr<writer> to) {
    return std::move(listing).then([from = std::move(from), to = std::move(to)](std::vector<resource_meta> entries) {
        return copy_resources(entries, from, to);
    });
}

}  // namespace storage
