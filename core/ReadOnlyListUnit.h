// A list its users read through const access only, while the class built on it makes every
// change: what that class keeps beside the items (indexes, say) cannot fall behind them.
#pragma once

#include <cstddef>
#include <vector>

namespace varno {

template <typename T>
class TReadOnlyList {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;

    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }
    size_t size() const { return FItems.size(); }
    bool empty() const { return FItems.empty(); }
    const value_type& operator[](size_t index) const { return FItems[index]; }
    const value_type& front() const { return FItems.front(); }
    const value_type& back() const { return FItems.back(); }

protected:
    TReadOnlyList() = default;
    ~TReadOnlyList() = default;

    std::vector<T> FItems;
};

}  // namespace varno
