// What the text index tests share: the engine's queues and a scratch store, index files written
// to and read from it, text rows as arrays, and a search source over written blocks, a row-id map
// and in-memory unindexed rows.
#pragma once

#include "index/text/inverted_block.hpp"
#include "index/text/text_search.hpp"
#include "log/ops/row_id_map.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/string_array.hpp"
#include "storage/memory/memory.hpp"

#include "../../storage/storage_runtime.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace text_test {

using velari_test::wait;
using velari_test::wait_error;

inline const bool runtime_ready = (velari_test::use_storage_runtime(), true);

// Text rows as a column hands them out; nullopt is a null row.
inline nd::array text_rows(const std::vector<std::optional<std::string>>& texts) {
    std::vector<nd::array> rows;
    for (const auto& text : texts) {
        rows.push_back(text ? nd::array::from_string(*text) : nd::array());
    }
    return nd::make_dynamic_array(std::move(rows));
}

inline nd::array text_rows(const std::vector<std::string>& texts) {
    return nd::make_string_vector_array(texts);
}

// A scratch store with the index file writer and reader over it.
struct store {
    std::shared_ptr<storage::reader> reader = storage::memory_writer::scratch()->reader();
    std::shared_ptr<storage::writer> writer = reader->writer();
    int reads = 0;

    velari::impl::index_file_writer file_writer() {
        return [r = reader, w = writer](std::vector<nd::array> samples, const nd::type& type) {
            return velari::impl::write_index_datafile(w, r, nd::make_dynamic_array(std::move(samples)),
                                                      velari::impl::index_file_format(), type);
        };
    }
    velari::impl::index_file_reader file_reader() {
        return [this](const velari_core::datafile& file) {
            ++reads;
            return velari_core::create_datafile_reader(file.format(), file, reader)->request_all();
        };
    }
    nd::array read(const velari_core::datafile& file) { return wait(file_reader()(file)); }

    // Build and write the block of `texts`.
    std::shared_ptr<const velari::impl::inverted_hmaps_t> write_block(
        const std::vector<std::optional<std::string>>& texts,
        velari::impl::text_index_kind kind = velari_core::text_index_type::inverted_index) {
        auto maps = wait(velari::impl::build_hashmap(text_rows(texts), kind));
        return wait(velari::impl::write_inverted_block_files(std::move(maps), file_writer()));
    }
};

// The value of a promise whose value can only be moved, waiting at most 30 seconds.
template <class T>
T wait_moved(async::promise<T> promise) {
    auto future = async::to_std_future(std::move(promise));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("a promise did not complete within 30 seconds");
    }
    return future.get();
}

inline std::vector<std::int64_t> positions(const velari_core::query_result& result) {
    return result.indices.positions();
}

}  // namespace text_test
