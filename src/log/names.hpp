// Where the operation log keeps its files and how they are named. Every file of a branch lies in
// "_velari_log/<branch id>/" and is named by a fixed-width 25-character name: 10 version digits, a
// kind letter, 8 hexadecimal digits (a client id, or for merged files the first merged version)
// and ".jsonl". Names sort by version, then kind, then client id. Pure functions, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

inline constexpr std::string_view log_root = "_velari_log";
inline constexpr std::size_t commit_name_length = 25;
// The id and revision of the state before a branch's first commit.
inline constexpr std::string_view initial_version = "0000000000v00000000";
// Commit contents below this many bytes are small (kind 'm').
inline constexpr std::size_t small_commit_limit = 32768;
// A reservation file not rewritten for this long belongs to a writer that is gone: its writer
// rewrites it every fifth of this while it works on the version.
inline constexpr std::chrono::microseconds default_stale_reservation_age = std::chrono::seconds(5);

// One file of the log: its key, and the size and modification time (microseconds since the
// epoch) that a listing reports; both are empty for a record built from a name.
struct commit_file {
    std::string path;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modification_time;

    bool operator==(const commit_file&) const = default;
};

// Throw invalid_branch_id_exception for an id containing '/', '\\', "..", NUL or a control character.
void check_branch_id(std::string_view id);
// "_velari_log/<id>/"; the id is checked first.
std::string branch_folder(std::string_view branch_id);
// The version as 10 zero-padded decimal digits.
std::string format_version_digits(std::uint32_t version);
// The client id as 8 zero-padded lower-case hexadecimal digits.
std::string format_client_id(std::uint32_t client_id);
// The file of `version` with `kind` and `client_id` in the branch's folder; size and time empty.
commit_file commit_file_name(std::string_view branch_id, std::uint32_t version, std::uint32_t client_id, char kind);
// The version field of a file name: std::out_of_range "string_view::substr" for a key below 25
// characters, std::invalid_argument "Invalid commit id" for a field that is no 32-bit number.
std::uint32_t parse_commit_version(const commit_file& file);
std::uint32_t parse_commit_version(std::string_view path);
// The client id field (for a merged file: its first version); std::invalid_argument "Invalid client id".
std::uint32_t parse_client_id(const commit_file& file);
std::uint32_t parse_client_id(std::string_view path);
// Overwrite the client id field of a key in place.
void replace_client_id(std::string& key, std::uint32_t client_id);
// The kind letter of a key (15th character from the end); std::out_of_range for short keys.
char kind_of(std::string_view path);
// Overwrite the kind letter of a key in place.
void set_kind(std::string& key, char kind);
// The 19 characters before ".jsonl".
std::string_view commit_id_of(std::string_view path);
// The file name without its folder.
std::string_view file_name_of(std::string_view path);
// `digits` + "v" + the first four bytes of SHA-256 of the parts joined with ":", each byte in
// hexadecimal without leading zero; "0000000000v00000000" when there are no parts.
std::string revision_name(const std::string& digits, const std::vector<std::string>& parts);

}  // namespace tavrel
