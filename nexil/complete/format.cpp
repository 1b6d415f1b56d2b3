#include "nexil/complete/format.h"

#include <algorithm>

#include "base/utf8.h"
#include "nexil/text/text.h"

namespace nexil::complete {

namespace {

constexpr size_t kSummaryChars = 60;
constexpr size_t kSummaryMinCut = 31;  // a blank before this byte is too early to cut at

// The answer is line-based with tab-separated fields: a line break or tab
// inside a registry text would forge extra candidates or fields, and any
// other control byte (an escape sequence's start, a NUL) would reach the
// terminal as it is when the shell shows the candidate.
bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (control(c)) c = ' ';
  }
  return out;
}

bool fitsLine(std::string_view value) { return std::none_of(value.begin(), value.end(), control); }

}  // namespace

std::string Summary(std::string_view desc) {
  std::string s;
  s.reserve(desc.size());
  for (char c : desc) {
    if (c != '`') s += c;
  }
  std::string_view v = s;
  if (size_t stop = v.find(". "); stop != std::string_view::npos) v = v.substr(0, stop);
  v = text::trimSpace(v);
  if (!v.empty() && v.back() == '.') v.remove_suffix(1);
  // Characters as Go counts them: a byte that starts no well-formed
  // character is one.
  size_t cut = base::utf8::offset_of(v, kSummaryChars, base::utf8::Replace::PerByte);
  if (cut >= v.size()) return std::string(v);
  std::string_view head = v.substr(0, cut);
  size_t blank = head.rfind(' ');
  if (blank == std::string_view::npos || blank < kSummaryMinCut) return std::string(head) + "…";
  head = head.substr(0, blank);
  while (!head.empty() && (head.back() == ',' || head.back() == ';' || head.back() == ':')) head.remove_suffix(1);
  return std::string(head) + "…";
}

std::string Format(std::string_view shell, const Result& r, std::string_view cur) {
  if (r.Dirs) return ":dirs\n";
  if (r.Candidates.empty()) return r.Hint.empty() ? "" : ":hint " + oneLine(r.Hint) + "\n";
  std::string out;
  out.reserve(r.Candidates.size() * 48);
  for (const auto& c : r.Candidates) {
    if (!fitsLine(c.Value)) continue;
    if (shell == "zsh") {
      out.append(c.kind);
      out += '\t';
      out += c.NoSpace() ? '1' : '0';
      out += '\t';
      out += c.Value;
      out += '\t';
      out += oneLine(c.Desc);
    } else if (shell == "bash") {
      if (!c.Value.starts_with(cur)) continue;
      out += c.Value;
    } else {
      out += c.Value;
      if (!c.Desc.empty()) {
        out += '\t';
        out += oneLine(c.Desc);
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace nexil::complete
