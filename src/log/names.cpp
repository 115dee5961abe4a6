#include "log/names.hpp"

#include "log/errors.hpp"
#include "storage/cloud/crypto.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace tavrel {

namespace {

std::string_view window(std::string_view path, std::size_t from_end, std::size_t length) {
    if (path.size() < commit_name_length) {
        throw std::out_of_range("string_view::substr");
    }
    return path.substr(path.size() - from_end, length);
}

int digit_value(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Leading zeros skipped, then digits up to the first non-digit; a field that starts with
// neither a zero nor a digit is invalid.
std::uint32_t parse_field(std::string_view field, int base, const char* error) {
    std::size_t i = 0;
    while (i < field.size() && field[i] == '0') {
        ++i;
    }
    if (i == field.size()) {
        return 0;
    }
    if (digit_value(field[i], base) < 0) {
        if (i > 0) {
            return 0;
        }
        throw std::invalid_argument(error);
    }
    std::uint64_t value = 0;
    for (; i < field.size(); ++i) {
        const int digit = digit_value(field[i], base);
        if (digit < 0) {
            break;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        if (value > 0xffffffffULL) {
            throw std::invalid_argument(error);
        }
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void check_branch_id(std::string_view id) {
    bool bad = id.find("..") != std::string_view::npos;
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        bad = bad || c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f;
    }
    if (bad) {
        std::string shown;
        for (const char c : id) {
            const auto byte = static_cast<unsigned char>(c);
            shown += byte < 0x20 || byte == 0x7f ? fmt::format("\\x{:02x}", byte) : std::string(1, c);
        }
        throw invalid_branch_id_exception("Invalid branch id '{}'", shown);
    }
}

std::string branch_folder(std::string_view branch_id) {
    check_branch_id(branch_id);
    return fmt::format("{}/{}/", log_root, branch_id);
}

std::string format_version_digits(std::uint32_t version) {
    return fmt::format("{:010d}", version);
}

std::string format_client_id(std::uint32_t client_id) {
    return fmt::format("{:08x}", client_id);
}

commit_file commit_file_name(std::string_view branch_id, std::uint32_t version, std::uint32_t client_id, char kind) {
    return commit_file{fmt::format("{}{:010d}{}{:08x}.jsonl", branch_folder(branch_id), version, kind, client_id), {}, {}};
}

std::uint32_t parse_commit_version(std::string_view path) {
    return parse_field(window(path, 25, 10), 10, "Invalid commit id");
}

std::uint32_t parse_commit_version(const commit_file& file) {
    return parse_commit_version(file.path);
}

std::uint32_t parse_client_id(std::string_view path) {
    return parse_field(window(path, 14, 8), 16, "Invalid client id");
}

std::uint32_t parse_client_id(const commit_file& file) {
    return parse_client_id(file.path);
}

void replace_client_id(std::string& key, std::uint32_t client_id) {
    key.replace(key.size() - 14, 8, format_client_id(client_id));
}

char kind_of(std::string_view path) {
    return window(path, 15, 1)[0];
}

void set_kind(std::string& key, char kind) {
    (void)window(key, 15, 1);
    key[key.size() - 15] = kind;
}

std::string_view commit_id_of(std::string_view path) {
    return window(path, 25, 19);
}

std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string revision_name(const std::string& digits, const std::vector<std::string>& parts) {
    if (parts.empty()) {
        return std::string(initial_version);
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            joined += ':';
        }
        joined += parts[i];
    }
    const std::string digest = storage::cloud::sha256(joined);
    std::string result = digits + "v";
    for (std::size_t i = 0; i < 4; ++i) {
        result += fmt::format("{:x}", static_cast<unsigned char>(digest[i]));
    }
    return result;
}

}  // namespace tavrel
