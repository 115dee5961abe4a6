#include "format/codecs/compression_json.hpp"

#include "format/codecs/exception.hpp"

namespace codecs {

qen::json compression_to_json(compression code) {
    const auto c = static_cast<std::uint8_t>(code);
    if (c == 0 || c > 16) {
        return qen::json::object();
    }
    return qen::json(compression_name(code));
}

compression compression_from_json(const qen::const_json& value) {
    if (value.is_null() || (value.is_object() && value.size() == 0)) {
        return compression::null;
    }
    if (!value.is_string()) {
        throw exception("A compression is a name or {{}}, not {}", value.to_string());
    }
    return compression_from_string(value.as_string());
}

}  // namespace codecs
