// Paired rounds for ratios on a machine that other programs may load: each
// round runs our side and then the baseline back to back, so a load falls on
// both alike, and the ratio is the median of the rounds' ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace benchsupport {

inline double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Median over the rounds of (time of ours) / (time of the baseline); before
// runs ahead of each side.
inline double pairedRatio(int rounds, const std::function<void()>& before, const std::function<void()>& ours,
                          const std::function<void()>& baseline) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        before();
        const double a = secondsOf(ours);
        before();
        const double b = secondsOf(baseline);
        ratios.push_back(a / b);
    }
    return medianOf(ratios);
}

}  // namespace benchsupport
