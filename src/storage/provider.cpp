#include "storage/provider.hpp"

#include "runtime/async/chain.hpp"

#include <algorithm>

namespace storage {

provider_base::~provider_base() = default;

async::promise<bool> reader::exists(const std::string& key) {
    return length(key).then([](std::int64_t size) { return size >= 0; });
}

async::promise<bool> writer::write_if_absent(const std::string& key, const base::read_buffer& data) {
    auto self = std::dynamic_pointer_cast<writer>(shared_from_this());
    auto back = reader();
    return back->length(key).then([self, back, key, data](std::int64_t size) -> async::promise<bool> {
        if (size >= 0) {
            return async::make_fulfilled_promise(false);
        }
        return self->write(key, data).then([back, key, data](bool) {
            return back->read(key, {0, 0}, fetch_options{}).then([data](base::read_buffer stored) {
                return std::ranges::equal(stored.span(), data.span());
            });
        });
    });
}

}  // namespace storage
