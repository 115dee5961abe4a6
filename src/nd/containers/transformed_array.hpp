// A lazily transformed array: element i is a transform applied to row i of a source array,
// computed anew on every read; nothing is computed when the array is made. Its iterator walks
// the source's rows and applies the same transform.
#pragma once

#include "nd/array.hpp"

#include <memory>
#include <utility>

namespace nd::impl {

// F takes one row (nd::array) and returns bool.
template <class F>
struct transformed_array {
    array source;
    F transform;
    qen::shape shape_;

    qen::shape shape() const { return shape_; }

    template <class U>
    U raw(std::int64_t i) const {
        return U(transform(source[i]) ? 1 : 0);
    }
    array subscript(std::int64_t i) const { return array::scalar(bool(transform(source[i]))); }

    class chained_iterator final : public iterator::holder {
    public:
        chained_iterator(iterator inner, F transform) : inner_(std::move(inner)), transform_(std::move(transform)) {}
        std::unique_ptr<holder> clone() const override { return std::make_unique<chained_iterator>(*this); }
        array dereference() const override { return array::scalar(bool(transform_(*inner_))); }
        void advance(std::int64_t count) override { inner_ += count; }
        std::int64_t distance(const holder& other) const override {
            return inner_ - static_cast<const chained_iterator&>(other).inner_;
        }
        bool equals(const holder& other) const override {
            const auto* o = dynamic_cast<const chained_iterator*>(&other);
            return o != nullptr && inner_ == o->inner_;
        }

    private:
        iterator inner_;
        F transform_;
    };

    iterator begin() const { return iterator(std::make_unique<chained_iterator>(source.begin(), transform)); }
    iterator end() const { return iterator(std::make_unique<chained_iterator>(source.end(), transform)); }
};

// A one-dimensional bool array over the rows of `source`, element i being transform(row i).
// It is kept behind a shared holder, so the source it iterates stays in place.
template <class F>
array make_transformed_array(array source, F transform) {
    const qen::shape shape{source.size()};
    metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::boolean;
    return array::from_impl(transformed_array<F>{std::move(source), std::move(transform), shape}, meta);
}

}  // namespace nd::impl
