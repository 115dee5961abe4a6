#include "runtime/qen/index_mapping.ipp"

namespace qen {

std::string_view to_string(index_mapping_kind kind) {
    switch (kind) {
    case index_mapping_kind::empty:
        return "empty";
    case index_mapping_kind::trivial:
        return "trivial";
    case index_mapping_kind::slice:
        return "slice";
    case index_mapping_kind::list:
        return "list";
    case index_mapping_kind::chain:
        return "chain";
    case index_mapping_kind::single_index:
        return "single_index";
    case index_mapping_kind::cast:
        return "cast";
    case index_mapping_kind::repeated:
        return "repeated";
    case index_mapping_kind::merged:
        return "merged";
    }
    return "unknown";
}

template class index_mapping_t<int>;
template class index_mapping_t<long long>;
template class index_mapping_t<unsigned int>;
template class index_mapping_t<unsigned long long>;

}  // namespace qen
