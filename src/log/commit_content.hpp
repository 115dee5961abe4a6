// The bytes of a commit file: JSON lines, a header line {"commit":{"release","clientTimestamp",
// "message"}} and one line per operation. Writing chooses the kind letter from the size (small
// contents become 'm'); reading checks that the whole file is there before it parses a line, so a
// torn file is refused instead of silently losing its tail.
#pragma once

#include "log/names.hpp"
#include "log/operation.hpp"
#include "log/records.hpp"
#include "runtime/async/promise.hpp"
#include "storage/provider.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

// The release written into every header.
inline constexpr std::string_view engine_release = "4.2.6";
// The release a header without one is read as.
inline constexpr std::string_view unknown_release = "4.0.3";

// The first commit of the meta branch: version 1, kind 'c', client id 0. A dataset exists
// exactly when this file does.
const commit_file& first_meta_commit();

// Append the header line for the optional message.
void commit_header_to_json(const std::optional<std::string>& message, std::string& buffer);
// Append the value's compact text and one line feed.
void append_json_line(const qen::json& value, std::string& buffer);
// The whole content of a transaction.
std::string commit_content(const transaction& content);

enum class write_mode { replace, create_only };

// Write the transaction as the file (kind 'c' turns into 'm' for a content below 32768 bytes,
// except for the first meta commit; 'o' stays). With create_only, an existing object is left
// alone and the write reports false.
async::promise<commit_file> write_commit(const transaction& content, commit_file file,
                                         std::shared_ptr<storage::writer> writer);
// Store finished bytes under the file's path: a refusal fails with write_failed_exception
// "Failed to write file: '<path>'".
async::promise<commit_file> write_commit_bytes(std::string buffer, commit_file file, storage::writer& writer);
// Store finished bytes only when the key is free: empty when another object holds the key.
async::promise<std::optional<commit_file>> create_commit_bytes(std::string buffer, commit_file file,
                                                               storage::writer& writer);
// The file's name after the kind letter is chosen for `content_size` bytes.
commit_file with_final_kind(commit_file file, std::size_t content_size);

// The lines of a commit file, parsed on the background queue. A file whose length differs from
// the listed size, or whose last byte is not a line feed, fails with torn_commit_exception.
async::promise<std::vector<qen::const_json>> read_commit_lines(std::shared_ptr<storage::reader> reader,
                                                               commit_file file);

// The header fields and operations of one commit being loaded.
struct commit_content_fields {
    std::string release;
    std::int64_t client_timestamp = 0;
    std::optional<std::string> message;
    std::vector<std::unique_ptr<operation>> operations;
};
// Apply one line: the "commit" member fills the header fields, every other member is an operation.
void parse_commit_line(const qen::const_json& line, const operation_registry& registry, commit_content_fields& fields);
// Fill the record from its lines unless it is loaded already; on failure the record is left as it was.
void load_commit_content(commit& record, const std::vector<qen::const_json>& lines, const operation_registry& registry);

}  // namespace tavrel
