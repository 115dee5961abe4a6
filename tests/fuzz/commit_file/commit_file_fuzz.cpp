// A stored commit file on arbitrary bytes: its first line is also taken as a file name for the
// name parsers; every line is parsed as JSON and applied as a header or an operation of any
// registered kind, then written back. Bad input must throw, never crash or overflow.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "log/commit_content.hpp"
#include "log/names.hpp"
#include "log/operation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool built = (tavrel::operation_registry::build(), true);
    (void)built;
    const auto registry = tavrel::operation_registry::instance();
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::string_view name = file.substr(0, file.find('\n'));
    try {
        (void)tavrel::kind_of(name);
        (void)tavrel::parse_commit_version(name);
        (void)tavrel::parse_client_id(name);
    } catch (const std::exception&) {
    }
    tavrel::commit_content_fields fields;
    std::size_t start = 0;
    while (start < file.size()) {
        const auto end = std::min(file.find('\n', start), file.size());
        try {
            tavrel::parse_commit_line(qen::const_json::parse(file.substr(start, end - start)), *registry, fields);
        } catch (const std::exception&) {
        }
        start = end + 1;
    }
    for (const auto& op : fields.operations) {
        try {
            qen::json written = qen::json::object();
            op->to_json(written);
            (void)written.serialize();
        } catch (const std::exception&) {
            // An operation read leniently may lack what writing needs; refusing is the outcome.
        }
    }
    return 0;
}
