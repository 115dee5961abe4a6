#include "storage/json_read.hpp"

#include "runtime/async/chain.hpp"
#include "storage/errors.hpp"
#include "storage/queues.hpp"

#include <boost/system/system_error.hpp>

#include <climits>
#include <cstring>

namespace storage {

async::promise<qen::const_json> read_json(reader& source, const std::string& key, fetch_options options) {
    return source.read(key, {0, 0}, options).then([](base::read_buffer bytes) {
        return impl::run_on_background_queue([bytes = std::move(bytes)] {
            try {
                return qen::const_json::parse(bytes.string_view());
            } catch (const qen::exception& e) {
                throw reader_error("", 400, e.what());
            }
        });
    });
}

async::promise<std::vector<qen::const_json>> read_json_lines(reader& source, const std::string& key) {
    return source.read(key, {0, 0}, fetch_options{INT_MAX, memory_policy::in_memory})
        .then_outcome([key](async::outcome<base::read_buffer> read) {
            if (!read.has_value()) {
                try {
                    std::rethrow_exception(read.exception());
                } catch (const boost::system::system_error& e) {
                    throw reader_error(key, 400, e.what());
                }
            }
            return impl::run_on_background_queue([bytes = std::move(read).value()] {
                const std::string_view text = bytes.string_view();
                std::vector<std::string_view> lines;
                for (std::size_t start = 0;;) {
                    const auto newline = text.find('\n', start);
                    if (newline == std::string_view::npos) {
                        break;
                    }
                    lines.push_back(text.substr(start, newline - start));
                    start = newline + 1;
                }
                std::vector<qen::const_json> documents;
                documents.reserve(lines.size());
                for (const auto line : lines) {
                    documents.push_back(qen::const_json::parse(line));
                }
                return documents;
            });
        });
}

}  // namespace storage
