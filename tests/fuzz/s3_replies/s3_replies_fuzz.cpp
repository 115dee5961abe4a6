// The XML reply parsers of the S3 client on arbitrary bytes: the first byte picks the parser,
// the rest is the reply. Malformed replies must be refused with malformed_reply, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "storage/s3/errors.hpp"
#include "storage/s3/replies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 5) {
            case 0:
                storage::s3::parse_list_page(body);
                break;
            case 1:
                storage::s3::parse_error_reply(body);
                break;
            case 2:
                storage::s3::parse_bucket_location(body);
                break;
            case 3:
                storage::s3::parse_assumed_credentials(body);
                break;
            default:
                storage::s3::parse_http_date(body);
                storage::s3::parse_iso8601(body);
                break;
        }
    } catch (const storage::s3::malformed_reply&) {
    }
    return 0;
}
