/*
 * Implements `nexil bind`, which keeps the user's key bindings in one marked block of the niri
 * configuration. BindCommand sets up the handling of stops and turns the result into an exit code,
 * and bindCommand picks the mode. Adding and removing take the editor's lock, snapshot the file,
 * split it with bindBlock into the block's lines and the text outside, and hand the new lines to
 * bindWrite. That saves the file, has niri validate it and puts the old content back on a
 * rejection or a stop. The other modes only read and print.
 */
#include "nexil/session/bind.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/interrupt.h"
#include "base/niri_config.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/niri_lock.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

// bindBlock compares whole lines with the two markers. If either text changed, blocks already in
// users' files would no longer be recognised, and the next add could append a second one.
constexpr std::string_view kBeginMarker =
    "// >>> nexil bind: added with `nexil bind --add`, removed with `nexil bind --remove <keys>` >>>";
constexpr std::string_view kEndMarker = "// <<< nexil bind <<<";
constexpr std::string_view kUsage = "usage: nexil bind [--add] <keys> <call…>";
// The number of seconds also appears in the message for a validation that ran out of time.
constexpr auto kValidateLimit = std::chrono::seconds(15);

using Words = std::span<const std::string>;

std::unexpected<std::string> Fail(std::string text) { return std::unexpected(std::move(text)); }

// bindLine puts the keys into the file without quotes, so only characters that cannot end the word
// are let through. "Mod+Shift+S" passes; an empty word, a blank, a quote or a brace does not.
bool keysWord(std::string_view keys) {
  if (keys.empty()) return false;
  return std::all_of(keys.begin(), keys.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' ||
           c == '-';
  });
}

std::string configHomeOf(const Env& env) { return env.home("XDG_CONFIG_HOME", ".config"); }

// The compositor the gate looks at: kelbo is not one Compositor names.
std::string gateCompositor(const Env& env) {
  if (desktopIs(env, "kelbo")) return "kelbo";
  std::string name = Compositor(env);
  // The socket decides only when no compositor was recognised, so a leftover variable does not
  // turn a niri session into kelbo.
  if (name.empty() && !env.Get("KELBO_SOCKET").empty()) return "kelbo";
  return name;
}

// The file the block lives in, links resolved; a missing one is taken as
// it is and created.
std::expected<std::string, std::string> bindTarget(const std::string& file) {
  struct stat st {};
  // lstat sees a dangling link as present, so it fails in realpath below with an error. Only a
  // path where nothing exists at all is taken as a file to create.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) return file;
    return Fail(detail::pathError("lstat", file, errno));
  }
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr) return Fail(detail::pathError("lstat", file, errno));
  return std::string(resolved);
}

// The block's lines whose keys are not these.
std::vector<std::string> keptLines(const std::vector<std::string>& lines, const std::string& norm, bool& matched) {
  std::vector<std::string> kept;
  matched = false;
  for (const auto& line : lines) {
    // Compares normalised keys, so "Shift+Mod+s" finds a line with "Mod+Shift+S". Lines that are
    // no bind, such as a comment the user put in the block, have no key and are kept.
    auto key = bindKeyOf(line);
    if (key && bindNorm(*key) == norm) {
      matched = true;
      continue;
    }
    kept.push_back(line);
  }
  return kept;
}

// Builds the whole file, with the block at the end. Without lines the block goes too, markers
// included.
std::string newText(const std::string& outside, const std::vector<std::string>& lines) {
  if (lines.empty()) return outside;
  std::string text = outside;
  // Leaves exactly one blank line before the block, however many the file ended with: "a\n\n\n"
  // becomes "a\n\n" and then the marker. Splitting that again gives "a\n\n", so writing the same
  // lines twice gives the same text, which bindWrite relies on to see that nothing changed. A
  // blank file gets no extra lines.
  if (!text::trimSpace(text).empty()) {
    while (text.ends_with('\n')) text.pop_back();
    text += "\n\n";
  }
  text += kBeginMarker;
  text += "\nbinds {\n";
  for (const auto& line : lines) {
    text += "    ";
    text += line;
    text += '\n';
  }
  text += "}\n";
  text += kEndMarker;
  text += '\n';
  return text;
}

// Accepted unless said otherwise, so `return {}` below means that niri has no objection.
struct Validation {
  bool ok = true;
  std::string output;
};

Validation validateWithNiri(const Env& env) {
  auto niri = base::proc::LookPath("niri", base::proc::PathVar());
  // Without niri on the search path nobody can judge the file, and the change stands.
  if (!niri) return {};
  base::proc::Spec spec;
  spec.path = *niri;
  spec.argv = {"niri", "validate"};
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  // Error output goes into the same capture, so whatever niri says on either stream reaches the
  // user.
  spec.err = base::proc::Output::ToOut;
  spec.timeout = kValidateLimit;
  spec.session = true;
  base::proc::Result run = base::proc::Run(spec);
  // Anything but a normal exit with 0 is a rejection: a failed start, a timeout or an end by
  // signal too.
  if (run.started && run.exited && run.code == 0) return {};
  std::string output(text::trimSpace(run.out));
  // Nothing said at all (it could not start, or ran out of time): the
  // user still learns why the change went back.
  if (output.empty()) {
    output = run.timed_out ? fmt::format("niri validate: no answer within {}s", kValidateLimit.count())
                           : "niri validate: " + detail::failureText(run);
  }
  return {false, std::move(output)};
}

// Puts back the file as `before` found it, saying why: `why` starts each
// message, and `output` (niri's words, when it judged) ends the last. The
// edit refuses where the file no longer holds what this run wrote.
std::expected<void, std::string> restoreRejected(const base::niri::Edit& edit, const integrationEntry& before,
                                                 std::string_view why, const std::string& output) {
  // Returns an error on each path, a successful restore included, because the change the user
  // asked for did not last.
  const std::string& path = before.path;
  // Where there was no file before, going back means removing the new one.
  auto put = before.info ? edit.write(path, before.data, {.durable = true, .file_mode = before.info->st_mode & 0777})
                         : edit.remove(path);
  // Tested ahead of the general failure, since a file changed by someone else is left alone on
  // purpose and needs other words than a failed write.
  if (!put && put.error().changed) {
    return Fail(fmt::format("{}; file changed meanwhile, not overwriting it{}{}", why, output.empty() ? "" : ": ",
                            output));
  }
  if (!put) return Fail(fmt::format("{}; could not restore {}: {}", why, path, put.error().text()));
  if (output.empty()) return Fail(fmt::format("{}, so the file is as it was", why));
  return Fail(fmt::format("{}, so the file is as it was:\n{}", why, output));
}

// The pointer is into `target` and lasts only as long as it. Names must match in case as well.
const ipc::Function* findFunction(const ipc::Target& target, std::string_view name) {
  for (const auto& fn : target.Functions) {
    if (fn.Name == name) return &fn;
  }
  return nullptr;
}

// A value ending in a colon stands for a prefix: "name:" accepts "name:x" and also "name:" alone.
// Other values must match whole.
bool listedValue(const std::vector<std::string>& values, std::string_view word) {
  return std::any_of(values.begin(), values.end(), [&](const std::string& v) {
    return word == v || (v.ends_with(':') && word.starts_with(v));
  });
}

}  // namespace

// The extra file is chosen only when the main file includes it, since a block in a file nobody
// includes would have no effect. If the main file is missing, unreadable or has no such line, the
// block belongs in the main file itself.
std::string bindFile(const std::string& configHome) {
  const std::string main = base::niri::file_in(configHome, base::niri::kMain);
  constexpr std::string_view extra = "config.d/90-user-extra.kdl";
  auto text = base::niri::read(main);
  // Which file the block is in depends on it too.
  if (text) base::niri::note_read(main, *text, false);
  if (text && *text) {
    for (const auto& raw : text::splitLines(**text)) {
      // The match ends at a quote, so blanks trimmed off the end never
      // decide it.
      std::string_view line = text::trimSpace(raw);
      if (!line.starts_with("include")) continue;
      // Seven is the length of "include". The blank asked for next keeps out longer words that
      // merely begin with it.
      line.remove_prefix(7);
      std::size_t blanks = 0;
      while (blanks < line.size() && (line[blanks] == ' ' || line[blanks] == '\t')) ++blanks;
      if (blanks == 0) continue;
      line.remove_prefix(blanks);
      if (line.starts_with(fmt::format("\"{}\"", extra))) return base::niri::file_in(configHome, extra);
    }
  }
  return main;
}

// Gives one spelling for the same keys, whatever the case and the order of the modifiers.
// "Shift+Control+S" is lowered and split into shift, control and s; control becomes ctrl, the
// modifiers are sorted, and the result is "ctrl+shift+s". No other names are merged, so Mod and
// Super stay different.
std::string bindNorm(std::string_view keys) {
  std::vector<std::string> parts;
  std::string lower = text::lowerASCII(keys);
  std::size_t start = 0;
  while (true) {
    std::size_t plus = lower.find('+', start);
    parts.push_back(lower.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  // The last part is the key itself and stays out of the sorting, or "Mod+A" would become "a+mod".
  std::string last = parts.back();
  parts.pop_back();
  for (auto& mod : parts) {
    if (mod == "control") mod = "ctrl";
  }
  std::sort(parts.begin(), parts.end());
  parts.push_back(std::move(last));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '+';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> bindKeyOf(std::string_view trimmed) {
  // Wants the key word at the start of a trimmed line, followed by a brace or by a property and a
  // later brace, all on that line. "Mod+O repeat=false { spawn" fits.
  static const RE2 pattern(R"(^([A-Za-z0-9_+\-]+)\s*(?:\{|[a-z\-]+=[^{]*\{))");
  std::string key;
  if (!RE2::PartialMatch(trimmed, pattern, &key)) return std::nullopt;
  // The pattern also fits other nodes, for example "binds {". A plus sign or a known name for a
  // single key, such as F11 or XF86AudioMute, tells a bind from those.
  bool isBind = key.find('+') != std::string::npos || key.starts_with("XF86") ||
                (key.size() > 1 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9') || key.starts_with("Print") ||
                key.starts_with("Escape");
  if (!isBind) return std::nullopt;
  return key;
}

// Builds the line as it stands in the block. Keys "Mod+O" with the words "a" and "b" give: Mod+O
// repeat=false { spawn "nexil" "a" "b"; }
std::expected<std::string, std::string> bindLine(std::string_view keys, Words call) {
  static constexpr std::string_view repeating[] = {"volumeUp", "volumeDown", "increment", "decrement",
                                                   "next",     "previous",   "prev",      "zoomIn",
                                                   "zoomOut",  "up",         "down"};
  for (const auto& word : call) {
    // The length is given because the list starts with NUL, at which a plain literal would end. A
    // newline would spread the bind over two lines, and the block is read back line by line.
    if (word.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
      return Fail("bind arguments must not contain NUL or newlines");
    }
  }
  std::string line(keys);
  // Looks at the second word, the function's name. Holding the key makes sense for steps such as
  // volumeUp; anything else, and a call of one word, gets repeat=false so that it fires once per
  // press.
  bool repeats =
      call.size() > 1 && std::find(std::begin(repeating), std::end(repeating), call[1]) != std::end(repeating);
  if (!repeats) line += " repeat=false";
  line += " { spawn \"nexil\"";
  for (const auto& word : call) {
    line += " \"";
    for (char c : word) {
      // Only a backslash or a quote could end or alter the quoted word, so only these two are
      // escaped.
      if (c == '\\' || c == '"') line += '\\';
      line += c;
    }
    line += '"';
  }
  line += "; }";
  return line;
}

std::expected<void, std::string> checkBindCall(const ipc::Registry* registry, Words call, base::proc::Writer& err) {
  // Words accepted without asking the registry. Anything typed after them is not checked.
  static constexpr std::string_view own[] = {"close-window", "terminal", "browser", "settings",
                                             "settings-window", "colorpicker", "restart"};
  if (call.empty()) return Fail(std::string(kUsage));
  if (std::find(std::begin(own), std::end(own), call[0]) != std::end(own)) return {};
  // A missing registry is no reason to refuse: the user is told and the bind is accepted as typed.
  if (registry == nullptr) {
    err.write("note: the IPC registry was not found, so the call is not checked.\n");
    return {};
  }
  const ipc::Target* target = registry->Resolve(call[0]);
  if (target == nullptr) return Fail(gofmt::Quote(call[0]) + " is not something nexil knows. 'nexil help' lists them");
  // A target without a function becomes a search for the empty name. Unless the target has such a
  // function, the answer lists what it takes.
  const std::string fnWord = call.size() > 1 ? call[1] : "";
  const ipc::Function* fn = findFunction(*target, fnWord);
  if (fn == nullptr) {
    std::vector<std::string> names;
    for (const auto& f : target->Functions) names.push_back(f.Name);
    return Fail(fmt::format("{} has no {}. It takes: {}", target->Name, gofmt::Quote(fnWord), text::joinWords(names)));
  }
  // The two extra words are the target and the function, so a function with one argument needs
  // three words.
  if (call.size() != fn->Args.size() + 2) {
    return Fail(fmt::format("{} {} takes {} value(s): {}", target->Name, fnWord, fn->Args.size(),
                            text::joinWords(fn->Args)));
  }
  // A value not in the list brings a note and no error, unlike a wrong number of values.
  if (!fn->Values.empty()) {
    for (const auto& word : call.subspan(2)) {
      if (listedValue(fn->Values, word)) continue;
      err.write(fmt::format("note: {} is not one of the values {} {} names ({}); it is kept as typed.\n",
                            gofmt::Quote(word), target->Name, fnWord, text::joinWords(fn->Values)));
    }
  }
  return {};
}

// Walks the text by byte offsets, so what lies outside the block comes back byte for byte, line
// endings included. A file without markers is all outside. Markers that are doubled or out of
// order are an error, because a guess about where the block ends could drop the user's own lines.
std::expected<bindBlockParts, std::string> bindBlock(std::string_view text) {
  bindBlockParts parts;
  std::optional<std::size_t> begin, end;
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t nl = text.find('\n', offset);
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(offset, next - offset);
    std::string_view bare = line;
    // The newline goes first and then the carriage return, so markers are recognised in files with
    // CRLF endings too.
    if (bare.ends_with('\n')) bare.remove_suffix(1);
    if (bare.ends_with('\r')) bare.remove_suffix(1);
    if (bare == kBeginMarker) {
      if (begin) return Fail("duplicate nexil bind block");
      begin = offset;
    } else if (bare == kEndMarker) {
      if (!begin || end) return Fail("unmatched nexil bind marker");
      end = next;
    } else if (begin && !end) {
      std::string_view trimmed = text::trimSpace(bare);
      // The wrapper lines are left out because newText writes them afresh. The rest is kept
      // without its indentation.
      if (!trimmed.empty() && trimmed != "binds {" && trimmed != "}") parts.lines.emplace_back(trimmed);
    }
    offset = next;
  }
  if (!begin) {
    parts.outside = std::string(text);
    return parts;
  }
  if (!end) return Fail("unterminated nexil bind block");
  // Joins what was before and after the block. Text that followed it therefore stands above it
  // after the next write, as newText puts the block last.
  parts.outside = std::string(text.substr(0, *begin));
  parts.outside += text.substr(*end);
  return parts;
}

// Collects the binds of the configuration's files, nexil's own block included, with line numbers
// from 1. A file that is missing or cannot be read is passed over, so the list may be incomplete
// without an error.
std::vector<existingBind> readBinds(const std::string& configHome) {
  const std::vector<std::string> files = base::niri::files_in(configHome);
  std::vector<existingBind> binds;
  for (const auto& file : files) {
    auto text = base::niri::read(file);
    if (!text || !*text) continue;
    int number = 0;
    for (const auto& raw : text::splitLines(**text)) {
      ++number;
      std::string_view trimmed = text::trimSpace(raw);
      auto key = bindKeyOf(trimmed);
      if (key) binds.push_back({std::move(*key), std::string(trimmed), file, number});
    }
  }
  return binds;
}

std::expected<void, std::string> bindWrite(const base::niri::Edit& edit, const Env& env, const std::string& outside,
                                           const std::vector<std::string>& lines, const integrationEntry& snapshot) {
  const std::string text = newText(outside, lines);
  // Only the permission bits are carried over; a new file gets 0644.
  const mode_t mode = snapshot.info ? (snapshot.info->st_mode & 0777) : 0644;
  // The last point where a stop needs no undoing, as nothing has been written yet.
  if (base::proc::Interrupted()) return Fail("stopped before the change was saved");
  // What the block was taken from is what the write must still find.
  base::niri::note_read(snapshot.path, snapshot.info ? std::optional(snapshot.data) : std::nullopt, false);
  // A missing file counts as changed even if the new text is empty.
  const bool changed = !snapshot.info || snapshot.data != text;
  if (changed) {
    if (!snapshot.info) {
      if (auto made = integrationMakeDirs(base::dir_name(snapshot.path)); !made) return Fail(made.error().text);
    }
    auto put = edit.write(snapshot.path, text, {.durable = true, .exclusive = !snapshot.info, .file_mode = mode});
    if (!put) return Fail(put.error().text());
  } else if (auto moved = edit.changed()) {
    return Fail(base::niri::changed_text(*moved));
  }
  // A change already in place may be one a killed run saved unjudged: it
  // counts as done only once niri accepts the file as it stands.
  Validation check = validateWithNiri(env);
  // This run wrote nothing, so there is nothing to put back and the message blames the file as it
  // stands.
  if (!changed) {
    if (check.ok) return {};
    return Fail("Niri rejects the configuration as it stands, so nothing was changed:\n" + check.output);
  }
  // A stop while niri judged leaves nothing unjudged behind.
  if (base::proc::Interrupted()) return restoreRejected(edit, snapshot, "stopped while Niri validated the change", "");
  if (check.ok) return {};
  return restoreRejected(edit, snapshot, "Niri rejected the change", check.output);
}

std::expected<void, std::string> bindCommand(Env& env, const ipc::Registry* registry, const std::string& family,
                                             Words args, base::proc::Writer& out, base::proc::Writer& err) {
  // No arguments at all prints the usage on normal output and counts as success.
  if (args.empty()) {
    out.write("Usage: nexil bind [--add] <keys> <call…>\n"
              "       nexil bind --remove <keys> | --list | --examples [nexil|vl|ferrow|all]\n");
    return {};
  }
  enum class Mode { add, remove, list, examples, preview };
  Mode mode = Mode::preview;
  if (args[0] == "--add") mode = Mode::add;
  else if (args[0] == "--remove") mode = Mode::remove;
  else if (args[0] == "--list") mode = Mode::list;
  else if (args[0] == "--examples") mode = Mode::examples;
  // In a preview the first word already is the keys, so nothing is cut off.
  Words words = mode == Mode::preview ? args : args.subspan(1);
  const std::string configHome = configHomeOf(env);

  // Handled ahead of the compositor check and the lock, so examples can be printed in any session.
  if (mode == Mode::examples) {
    if (words.size() > 1) return Fail("usage: nexil bind --examples [family]");
    printBindExamples(out, words.empty() ? std::string_view(family) : std::string_view(words[0]), readBinds(configHome));
    return {};
  }

  const std::string compositor = gateCompositor(env);
  // An unknown compositor passes, which lets the command work outside a running session.
  if (!compositor.empty() && compositor != "niri") {
    return Fail(
        fmt::format("currently edits Niri KDL only. Use {} native shortcuts or compositor Settings", compositor));
  }

  // A writing call holds the editor's lock from its first read to its
  // rename: the settings pages write these files too.
  std::optional<base::niri::Edit> edit;
  if (mode == Mode::add || mode == Mode::remove) {
    // A wait of up to a minute is said, so that it is not taken for a hang.
    auto begun = niriEdit(env, base::niri::kLockWait, [&err](const std::string& path) {
      err.write(fmt::format("nexil bind: another niri configuration change holds {}; waiting up to {} s for it\n",
                            path, std::chrono::seconds(base::niri::kLockWait).count()));
    });
    if (!begun) return Fail(begun.error());
    // Filled for adding and removing only, the two modes that dereference it further down. It
    // lives until the function returns, so the lock also covers validation and a restore.
    edit.emplace(std::move(*begun));
  }
  const std::string file = bindFile(configHome);
  // `file` is the name shown to the user; reading and writing go to the resolved target.
  auto target = bindTarget(file);
  if (!target) return Fail(target.error());
  auto snapshot = integrationSnapshot(*target);
  if (!snapshot) return Fail(snapshot.error().text);
  auto block = bindBlock(snapshot->data);
  if (!block) return Fail(block.error());

  if (mode == Mode::list) {
    if (!words.empty()) return Fail("usage: nexil bind --list");
    if (block->lines.empty()) {
      out.write(fmt::format("No binds added with nexil bind yet ({}).\n", file));
    } else {
      std::string text;
      for (const auto& line : block->lines) text += line + "\n";
      out.write(text);
    }
    return {};
  }

  if (words.empty() || !keysWord(words[0])) {
    return Fail("expected Niri keys (e.g. Mod+O, Mod+Shift+S, XF86AudioMute)");
  }
  const std::string& keys = words[0];
  const std::string norm = bindNorm(keys);
  bool matched = false;
  // Serves both writing modes: removing stores these lines as they are, while adding appends the
  // new one, so an earlier bind for the same keys in the block is replaced.
  std::vector<std::string> kept = keptLines(block->lines, norm, matched);

  if (mode == Mode::remove) {
    if (words.size() != 1 || !matched) return Fail(fmt::format("no bind for {} in your block", keys));
    if (auto w = bindWrite(*edit, env, block->outside, kept, *snapshot); !w) return w;
    out.write(fmt::format("Removed {}. Whatever nexil binds there by default is back.\n", keys));
    return {};
  }

  Words call = words.subspan(1);
  if (call.empty()) return Fail(std::string(kUsage));
  if (auto checked = checkBindCall(registry, call, err); !checked) return checked;
  auto line = bindLine(keys, call);
  if (!line) return Fail(line.error());
  std::vector<existingBind> conflicts;
  // Has to run before the write, or the lines about to be replaced could no longer be named. A
  // line equal to the new one is no conflict, so repeating an add does not report itself.
  for (auto& bind : readBinds(configHome)) {
    if (bindNorm(bind.key) == norm && bind.text != *line) conflicts.push_back(std::move(bind));
  }

  if (mode == Mode::preview) {
    std::string text = *line + "\n";
    if (!conflicts.empty()) {
      text += fmt::format("\n{} already does something:\n", keys);
      for (const auto& c : conflicts) text += fmt::format("  {}:{}: {}\n", c.file, c.line, c.text);
      text += "Adding it replaces that (a bind in your block wins).\n";
    }
    text += fmt::format("\nSave it with: nexil bind --add {} {}\n", keys, text::joinWords(call));
    out.write(text);
    return {};
  }

  kept.push_back(*line);
  if (auto w = bindWrite(*edit, env, block->outside, kept, *snapshot); !w) return w;
  std::string text = "Added: " + *line + "\n";
  if (!conflicts.empty()) text += "It replaces: " + conflicts.front().text + "\n";
  text += fmt::format("Saved in {}. Niri picks it up now.\n", file);
  out.write(text);
  return {};
}

int BindCommand(Env& env, const ipc::Registry* registry, const std::string& family, Words args,
                base::proc::Writer& out, base::proc::Writer& err) {
  // A stop (Ctrl+C, a closed terminal, SIGTERM) cancels the command, which
  // then puts back what it wrote and says so; the program ends as the
  // signal says when the scope goes.
  base::proc::InterruptScope interrupts;
  auto done = bindCommand(env, registry, family, args, out, err);
  // Messages on success were already written by bindCommand; only a failure is printed here, on
  // the error writer.
  if (done) return 0;
  err.write("nexil bind: " + done.error() + "\n");
  return 1;
}

}  // namespace nexil::session
