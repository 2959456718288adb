/*
 * Fits each row to the header count when it is added, then prints in two passes: the first
 * measures every column over header and cells, the second writes the padded lines.
 */
#include "TextTable.h"

#include <algorithm>
#include <ostream>

#include "Terminal.h"

namespace ivracli {

TextTable::TextTable(std::vector<std::string> headers) : headers_(std::move(headers)) {}

void TextTable::add(std::vector<std::string> cells) {
    // Leaves exactly one cell per header, so print can index row[c] without a bounds check.
    cells.resize(headers_.size());
    rows_.push_back(std::move(cells));
}

void TextTable::print(std::ostream& out, size_t maxWidth) const {
    const size_t n = headers_.size();
    auto cell = [&](const std::string& text, size_t column) {
        return column + 1 == n ? text : Terminal::fit(text, maxWidth);
    };
    std::vector<size_t> widths(n, 0);
    for (size_t c = 0; c < n; ++c) widths[c] = Terminal::displayWidth(headers_[c]);
    // Measures after the cut: with maxWidth 48, a 60-column cell counts as at most 48, except in
    // the last column.
    for (const auto& row : rows_)
        for (size_t c = 0; c < n; ++c) widths[c] = std::max(widths[c], Terminal::displayWidth(cell(row[c], c)));
    const Terminal& term = Terminal::instance();
    auto line = [&](const std::vector<std::string>& cells, bool header) {
        std::string text;
        for (size_t c = 0; c < n; ++c) {
            std::string v = header ? cells[c] : cell(cells[c], c);
            text += c + 1 == n ? v : Terminal::pad(v, widths[c]) + "  ";
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Bold comes after the trim, because its closing code would hide the trailing spaces.
        out << (header ? term.bold(text) : text) << "\n";
    };
    line(headers_, true);
    for (const auto& row : rows_) line(row, false);
}

}  // namespace ivracli
