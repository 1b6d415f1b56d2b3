/*
 * Answers a few niri calls by itself and returns nothing for the others, so that the caller can
 * tell the two apart. The argument list picks the case; for validate, the config path is settled
 * first, then the optional outside edit is made, and only then is the config's directory copied
 * into the record and its text judged. The files form a queue that grows as include lines are
 * found, and the first problem ends the run with status 1 and a coloured message on standard
 * error. Nothing is kept in memory between calls: what lasts is on disk.
 */
#include "tests/testkit/fake_niri.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "tests/testkit/fd_io.h"

namespace testkit::fake_niri {

namespace {

using testkit::fd::read_file;
using testkit::fd::write_all;
using testkit::fd::write_file;

// The tree below `from` at `to`: directories, regular files and links
// (as links); nothing else is copied.
void copy_tree(const std::string& from, const std::string& to) {
  // The result is ignored, so an existing directory is simply filled. Only the last path component
  // is made here, so the parent of `to` must already exist.
  mkdir(to.c_str(), 0755);
  DIR* d = opendir(from.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string src = from + "/" + name, dst = to + "/" + name;
    struct stat st{};
    // lstat does not follow links, so a link to a directory is copied as a link and never walked
    // into; a link loop cannot trap the recursion.
    if (lstat(src.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      std::string target(4096, '\0');
      ssize_t n = readlink(src.c_str(), target.data(), target.size());
      if (n > 0) {
        // readlink adds no terminating null and returns the length, so the buffer is cut to the
        // bytes it filled.
        target.resize(static_cast<size_t>(n));
        if (symlink(target.c_str(), dst.c_str()) != 0) continue;
      }
    } else if (S_ISDIR(st.st_mode)) {
      copy_tree(src, dst);
    } else if (S_ISREG(st.st_mode)) {
      std::string text;
      if (read_file(src, text)) write_file(dst, text);
    }
  }
  closedir(d);
}

// What judge found, with its own copies of the path and text, so report needs nothing else to draw
// the message.
struct Problem {
  std::string file;
  std::string text;  // the whole file, for the line shown
  // Byte offset into `text`, from 0; report derives the line and column from it.
  std::size_t at = 0;
  std::string what, label;
};

// Works on the text alone: "/a/b.kdl" gives "/a", "/b.kdl" gives "/", and a bare "b.kdl" gives
// ".".
std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// With `i` on the `r` of a raw string (r"…", r#"…"#, …), the index of
// the last character of its closing delimiter, or npos when it never
// closes; nothing when no raw string starts at `i`. Inside one, quotes,
// backslashes and braces are only text.
std::optional<std::size_t> raw_string_end(const std::string& text, std::size_t i) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
  // An `r` that ends a longer word opens no raw string: in `bar"x"` the quote is left to judge as
  // an ordinary string.
  if (text[i] != 'r' || (i > 0 && word(text[i - 1]))) return std::nullopt;
  std::size_t hashes = 0;
  while (i + 1 + hashes < text.size() && text[i + 1 + hashes] == '#') ++hashes;
  if (i + 1 + hashes >= text.size() || text[i + 1 + hashes] != '"') return std::nullopt;
  const std::string close = "\"" + std::string(hashes, '#');
  // The search starts just after the opening quote, so that quote cannot match as the close. For
  // r#"a"# at 0, hashes is 1, the search starts at 3, the close is found at 4, and 4 + 2 - 1
  // returns 5, the last `#`.
  const std::size_t end = text.find(close, i + 2 + hashes);
  return end == std::string::npos ? std::string::npos : end + close.size() - 1;
}

// The first problem of the crude judgement in `text`, or nothing.
std::optional<Problem> judge(const std::string& file, const std::string& text) {
  // Offsets of the braces still open, innermost last. Comments and strings are skipped whole, so
  // their braces never get here.
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      auto end = text.find("*/", i + 2);
      // Stops on the closing slash, and the loop's own increment steps past it. A comment that
      // never closes takes the rest of the text.
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (auto raw = raw_string_end(text, i)) {
      // The optional holds a value here even for an unclosed raw string, so npos has to be tested
      // apart from "no raw string".
      if (*raw == std::string::npos) return Problem{file, text, i, "unclosed string", "this string is never closed"};
      i = *raw;
    } else if (c == '"') {
      // `start` keeps the opening quote for the report. A backslash skips the character after it,
      // which may carry `i` one past the end, hence the >= below.
      std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return Problem{file, text, start, "unclosed string", "this string is never closed"};
    } else if (c == '{') {
      open.push_back(i);
    } else if (c == '}') {
      if (open.empty()) return Problem{file, text, i, "unexpected closing brace", "no block is open here"};
      open.pop_back();
    }
  }
  // Of several open blocks the innermost is reported: for "a { b {" that is the second brace, at
  // offset 6.
  if (!open.empty()) return Problem{file, text, open.back(), "unclosed block", "this block is never closed"};
  return std::nullopt;
}

// The files `include "…"` lines of `text` name, relative ones taken from
// the directory of `file`.
std::vector<std::string> includes(const std::string& file, const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string_view line(text.data() + pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Only lines that begin with this text after blanks count, so an include behind `//` is not
    // followed. The prefix is 9 characters long, quote included.
    if (!line.starts_with("include \"")) continue;
    line.remove_prefix(9);
    auto quote = line.find('"');
    if (quote == std::string_view::npos) continue;
    std::string name(line.substr(0, quote));
    out.push_back(name.starts_with("/") ? name : dir_of(file) + "/" + name);
  }
  return out;
}

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kMagenta = "\x1b[35m";
constexpr const char* kBold = "\x1b[1m";
// Ends bold as well as colour, so each coloured piece closes with it.
constexpr const char* kReset = "\x1b[0m";

std::string report(const Problem& p, bool included) {
  // At offset 0 there is no earlier character to search from, and at - 1 would wrap round to npos
  // and search the whole text.
  std::size_t nl = p.at == 0 ? std::string::npos : p.text.rfind('\n', p.at - 1);
  std::size_t line_start = nl == std::string::npos ? 0 : nl + 1;
  std::size_t line_end = p.text.find('\n', p.at);
  if (line_end == std::string::npos) line_end = p.text.size();
  std::size_t line_no = 1;
  // Each newline before the line adds one. For "a {\n}\n}" the stray brace is at 6, its line
  // starts at 6 after two newlines, so it is reported as 3:1.
  for (std::size_t i = 0; i < line_start; ++i) line_no += p.text[i] == '\n';
  std::size_t col = p.at - line_start + 1;
  std::string n = std::to_string(line_no);
  std::string pad(n.size() + 1, ' ');
  std::string out = std::string(kBold) + kRed + "Error:" + kReset + " " + kRed + "×" + kReset +
                    " error loading config\n";
  if (included) out += std::string("  ") + kRed + "╰─▶" + kReset + " failed to parse included config\n";
  out += std::string("  ") + kRed + "╰─▶" + kReset + " " + p.what + "\n";
  out += pad + "╭─[" + p.file + ":" + n + ":" + std::to_string(col) + "]\n";
  out += " " + n + " │ " + p.text.substr(line_start, line_end - line_start) + "\n";
  out += pad + "· " + std::string(col - 1, ' ') + kMagenta + "┬" + kReset + "\n";
  out += pad + "· " + std::string(col - 1, ' ') + kMagenta + "╰── " + p.label + kReset + "\n";
  return out;
}

// The tree is copied before anything is judged, so a rejected config leaves its copy in the record
// too.
int validate(const std::string& config, const std::string& record) {
  copy_tree(dir_of(config), record + "/tree");
  std::vector<std::string> todo = {config};
  for (std::size_t i = 0; i < todo.size() && i < 64; ++i) {
    std::string text;
    if (!read_file(todo[i], text)) {
      write_all(2, std::string(kBold) + kRed + "Error:" + kReset + " " + kRed + "×" + kReset +
                       " error loading config\n  " + kRed + "╰─▶" + kReset + " error reading " + todo[i] +
                       "\n  " + kRed + "╰─▶" + kReset + " No such file or directory (os error 2)\n");
      return 1;
    }
    if (auto p = judge(todo[i], text)) {
      // Entry 0 is the config itself; later ones came from include lines and get the extra
      // "included config" item.
      write_all(2, report(*p, i > 0));
      return 1;
    }
    for (auto& inc : includes(todo[i], text)) todo.push_back(std::move(inc));
  }
  write_all(2, "config is valid\n");
  return 0;
}

std::string default_config() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset and falls through to HOME.
  if (xdg && *xdg) return std::string(xdg) + "/niri/config.kdl";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/niri/config.kdl";
}

// While it validates, another writer changes a file: the one that
// $NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE names gets a line appended (and
// is created when absent), for the commands that must notice the change.
void edit_during_validate() {
  const char* path = std::getenv("NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE");
  if (!path || !*path) return;
  std::string text;
  (void)read_file(path, text);
  // The added line is a comment without braces or quotes, so it gives judge nothing to balance.
  write_file(path, text + "// changed while niri validated\n");
}

// `niri msg action --help`: niri's help in its shape, a few actions in
// the `Actions:` list (one with a description wrapped onto a deeper
// indented line), then the options.
int action_help() {
  write_all(1,
            "Perform an action\n"
            "\n"
            "Usage: niri msg action <COMMAND>\n"
            "\n"
            "Actions:\n"
            "  quit                          Exit niri\n"
            "  spawn                         Spawn a command\n"
            "  spawn-sh                      Spawn a command through the shell\n"
            "  close-window                  Close the focused window\n"
            "  focus-column-left             Focus the column to the left\n"
            "  focus-workspace               Focus a workspace by reference (index or\n"
            "                                name)\n"
            "  set-column-width              Change the width of the focused column\n"
            "  toggle-overview               Toggle (open/close) the Overview\n"
            "  help                          Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
  return 0;
}

}  // namespace

std::optional<int> answer(const std::vector<std::string>& args, const std::string& record) {
  if (args.size() == 2 && args[1] == "--version") {
    write_all(1, "niri 25.08 (nexil test stand-in)\n");
    return 0;
  }
  if (args.size() == 4 && args[1] == "msg" && args[2] == "action" && args[3] == "--help") return action_help();
  if (args.size() >= 2 && args[1] == "validate") {
    std::string config = default_config();
    // Starts after the program name and "validate". The last -c or --config wins, and one with no
    // value after it is ignored.
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
      if (args[i] == "-c" || args[i] == "--config") config = args[i + 1];
    }
    // Must come before validate, so that an edit to a file in the config's directory shows in the
    // copied tree.
    edit_during_validate();
    return validate(config, record);
  }
  // Tests whether there is an answer, not its value: exit status 0 counts as answered.
  if (auto code = answer_outputs(args, record)) return code;
  return std::nullopt;
}

std::optional<int> answer_outputs(const std::vector<std::string>& args, const std::string& record) {
  if (args.size() != 4 || args[1] != "msg" || (args[2] != "-j" && args[2] != "--json") || args[3] != "outputs")
    return std::nullopt;
  std::string text;
  // For a record "/s/calls/3" this reads "/s/outputs.json". Nothing has been written yet when it
  // returns empty, so the caller's own answer starts on clean output.
  if (!read_file(dir_of(dir_of(record)) + "/outputs.json", text)) return std::nullopt;
  write_all(1, text);
  return 0;
}

}  // namespace testkit::fake_niri
