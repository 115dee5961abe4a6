#include "legacy/format/checkpoint_tensor.hpp"

#include "legacy/format/dataset.hpp"
#include "legacy/format/errors.hpp"
#include "legacy/format/keys.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/qen/json_convert.hpp"
#include "storage/errors.hpp"

#include <climits>

namespace mirel {

namespace impl {

namespace {

std::span<const std::uint8_t> bytes_of(const base::read_buffer& buffer) {
    return {buffer.data(), buffer.size()};
}

// Complete every waiter with the outcome of the load they waited for, in the order they came.
void complete_waiters(std::vector<async::producer<void>>& list, const async::outcome<void>& result) {
    auto waiters = std::move(list);
    list.clear();
    for (const auto& w : waiters) {
        if (result.has_value()) {
            w.set_value();
        } else {
            w.set_exception(result.exception());
        }
    }
}

}  // namespace

// Unlike a join that fails at the first error, nothing of a load is still running when its
// callers hear of it.
async::promise<void> settle(std::vector<async::promise<void>> parts) {
    if (parts.size() == 1) {
        return std::move(parts.front());
    }
    auto errors = std::make_shared<std::vector<std::exception_ptr>>(parts.size());
    std::vector<async::promise<void>> settled;
    settled.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        settled.push_back(std::move(parts[i]).then_outcome([errors, i](async::outcome<void> result) {
            if (!result.has_value()) {
                (*errors)[i] = result.exception();
            }
        }));
    }
    return async::combine_all(std::move(settled)).then([errors] {
        for (const auto& error : *errors) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
    });
}

async::promise<qen::const_json> read_small_json(storage::reader& reader, const std::string& key,
                                                storage::fetch_options options) {
    return reader.read(key, {0, 0}, options).then([](base::read_buffer bytes) {
        try {
            return qen::const_json::parse(bytes.string_view());
        } catch (const qen::exception& e) {
            throw storage::reader_error("", 400, e.what());
        }
    });
}

checkpoint_tensor::checkpoint_tensor(commit_entry* commit, std::string display_name, std::string storage_key)
    : commit(commit), display_name(std::move(display_name)), storage_key(std::move(storage_key)) {}

mirel::dataset& checkpoint_tensor::owner() const noexcept {
    return *commit->owner;
}

std::string checkpoint_tensor::key_prefix() const {
    return version_prefix(commit->commit) + storage_key + "/";
}

std::string checkpoint_tensor::chunk_key(const std::string& name) const {
    const auto found = chunk_locations.find(name);
    if (found != chunk_locations.end() && !found->second.commit.empty()) {
        const std::string& folder = found->second.key.empty() ? storage_key : found->second.key;
        return "versions/" + found->second.commit + "/" + folder + "/chunks/" + name;
    }
    return key_prefix() + "chunks/" + name;
}

bool checkpoint_tensor::is_static(bool read_whole) const {
    return !read_whole && !is_link && !is_sequence && nd::is_numeric(dtype) &&
           sample_compression == codecs::compression::null && chunk_compression == codecs::compression::null &&
           min_shape == max_shape && min_shape.size() != 0 && htype != mirel::htype::polygon;
}

void checkpoint_tensor::construct_chunk(const checkpoint_tensor& meta, const std::string& name, std::int32_t rows,
                                        bool read_whole, std::int64_t first_row) {
    const bool whole = (read_whole && !meta.is_link) || rows == INT32_MAX ||
                       meta.chunk_compression != codecs::compression::null;
    const bool fixed = !meta.is_link && meta.is_static(read_whole);
    std::string key = chunk_key(name);
    if (chunk_cache.contains(name)) {
        return;
    }
    mirel::dataset& source = meta.owner();
    mirel::chunk record(source.reader, &source.chunk_budget, std::move(key), rows, meta.dtype, meta.sample_compression,
                        meta.chunk_compression, whole, fixed);
    if (!meta.is_link) {
        chunk_cache.emplace(name, std::move(record));
        return;
    }
    auto link = std::make_unique<link_chunk>();
    link->resolver = [weak = std::weak_ptr<const checkpoint_tensor>(meta.shared_from_this()), first_row](
                         std::int64_t local, link_reader_callback done) {
        if (auto entry = weak.lock()) {
            std::const_pointer_cast<checkpoint_tensor>(entry)->link_reader_provider(first_row + local, std::move(done));
        } else {
            done(nullptr, std::make_exception_ptr(exception("The tensor of this link chunk was released.")));
        }
    };
    link->inner = std::move(record);
    chunk_cache.emplace(name, std::move(link));
}

chunk_entry* checkpoint_tensor::find_chunk(const std::string& name) {
    const auto found = chunk_cache.find(name);
    return found == chunk_cache.end() ? nullptr : &found->second;
}

void checkpoint_tensor::release_chunk(const std::string& name) {
    chunk_budget& budget = owner().chunk_budget;
    if (budget.budget != 0) {
        return;
    }
    const auto found = chunk_cache.find(name);
    if (found == chunk_cache.end()) {
        return;
    }
    const mirel::chunk& held = std::holds_alternative<mirel::chunk>(found->second)
                                   ? std::get<mirel::chunk>(found->second)
                                   : std::get<std::unique_ptr<link_chunk>>(found->second)->inner;
    if (held.busy()) {
        return;
    }
    budget.used -= held.loaded_bytes();
    chunk_cache.erase(found);
}

void checkpoint_tensor::link_reader_provider(std::int64_t row, link_reader_callback completion) {
    auto self = shared_from_this();
    auto source = owner().shared_from_this();
    async::run_on_main_queue([self, source, row, completion = std::move(completion)]() mutable {
        std::string key;
        if (!self->creds_index.empty()) {
            const std::int32_t number = self->creds_index.key_number(row);
            if (number < 0 || static_cast<std::size_t>(number) > source->creds_keys.size()) {
                completion(nullptr, std::make_exception_ptr(exception(
                                        "Credentials key number {} of row {} is outside the dataset's {} credentials keys.",
                                        number, row, source->creds_keys.size())));
                return;
            }
            if (number > 0) {
                key = source->creds_keys[static_cast<std::size_t>(number - 1)];
            }
        }
        source->link_storage_provider_(key, std::move(completion));
    });
}

async::promise<void> checkpoint_tensor::load_meta(storage::fetch_options options) {
    if (length >= 0 && !meta_loading) {
        return async::make_fulfilled_promise();
    }
    auto [waiter, producer] = async::make_pending_promise<void>();
    meta_waiters.push_back(std::move(producer));
    if (meta_loading) {
        return std::move(waiter);
    }
    meta_loading = true;
    auto self = shared_from_this();
    auto source = owner().shared_from_this();
    const std::string prefix = key_prefix();
    storage::reader& reader = *source->reader;
    std::vector<async::promise<void>> parts;
    try {
        parts.push_back(read_small_json(reader, prefix + "tensor_meta.json", options)
                            .then_outcome([self, options](async::outcome<qen::const_json> document) {
                                return self->parse_tensor_meta(std::move(document), options);
                            }));
        parts.push_back(read_small_json(reader, prefix + "tensor_info.json", options)
                            .then([self](qen::const_json document) { self->tensor_info = qen::to_json(document); }));
        parts.push_back(reader.read(prefix + "chunks_index/unsharded", {0, 0}, options).then([self](base::read_buffer bytes) {
            self->chunk_ids = chunk_id_encoder::decode(bytes_of(bytes));
        }));
        parts.push_back(reader.read(prefix + "tiles_index/unsharded", {0, 0}, options)
                            .then([self, file = prefix + "tiles_index/unsharded"](base::read_buffer bytes) {
                                tile_shapes tiles = self->tile_map;
                                decode_tiles_index(bytes_of(bytes), tiles, file);
                                self->tile_map = std::move(tiles);
                            }));
    } catch (...) {
        parts.push_back(async::make_error_promise<void>(std::current_exception()));
    }
    settle(std::move(parts)).then_outcome([self, source](async::outcome<void> result) {
        self->meta_loading = false;
        complete_waiters(self->meta_waiters, result);
    });
    return std::move(waiter);
}

async::promise<void> checkpoint_tensor::parse_tensor_meta(async::outcome<qen::const_json> document,
                                                          storage::fetch_options options) {
    if (!document.has_value()) {
        return async::make_error_promise<void>(document.exception());
    }
    std::vector<async::promise<void>> parts;
    try {
        if (read_tensor_meta(std::move(document).value(), display_name, *this)) {
            sequence_encoder = sequence_index{"4.2.6", {}};
        }
        if (length == 0) {
            return async::make_fulfilled_promise();
        }
        auto self = shared_from_this();
        storage::reader& reader = *owner().reader;
        const std::string prefix = key_prefix();
        if (is_sequence) {
            parts.push_back(reader.read(prefix + "sequence_index/unsharded", {0, 0}, options)
                                .then([self, file = prefix + "sequence_index/unsharded"](base::read_buffer bytes) {
                                    self->sequence_encoder = decode_sequence_index(bytes_of(bytes), file);
                                }));
        }
        if (is_link) {
            parts.push_back(reader.read(prefix + "creds_index/unsharded", {0, 0}, options)
                                .then([self, file = prefix + "creds_index/unsharded"](base::read_buffer bytes) {
                                    self->creds_index = credentials_index::decode(std::move(bytes), file);
                                }));
        }
        parts.push_back(load_chunk_set(options));
    } catch (...) {
        parts.push_back(async::make_error_promise<void>(std::current_exception()));
    }
    return settle(std::move(parts));
}

async::promise<void> checkpoint_tensor::read_chunk_set(storage::fetch_options options) {
    if (commit->commit.empty() || !chunk_locations.empty()) {
        return async::make_fulfilled_promise();
    }
    auto [waiter, producer] = async::make_pending_promise<void>();
    chunk_set_waiters.push_back(std::move(producer));
    if (chunk_set_loading) {
        return std::move(waiter);
    }
    chunk_set_loading = true;
    auto self = shared_from_this();
    auto source = owner().shared_from_this();
    const std::string file = key_prefix() + "chunk_set";
    source->reader->read(file, {0, 0}, options)
        .then([self, file](base::read_buffer bytes) {
            chunk_locations_map locations;
            decode_chunk_set(bytes.string_view(), locations, file);
            if (self->chunk_locations.empty()) {
                self->chunk_locations = std::move(locations);
            }
        })
        .then_outcome([self, source](async::outcome<void> result) {
            self->chunk_set_loading = false;
            complete_waiters(self->chunk_set_waiters, result);
        });
    return std::move(waiter);
}

async::promise<void> checkpoint_tensor::load_chunk_set(storage::fetch_options options) {
    std::vector<async::promise<void>> parts;
    parts.push_back(read_chunk_set(options));
    const std::string companion = find_downsampled_tensors(links);
    if (!companion.empty()) {
        // A companion whose load is already running is not waited for: a companion that names
        // itself or its parent would otherwise wait for its own load.
        const checkpoint_tensor* running = nullptr;
        for (const auto& entry : commit->hidden_tensors) {
            if (entry->storage_key == companion) {
                running = entry->meta_loading ? entry.get() : nullptr;
                break;
            }
        }
        if (running == nullptr) {
            parts.push_back(load_tensor_entry_by_key(commit->hidden_tensors, companion, options));
        }
    }
    return settle(std::move(parts));
}

}  // namespace impl

async::promise<void> load_tensor_entry_by_key(const impl::tensor_list& list, const std::string& key,
                                              storage::fetch_options options) {
    for (const auto& entry : list) {
        if (entry->storage_key == key) {
            return entry->load_meta(options);
        }
    }
    return async::make_fulfilled_promise();
}

}  // namespace mirel
