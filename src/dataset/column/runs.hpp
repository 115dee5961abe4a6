// Values of consecutive row ids kept as runs: an ordered map from the row id of a run's first row
// to the elements of that row and the rows after it, plus the number of elements held. Runs never
// overlap and never touch: a value written right after a run extends it (and swallows the next
// run when they meet), a value written right before a run extends it at the front.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

namespace velari::impl {

template <class T>
class runs {
public:
    using map_type = std::map<std::uint64_t, std::vector<T>>;
    using iterator = typename map_type::iterator;
    using const_iterator = typename map_type::const_iterator;

    // The element held for the row id, or null.
    const T* find(std::uint64_t id) const {
        auto it = items_.upper_bound(id);
        if (it == items_.begin()) {
            return nullptr;
        }
        --it;
        const std::uint64_t offset = id - it->first;
        return offset < it->second.size() ? &it->second[offset] : nullptr;
    }

    // Set the element of the row id: replace a held one, else extend or start a run. True when
    // the row id was not held before.
    bool set(std::uint64_t id, T value) {
        auto next = items_.upper_bound(id);
        if (next != items_.begin()) {
            auto run = std::prev(next);
            const std::uint64_t offset = id - run->first;
            if (offset < run->second.size()) {
                run->second[offset] = std::move(value);
                return false;
            }
            if (offset == run->second.size()) {
                run->second.push_back(std::move(value));
                if (next != items_.end() && next->first == id + 1) {
                    std::move(next->second.begin(), next->second.end(), std::back_inserter(run->second));
                    items_.erase(next);
                }
                ++total_;
                return true;
            }
        }
        insert_front(next, id, std::move(value));
        ++total_;
        return true;
    }

    // Remove the element of the row id when held; true when it was.
    bool erase(std::uint64_t id) {
        auto it = items_.upper_bound(id);
        if (it == items_.begin()) {
            return false;
        }
        --it;
        const std::uint64_t offset = id - it->first;
        if (offset >= it->second.size()) {
            return false;
        }
        erase_at(it, offset);
        return true;
    }

    // Remove element `index` of the run: the run shrinks, loses its first row (re-keyed one row
    // on) or splits in two around it.
    void erase_at(iterator run, std::size_t index) {
        --total_;
        auto& values = run->second;
        if (index == 0) {
            if (values.size() == 1) {
                items_.erase(run);
                return;
            }
            auto node = items_.extract(run);
            node.key() += 1;
            node.mapped().erase(node.mapped().begin());
            items_.insert(std::move(node));
            return;
        }
        if (index + 1 == values.size()) {
            values.pop_back();
            return;
        }
        std::vector<T> tail(std::make_move_iterator(values.begin() + static_cast<std::ptrdiff_t>(index) + 1),
                            std::make_move_iterator(values.end()));
        values.erase(values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
        items_.emplace_hint(std::next(run), run->first + index + 1, std::move(tail));
    }

    // Put the value in front of `hint` when that run starts right after the row id (re-keying
    // it), else start a one-element run; an existing run keyed at the row id is returned
    // unchanged. The caller keeps the total.
    iterator insert_front(iterator hint, std::uint64_t id, T value) {
        if (hint != items_.end() && hint->first == id + 1) {
            auto node = items_.extract(hint);
            node.key() = id;
            node.mapped().insert(node.mapped().begin(), std::move(value));
            return items_.insert(std::move(node)).position;
        }
        return items_.try_emplace(hint, id, std::vector<T>{std::move(value)});
    }

    // Take the first `count` elements, in row-id order, out into a new set of runs.
    runs extract_front(std::uint64_t count) {
        runs taken;
        while (count > 0 && !items_.empty()) {
            auto run = items_.begin();
            if (run->second.size() <= count) {
                count -= run->second.size();
                total_ -= run->second.size();
                taken.total_ += run->second.size();
                taken.items_.insert(taken.items_.end(), items_.extract(run));
                continue;
            }
            auto split = run->second.begin() + static_cast<std::ptrdiff_t>(count);
            std::vector<T> head(std::make_move_iterator(run->second.begin()), std::make_move_iterator(split));
            std::vector<T> tail(std::make_move_iterator(split), std::make_move_iterator(run->second.end()));
            const std::uint64_t key = run->first;
            items_.erase(run);
            items_.emplace(key + count, std::move(tail));
            taken.items_.emplace(key, std::move(head));
            total_ -= count;
            taken.total_ += count;
            count = 0;
        }
        return taken;
    }

    // Every (row id, element) in row-id order.
    template <class F>
    void for_each(F&& f) const {
        for (const auto& [key, values] : items_) {
            for (std::size_t i = 0; i < values.size(); ++i) {
                f(key + i, values[i]);
            }
        }
    }

    void clear() noexcept {
        items_.clear();
        total_ = 0;
    }

    std::uint64_t total() const noexcept { return total_; }
    bool empty() const noexcept { return total_ == 0; }
    const map_type& items() const noexcept { return items_; }
    map_type& items() noexcept { return items_; }

private:
    map_type items_;
    std::uint64_t total_ = 0;
};

}  // namespace velari::impl
