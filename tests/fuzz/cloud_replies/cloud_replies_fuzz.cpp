// The reply parsers of the Azure and GCS clients on arbitrary bytes, and the date parsers every
// cloud backend reads service times with: the first byte picks the parser, the rest is the reply.
// A malformed reply must be refused with an exception, never crash or overflow.
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "storage/azure/blob_xml.hpp"
#include "storage/cloud/text.hpp"
#include "storage/gcs/client.hpp"

namespace {

using parser = void (*)(std::string_view);

constexpr std::array<parser, 5> parsers = {
    [](std::string_view body) { (void)storage::azure::parse_list_page(body); },
    [](std::string_view body) { (void)storage::azure::parse_error_body(body); },
    [](std::string_view body) { (void)storage::gcs::parse_object_page(body); },
    [](std::string_view body) { (void)storage::gcs::parse_object_metadata(body); },
    [](std::string_view body) {
        (void)storage::cloud::parse_http_date(body);
        (void)storage::cloud::parse_rfc3339(body);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    try {
        parsers[data[0] % parsers.size()](std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const std::exception&) {
    }
    return 0;
}
