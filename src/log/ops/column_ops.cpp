#include "log/ops/column_ops.hpp"

#include "log/ops/json_read.hpp"
#include "nd/io/packed.hpp"

#include <array>
#include <memory>

namespace velari::impl {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) {
            text.push_back(alphabet[(group >> shift) & 63]);
        }
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        text.push_back(alphabet[(group >> 18) & 63]);
        text.push_back(alphabet[(group >> 12) & 63]);
        text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
        text.push_back('=');
    }
    return text;
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    static constexpr auto table = decode_table();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            continue;
        }
        const auto value = table[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            break;
        }
        accumulator += static_cast<std::uint32_t>(value) << (18 - 6 * (i % 4));
        switch (i % 4) {
        case 1:
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> 16));
            break;
        case 2:
            bytes.push_back(static_cast<std::uint8_t>(accumulator >> 8));
            break;
        case 3:
            bytes.push_back(static_cast<std::uint8_t>(accumulator));
            accumulator = 0;
            break;
        default:
            break;
        }
    }
    return bytes;
}

const std::string& create_column_op::name() const {
    static const std::string op_name = "createColumn";
    return op_name;
}
void create_column_op::accept(operation_applier& applier) const { applier.visit_create_column(*this); }
void create_column_op::accept_second(operation_applier& applier) const { applier.visit_create_column_second(*this); }

std::unique_ptr<tavrel::operation> create_column_op::read(const qen::const_json& value) {
    auto type = velari_core::type::from_json(member(value, "type"));
    std::optional<nd::array> default_value;
    if (value.is_object() && value.contains("default_value")) {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(base64_decode(text_member(value, "default_value")));
        default_value = nd::array_deserialize(base::read_buffer(std::move(bytes)));
    }
    return std::make_unique<create_column_op>(std::move(type), static_cast<std::uint32_t>(uint_member(value, "id")),
                                              text_member(value, "name"), std::move(default_value));
}

void create_column_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["id"] = qen::json(unsigned{id});
    fields["name"] = column_name;
    fields["type"] = type.to_json();
    if (default_value) {
        std::vector<std::uint8_t> bytes;
        nd::array_serialize(*default_value, bytes, false);
        fields["default_value"] = base64_encode(bytes);
    }
}

}  // namespace velari::impl
