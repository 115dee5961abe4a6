// Template bodies of index mappings; included only by the .cpp files that instantiate them.
#pragma once

#include <algorithm>
#include <limits>

#include "runtime/qen/index_mapping.hpp"

namespace qen {

namespace impl {

// Wide enough for any difference or sum of two values of every index type.
using wide_index = __int128;

template <class T>
T checked_count(wide_index count) {
    if (count < 0 || count > static_cast<wide_index>(std::numeric_limits<T>::max())) {
        throw index_out_of_range("Index mapping size {} is negative or too large.", count);
    }
    return static_cast<T>(count);
}

template <class T>
[[noreturn]] void throw_position(T position, T size) {
    throw index_out_of_range("Index {} is out of range for an index mapping of size {}.", position, size);
}

template <class T>
void check_position(T position, T size) {
    if constexpr (std::is_signed_v<T>) {
        if (position < 0) {
            throw_position(position, size);
        }
    }
    if (position >= size) {
        throw_position(position, size);
    }
}

template <class T>
wide_index slice_size(T start, T stop, T step) {
    const wide_index distance = static_cast<wide_index>(stop) - static_cast<wide_index>(start);
    if (step == 0 || distance == 0 || (distance > 0) != (step > 0)) {
        return 0;
    }
    const wide_index w_step = step;
    return distance / w_step + (distance % w_step != 0 ? 1 : 0);
}

}  // namespace impl

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_trivial(T count) {
    return index_mapping_t(trivial_t{impl::checked_count<T>(count)});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_slice(T start, T stop, T step) {
    return index_mapping_t(slice_t{start, stop, step, impl::checked_count<T>(impl::slice_size(start, stop, step))});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_list(std::vector<T> values) {
    return make_list_shared(std::make_shared<const std::vector<T>>(std::move(values)));
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_list_shared(std::shared_ptr<const std::vector<T>> values) {
    if (!values) {
        values = std::make_shared<const std::vector<T>>();
    }
    impl::checked_count<T>(static_cast<impl::wide_index>(values->size()));
    return index_mapping_t(list_t{std::move(values)});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_single_index(T value) {
    return index_mapping_t(single_index_t{value});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_cast(partner_type inner) {
    impl::checked_count<T>(static_cast<impl::wide_index>(inner.size()));
    return index_mapping_t(cast_t{std::make_shared<const partner_type>(std::move(inner))});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_repeated(T value, T count) {
    return index_mapping_t(repeated_t{value, impl::checked_count<T>(count)});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_chain(index_mapping_t first, index_mapping_t second) {
    if (first.is_empty_kind()) {
        return second;
    }
    if (second.is_empty_kind()) {
        return first;
    }
    return index_mapping_t(
        chain_t{std::make_shared<const std::pair<index_mapping_t, index_mapping_t>>(std::move(first), std::move(second))});
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_merged(std::vector<index_mapping_t> parts) {
    if (parts.empty()) {
        // Zero rows, not "empty": in composition "empty" would stand for every row.
        return make_list(std::vector<T>{});
    }
    if (parts.size() == 1) {
        return std::move(parts.front());
    }
    return make_merged_always(std::move(parts));
}

template <class T>
index_mapping_t<T> index_mapping_t<T>::make_merged_always(std::vector<index_mapping_t> parts) {
    auto merged = std::make_shared<merged_index_mapping>();
    merged->offsets.reserve(parts.size());
    impl::wide_index total = 0;
    for (const auto& part : parts) {
        merged->offsets.push_back(static_cast<T>(total));
        total += part.size();
        impl::checked_count<T>(total);
    }
    merged->size = static_cast<T>(total);
    merged->parts = std::move(parts);
    return index_mapping_t(merged_t{std::move(merged)});
}

template <class T>
T index_mapping_t<T>::size() const noexcept {
    const index_mapping_t* mapping = this;
    for (;;) {
        switch (mapping->kind()) {
        case index_mapping_kind::empty:
            return 0;
        case index_mapping_kind::trivial:
            return std::get<trivial_t>(mapping->variant_).count;
        case index_mapping_kind::slice:
            return std::get<slice_t>(mapping->variant_).count;
        case index_mapping_kind::list:
            return static_cast<T>(std::get<list_t>(mapping->variant_).values->size());
        case index_mapping_kind::chain:
            mapping = &std::get<chain_t>(mapping->variant_).pair->second;
            continue;
        case index_mapping_kind::single_index:
            return 1;
        case index_mapping_kind::cast:
            return static_cast<T>(std::get<cast_t>(mapping->variant_).inner->size());
        case index_mapping_kind::repeated:
            return std::get<repeated_t>(mapping->variant_).count;
        case index_mapping_kind::merged:
            return std::get<merged_t>(mapping->variant_).merged->size;
        }
        return 0;
    }
}

template <class T>
T index_mapping_t<T>::operator[](T i) const {
    const index_mapping_t* mapping = this;
    for (;;) {
        switch (mapping->kind()) {
        case index_mapping_kind::empty:
            impl::throw_position<T>(i, 0);
        case index_mapping_kind::trivial:
            impl::check_position(i, std::get<trivial_t>(mapping->variant_).count);
            return i;
        case index_mapping_kind::slice: {
            const auto& s = std::get<slice_t>(mapping->variant_);
            impl::check_position(i, s.count);
            // Every position lies between start and stop, so only the intermediate product needs
            // the wide type.
            return static_cast<T>(static_cast<impl::wide_index>(s.start) +
                                  static_cast<impl::wide_index>(i) * static_cast<impl::wide_index>(s.step));
        }
        case index_mapping_kind::list: {
            const auto& values = *std::get<list_t>(mapping->variant_).values;
            impl::check_position(i, static_cast<T>(values.size()));
            return values[static_cast<std::size_t>(i)];
        }
        case index_mapping_kind::chain: {
            const auto& pair = *std::get<chain_t>(mapping->variant_).pair;
            i = pair.second[i];
            mapping = &pair.first;
            continue;
        }
        case index_mapping_kind::single_index:
            impl::check_position<T>(i, 1);
            return std::get<single_index_t>(mapping->variant_).value;
        case index_mapping_kind::cast: {
            const auto& inner = *std::get<cast_t>(mapping->variant_).inner;
            impl::check_position(i, static_cast<T>(inner.size()));
            using P = typename partner_type::value_type;
            return static_cast<T>(inner[static_cast<P>(i)]);
        }
        case index_mapping_kind::repeated: {
            const auto& r = std::get<repeated_t>(mapping->variant_);
            impl::check_position(i, r.count);
            return r.value;
        }
        case index_mapping_kind::merged: {
            const auto& merged = *std::get<merged_t>(mapping->variant_).merged;
            impl::check_position(i, merged.size);
            // The first offset greater than i follows the part that holds i; empty parts share
            // their offset with the next part and so are never chosen.
            const auto next = std::upper_bound(merged.offsets.begin(), merged.offsets.end(), i);
            const auto k = static_cast<std::size_t>(next - merged.offsets.begin()) - 1;
            i -= merged.offsets[k];
            mapping = &merged.parts[k];
            continue;
        }
        }
        impl::throw_position<T>(i, 0);
    }
}

template <class T>
std::vector<T> index_mapping_t<T>::to_vector() const {
    std::vector<T> out;
    switch (kind()) {
    case index_mapping_kind::empty:
        break;
    case index_mapping_kind::list:
        out = *std::get<list_t>(variant_).values;
        break;
    case index_mapping_kind::cast: {
        const auto inner = std::get<cast_t>(variant_).inner->to_vector();
        out.reserve(inner.size());
        for (const auto value : inner) {
            out.push_back(static_cast<T>(value));
        }
        break;
    }
    case index_mapping_kind::repeated: {
        const auto& r = std::get<repeated_t>(variant_);
        out.assign(static_cast<std::size_t>(r.count), r.value);
        break;
    }
    case index_mapping_kind::merged: {
        const auto& merged = *std::get<merged_t>(variant_).merged;
        out.reserve(static_cast<std::size_t>(merged.size));
        for (const auto& part : merged.parts) {
            const auto values = part.to_vector();
            out.insert(out.end(), values.begin(), values.end());
        }
        break;
    }
    default: {
        // trivial, slice, single_index and chain: by position.
        const T n = size();
        out.reserve(static_cast<std::size_t>(n));
        for (T i = 0; i < n; ++i) {
            out.push_back((*this)[i]);
        }
        break;
    }
    }
    return out;
}

template <class T>
std::vector<std::int64_t> index_mapping_t<T>::positions() const
    requires std::is_signed_v<T>
{
    const auto values = to_vector();
    return std::vector<std::int64_t>(values.begin(), values.end());
}

// Iteration of a merged mapping: the current part and an iterator into it.
template <class T>
struct index_mapping_t<T>::iterator::merged_state {
    const merged_index_mapping* merged = nullptr;
    std::size_t part = 0;
    iterator inner;
};

template <class T>
index_mapping_t<T>::iterator::iterator(std::unique_ptr<merged_state> state) : state_(std::move(state)) {}

template <class T>
index_mapping_t<T>::iterator::iterator(const iterator& other)
    : mapping_(other.mapping_),
      position_(other.position_),
      state_(other.state_ ? std::make_unique<merged_state>(*other.state_) : nullptr) {}

template <class T>
typename index_mapping_t<T>::iterator& index_mapping_t<T>::iterator::operator=(const iterator& other) {
    iterator copy(other);
    *this = std::move(copy);
    return *this;
}

template <class T>
index_mapping_t<T>::iterator::~iterator() = default;

template <class T>
T index_mapping_t<T>::iterator::operator*() const {
    if (state_) {
        return *state_->inner;
    }
    return (*mapping_)[position_];
}

template <class T>
typename index_mapping_t<T>::iterator& index_mapping_t<T>::iterator::operator++() {
    if (state_) {
        ++state_->inner;
        normalize_();
    } else {
        ++position_;
    }
    return *this;
}

template <class T>
bool index_mapping_t<T>::iterator::operator==(const iterator& other) const {
    if (static_cast<bool>(state_) != static_cast<bool>(other.state_)) {
        return false;
    }
    if (state_) {
        return state_->inner == other.state_->inner;
    }
    return mapping_ == other.mapping_ && position_ == other.position_;
}

template <class T>
void index_mapping_t<T>::iterator::normalize_() {
    auto& s = *state_;
    const auto& parts = s.merged->parts;
    while (s.part + 1 < parts.size() && s.inner == parts[s.part].end()) {
        ++s.part;
        s.inner = parts[s.part].begin();
    }
}

template <class T>
typename index_mapping_t<T>::iterator index_mapping_t<T>::begin() const {
    if (kind() != index_mapping_kind::merged) {
        return iterator(this, 0);
    }
    auto state = std::make_unique<typename iterator::merged_state>();
    state->merged = std::get<merged_t>(variant_).merged.get();
    if (!state->merged->parts.empty()) {
        state->inner = state->merged->parts.front().begin();
    }
    iterator it(std::move(state));
    if (!it.state_->merged->parts.empty()) {
        it.normalize_();
    }
    return it;
}

template <class T>
typename index_mapping_t<T>::iterator index_mapping_t<T>::end() const {
    if (kind() != index_mapping_kind::merged) {
        return iterator(this, size());
    }
    auto state = std::make_unique<typename iterator::merged_state>();
    state->merged = std::get<merged_t>(variant_).merged.get();
    if (!state->merged->parts.empty()) {
        state->part = state->merged->parts.size() - 1;
        state->inner = state->merged->parts.back().end();
    }
    return iterator(std::move(state));
}

}  // namespace qen
