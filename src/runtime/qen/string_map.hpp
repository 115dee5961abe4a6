// An ordered map from text keys, compared byte-wise, that also looks up by string_view.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace qen {

template <class T = std::string>
using string_map = std::map<std::string, T, std::less<>>;

}  // namespace qen
