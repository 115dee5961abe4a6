#include "support/legacy_fixture.hpp"

#include "runtime/async/std_future.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace velari_test::legacy {

namespace {

template <class T>
void put_le(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

std::string version_header(std::string_view version) {
    std::string out;
    out.push_back(static_cast<char>(version.size()));
    out.append(version);
    return out;
}

std::string int_array(const std::vector<std::int64_t>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? "," : "") + std::to_string(values[i]);
    }
    return out + "]";
}

std::string null_or_string(const std::string& text) {
    return text.empty() ? "null" : quote(text);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string string_array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? "," : "") + quote(items[i]);
    }
    return out + "]";
}

std::string version_control_info(const std::vector<std::pair<std::string, std::string>>& branches,
                                 const std::vector<commit_record>& commits) {
    std::string out = "{\"branches\": {";
    for (std::size_t i = 0; i < branches.size(); ++i) {
        out += fmt::format("{}{}: {}", i ? ", " : "", quote(branches[i].first), quote(branches[i].second));
    }
    out += "}, \"commits\": {";
    for (std::size_t i = 0; i < commits.size(); ++i) {
        const auto& c = commits[i];
        out += fmt::format(
            "{}{}: {{\"commit\": {}, \"commit_user_name\": \"tester\", \"commit_message\": {}, \"branch\": {}, "
            "\"parent\": {}, \"children\": {}, \"commit_time\": {}}}",
            i ? ", " : "", quote(c.id), quote(c.id), quote(c.message), quote(c.branch), null_or_string(c.parent),
            string_array(c.children), c.time);
    }
    return out + "}}";
}

std::string linear_history(int depth) {
    std::vector<commit_record> commits;
    commits.push_back({std::string(root_commit), "", "main", "root", {depth > 0 ? "c1" : ""}});
    if (depth == 0) {
        commits.back().children.clear();
    }
    for (int i = 1; i <= depth; ++i) {
        commit_record c{fmt::format("c{}", i), i == 1 ? std::string(root_commit) : fmt::format("c{}", i - 1)};
        if (i < depth) {
            c.children.push_back(fmt::format("c{}", i + 1));
        }
        commits.push_back(c);
    }
    return version_control_info({{"main", depth > 0 ? fmt::format("c{}", depth) : std::string(root_commit)}}, commits);
}

std::string linked_creds(const std::vector<std::string>& creds_keys) {
    return fmt::format("{{\"creds_keys\": {}, \"used_creds_keys\": [], \"managed_creds_keys\": []}}",
                       string_array(creds_keys));
}

std::string dataset_meta(const std::vector<std::string>& tensors, const std::vector<std::string>& hidden,
                         const std::vector<std::pair<std::string, std::string>>& names) {
    std::string out = fmt::format("{{\"tensors\": {}, \"hidden_tensors\": {}, \"tensor_names\": {{", string_array(tensors),
                                  string_array(hidden));
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += fmt::format("{}{}: {}", i ? ", " : "", quote(names[i].first), quote(names[i].second));
    }
    return out + "}, \"version\": \"3.1.0\"}";
}

std::string tensor_meta(const tensor_meta_fields& f) {
    std::string links = "{";
    for (std::size_t i = 0; i < f.links.size(); ++i) {
        links += fmt::format("{}{}: {{\"extend\": \"extend_shape\", \"flatten_sequence\": false}}", i ? ", " : "",
                             quote(f.links[i]));
    }
    links += "}";
    std::string out = fmt::format(
        "{{\"version\": \"3.1.0\", \"htype\": {}, \"dtype\": {}, \"length\": {}, \"min_shape\": {}, "
        "\"max_shape\": {}, \"is_link\": {}, \"is_sequence\": {}, \"sample_compression\": {}, "
        "\"chunk_compression\": {}, \"max_chunk_size\": 8000000, \"links\": {}",
        quote(f.htype), quote(f.dtype), f.length, int_array(f.min_shape), int_array(f.max_shape), f.is_link,
        f.is_sequence, null_or_string(f.sample_compression), null_or_string(f.chunk_compression), links);
    if (!f.extra.empty()) {
        out += ", " + f.extra;
    }
    return out + "}";
}

std::string chunks_index(std::string_view version, std::optional<std::uint8_t> marker,
                         const std::vector<chunk_entry>& entries) {
    std::string out = version_header(version);
    const bool wide = marker && *marker == 8;
    if (marker) {
        out.push_back(static_cast<char>(*marker));
    }
    for (const auto& e : entries) {
        if (wide) {
            put_le<std::uint64_t>(out, e.id);
            put_le<std::int64_t>(out, e.last);
        } else {
            put_le<std::uint32_t>(out, static_cast<std::uint32_t>(e.id));
            put_le<std::uint32_t>(out, static_cast<std::uint32_t>(e.last));
        }
    }
    return out;
}

std::string tiles_index(std::string_view version, const std::vector<tile_record>& rows,
                        std::optional<std::uint64_t> count, std::optional<std::uint64_t> dims) {
    std::string out = version_header(version);
    put_le<std::uint64_t>(out, count.value_or(rows.size()));
    put_le<std::uint64_t>(out, dims.value_or(rows.empty() ? 0 : rows.front().shape.size()));
    for (const auto& r : rows) {
        put_le<std::int64_t>(out, r.row);
        for (const auto v : r.shape) {
            put_le<std::int64_t>(out, v);
        }
        for (const auto v : r.tile) {
            put_le<std::int64_t>(out, v);
        }
    }
    return out;
}

std::string sequence_index(std::string_view version, const std::vector<std::array<std::uint32_t, 3>>& records) {
    std::string out = version_header(version);
    for (const auto& r : records) {
        for (const auto v : r) {
            put_le<std::uint32_t>(out, v);
        }
    }
    return out;
}

std::string creds_index(std::string_view version, const std::vector<std::pair<std::int32_t, std::int32_t>>& entries) {
    std::string out = version_header(version);
    for (const auto& [key, last] : entries) {
        put_le<std::int32_t>(out, key);
        put_le<std::int32_t>(out, last);
    }
    return out;
}

std::string chunk_set(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? "," : "") + items[i];
    }
    return out;
}

void writer::put(const std::string& key, const std::string& bytes) {
    auto future = async::to_std_future(target_->write(key, base::read_buffer::from_string(bytes)));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("writing the fixture " + key + " did not complete within 30 seconds");
    }
    if (!future.get()) {
        throw std::runtime_error("the fixture " + key + " was not stored");
    }
}

std::string writer::prefix(const std::string& commit) {
    return commit.empty() || commit == root_commit ? std::string() : "versions/" + commit + "/";
}

void writer::tensor(const std::string& commit, const std::string& key, const tensor_files& files) {
    const std::string folder = prefix(commit) + key + "/";
    put(folder + "tensor_meta.json", files.meta);
    put(folder + "tensor_info.json", files.info);
    const std::pair<const char*, const std::optional<std::string>*> optional_files[] = {
        {"chunks_index/unsharded", &files.chunks_index},     {"tiles_index/unsharded", &files.tiles_index},
        {"sequence_index/unsharded", &files.sequence_index}, {"creds_index/unsharded", &files.creds_index},
        {"chunk_set", &files.chunk_set},
    };
    for (const auto& [name, content] : optional_files) {
        if (content->has_value()) {
            put(folder + name, **content);
        }
    }
}

}  // namespace velari_test::legacy
