#pragma once
// The median the benchmarks that compare a figure with its baseline report: of an even number of
// values, the mean of the middle two.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace coffrel::bench::figures {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace coffrel::bench::figures
