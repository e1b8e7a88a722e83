#pragma once

// Medians and quartiles of the figures a benchmark gathers over its rounds.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace zelbench {

// The middle of `values`, which must not be empty; the mean of the two middle ones for an even
// count.
inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value below which `fraction` of `values` (not empty) lie, interpolated.
inline double Quantile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const double at = fraction * static_cast<double>(values.size() - 1);
    const std::size_t below = static_cast<std::size_t>(at);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (at - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

}  // namespace zelbench
