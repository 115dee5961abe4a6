// JSON form of shapes: the extents as an array, [] for the scalar shape, [-2] for the unknown one.
#include "nd/shape.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace qen {

json shape::to_json() const {
    json out = json::array();
    if (is_unknown()) {
        out.push_back(json(static_cast<long long>(-2)));
        return out;
    }
    for (std::size_t k = 0; k < size(); ++k) {
        out.push_back(json(static_cast<long long>((*this)[k])));
    }
    return out;
}

shape shape::from_json(const const_json& value) {
    const std::vector<std::int64_t> extents = value.as_int64_vector();
    return shape(std::span<const std::int64_t>(extents));
}

}  // namespace qen
