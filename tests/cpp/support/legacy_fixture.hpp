// Test datasets in the older on-storage format, encoded byte by byte from the format's layouts:
// the JSON files of a dataset, a commit and a tensor, the binary index files and chunk sets, and
// a writer that stores them through a storage writer (local folder, mem://, ...).
#pragma once

#include "storage/provider.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velari_test::legacy {

inline constexpr std::string_view root_commit = "firstdbf9474d461a19e9333c2fd19b46115348f";

// A JSON string literal of `text`.
std::string quote(std::string_view text);
// A JSON array of string literals.
std::string string_array(const std::vector<std::string>& items);

struct commit_record {
    commit_record(std::string id, std::string parent, std::string branch = "main", std::string message = "commit",
                  std::vector<std::string> children = {})
        : id(std::move(id)),
          parent(std::move(parent)),
          branch(std::move(branch)),
          message(std::move(message)),
          children(std::move(children)) {}

    std::string id;
    std::string parent;  // "" writes null
    std::string branch;
    std::string message;
    std::vector<std::string> children;
    double time = 1700000000.5;
};

// "version_control_info.json": branches (name -> head) and commits.
std::string version_control_info(const std::vector<std::pair<std::string, std::string>>& branches,
                                 const std::vector<commit_record>& commits);

// A chain of `depth` commits on "main" above the root: ids "c1" (child of the root) ... "c<depth>".
std::string linear_history(int depth);

// "linked_creds.json".
std::string linked_creds(const std::vector<std::string>& creds_keys);

// "dataset_meta.json".
std::string dataset_meta(const std::vector<std::string>& tensors, const std::vector<std::string>& hidden = {},
                         const std::vector<std::pair<std::string, std::string>>& names = {});

// The common members of "tensor_meta.json"; `extra` is appended to the object as written.
struct tensor_meta_fields {
    std::string htype = "generic";
    std::string dtype = "float32";
    std::int64_t length = 0;
    std::vector<std::int64_t> min_shape;
    std::vector<std::int64_t> max_shape;
    bool is_link = false;
    bool is_sequence = false;
    std::string sample_compression;  // "" writes null
    std::string chunk_compression;
    std::vector<std::string> links;
    std::string extra;  // further members, e.g. R"("vdb_indexes": [...])"
};
std::string tensor_meta(const tensor_meta_fields& fields);

// "chunks_index/unsharded". With a version above 2.7.5 the width marker is written (8: 16-byte
// entries, anything else: 8-byte entries); up to 2.7.5 pass no marker.
struct chunk_entry {
    std::uint64_t id;
    std::int64_t last;
};
std::string chunks_index(std::string_view version, std::optional<std::uint8_t> marker,
                         const std::vector<chunk_entry>& entries);

// "tiles_index/unsharded" from rows of (row, full shape, tile shape); `count` and `dims` override
// the stored counts when set.
struct tile_record {
    std::int64_t row;
    std::vector<std::int64_t> shape;
    std::vector<std::int64_t> tile;
};
std::string tiles_index(std::string_view version, const std::vector<tile_record>& rows,
                        std::optional<std::uint64_t> count = {}, std::optional<std::uint64_t> dims = {});

// "sequence_index/unsharded": records of (item length, unused, last item).
std::string sequence_index(std::string_view version, const std::vector<std::array<std::uint32_t, 3>>& records);

// "creds_index/unsharded": entries of (key number, last row).
std::string creds_index(std::string_view version, const std::vector<std::pair<std::int32_t, std::int32_t>>& entries);

// "chunk_set": the items joined by commas.
std::string chunk_set(const std::vector<std::string>& items);

// The files of one tensor folder; index files left unset are not written.
struct tensor_files {
    std::string meta = "{}";
    std::string info = "{}";
    std::optional<std::string> chunks_index = std::string();
    std::optional<std::string> tiles_index = std::string();
    std::optional<std::string> sequence_index;
    std::optional<std::string> creds_index;
    std::optional<std::string> chunk_set;
};

// Stores fixtures through a storage writer, waiting for each write.
class writer {
public:
    explicit writer(std::shared_ptr<storage::writer> target) : target_(std::move(target)) {}

    void put(const std::string& key, const std::string& bytes);
    // The folder prefix of a commit: "" for the root (empty id or the root's id).
    static std::string prefix(const std::string& commit);
    // A tensor folder of a commit.
    void tensor(const std::string& commit, const std::string& key, const tensor_files& files);

    const std::shared_ptr<storage::writer>& target() const noexcept { return target_; }

private:
    std::shared_ptr<storage::writer> target_;
};

}  // namespace velari_test::legacy
