#include "format/chunks/full_chunk.hpp"

#include <climits>
#include <vector>

#include "format/chunks/decode.hpp"
#include "nd/exception.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/async.hpp"

namespace chunk_format::impl {
namespace {

template <class F>
auto on_background(F work, int priority) {
    using R = std::invoke_result_t<F&>;
    if (async::queue* q = async::background_queue()) {
        return async::run_on(*q, std::move(work), priority);
    }
    // Before start-up: run on the caller's thread.
    try {
        return async::make_fulfilled_promise(work());
    } catch (...) {
        return async::promise<R>(async::impl::make_failed_state<R>(std::current_exception()));
    }
}

storage::fetch_options highest() {
    storage::fetch_options options;
    options.priority = INT_MAX;
    return options;
}

}  // namespace

async::promise<nd::array> decode_task(nd::array bytes, qen::shape shape, nd::dtype dtype,
                                      codecs::compression sample_compression, int priority) {
    return on_background(
        [bytes = std::move(bytes), shape = std::move(shape), dtype, sample_compression]() {
            if (bytes.is_null()) {
                throw nd::invalid_operation("Null array");
            }
            return decompress_sample(bytes.data(), shape, false, dtype, sample_compression);
        },
        priority);
}

async::promise<loaded_chunk> full_chunk::load(storage::fetch_options options) {
    std::lock_guard lock(mutex_);
    if (!shared_.valid()) {
        const chunk_source source = source_;
        auto read = source.reader->read(source.key, {0, 0}, options);
        auto parsed = std::move(read).then([source](base::read_buffer bytes) {
            return on_background(
                [source, bytes = std::move(bytes)]() {
                    loaded_chunk chunk = load_chunk(bytes, source.expected_samples, source.dtype, source.chunk_compression);
                    source.loaded_bytes->fetch_add(chunk.kept_bytes);
                    return chunk;
                },
                INT_MAX);
        });
        shared_ = async::shared_promise<loaded_chunk>(std::move(parsed));
    }
    auto waiter = shared_.get();
    waiter.set_priority(options.priority);
    return waiter;
}

async::promise<nd::array> full_chunk::request_array() {
    const nd::dtype dtype = source_.dtype;
    const codecs::compression sample = effective_sample_compression(source_.chunk_compression, source_.sample_compression);
    return load(highest()).then([dtype, sample](loaded_chunk chunk) -> async::promise<nd::array> {
        if (sample == codecs::compression::null) {
            return async::make_fulfilled_promise(chunk.typed_array(dtype));
        }
        std::vector<async::promise<nd::array>> tasks;
        const std::uint32_t n = chunk.sample_count();
        tasks.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            tasks.push_back(decode_task(chunk.sample_bytes(i), chunk.tables->sample_shape(i), dtype, sample, INT_MAX));
        }
        return async::combine_all(std::move(tasks)).then([](std::vector<nd::array> samples) {
            return nd::make_dynamic_array(std::move(samples));
        });
    });
}

async::promise<nd::array> full_chunk::request_bytes() {
    return load(highest()).then([](loaded_chunk chunk) { return chunk.bytes_array(); });
}

async::promise<nd::array> full_chunk::request_shapes() {
    const nd::dtype dtype = source_.dtype;
    return load(highest()).then([dtype](loaded_chunk chunk) { return chunk.shapes_array(dtype); });
}

async::promise<nd::array> full_chunk::request_sample_bytes(std::int64_t i, storage::fetch_options options) {
    return load(options).then([i](loaded_chunk chunk) { return chunk.sample_bytes(i); });
}

async::promise<nd::array> full_chunk::request_sample(std::int64_t i, storage::fetch_options options) {
    const nd::dtype dtype = source_.dtype;
    const codecs::compression sample = effective_sample_compression(source_.chunk_compression, source_.sample_compression);
    const int priority = options.priority;
    return load(options).then([i, dtype, sample, priority](loaded_chunk chunk) -> async::promise<nd::array> {
        if (sample == codecs::compression::null) {
            return async::make_fulfilled_promise(chunk.sample(i, dtype));
        }
        return decode_task(chunk.sample_bytes(i), chunk.tables->sample_shape(i), dtype, sample, priority);
    });
}

}  // namespace chunk_format::impl
