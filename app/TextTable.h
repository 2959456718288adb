// A table of text for the terminal: a header row and aligned columns, sized
// by display width (cells may hold ANSI colours and Thai text).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ivracli {

class TextTable {
public:
    explicit TextTable(std::vector<std::string> headers);
    // A row; missing cells are empty, extra cells are ignored.
    void add(std::vector<std::string> cells);
    bool empty() const { return rows_.empty(); }
    // Header in bold, columns separated by two spaces, cells longer than
    // maxWidth columns cut with "…" (the last column is never cut).
    void print(std::ostream& out, size_t maxWidth = 48) const;

private:
    std::vector<std::string> headers_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace ivracli
