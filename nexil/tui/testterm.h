// For tests only: a terminal small enough to check what drawing leaves on
// the screen. It knows the cursor moves, line feeds that scroll at the
// bottom, line and screen clearing; other escape sequences take no room.
// One column per byte outside escapes, so tests draw ASCII.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::tui::testing {

class Term {
 public:
  Term(int cols, int rows) : cols_(cols), rows_(rows), cells_(static_cast<std::size_t>(rows)) {}

  void Feed(std::string_view b) {
    for (std::size_t i = 0; i < b.size(); ++i) {
      char c = b[i];
      if (c == '\x1b' && i + 1 < b.size() && b[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
        if (j >= b.size()) return;
        csi(b.substr(i + 2, j - i - 2), b[j]);
        i = j;
      } else if (c == '\r') {
        col_ = 0;
      } else if (c == '\n') {
        if (row_ == rows_ - 1) {
          cells_.erase(cells_.begin());
          cells_.emplace_back();
          ++scrolled_;
        } else {
          ++row_;
        }
      } else {
        if (col_ >= cols_) continue;  // no wrap: nothing here writes past the edge
        std::string& line = cells_[static_cast<std::size_t>(row_)];
        if (line.size() < static_cast<std::size_t>(col_)) line.resize(static_cast<std::size_t>(col_), ' ');
        if (line.size() == static_cast<std::size_t>(col_)) {
          line += c;
        } else {
          line[static_cast<std::size_t>(col_)] = c;
        }
        ++col_;
      }
    }
  }

  // The screen's lines, trailing blanks and empty last lines left out.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& l : cells_) {
      std::string t = l;
      while (!t.empty() && t.back() == ' ') t.pop_back();
      out.push_back(t);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }
  int row() const { return row_; }
  int col() const { return col_; }
  int scrolled() const { return scrolled_; }

 private:
  void csi(std::string_view params, char final) {
    if (!params.empty() && params[0] == '?') return;  // modes
    int n = params.empty() ? 0 : std::stoi(std::string(params));
    std::string& line = cells_[static_cast<std::size_t>(row_)];
    switch (final) {
      case 'A':
        row_ = std::max(0, row_ - std::max(n, 1));
        break;
      case 'B':
        row_ = std::min(rows_ - 1, row_ + std::max(n, 1));
        break;
      case 'K':
        if (n == 2) line.clear();
        if (n == 0 && line.size() > static_cast<std::size_t>(col_)) line.resize(static_cast<std::size_t>(col_));
        break;
      case 'J':
        if (n == 0) {
          if (line.size() > static_cast<std::size_t>(col_)) line.resize(static_cast<std::size_t>(col_));
          for (int r = row_ + 1; r < rows_; ++r) cells_[static_cast<std::size_t>(r)].clear();
        }
        if (n == 2)
          for (auto& l : cells_) l.clear();
        break;
      case 'H':
        row_ = col_ = 0;
        break;
      default:
        break;  // colours and the rest take no room
    }
  }

  int cols_, rows_;
  std::vector<std::string> cells_;
  int row_ = 0, col_ = 0;
  int scrolled_ = 0;
};

}  // namespace nexil::tui::testing
