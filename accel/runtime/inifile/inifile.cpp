#include "accel/runtime/inifile/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "accel/runtime/py/py.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "accel/runtime/pyrt/fileio.h"
#include "accel/runtime/pyrt/pyrt.h"

namespace accel::inifile {

namespace {

constexpr std::string_view kUsage =
    "usage: nexil-accel ini-set <file> <section> <key> <value> [--replace-invalid]";

std::string_view trimmed(std::string_view line) { return py::strip(line); }

bool is_header(std::string_view line) {
  std::string_view t = trimmed(line);
  return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

bool is_header_of(std::string_view line, std::string_view section) {
  std::string_view t = trimmed(line);
  return t.size() == section.size() + 2 && t.front() == '[' && t.back() == ']' &&
         t.substr(1, section.size()) == section;
}

bool is_entry_of(std::string_view line, std::string_view key) {
  std::size_t eq = line.find('=');
  return eq != std::string_view::npos && trimmed(line.substr(0, eq)) == key;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// The shape --replace-invalid expects: content starts with a section
// header (comments and blank lines aside) and the wanted section exists.
bool has_expected_shape(std::string_view text, std::string_view section) {
  const auto lines = split_lines(text);
  for (std::string_view line : lines) {
    std::string_view t = trimmed(line);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    if (!is_header(line)) return false;
    break;
  }
  for (std::string_view line : lines)
    if (is_header_of(line, section)) return true;
  return false;
}

void complain(const std::string& text) { (void)base::err(text + "\n"); }

std::string error_text(int errnum) { return std::generic_category().message(errnum); }

// Copies the old contents to a new file beside it; never overwrites an
// earlier copy (the copy takes its name only where none stands), and is
// never seen half-written. The copy is as private as the original.
std::optional<int> keep_aside(const std::string& backup, std::string_view contents, mode_t mode) {
  auto kept = base::write_file(backup, contents, {.durable = true, .exclusive = true, .file_mode = mode & 0777});
  if (!kept) return kept.error().code != 0 ? kept.error().code : EIO;
  return std::nullopt;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string set(std::string_view text, std::string_view section, std::string_view key, std::string_view value) {
  std::vector<std::string_view> lines = split_lines(text);
  std::string entry;
  entry.reserve(key.size() + value.size() + 1);
  entry.append(key).push_back('=');
  entry.append(value);
  std::string header(1, '[');
  header.append(section).push_back(']');

  std::size_t h = 0;
  while (h < lines.size() && !is_header_of(lines[h], section)) ++h;

  if (h < lines.size()) {
    std::size_t end = h + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    std::optional<std::size_t> found;
    std::size_t last_content = h;
    for (std::size_t i = h + 1; i < end; ++i) {
      if (!found && is_entry_of(lines[i], key)) found = i;
      if (!trimmed(lines[i]).empty()) last_content = i;
    }
    if (found) {
      lines[*found] = entry;
    } else {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_content + 1), entry);
    }
  } else {
    bool any_content = false;
    for (std::string_view line : lines)
      if (!trimmed(line).empty()) any_content = true;
    if (any_content) lines.push_back("");
    lines.push_back(header);
    lines.push_back(entry);
  }

  std::string out;
  out.reserve(text.size() + entry.size() + header.size() + 4);
  for (std::string_view line : lines) {
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

int run_cli(std::span<const std::string> args) {
  bool replace_invalid = false;
  std::vector<std::string> positional;
  for (const std::string& a : args) {
    if (a == "--replace-invalid")
      replace_invalid = true;
    else
      positional.push_back(a);
  }
  if (positional.size() != 4) {
    complain(std::string(kUsage));
    return 2;
  }
  const std::string& file = positional[0];
  const std::string& section = positional[1];
  const std::string& key = positional[2];
  const std::string& value = positional[3];
  // A line break would write lines of its own into the file.
  const std::pair<const char*, const std::string*> fields[] = {{"section", &section}, {"key", &key}, {"value", &value}};
  for (const auto& [name, text] : fields) {
    if (has_line_break(*text)) {
      complain(std::string("ini-set: the ") + name + " must not contain a line break");
      return 2;
    }
  }

  std::string parent = py::dirname(file);
  if (!parent.empty()) (void)pyrt::makedirs(parent);

  // A link is followed, as an open for writing follows it.
  const std::string& target = file;

  // A device, pipe or socket in the file's place is not replaced (nor read:
  // a pipe would block).
  struct stat pre{};
  if (::stat(target.c_str(), &pre) == 0 && !S_ISREG(pre.st_mode) && !S_ISDIR(pre.st_mode)) {
    complain("ini-set: " + file + ": not a regular file");
    return 1;
  }

  std::string text;
  std::optional<struct stat> old;
  if (auto read = pyrt::read_file(target)) {
    text = std::move(*read);
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) old = st;
  } else if (read.error() != ENOENT) {
    complain("ini-set: " + file + ": " + error_text(read.error()));
    return 1;
  }
  if (py::first_invalid_utf8(text)) {
    complain("ini-set: " + file + " is not UTF-8, left as it is");
    return 1;
  }
  // A file its owner made read-only stays unwritten (the writer would
  // refuse it too, but only after the backup).
  if (old && ::access(target.c_str(), W_OK) != 0) {
    complain("ini-set: " + file + ": " + error_text(errno));
    return 1;
  }

  if (replace_invalid && !has_expected_shape(text, section)) {
    if (old && !text.empty()) {
      std::string backup = file + ".corrupt-" + pyrt::now_strftime("%Y%m%d-%H%M%S") + ".bak";
      if (auto err = keep_aside(backup, text, old->st_mode)) {
        complain("ini-set: cannot keep " + file + " aside: " + error_text(*err));
        return 1;
      }
    }
    text.clear();
  }

  // The file is written as an open for writing would write it; where no
  // reader can tell (a plain file of one's own) that is done by a rename,
  // so a reader never sees half of it.
  std::string updated = set(text, section, key, value);
  auto written = base::write_file(target, updated, {.mode = base::WriteMode::Direct, .durable = true});
  if (!written) {
    const base::WriteError& e = written.error();
    complain("ini-set: " + file + ": " + (e.code != 0 ? error_text(e.code) : base::describe(e)));
    return 1;
  }
  return 0;
}

}  // namespace accel::inifile
