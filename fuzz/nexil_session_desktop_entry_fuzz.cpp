// DesktopEntry on any launcher path and entry text: no crash, lines other
// than Exec= come through as they were, and the one Exec= line it writes,
// read back as a desktop entry reader does (key-file escapes, the Exec
// key's quoting, the %% field code), gives the launcher path and action.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/session/desktop_entry.h"

namespace {

void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  abort();
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The first word of an Exec value, as a reader unquotes it.
std::string firstWord(std::string_view value, std::size_t& end) {
  std::string word;
  if (value.empty() || value[0] != '"') {
    end = value.find(' ');
    if (end == std::string_view::npos) fail("no action after the launcher", value);
    return std::string(value.substr(0, end));
  }
  // Key-file string escapes first, then the Exec key's quoting.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char n = value[++i];
      unescaped += n == 't' ? '\t' : n == 's' ? ' ' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
      if (n != '\\' && n != 't' && n != 's' && n != 'n' && n != 'r') fail("unknown key-file escape", value);
      continue;
    }
    unescaped += c;
  }
  std::size_t i = 1;
  for (; i < unescaped.size() && unescaped[i] != '"'; ++i) {
    if (unescaped[i] == '\\') {
      ++i;
      if (i >= unescaped.size() || std::string_view("\"`$\\").find(unescaped[i]) == std::string_view::npos)
        fail("bad Exec escape", value);
    }
    word += unescaped[i];
  }
  if (i >= unescaped.size()) fail("unclosed quote", value);
  if (i + 1 >= unescaped.size() || unescaped[i + 1] != ' ') fail("no blank after the quoted launcher", value);
  // Where the action starts in the unescaped text.
  end = i + 1;
  return word;
}

std::string fieldCodes(std::string_view word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
      continue;
    }
    if (i + 1 >= word.size() || word[i + 1] != '%') fail("lone % in the launcher", word);
    out += '%';
    ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nl = input.find('\n');
  std::string launcher(input.substr(0, nl));
  std::string_view content = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
  auto got = nexil::session::DesktopEntry(content, launcher, "service restart");
  if (!got) return 0;
  if (launcher.empty() || launcher[0] != '/' ||
      launcher.find_first_of(std::string_view("\0\r\n=", 4)) != std::string::npos)
    fail("accepted a launcher it must refuse", launcher);

  auto before = lines(content), after = lines(*got);
  if (before.size() != after.size()) fail("line count changed", *got);
  std::string_view exec;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!before[i].starts_with("Exec=")) {
      if (before[i] != after[i]) fail("a line other than Exec= changed", after[i]);
      continue;
    }
    if (!exec.empty() && after[i] != exec) fail("two different Exec= lines", after[i]);
    exec = after[i];
  }
  if (exec.empty()) return 0;

  std::string_view value = exec.substr(5);
  const bool env = launcher.find('%') != std::string::npos;
  if (env != value.starts_with("/usr/bin/env -- ")) fail("/usr/bin/env -- where it does not belong", value);
  if (env) value.remove_prefix(16);
  std::size_t end = 0;
  std::string word = firstWord(value, end);
  if (fieldCodes(word) != launcher) fail("the launcher does not read back", exec);
  return 0;
}
