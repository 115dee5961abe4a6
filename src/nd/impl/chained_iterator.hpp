// The iterator of every lazy expression: one inner iterator per array operand, moved in step,
// and a converter that builds the expression's element from the inner elements. It keeps its
// operands alive, so an element taken after the expression array is gone is still valid.
#pragma once

#include "nd/array.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

namespace nd::impl {

// Converter: a function object without state called with N arrays (the current inner
// elements), returning the element of the expression.
template <class Converter, std::size_t N = 1>
class chained_iterator final : public iterator::holder {
    static_assert(N == 1 || N == 2, "one or two operands");

public:
    chained_iterator(std::array<array, N> operands, std::array<iterator, N> inner)
        : operands_(std::move(operands)), inner_(std::move(inner)) {}

    // An iterator at the first row (begin) or past the last (end) of the operands.
    static iterator at(std::array<array, N> operands, bool at_end) {
        std::array<iterator, N> inner;
        for (std::size_t k = 0; k < N; ++k) {
            inner[k] = at_end ? operands[k].end() : operands[k].begin();
        }
        return iterator(std::make_unique<chained_iterator>(std::move(operands), std::move(inner)));
    }

    std::unique_ptr<holder> clone() const override { return std::make_unique<chained_iterator>(*this); }

    array dereference() const override {
        if constexpr (N == 1) {
            return Converter{}(*inner_[0]);
        } else {
            return Converter{}(*inner_[0], *inner_[1]);
        }
    }

    void advance(std::int64_t count) override {
        for (iterator& it : inner_) {
            it += count;
        }
    }

    // Positions are those of the first operand: all move in step.
    std::int64_t distance(const holder& other) const override {
        return inner_iterator_distance(inner_[0], dynamic_cast<const chained_iterator&>(other).inner_[0]);
    }

    bool equals(const holder& other) const override {
        const auto* o = dynamic_cast<const chained_iterator*>(&other);
        return o != nullptr && inner_[0] == o->inner_[0];
    }

private:
    std::array<array, N> operands_;  // a share of each operand, for the life of the iterator
    std::array<iterator, N> inner_;
};

}  // namespace nd::impl
