// The one line every comparison of a benchmark ends with:
//   ratio NAME VALUE target OP LIMIT
#pragma once

#include <cstdio>
#include <string>

namespace benchsupport {

inline void printRatio(const std::string& name, double value, const char* op, double limit) {
    std::printf("ratio %s %.3f target %s %.2f\n", name.c_str(), value, op, limit);
    std::fflush(stdout);
}

}  // namespace benchsupport
