#include "format/codecs/stl.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format/codecs/exception.hpp"

namespace codecs {
namespace {

bool is_ascii(const std::uint8_t* data, std::size_t size) {
    return size >= 5 && std::memcmp(data, "solid", 5) == 0;
}

float read_float(const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void append_vertex(std::vector<float>& out, float x, float y, float z) {
    out.push_back(y);
    out.push_back(-x);
    out.push_back(z);
}

// Parse three numbers of one line; the text is copied so that strtof never reads past it.
void read_three(std::string_view line, float (&values)[3]) {
    std::string text(line);
    const char* p = text.c_str();
    for (float& v : values) {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        char* end = nullptr;
        v = std::strtof(p, &end);
        p = end;
    }
}

}  // namespace

std::uint32_t stl_triangle_count(const std::uint8_t* data, std::size_t size) {
    if (!is_ascii(data, size)) {
        if (size < 84) {
            throw truncated_sample("Binary STL of {} bytes is shorter than its 84-byte header", size);
        }
        return read_le32(data + 80);
    }
    std::uint32_t count = 0;
    constexpr std::string_view facet = "facet normal";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t p = text.find(facet); p != std::string_view::npos; p = text.find(facet, p + facet.size())) {
        ++count;
    }
    return count;
}

stl_mesh stl_decode(const std::uint8_t* data, std::size_t size) {
    stl_mesh mesh;
    if (!is_ascii(data, size)) {
        const std::uint32_t triangles = stl_triangle_count(data, size);
        if (84 + 50 * std::uint64_t{triangles} > size) {
            throw truncated_sample("Binary STL announces {} triangles, its {} bytes hold {}", triangles, size,
                                   (size - 84) / 50);
        }
        mesh.faces = triangles;
        mesh.vertices.reserve(std::size_t{triangles} * 9);
        for (std::uint32_t i = 0; i < triangles; ++i) {
            const std::uint8_t* record = data + 84 + 50 * std::size_t{i};
            for (int v = 0; v < 3; ++v) {
                const std::uint8_t* p = record + 12 + 12 * v;
                append_vertex(mesh.vertices, read_float(p), read_float(p + 4), read_float(p + 8));
            }
        }
        return mesh;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::uint32_t vertices = 0;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t end = text.find('\n', p);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(p, end - p);
        const std::size_t start = line.find_first_not_of(" \t");
        line = start == std::string_view::npos ? std::string_view() : line.substr(start);
        float values[3];
        if (line.substr(0, 12) == "facet normal") {
            read_three(line.substr(12), values);
        } else if (line.substr(0, 6) == "vertex") {
            read_three(line.substr(6), values);
            append_vertex(mesh.vertices, values[0], values[1], values[2]);
            if (++vertices % 3 == 0) {
                ++mesh.faces;
            }
        }
        p = end + 1;
    }
    return mesh;
}

}  // namespace codecs
