#include "log/commit_content.hpp"

#include "log/errors.hpp"
#include "runtime/base/time.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/main_queue.hpp"

#include <chrono>
#include <limits>
#include <climits>

namespace tavrel {

const commit_file& first_meta_commit() {
    static const commit_file file = commit_file_name("_meta", 1, 0, 'c');
    return file;
}

void append_json_line(const qen::json& value, std::string& buffer) {
    buffer += value.serialize();
    buffer += '\n';
}

void commit_header_to_json(const std::optional<std::string>& message, std::string& buffer) {
    qen::json header = qen::json::object();
    header["commit"]["release"] = qen::json(engine_release);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    header["commit"]["clientTimestamp"] = qen::json(static_cast<long long>(seconds));
    if (message) {
        header["commit"]["message"] = qen::json(*message);
    }
    append_json_line(header, buffer);
}

std::string commit_content(const transaction& content) {
    std::string buffer;
    commit_header_to_json(content.message, buffer);
    for (const auto& op : content.operations) {
        qen::json line = qen::json::object();
        op->to_json(line);
        append_json_line(line, buffer);
    }
    return buffer;
}

commit_file with_final_kind(commit_file file, std::size_t content_size) {
    const char kind = kind_of(file.path);
    if (kind != 'o' && file.path != first_meta_commit().path && content_size < small_commit_limit) {
        set_kind(file.path, 'm');
    }
    return file;
}

async::promise<commit_file> write_commit(const transaction& content, commit_file file,
                                         std::shared_ptr<storage::writer> writer) {
    std::string buffer = commit_content(content);
    file = with_final_kind(std::move(file), buffer.size());
    return write_commit_bytes(std::move(buffer), std::move(file), *writer);
}

async::promise<commit_file> write_commit_bytes(std::string buffer, commit_file file, storage::writer& writer) {
    auto stored = writer.write(file.path, base::read_buffer::from_string(std::move(buffer)));
    return std::move(stored).then([file = std::move(file)](bool ok) mutable {
        if (!ok) {
            throw write_failed_exception("Failed to write file: '{}'", file.path);
        }
        return std::move(file);
    });
}

async::promise<std::optional<commit_file>> create_commit_bytes(std::string buffer, commit_file file,
                                                               storage::writer& writer) {
    auto stored = writer.write_if_absent(file.path, base::read_buffer::from_string(std::move(buffer)));
    return std::move(stored).then([file = std::move(file)](bool created) mutable -> std::optional<commit_file> {
        if (!created) {
            return std::nullopt;
        }
        return std::move(file);
    });
}

async::promise<std::vector<qen::const_json>> read_commit_lines(std::shared_ptr<storage::reader> reader,
                                                               commit_file file) {
    auto read = reader->read(file.path, {0, 0}, storage::fetch_options{INT_MAX, storage::memory_policy::in_memory});
    return std::move(read).then([file = std::move(file)](base::read_buffer bytes) {
        auto parse = [file, bytes = std::move(bytes)] {
            const std::string_view text = bytes.string_view();
            if (file.size && *file.size != text.size()) {
                throw torn_commit_exception("Commit file '{}' is incomplete: {} of {} bytes read", file.path,
                                            text.size(), *file.size);
            }
            if (text.empty() || text.back() != '\n') {
                throw torn_commit_exception("Commit file '{}' is incomplete: it does not end with a line feed",
                                            file.path);
            }
            std::vector<qen::const_json> lines;
            for (std::size_t start = 0; start < text.size();) {
                const std::size_t end = text.find('\n', start);
                lines.push_back(qen::const_json::parse(text.substr(start, end - start)));
                start = end + 1;
            }
            return lines;
        };
        async::queue* background = async::background_queue();
        if (background == nullptr) {
            return async::make_fulfilled_promise(parse());
        }
        return async::run_on(*background, std::move(parse));
    });
}

void parse_commit_line(const qen::const_json& line, const operation_registry& registry, commit_content_fields& fields) {
    for (auto it = line.begin(); it != line.end(); ++it) {
        const std::string_view name = it.name();
        const qen::const_json value = it.value();
        if (name == "commit") {
            const auto release = value.find("release");
            fields.release = release != value.end() ? std::string(release.value().as_string())
                                                    : std::string(unknown_release);
            const auto timestamp = value.find("clientTimestamp");
            if (timestamp != value.end()) {
                // A stored time past what 64-bit microseconds hold saturates rather than wraps.
                const auto seconds = timestamp.value();
                fields.client_timestamp = seconds.is_integer() && !seconds.is_int64()
                                              ? std::numeric_limits<std::int64_t>::max()
                                              : base::saturating_multiply(seconds.as_int64(), 1'000'000);
            }
            const auto message = value.find("message");
            if (message != value.end()) {
                fields.message = std::string(message.value().as_string());
            }
            continue;
        }
        fields.operations.push_back(registry.parse(name, value));
    }
}

void load_commit_content(commit& record, const std::vector<qen::const_json>& lines, const operation_registry& registry) {
    record.lock_content();
    try {
        if (!record.release.empty()) {
            record.unlock_content();
            return;
        }
        commit_content_fields fields{{}, record.client_timestamp, record.message, {}};
        for (const auto& line : lines) {
            parse_commit_line(line, registry, fields);
        }
        record.release = std::move(fields.release);
        record.client_timestamp = fields.client_timestamp;
        record.message = std::move(fields.message);
        record.operations = std::move(fields.operations);
    } catch (...) {
        record.unlock_content();
        throw;
    }
    record.unlock_content();
}

}  // namespace tavrel
