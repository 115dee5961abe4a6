#include "nd/impl/dynamic_array.hpp"

#include "nd/impl/contiguous.hpp"

namespace nd::impl {

template <class C>
const array& dynamic_array<C>::row_(std::int64_t i) const {
    if (i < 0 || static_cast<std::size_t>(i) >= rows->size()) {
        throw_out_of_bounds(i, static_cast<std::int64_t>(rows->size()));
    }
    return (*rows)[static_cast<std::size_t>(i)];
}

template struct dynamic_array<std::vector<array>>;
template struct dynamic_array<boost::container::vector<array>>;

namespace {

// Positions over one repeated value; keeps its own copy of the value.
class repeated_iterator final : public iterator::holder {
public:
    repeated_iterator(array value, std::int64_t position) : value_(std::move(value)), position_(position) {}
    std::unique_ptr<holder> clone() const override { return std::make_unique<repeated_iterator>(*this); }
    array dereference() const override { return value_; }
    void advance(std::int64_t count) override { position_ += count; }
    std::int64_t distance(const holder& other) const override {
        return position_ - dynamic_cast<const repeated_iterator&>(other).position_;
    }
    bool equals(const holder& other) const override {
        const auto* o = dynamic_cast<const repeated_iterator*>(&other);
        return o != nullptr && o->position_ == position_;
    }

private:
    array value_;
    std::int64_t position_;
};

template <class C>
array make_dynamic(C rows) {
    metadata meta;
    meta.is_dynamic = true;
    if (rows.empty()) {
        meta.ndim = 1;
        meta.dtype = dtype::uint8;
    } else {
        meta.ndim = static_cast<std::uint8_t>(rows.front().ndim() + 1);
        meta.dtype = rows.front().dtype();
    }
    return array::from_impl(dynamic_array<C>{std::make_shared<const C>(std::move(rows))}, meta);
}

}  // namespace

iterator dynamic_repeated_array::begin() const { return iterator(std::make_unique<repeated_iterator>(value, 0)); }
iterator dynamic_repeated_array::end() const {
    return iterator(std::make_unique<repeated_iterator>(value, shape_.front()));
}

}  // namespace nd::impl

namespace nd {

array make_dynamic_array(std::vector<array> rows) { return impl::make_dynamic(std::move(rows)); }
array make_dynamic_array(boost::container::vector<array> rows) { return impl::make_dynamic(std::move(rows)); }

array make_repeated_array(array value, std::int64_t count) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(value.ndim() + 1);
    meta.dtype = value.dtype();
    meta.is_dynamic = true;
    return array::from_impl(impl::dynamic_repeated_array{std::move(value), qen::shape{count}}, meta);
}

}  // namespace nd
