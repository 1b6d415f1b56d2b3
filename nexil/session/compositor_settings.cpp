/*
 * Carries out one settings operation named by its first argument: it gathers configuration files
 * and tool answers into one text, or writes a settings file or hooks it into a compositor's
 * configuration. CompositorSettings finds the word in a table, checks the argument count, starts
 * one shared time limit and calls the handler, which may therefore index its operands unchecked.
 * Reading handlers build their whole text before a single write. Writing handlers end in
 * publishCompositorFileChecked, and those that edit an existing file hand it the bytes and facts
 * they saw. The Hyprland writers then ask the running compositor to reload.
 */
#include "nexil/session/compositor_settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <re2/re2.h>

#include "base/hooks.h"
#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/compositor_files.h"
#include "nexil/session/env.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/dir_names.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/launch.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using Fail = std::unexpected<std::string>;
using Done = std::expected<void, std::string>;
using Operands = std::span<const std::string>;

// Counts for a whole call of CompositorSettings, not for each tool.
constexpr auto kToolLimit = std::chrono::seconds(15);

// Starts with a newline so that the marker begins a line even when the file before it does not end
// with one.
constexpr std::string_view kFileHeader = "\n#@@nexil-file ";
constexpr std::string_view kPartSeparator = "\n@@\n";
// Takes the place of a hyprctl answer that failed: an empty JSON array, so that part can still be
// parsed.
constexpr std::string_view kFailedQuery = "[]";

// Both elements end with a comma, which TOML allows after the last one too, so they fit anywhere
// in a list.
constexpr std::string_view kSettingsElement = "\"config.d/95-settings.toml\",";
constexpr std::string_view kExtraElement = "\"config.d/90-user-extra.toml\",";
// Appended where the configuration has no include list of its own: the
// empty line ends whatever came before.
constexpr std::string_view kIncludeBlock =
    "\n"
    "# What nexil Settings changes\n"
    "[include.optional]\n"
    "files = [\"config.d/95-settings.toml\"]\n";

// Zero means that no override is set. Returning a reference lets the setter at the end of the file
// and toolLimit share the one value.
std::chrono::milliseconds& limitOverride() {
  static std::chrono::milliseconds limit{0};
  return limit;
}

std::chrono::milliseconds toolLimit() {
  // Without test hooks this branch is compiled out and the constant always applies. An override of
  // zero or less is ignored as well.
  if constexpr (base::kTestHooks) {
    if (limitOverride().count() > 0) return limitOverride();
  }
  return kToolLimit;
}

// What the pages read: a file that cannot be read, or is no regular file
// (a FIFO or a device would never end), is empty.
std::string readLenient(const std::string& path) {
  auto data = base::read_file(path, {.regular_only = true, .follow_link = true});
  return data ? std::move(*data) : std::string();
}

// The whole answer in one write; a lost standard output is the
// operation's failure, as the pages would read a cut text as complete.
Done emit(base::proc::Writer& out, std::string_view text) {
  if (text.empty()) return {};
  // The error state belongs to the process's standard output, so it says something about this
  // write only if `out` is that very object; other writers are not checked.
  const bool toStdout = &out == &base::proc::Stdout();
  // An error that was there already is not blamed on this write.
  const int before = base::stdout_error();
  out.write(text);
  if (toStdout && before == 0 && base::stdout_error() != 0) {
    base::stdout_error_reported();
    return Fail("write /dev/stdout: " + base::proc::ErrnoText(base::stdout_error()));
  }
  return {};
}

// The header is written even if nothing can be read, so every path that was asked for shows up in
// the answer.
void appendFile(std::string& text, const std::string& path) {
  text += kFileHeader;
  text += path;
  text += '\n';
  text += readLenient(path);
}

// Separators stand between parts, so an empty part keeps its position: "a", "" and "c" give
// "a\n@@\n\n@@\nc". Readers can count on the order.
std::string joinParts(std::span<const std::string> parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += kPartSeparator;
    text += parts[i];
  }
  return text;
}

// A compositor tool run with this process's environment under the
// invocation's shared limit: its standard output, or why it failed. What
// it says on standard error is passed on.
std::expected<std::string, std::string> runTool(base::proc::Writer& err, std::string_view program,
                                                std::vector<std::string> args) {
  auto path = detail::lookPath(program);
  if (!path) return Fail(path.error());
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv.reserve(args.size() + 1);
  // The tool sees its bare name as argument zero, while the path that was found is what gets
  // started.
  spec.argv.emplace_back(program);
  for (std::string& arg : args) spec.argv.push_back(std::move(arg));
  // With no input to wait for, a tool that prompts cannot use up the limit that way.
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Capture;
  spec.err = base::proc::Output::Capture;
  // Never the terminal's: what it starts dies with it at the limit.
  spec.session = true;
  base::proc::Result run = base::proc::Run(spec);
  if (!run.err.empty()) err.write(run.err);
  // Tested before the exit status, so a tool stopped at the limit is reported as a missed deadline
  // and not by the way it ended.
  if (run.timed_out) return Fail(std::string(kDeadlineExceeded));
  if (run.started && run.exited && run.code == 0) return std::move(run.out);
  return Fail(detail::failureText(run));
}

// Where the pages' own files go: any regular file there is replaced, a
// link or a linked directory refused.
Done writeSettingsFile(const std::string& path, std::string_view body) {
  if (!path.starts_with('/')) return Fail("expected absolute compositor config path");
  // Cleaned only after the check for a leading slash. `/a/../b//c.toml` becomes `/b/c.toml`, and
  // the directories are made for that path.
  const std::string target = base::clean_path(path);
  if (auto made = integrationMakeDirs(base::dir_name(target)); !made) return Fail(made.error().text);
  // No snapshot is passed, as the new text does not build on the old one; the linking operations
  // pass theirs.
  return publishCompositorFileChecked(target, body, "", false, std::nullopt);
}

struct Call {
  base::proc::Writer& out;
  base::proc::Writer& err;
};

// Takes any number of paths. With none the text is empty, and the operation succeeds without
// writing.
Done opFiles(Call& call, Operands paths) {
  std::string text;
  for (const std::string& path : paths) appendFile(text, path);
  return emit(call.out, text);
}

Done opKelboBindsRead(Call& call, Operands args) {
  auto files = compositorTOMLFiles(args[0]);
  if (!files) return Fail(files.error());
  std::string text;
  for (const std::string& path : *files) {
    // Gone or replaced since the listing: not one of the directory's files.
    if (isFileRegular(path)) appendFile(text, path);
  }
  return emit(call.out, text);
}

// The operands are the directory, the new settings text and the shell's defaults file. Seeding
// comes first, so if the second write fails, the next call finds `70-nexil.toml`, does not seed
// again and only writes the settings.
Done opKelboBindsWrite(Call&, Operands args) {
  const std::string& dir = args[0];
  const std::string& source = args[2];
  auto files = compositorTOMLFiles(dir);
  if (!files) return Fail(files.error());
  // The shell's defaults are seeded only into a directory that holds
  // nothing of the user's yet.
  const bool onlySettings = std::all_of(files->begin(), files->end(), [](const std::string& path) {
    return base::base_name(path) == "95-settings.toml";
  });
  // An empty or missing directory passes the test above too, since all_of is true for an empty
  // list. Once seeded, the directory holds another file and the condition stays false. A defaults
  // file that is absent merely skips the seeding.
  if (onlySettings && isFileRegular(source)) {
    // Read strictly and not with readLenient, which would turn a read error into an empty defaults
    // file.
    auto seed = base::read_file(source, {.follow_link = true});
    if (!seed) return Fail(detail::pathError("read", source, seed.error().code));
    if (auto put = writeSettingsFile(base::join_path(dir, "70-nexil.toml"), *seed); !put) return put;
  }
  return writeSettingsFile(base::join_path(dir, "95-settings.toml"), args[1]);
}

Done opKelboRulesWrite(Call&, Operands args) {
  return writeSettingsFile(base::join_path(args[0], "90-settings.toml"), args[1]);
}

Done opHyprRead(Call& call, Operands args) {
  std::array<std::string, 4> parts;
  // The queries fill slots 2 and 3, and the two files go into 0 and 1 afterwards. A failed query
  // does not fail the operation, so the files are readable while Hyprland is not running.
  std::size_t i = 2;
  for (const char* query : {"descriptions", "configerrors"}) {
    auto answer = runTool(call.err, "hyprctl", {"-j", query});
    parts[i++] = answer ? std::move(*answer) : std::string(kFailedQuery);
  }
  parts[0] = readLenient(args[0]);
  parts[1] = readLenient(args[1]);
  return emit(call.out, joinParts(parts));
}

// Runs after the file has been published, so an error from here does not mean that the file is
// unchanged.
Done hyprReload(Call& call) {
  if (auto reloaded = runTool(call.err, "hyprctl", {"reload"}); !reloaded) return Fail(reloaded.error());
  return {};
}

Done opHyprLink(Call& call, Operands args) {
  const std::string& path = args[0];
  auto seen = compositorSettingsSnapshot(path);
  if (!seen) return Fail(seen.error());
  // Only an existing configuration is extended; this operation never creates one.
  if (!*seen) return Fail("missing Hyprland config: " + path);
  const std::string& old = (*seen)->bytes;
  // Any mention outside a comment already loads the settings file.
  for (const std::string& line : text::splitLines(old)) {
    if (!text::trimUnicodeSpace(line).starts_with("--") && line.find("95-settings") != std::string::npos) return {};
  }
  // The first newline closes a last line that has none. If the file already ends with one, an
  // empty line results.
  std::string updated = old + "\n" + args[1] + "\n";
  // The old bytes and facts go along so that the edit is published against the file it was made
  // from.
  if (auto put = publishCompositorFileChecked(path, updated, old, true, (*seen)->facts); !put) return put;
  return hyprReload(call);
}

Done opHyprWrite(Call& call, Operands args) {
  if (auto put = writeSettingsFile(args[0], args[1]); !put) return put;
  return hyprReload(call);
}

Done opUmbrielLink(Call&, Operands args) { return linkUmbrielSettings(args[0]); }

Done opUmbrielState(Call& call, Operands) {
  std::array<std::string, 4> parts;
  std::size_t i = 0;
  for (const char* query : {"outputs", "color", "tearing", "effects"}) {
    auto answer = runTool(call.err, "umbriel", {query, "--json"});
    // One failed query fails the whole operation and nothing is printed, so the answer has either
    // all four parts or none. The query's name is put in front of the error, as in "color: " and
    // the reason.
    if (!answer) return Fail(std::string(query) + ": " + answer.error());
    parts[i++] = std::move(*answer);
  }
  return emit(call.out, joinParts(parts));
}

// The effects directory of the installed Umbriel: the data directory
// beside its program first, then the system's.
std::optional<std::string> umbrielEffectsDir(const std::string& program) {
  // For a program at `/opt/umbriel/bin/umbriel` this is `/opt/umbriel/share`, so its own effects
  // come before the system's.
  std::vector<std::string> candidates = {base::clean_path(base::join_path(base::dir_name(program), "../share"))};
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  // An empty variable counts as unset, which is how the XDG base directory rules treat it.
  if (dataDirs == nullptr || *dataDirs == '\0') {
    candidates.insert(candidates.end(), {"/usr/local/share", "/usr/share"});
  } else {
    for (std::string& dir : base::xdg_dirs(dataDirs)) candidates.push_back(std::move(dir));
  }
  // The first directory that has effects wins; they are not merged.
  for (const std::string& data : candidates) {
    std::string effects = base::join_path(data, "umbriel/effects");
    if (isDir(effects)) return effects;
  }
  return std::nullopt;
}

// The real path, or the errno of resolving it.
std::expected<std::string, int> realPath(const std::string& path) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return std::unexpected(errno);
  return std::string(real);
}

Done opUmbrielEffects(Call& call, Operands) {
  auto program = base::proc::LookPath("umbriel", base::proc::PathVar());
  // Without an installed umbriel there are no effects to list: an empty answer, not an error.
  if (!program) return {};
  // Links are resolved first, because the data directory must be looked for beside the real
  // program and not beside a link to it.
  auto real = realPath(*program);
  if (!real) return Fail(detail::pathError("realpath", *program, real.error()));
  auto effects = umbrielEffectsDir(*real);
  if (!effects) return {};
  // Every <pack>/<effect>/effect.toml, each level in name order.
  std::string text;
  // A directory that cannot be listed counts as empty, so one unreadable pack does not hide the
  // others.
  for (const std::string& pack : detail::listNames(*effects).value_or(std::vector<std::string>{})) {
    const std::string packDir = base::join_path(*effects, pack);
    if (!isDir(packDir)) continue;
    for (const std::string& effect : detail::listNames(packDir).value_or(std::vector<std::string>{})) {
      const std::string file = base::join_path(base::join_path(packDir, effect), "effect.toml");
      if (!isFileRegular(file)) continue;
      // A file that can no longer be resolved is left out without an error.
      if (auto resolved = realPath(file)) text += *resolved + "\n";
    }
  }
  return emit(call.out, text);
}

Done opInputDevices(Call& call, Operands) {
  std::string text;
  for (const std::string& line : text::splitLines(readLenient(systemPath("/proc/bus/input/devices")))) {
    // The prefix `N: Name=` is eight characters long. It is compared in lower case, but the line
    // is passed on as it was. A shorter line just gives a shorter piece, which does not match.
    if (text::lowerASCII(std::string_view(line).substr(0, 8)) == "n: name=") text += line + "\n";
  }
  // Sent as one more line after the device names; it lacks their prefix, so a reader can tell it
  // apart.
  if (isDir(systemPath("/sys/module/nvidia"))) text += "nvidia-driver-loaded\n";
  return emit(call.out, text);
}

struct Operation {
  std::string_view word;
  // The argument count with the operation word; none for any.
  std::optional<std::size_t> count;
  Done (*run)(Call&, Operands);
};

// A count includes the word itself: kelbo-binds-write has 4, so its handler may use operands 0 to
// 2. Change a count and its handler together. The array size must match the rows, as a spare entry
// would have an empty word and a null function.
constexpr std::array<Operation, 11> kOperations{{
    {"files", std::nullopt, opFiles},
    {"kelbo-binds-read", 2, opKelboBindsRead},
    {"kelbo-binds-write", 4, opKelboBindsWrite},
    {"kelbo-rules-write", 3, opKelboRulesWrite},
    {"hypr-read", 3, opHyprRead},
    {"hypr-link", 3, opHyprLink},
    {"hypr-write", 3, opHyprWrite},
    {"umbriel-link", 2, opUmbrielLink},
    {"umbriel-state", 1, opUmbrielState},
    {"umbriel-effects", 1, opUmbrielEffects},
    {"input-devices", 1, opInputDevices},
}};

}  // namespace

std::expected<std::vector<std::string>, std::string> compositorTOMLFiles(const std::string& dir) {
  auto names = detail::listNames(dir);
  if (!names) {
    // A directory that does not exist simply has no files; any other failure to list it is an
    // error.
    if (names.error() == ENOENT) return std::vector<std::string>{};
    return Fail(detail::pathError("open", dir, names.error()));
  }
  std::vector<std::string> files;
  for (const std::string& name : *names) {
    if (!name.ends_with(".toml")) continue;
    std::string path = base::clean_path(base::join_path(dir, name));
    if (isFileRegular(path)) files.push_back(std::move(path));
  }
  return files;
}

// Keeps two outcomes apart: an error when the file cannot be looked at or is not regular, and an
// empty optional when there is none. opHyprLink turns the latter into an error, while
// linkUmbrielSettings starts from empty text.
std::expected<std::optional<compositorSnapshot>, std::string> compositorSettingsSnapshot(const std::string& path) {
  auto seen = lookAtCompositorFile(path);
  if (!seen) return Fail(seen.error());
  if (!seen->exists) return std::nullopt;
  if (!seen->regular) return Fail("refusing nonregular compositor config: " + path);
  return compositorSnapshot{std::move(seen->bytes), *seen->facts};
}

// Makes the configuration include the settings file in one of three ways: nothing to do if a line
// names it already, a new element after the user's extra file, or a whole block at the end. Any
// other include table is left to the user.
std::expected<void, std::string> linkUmbrielSettings(const std::string& path) {
  if (!path.starts_with('/')) return Fail("expected absolute compositor config path");
  auto seen = compositorSettingsSnapshot(path);
  if (!seen) return Fail(seen.error());
  const std::string old = *seen ? (*seen)->bytes : std::string();

  // The name must be in quotes with no `#` before it on the line, so a commented include does not
  // count. Any directory may precede it, as in `"/cfg/config.d/95-settings.toml"`.
  static const RE2 linked(R"re(^[^#]*"([^"]*/)?config\.d/95-settings\.toml")re");
  // Matches only an element alone on its line, indented with spaces if at all. It captures the
  // indent and a trailing comment, and both are put back below.
  static const RE2 extra(R"re(^([ ]*)"config\.d/90-user-extra\.toml",?[ ]*(#.*)?$)re");
  // Needs the multi-line flag since it searches the whole text, unlike the other two, which see
  // one line at a time.
  static const RE2 includeTable(R"re((?m)^\[include)re");

  std::vector<std::string> lines = text::splitLines(old);
  for (const std::string& line : lines) {
    if (RE2::PartialMatch(line, linked)) return {};
  }
  std::string updated;
  auto element = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& line) { return RE2::PartialMatch(line, extra); });
  if (element != lines.end()) {
    std::string indent, comment;
    RE2::PartialMatch(*element, extra, &indent, &comment);
    // The comma is written whether or not it was there, because another element now follows. `
    // "config.d/90-user-extra.toml" # mine` becomes `  "config.d/90-user-extra.toml", # mine`, and
    // the settings element goes on the next line with the same indent.
    std::string replaced = indent + std::string(kExtraElement);
    if (!comment.empty()) replaced += " " + comment;
    replaced += "\n" + indent + std::string(kSettingsElement);
    *element = std::move(replaced);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) updated += '\n';
      updated += lines[i];
    }
  } else if (RE2::PartialMatch(old, includeTable)) {
    // Appending the block here could define the same table twice, which TOML forbids, so the file
    // is left as it is.
    return Fail("custom includes: add config.d/95-settings.toml manually");
  } else {
    updated = old + std::string(kIncludeBlock);
  }

  // Done before publishing, so the configuration never names a directory that has yet to be made.
  if (auto made = integrationMakeDirs(base::join_path(base::dir_name(path), "config.d")); !made)
    return Fail(made.error().text);
  compositorFacts facts;
  // If there was no file, the facts keep their default and the old text is empty.
  if (*seen) facts = (*seen)->facts;
  return publishCompositorFileChecked(path, updated, old, true, facts);
}

std::expected<void, std::string> CompositorSettings(std::span<const std::string> args, base::proc::Writer& out,
                                                    base::proc::Writer& err) {
  if (args.empty()) return Fail("missing compositor settings operation");
  const auto op = std::find_if(kOperations.begin(), kOperations.end(),
                               [&](const Operation& o) { return o.word == args[0]; });
  // A wrong number of arguments gets the same message as an unknown word. The handlers rely on
  // this check, as they do not test their operands.
  if (op == kOperations.end() || (op->count && *op->count != args.size()))
    return Fail("invalid compositor settings operation " + gofmt::Quote(args[0]));
  // One limit for every tool of this call, however many it runs.
  base::proc::LimitScope limit(std::chrono::steady_clock::now() + toolLimit());
  Call call{out, err};
  return op->run(call, args.subspan(1));
}

namespace detail {
// Affects calls that start later, since each reads the limit once at its beginning. Zero brings
// the constant back.
void setCompositorSettingsLimit(std::chrono::milliseconds limit) { limitOverride() = limit; }
}  // namespace detail

}  // namespace nexil::session
