// The credential wrapper of every S3 request operation; included by the reader and the writer.
#pragma once

#include "runtime/async/chain.hpp"
#include "storage/errors.hpp"
#include "storage/s3/s3_provider.hpp"

namespace storage {

namespace impl {

inline bool is_expired_token_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const expired_token_exception&) {
        return true;
    } catch (...) {
        return false;
    }
}

template <class T>
async::promise<T> promise_of(async::outcome<T> result) {
    if (!result.has_value()) return async::make_error_promise<T>(result.exception());
    return async::make_fulfilled_promise(std::move(result).value());
}

}  // namespace impl

template <class T, class Op>
async::promise<T> s3_provider_common::with_credentials_(Op op) {
    const std::weak_ptr<s3_provider_common> weak = weak_self_();
    return refresh_(false)
        .then_outcome([op](async::outcome<void> refreshed) mutable {
            std::move(refreshed).value();  // a failed refresh fails the operation: no request
            return op();
        })
        .then_outcome([weak, op](async::outcome<T> result) mutable -> async::promise<T> {
            if (result.has_value() || !impl::is_expired_token_error(result.exception())) {
                return impl::promise_of(std::move(result));
            }
            auto self = weak.lock();
            if (!self) return impl::promise_of(std::move(result));
            // The service refused the token before its announced expiry (or none was
            // announced): renew once, then send the request again.
            if (self->credentials_provider_ && self->options().count("expiration") != 0) {
                return self->refresh_(true).then_outcome([op](async::outcome<void> refreshed) mutable {
                    std::move(refreshed).value();
                    return op();
                });
            }
            const auto& source = self->impl_->current_client()->credentials();
            if (!source->renewable()) return impl::promise_of(std::move(result));
            source->invalidate();
            return op();
        });
}

}  // namespace storage
