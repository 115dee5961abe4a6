#include "index/holder/top_k_search.hpp"

#include <memory>
#include <mutex>
#include <stdexcept>

namespace velari_core {
namespace {

std::mutex parser_mutex;
std::shared_ptr<const top_k_search_parser> installed_parser;

}  // namespace

top_k_search parse_top_k_search(const order_request& request) {
    std::shared_ptr<const top_k_search_parser> parser;
    {
        const std::lock_guard lock(parser_mutex);
        parser = installed_parser;
    }
    top_k_search result;
    if (parser && *parser) {
        // An ordering the recogniser cannot read is simply not a ranking an index serves.
        try {
            result = (*parser)(request);
        } catch (const std::exception&) {
            result = top_k_search{};
        }
    }
    result.k = request.limit;
    result.descending = request.descending;
    return result;
}

void set_top_k_search_parser(top_k_search_parser parser) {
    auto next = parser ? std::make_shared<const top_k_search_parser>(std::move(parser)) : nullptr;
    const std::lock_guard lock(parser_mutex);
    installed_parser = std::move(next);
}

std::int64_t query_count(const order_request& request) { return request.value.is_null() ? 1 : request.value.size(); }

}  // namespace velari_core
