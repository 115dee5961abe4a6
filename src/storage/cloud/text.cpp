#include "storage/cloud/text.hpp"

#include <fmt/format.h>
#include <ctime>

#include "runtime/base/time.hpp"
#include "storage/cloud/errors.hpp"

namespace storage::cloud {

namespace {

bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string percent_encode(std::string_view text, bool keep_slash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (unreserved(c) || (keep_slash && c == '/')) {
            out += c;
        } else {
            out += '%';
            out += digits[uint8_t(c) >> 4];
            out += digits[uint8_t(c) & 15];
        }
    }
    return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            const bool complete = i + 2 < text.size();
            const int hi = complete ? hex_value(text[i + 1]) : -1;
            const int lo = complete ? hex_value(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                throw invalid_encoding("Invalid percent-encoding at offset {}", i);
            }
            out += char(hi * 16 + lo);
            i += 2;
        } else if (plus_is_space && text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string http_date(std::chrono::system_clock::time_point time) {
    static constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", day_names[tm.tm_wday], tm.tm_mday,
                       month_names[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::chrono::system_clock::time_point parse_http_date(std::string_view text) {
    char month_name[4] = {};
    int day = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%*3s, %d %3s %d %d:%d:%d", &day, month_name, &year, &hour, &minute, &second) != 6) {
        return {};
    }
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (std::string_view(month_name) == month_names[m]) {
            month = m + 1;
        }
    }
    const auto seconds = base::calendar_seconds(year, month, day, hour, minute, second);
    return seconds ? base::clock_time(*seconds) : std::chrono::system_clock::time_point{};
}

std::chrono::system_clock::time_point parse_rfc3339(std::string_view text) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    const std::string copy(text);
    int consumed = 0;
    if (std::sscanf(copy.c_str(), "%d-%d-%dT%d:%d:%d%n", &year, &month, &day, &hour, &minute, &second, &consumed) != 6) {
        return {};
    }
    auto seconds = base::calendar_seconds(year, month, day, hour, minute, second);
    if (!seconds) {
        return {};
    }
    // Fractional seconds, down to microseconds.
    std::int64_t micros = 0;
    std::size_t i = static_cast<std::size_t>(consumed);
    if (i < copy.size() && copy[i] == '.') {
        int digits = 0;
        for (++i; i < copy.size() && copy[i] >= '0' && copy[i] <= '9'; ++i) {
            if (digits < 6) {
                micros = micros * 10 + (copy[i] - '0');
                ++digits;
            }
        }
        for (; digits < 6; ++digits) {
            micros *= 10;
        }
    }
    // A numeric offset: the local time is ahead of UTC by it.
    if (i < copy.size() && (copy[i] == '+' || copy[i] == '-')) {
        int hours = 0;
        int minutes = 0;
        if (std::sscanf(copy.c_str() + i + 1, "%d:%d", &hours, &minutes) == 2) {
            const std::int64_t offset = std::int64_t{hours} * 3'600 + std::int64_t{minutes} * 60;
            *seconds += copy[i] == '+' ? -offset : offset;
        }
    }
    return base::clock_time(*seconds, micros);
}

std::multimap<std::string, std::string> parse_query(std::string_view query) {
    std::multimap<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto part = query.substr(0, amp);
        if (!part.empty()) {
            const auto eq = part.find('=');
            out.emplace(percent_decode(part.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : percent_decode(part.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::string join_query(const std::map<std::string, std::string>& parameters) {
    std::string out;
    for (const auto& [name, value] : parameters) {
        if (!out.empty()) {
            out += '&';
        }
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto la = (a[i] >= 'A' && a[i] <= 'Z') ? char(a[i] + 32) : a[i];
        const auto lb = (b[i] >= 'A' && b[i] <= 'Z') ? char(b[i] + 32) : b[i];
        if (la != lb) {
            return false;
        }
    }
    return true;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c + 32);
        }
    }
    return out;
}

}  // namespace storage::cloud
