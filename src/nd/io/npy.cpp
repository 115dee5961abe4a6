#include "nd/io/npy.hpp"

#include "nd/impl/dense_array.hpp"

#include <algorithm>
#include <array>
#include <istream>
#include <stdexcept>

namespace nd {

namespace {

constexpr std::array<char, 6> magic = {'\x93', 'N', 'U', 'M', 'P', 'Y'};
constexpr std::array<std::string_view, 3> keys = {"descr", "fortran_order", "shape"};

void read_exact(std::istream& stream, char* target, std::size_t size) {
    // Large reads go in steps, so a damaged length cannot size an allocation by itself.
    stream.read(target, static_cast<std::streamsize>(size));
    if (!stream || static_cast<std::size_t>(stream.gcount()) != size) {
        throw std::runtime_error("io error: failed reading file");
    }
}

std::string read_text(std::istream& stream, std::size_t size) {
    constexpr std::size_t step = 1 << 20;
    std::string text;
    while (text.size() < size) {
        const std::size_t have = text.size();
        const std::size_t n = std::min(step, size - have);
        text.resize(have + n);
        read_exact(stream, text.data() + have, n);
    }
    return text;
}

std::string_view drop_trailing_comma(std::string_view text) {
    if (!text.empty() && text.back() == ',') {
        text.remove_suffix(1);
    }
    return text;
}

// Row-major copy of Fortran-ordered (column-major) elements.
std::vector<float> to_row_major(const std::vector<float>& column_major, const std::vector<std::int64_t>& shape) {
    std::vector<float> out(column_major.size());
    const std::size_t n = shape.size();
    std::vector<std::int64_t> index(n, 0);
    std::vector<std::int64_t> stride(n, 1);  // column-major strides
    for (std::size_t k = 1; k < n; ++k) {
        stride[k] = stride[k - 1] * shape[k - 1];
    }
    for (std::size_t flat = 0; flat < out.size(); ++flat) {
        std::int64_t source = 0;
        for (std::size_t k = 0; k < n; ++k) {
            source += index[k] * stride[k];
        }
        out[flat] = column_major[static_cast<std::size_t>(source)];
        for (std::size_t k = n; k-- > 0;) {  // advance the row-major index
            if (++index[k] < shape[k]) {
                break;
            }
            index[k] = 0;
        }
    }
    return out;
}

}  // namespace

std::string npy_trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string npy_read_preamble(std::istream& stream) {
    std::array<char, 8> head{};
    stream.read(head.data(), head.size());
    if (!stream) {
        throw std::runtime_error("io error: failed reading file");
    }
    if (!std::equal(magic.begin(), magic.end(), head.begin())) {
        throw std::runtime_error("this file does not have a valid npy format.");
    }
    const auto major = static_cast<unsigned char>(head[6]);
    const auto minor = static_cast<unsigned char>(head[7]);
    if ((major != 1 && major != 2) || minor != 0) {
        throw std::runtime_error("unsupported file format version");
    }
    std::array<unsigned char, 4> length_bytes{};
    read_exact(stream, reinterpret_cast<char*>(length_bytes.data()), major == 1 ? 2 : 4);
    const std::uint32_t length = length_bytes[0] | (length_bytes[1] << 8) | (length_bytes[2] << 16) |
                                 (static_cast<std::uint32_t>(length_bytes[3]) << 24);
    return read_text(stream, length);
}

npy_header npy_parse_header(std::string header) {
    if (header.empty() || header.back() != '\n') {
        throw std::runtime_error("invalid header");
    }
    header.pop_back();
    const std::string dictionary = npy_trim(header);
    if (dictionary.size() < 2 || dictionary.front() != '{' || dictionary.back() != '}') {
        throw std::runtime_error("Not a Python dictionary.");
    }
    const std::string_view body = std::string_view(dictionary).substr(1, dictionary.size() - 2);

    std::array<std::size_t, 3> positions{};
    for (std::size_t k = 0; k < keys.size(); ++k) {
        positions[k] = body.find("'" + std::string(keys[k]) + "'");
        if (positions[k] == std::string_view::npos) {
            throw std::runtime_error("Missing '" + std::string(keys[k]) + "' key.");
        }
    }
    std::array<std::size_t, 3> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    const auto value_of = [&](std::size_t k) {
        const std::size_t start = positions[k];
        const auto next = std::upper_bound(sorted.begin(), sorted.end(), start);
        const std::size_t end = next == sorted.end() ? body.size() : *next;
        const std::string item = npy_trim(body.substr(start, end - start));
        const std::string_view entry = drop_trailing_comma(item);
        const auto colon = entry.find(':');
        return colon == std::string_view::npos ? std::string() : npy_trim(entry.substr(colon + 1));
    };

    npy_header result;
    const std::string descr = value_of(0);
    if (descr.size() < 2 || descr.front() != '\'' || descr.back() != '\'') {
        throw std::runtime_error("Invalid python string.");
    }
    const std::string typestring = descr.substr(1, descr.size() - 2);
    if (typestring.size() < 3) {
        throw std::runtime_error("invalid typestring (length)");
    }
    if (std::string_view("<>|").find(typestring[0]) == std::string_view::npos) {
        throw std::runtime_error("invalid typestring (byteorder)");
    }
    if (std::string_view("fiuc").find(typestring[1]) == std::string_view::npos) {
        throw std::runtime_error("invalid typestring (kind)");
    }
    const std::string digits = typestring.substr(2);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw std::runtime_error("invalid typestring (itemsize)");
    }
    result.byte_order = typestring[0];
    result.kind = typestring[1];
    result.item_size = static_cast<std::uint32_t>(std::stoul(digits));

    const std::string fortran = value_of(1);
    if (fortran != "False" && fortran != "True") {
        throw std::runtime_error("Invalid python boolan.");
    }
    result.fortran_order = fortran == "True";

    const std::string shape = value_of(2);
    if (shape.size() < 2 || shape.front() != '(' || shape.back() != ')') {
        throw std::runtime_error("Invalid Python tuple.");
    }
    std::string_view inner = std::string_view(shape).substr(1, shape.size() - 2);
    while (!npy_trim(inner).empty()) {
        const auto comma = inner.find(',');
        result.shape.push_back(std::stoull(std::string(inner.substr(0, comma))));
        inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
    }
    return result;
}

array npy_load(std::istream& stream) {
    const npy_header first = npy_parse_header(npy_read_preamble(stream));
    if (first.kind != 'f' || first.item_size != 4) {
        throw exception("Only float32 npy array is supported.");
    }
    stream.clear();
    stream.seekg(0);
    if (!stream) {
        throw std::runtime_error("io error: failed to open a file.");
    }
    const npy_header header = npy_parse_header(npy_read_preamble(stream));
    if (header.byte_order != '<' || header.kind != 'f' || header.item_size != 4) {
        throw std::runtime_error("formatting error: typestrings not matching");
    }
    std::vector<std::int64_t> extents;
    std::uint64_t count = 1;
    for (const std::uint64_t e : header.shape) {
        if (e > static_cast<std::uint64_t>(INT64_MAX) || __builtin_mul_overflow(count, e, &count) ||
            count > (std::uint64_t{1} << 61)) {
            throw std::runtime_error("invalid header: the shape holds too many elements");
        }
        extents.push_back(static_cast<std::int64_t>(e));
    }
    // Read in steps: a short file fails without the header's count sizing the allocation.
    std::vector<float> elements;
    constexpr std::size_t step = (std::size_t{1} << 24) / sizeof(float);
    while (elements.size() < count) {
        const std::size_t have = elements.size();
        const std::size_t n = std::min<std::uint64_t>(step, count - have);
        elements.resize(have + n);
        read_exact(stream, reinterpret_cast<char*>(elements.data() + have), n * sizeof(float));
    }
    if (header.fortran_order && extents.size() > 1) {
        elements = to_row_major(elements, extents);
    }
    return array::from_vector_with_shape(std::move(elements), qen::shape(std::span<const std::int64_t>(extents)));
}

}  // namespace nd
