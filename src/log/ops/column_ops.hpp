// Creating a column, with its type and optional default value, and the base64 text that
// carries the default value's packed bytes in the log.
#pragma once

#include "format/types/type.hpp"
#include "log/ops/operations.hpp"
#include "nd/array.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velari::impl {

// {"createColumn":{"id","name","type"[,"default_value"]}}; taken back by removing the column.
class create_column_op final : public data_container_operation {
public:
    create_column_op(velari_core::type type, std::uint32_t id, std::string name,
                     std::optional<nd::array> default_value = {})
        : type(std::move(type)), id(id), column_name(std::move(name)), default_value(std::move(default_value)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void accept(operation_applier& applier) const override;
    void accept_second(operation_applier& applier) const override;

    velari_core::type type;
    std::uint32_t id;
    std::string column_name;
    std::optional<nd::array> default_value;
};

// Standard base64 with padding.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);
// Lenient: "=" is skipped (it still counts as a character of its group), and the first
// character outside the alphabet ends the text; the bytes decoded so far are the result.
std::vector<std::uint8_t> base64_decode(std::string_view text);

}  // namespace velari::impl
