#include "storage/azure/batch.hpp"

#include <charconv>
#include <optional>

#include "storage/azure/blob_xml.hpp"
#include "storage/cloud/text.hpp"

namespace storage::azure {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Split a text into lines, accepting both CRLF and LF endings.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string boundary_of(std::string_view content_type) {
    const auto lower = cloud::to_lower(content_type);
    const auto at = lower.find("boundary=");
    if (at == std::string::npos) {
        return {};
    }
    auto value = trim(content_type.substr(at + 9));
    value = value.substr(0, value.find(';'));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Read one part: its MIME headers, an embedded status line, the embedded headers and body.
std::optional<std::pair<std::size_t, batch_reply_part>> read_part(std::string_view part) {
    const auto lines = lines_of(part);
    std::size_t i = 0;
    std::optional<std::size_t> content_id;
    for (; i < lines.size() && !trim(lines[i]).empty(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon != std::string_view::npos && cloud::iequals(trim(lines[i].substr(0, colon)), "Content-ID")) {
            const auto value = trim(lines[i].substr(colon + 1));
            std::size_t id = 0;
            if (std::from_chars(value.data(), value.data() + value.size(), id).ec == std::errc()) {
                content_id = id;
            }
        }
    }
    for (; i < lines.size() && trim(lines[i]).empty(); ++i) {
    }
    if (!content_id || i >= lines.size() || lines[i].substr(0, 5) != "HTTP/") {
        return std::nullopt;
    }
    batch_reply_part reply;
    const auto status_line = lines[i];
    const auto first_blank = status_line.find(' ');
    if (first_blank == std::string_view::npos) {
        return std::nullopt;
    }
    const auto rest = status_line.substr(first_blank + 1);
    if (std::from_chars(rest.data(), rest.data() + rest.size(), reply.status).ec != std::errc()) {
        return std::nullopt;
    }
    const auto reason_at = rest.find(' ');
    reply.message = reason_at == std::string_view::npos ? std::string() : std::string(trim(rest.substr(reason_at + 1)));
    for (++i; i < lines.size() && !trim(lines[i]).empty(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon != std::string_view::npos && cloud::iequals(trim(lines[i].substr(0, colon)), "x-ms-error-code")) {
            reply.error_code = std::string(trim(lines[i].substr(colon + 1)));
        }
    }
    std::string body;
    for (++i; i < lines.size(); ++i) {
        body += lines[i];
        body += '\n';
    }
    if (const auto error = parse_error_body(trim(body)); !error.message.empty()) {
        reply.message = error.message;
        if (reply.error_code.empty()) {
            reply.error_code = error.code;
        }
    }
    return std::make_pair(*content_id, std::move(reply));
}

}  // namespace

std::string batch_request_body(std::string_view boundary, const std::vector<batch_part>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out += "--";
        out += boundary;
        out += "\r\nContent-Type: application/http\r\nContent-Transfer-Encoding: binary\r\nContent-ID: ";
        out += std::to_string(i);
        out += "\r\n\r\n";
        out += parts[i].method;
        out += ' ';
        out += parts[i].path_and_query;
        out += " HTTP/1.1\r\n";
        for (const auto& [name, value] : parts[i].headers) {
            out += name;
            out += ": ";
            out += value;
            out += "\r\n";
        }
        out += "\r\n";
    }
    out += "--";
    out += boundary;
    out += "--\r\n";
    return out;
}

std::vector<batch_reply_part> parse_batch_reply(std::string_view content_type, std::string_view body,
                                                std::size_t expected) {
    const auto boundary = boundary_of(content_type);
    if (boundary.empty()) {
        throw malformed_reply("The batch reply names no multipart boundary (Content-Type '{}')", content_type);
    }
    const std::string delimiter = "--" + boundary;
    std::vector<std::optional<batch_reply_part>> replies(expected);
    std::size_t found = 0;
    std::size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
        at += delimiter.size();
        if (body.substr(at, 2) == "--") {
            break;
        }
        // The part begins on the line after the delimiter.
        const auto line_end = body.find('\n', at);
        at = line_end == std::string_view::npos ? body.size() : line_end + 1;
        const auto next = body.find(delimiter, at);
        auto part = read_part(body.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
        if (!part || part->first >= expected || replies[part->first]) {
            throw malformed_reply("The batch reply holds a sub-reply that cannot be read or matched");
        }
        replies[part->first] = std::move(part->second);
        ++found;
        at = next;
    }
    if (found != expected) {
        throw malformed_reply("The batch reply holds {} sub-replies for {} sub-requests", found, expected);
    }
    std::vector<batch_reply_part> out;
    out.reserve(expected);
    for (auto& reply : replies) {
        out.push_back(std::move(*reply));
    }
    return out;
}

}  // namespace storage::azure
