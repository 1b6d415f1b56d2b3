/*
 * Prints a report on the system and the nexil installation, one labelled row per fact, followed by
 * a short health section. The facts come from environment variables, small JSON files, the output
 * of programs such as git and uname, and other parts of nexil. One context with a time limit is
 * passed through the slow steps, so they share its time and do not each get the full limit. A fact
 * that cannot be found turns into a fallback word in its row, and the report goes on. The version
 * record is read first, because its mode and strategy decide how the remote and runtime rows are
 * worked out.
 */
#include "nexil/cmd/info.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/deps/distribution.h"
#include "nexil/doctor/helpers.h"
#include "nexil/installer/snapshot.h"
#include "nexil/payload/modifications.h"
#include "nexil/payload/raw_json.h"
#include "nexil/payload/usermods.h"
#include "nexil/session/env.h"
#include "nexil/session/launch.h"
#include "nexil/shell/instances.h"
#include "nexil/text/text.h"
#include "nexil/updatecheck/updatecheck.h"

namespace nexil::cmd {

namespace {

using std::chrono::milliseconds;

constexpr auto kInfoLimit = std::chrono::seconds(90);
constexpr std::string_view kManifestName = ".nexil-manifest";

// A run is given what is left of the context, and always some limit, so
// that it gets a process group of its own and nothing it starts outlives
// the report.
milliseconds timeLeft(const prebuilt::Context& ctx) {
  // Rounding up and the floor of one millisecond keep the result above zero: 0.4 ms left becomes 1
  // ms, and so does a deadline that has already passed. A context without a deadline gets the full
  // limit.
  auto deadline = ctx.deadline();
  if (!deadline) return kInfoLimit;
  auto left = std::chrono::ceil<milliseconds>(*deadline - base::clock::monotonic());
  return std::max(left, milliseconds(1));
}

// The program's standard output when it ran to a zero status in time.
std::optional<std::string> output(const prebuilt::Context& ctx, std::vector<std::string> argv) {
  // Once the context has ended no further program is started, so the remaining rows fall back at
  // once. A program that is not in PATH, was killed or returned a non-zero status gives the same
  // empty result, and callers cannot tell these cases apart.
  if (ctx.done()) return std::nullopt;
  auto path = base::proc::LookPath(argv[0], base::proc::PathVar());
  if (!path) return std::nullopt;
  base::proc::Spec spec{.path = *path,
                        .argv = std::move(argv),
                        .in = base::proc::Input::Null,
                        .out = base::proc::Output::Capture,
                        .err = base::proc::Output::Discard,
                        .timeout = timeLeft(ctx)};
  base::proc::Result r = base::proc::Run(spec);
  if (!r.exited || r.code != 0) return std::nullopt;
  return std::move(r.out);
}

std::string trimmed(std::string_view s) { return std::string(text::trimUnicodeSpace(s)); }

std::string orElse(const std::string& v, std::string_view fallback) { return v.empty() ? std::string(fallback) : v; }

// Whether a member name selects the field, as encoding/json matches them:
// exactly, else under simple case folding. The field names are ASCII, and
// the only other characters that fold onto ASCII letters are the long s
// (U+017F, to s) and the Kelvin sign (U+212A, to k).
bool foldsTo(std::string_view name, std::string_view field) {
  // Lowers ASCII letters only, so the result does not depend on the locale.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  size_t i = 0;
  for (char want : field) {
    want = lower(want);
    if (i >= name.size()) return false;
    // i counts bytes of the name, and the two special characters take more than one: two for the
    // long s, three for the Kelvin sign. "ſource_path" has 12 bytes against the 11 of
    // "source_path"; the first step moves i by 2, the ten others by 1, and the comparison below
    // finds 12.
    if (name.substr(i).starts_with("\xc5\xbf")) {
      if (want != 's') return false;
      i += 2;
    } else if (name.substr(i).starts_with("\xe2\x84\xaa")) {
      if (want != 'k') return false;
      i += 3;
    } else {
      if (lower(name[i]) != want) return false;
      ++i;
    }
  }
  // The field is used up here, so a name with bytes left over, such as "versions" for "version",
  // does not match.
  return i == name.size();
}

// The text fields of a struct decoded from `bytes` by encoding/json, in
// the order of `fields`; none when the bytes are not one JSON value, the
// value is neither an object nor null, or a field's member is not a text
// or null. A member named exactly wins over one that only folds to it.
std::optional<std::vector<std::string>> decodeTexts(std::string_view bytes,
                                                    std::initializer_list<std::string_view> fields) {
  if (!payload::rawjson::valid(bytes)) return std::nullopt;
  auto members = payload::rawjson::object(payload::rawjson::trim(bytes), "struct");
  if (!members) return std::nullopt;
  std::vector<std::string> values;
  for (std::string_view field : fields) {
    const std::string* raw = nullptr;
    // A JSON null has no member list, so the inner optional is tested before it is dereferenced.
    // Each field then gets an empty text. The result has one entry per requested field, which lets
    // callers index it without checking its size.
    if (*members) {
      for (const auto& [name, value] : **members) {
        if (name == field) {
          raw = &value;
          break;
        }
        // Keeps the first folded match but goes on looking for an exact one:
        // {"Wallpaper":"a","wallpaper":"b"} first picks "a", then replaces it with "b" and stops.
        if (!raw && foldsTo(name, field)) raw = &value;
      }
    }
    std::string value;
    if (raw) {
      auto text = payload::rawjson::string(*raw);
      if (!text) return std::nullopt;
      value = std::move(*text);
    }
    values.push_back(std::move(value));
  }
  return values;
}

// A file that cannot be read and one that does not decode both give no value; a file that merely
// lacks a field gives an empty text for it. The callers rely on this difference.
std::optional<std::vector<std::string>> decodeFile(const std::string& path,
                                                   std::initializer_list<std::string_view> fields) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (!bytes) return std::nullopt;
  return decodeTexts(*bytes, fields);
}

// lstat does not follow links, so a link whose target is gone still counts as an entry.
bool hasEntry(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Any kind of entry will do, because in a linked git worktree .git is a file and not a folder.
bool hasGit(const std::string& repo) { return !repo.empty() && hasEntry(doctor::joinPath(repo, ".git")); }

struct VersionView {
  std::string mode;
  std::string strategy;
  std::string version;
  std::string commit;
};

VersionView versionView(const prebuilt::Context& ctx, const doctor::Env& env) {
  doctor::Version record = env.Version();
  VersionView v{record.InstallMode(), record.UpdateStrategy(), doctor::firstString(record.data, {"version"}),
                doctor::firstString(record.data, {"commit"})};
  // A linked checkout is the installation itself: what it holds now
  // counts over what the record said when it was made.
  if (v.mode == "repo-link" && hasGit(env.RepoRoot)) {
    if (auto file = base::read_file(doctor::joinPath(env.RepoRoot, "VERSION"), {.follow_link = true})) {
      std::string_view text = *file;
      // Takes the first line only; without a line feed, find returns npos and the whole text is
      // used. An empty file replaces the recorded version with an empty one, which is shown as
      // unknown. The recorded commit, by contrast, stays when git fails or prints nothing.
      v.version = trimmed(text.substr(0, text.find('\n')));
    }
    if (auto head = output(ctx, {"git", "-C", env.RepoRoot, "rev-parse", "--short", "HEAD"})) {
      if (std::string commit = trimmed(*head); !commit.empty()) v.commit = commit;
    }
  }
  return v;
}

// Only the four variables named here are passed on to the session's own detection. Its answer
// comes first, then a set SWAYSOCK, then the desktop name as it stands, so the raw name is used
// only when nothing more definite was found.
std::string compositor(const doctor::Env& env) {
  std::vector<std::string> entries;
  for (const char* name : {"XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"}) {
    entries.push_back(std::string(name) + "=" + env.get(name));
  }
  std::string found = session::Compositor(session::NewEnv(entries));
  if (found.empty() && !env.get("SWAYSOCK").empty()) found = "Sway";
  if (found.empty()) found = env.get("XDG_CURRENT_DESKTOP");
  return orElse(found, "Not detected");
}

// Tells two cases apart: a config that cannot be read or decoded gives "unknown", while a good one
// with a missing or empty panelFamily gives "vl".
std::string family(const doctor::Env& env) {
  auto fields = decodeFile(doctor::joinPath(env.ConfDir, "config.json"), {"panelFamily"});
  if (!fields) return "unknown";
  return orElse((*fields)[0], "vl");
}

std::string generatedDir(const doctor::Env& env) { return doctor::joinPath(env.StateHome, "quickshell/user/generated"); }

std::string wallpaper(const doctor::Env& env) {
  auto fields = decodeFile(doctor::joinPath(generatedDir(env), "theme-meta.json"), {"wallpaper", "source_path"});
  if (!fields) return "none";
  // "wallpaper" wins over "source_path" when both are set. Only the last part of the path is
  // shown, so /pictures/sea.png becomes sea.png.
  const std::string& chosen = !(*fields)[0].empty() ? (*fields)[0] : (*fields)[1];
  return base::base_name(orElse(chosen, "none"));
}

std::string remote(const prebuilt::Context& ctx, const doctor::Env& env, const VersionView& v) {
  // The strategy is tested before the checkout, so a packaged installation gets its answer without
  // a repository and without the update check being run.
  if (v.strategy == "package-manager") return "package-managed";
  if (!hasGit(env.RepoRoot)) return "unavailable";
  base::proc::StringWriter out;
  base::proc::StringWriter ignored;
  const std::string words[] = {env.RepoRoot};
  // The check's report is caught in a string and its messages are dropped. A non-zero status and a
  // report that does not decode share one answer; a relation other than the four below reads as
  // "unknown".
  if (updatecheck::Command(ctx, words, out, ignored) != 0) return "offline or missing remote";
  auto fields = decodeTexts(out.text(), {"repoRelation"});
  if (!fields) return "offline or missing remote";
  const std::string& relation = (*fields)[0];
  if (relation == "current") return "up to date";
  if (relation == "behind") return "update available";
  if (relation == "ahead") return "ahead of remote";
  if (relation == "diverged") return "diverged";
  return "unknown";
}

std::string runtimeState(const prebuilt::Context& ctx, const doctor::Env& env, const VersionView& v) {
  if (v.mode == "repo-copy") {
    if (env.RuntimeDir.empty()) return "runtime missing";
    std::string manifest = doctor::joinPath(env.RuntimeDir, kManifestName);
    struct stat st {};
    if (::stat(manifest.c_str(), &st) != 0) return "unknown";
    // The scan gets the same deadline as the rest of the report. If either search gives no result
    // the state is "unknown", so "clean" means that both finished and found nothing.
    payload::Context scan{.deadline = ctx.deadline()};
    auto modified = payload::installedModifications(scan, env.RuntimeDir, kManifestName, env.RepoRoot);
    if (!modified) return "unknown";
    // Files the search passes over are its own news: standard error, off
    // the report.
    auto added = payload::InstalledAdditions(scan, env.RuntimeDir, manifest, env.RepoRoot, base::proc::Stderr());
    if (!added) return "unknown";
    if (modified->empty() && added->empty()) return "clean";
    return fmt::format("{} modified, {} added", modified->size(), added->size());
  }
  if (v.mode == "repo-link") {
    auto status = output(ctx, {"git", "-C", env.RepoRoot, "status", "--porcelain"});
    if (!status) return "unknown";
    size_t changes = 0;
    for (const std::string& line : text::splitLines(*status)) {
      // Counts the lines that are not blank, as git prints one for each changed path and nothing
      // for a clean tree. Two changed files and one untracked file give "3 local repo change(s)".
      if (!text::trimUnicodeSpace(line).empty()) ++changes;
    }
    return changes == 0 ? std::string("clean") : fmt::format("{} local repo change(s)", changes);
  }
  if (v.mode == "package-managed") return "externally managed";
  return "unknown";
}

// Folders only (a link to one is not), hidden ones left out.
size_t preservedSets(const doctor::Env& env) {
  std::string dir = doctor::joinPath(env.StateHome, "quickshell/user-mods");
  // The deleter closes the folder on each way out. A folder that cannot be opened counts as zero
  // sets.
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return 0;
  size_t count = 0;
  while (const dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name.starts_with('.')) continue;
    bool folder = e->d_type == DT_DIR;
    // Some file systems do not report an entry's type in readdir, so it is looked up here. lstat
    // keeps a link to a folder from counting, as in the case above.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::lstat(doctor::joinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (folder) ++count;
  }
  return count;
}

void row(base::proc::Writer& out, std::string_view label, std::string_view value) {
  // The colon is part of the padded width: the longest label, "Preserved Mods:", has 15
  // characters, so all values start in the same column. A longer label than 16 with its colon
  // would push its own value to the right.
  out.write(fmt::format("{:<16} {}\n", std::string(label) + ":", value));
}

void writeHealth(const prebuilt::Context& ctx, const doctor::Env& env, base::proc::Writer& out) {
  out.write("\nQuick Health\n");
  if (env.RuntimeDir.empty()) {
    out.write("Runtime payload missing\n");
  } else {
    out.write(shell::Running(env.RuntimeDir) ? "Shell is running\n" : "Shell is not running\n");
  }
  base::proc::StringWriter list;
  base::proc::StringWriter ignored;
  const std::string words[] = {"list", doctor::joinPath(env.StateHome, "quickshell/snapshots")};
  if (installer::SnapshotCommand(ctx, words, list, ignored) != 0) {
    out.write("Snapshot list unavailable\n");
  } else {
    // Each line feed counts as one snapshot, so the number is right only as long as the list
    // command prints one line per snapshot and nothing else.
    out.write(fmt::format("{} snapshot(s) available\n", std::ranges::count(list.text(), '\n')));
  }
  bool unit = doctor::isFile(doctor::joinPath(env.ServiceUnit().dir, "nexil.service"));
  out.write(unit ? "User service file present\n" : "User service file missing\n");
}

}  // namespace

void writeInfo(const prebuilt::Context& ctx, const doctor::Env& env, base::proc::Writer& out) {
  VersionView v = versionView(ctx, env);
  // Without a readable release file the row falls back to "unknown".
  deps::Distribution distro = deps::DetectDistribution(session::systemPath("/")).value_or(deps::Distribution{});
  std::string kernel;
  if (auto uname = output(ctx, {"uname", "-r"})) kernel = trimmed(*uname);
  std::string shellPath = env.get("SHELL");
  std::string launcher = base::proc::LookPath("nexil", base::proc::PathVar()).value_or("");

  out.write("nexil System Information\n");
  row(out, "Distro", orElse(distro.PrettyName, "unknown"));
  row(out, "Kernel", orElse(kernel, "unknown"));
  row(out, "Session", orElse(env.get("XDG_SESSION_TYPE"), "unknown"));
  row(out, "Compositor", compositor(env));
  row(out, "Shell", shellPath.empty() ? std::string("unknown") : base::base_name(shellPath));
  row(out, "Version", orElse(v.version, "unknown") + " (" + orElse(v.commit, "unknown") + ")");
  row(out, "Mode", v.mode);
  row(out, "Updates", v.strategy);
  row(out, "Family", family(env));
  row(out, "Wallpaper", wallpaper(env));
  row(out, "Config", doctor::joinPath(env.ConfDir, "config.json"));
  row(out, "State", generatedDir(env));
  row(out, "Runtime", orElse(env.RuntimeDir, "(missing)"));
  row(out, "Repo", env.RepoRoot);
  row(out, "Launcher", orElse(launcher, "(not found in PATH)"));
  row(out, "Remote", remote(ctx, env, v));
  row(out, "Runtime State", runtimeState(ctx, env, v));
  row(out, "Preserved Mods", fmt::format("{} backups", preservedSets(env)));
  writeHealth(ctx, env, out);
}

// Takes no arguments. Once the report has been written the status is 0, even when rows read
// "unknown" or the time ran out, so a script cannot use it as a health check.
int runInfo(Args args) {
  if (!args.empty()) {
    base::proc::Stderr().write("Usage: nexil info\n");
    return 2;
  }
  prebuilt::Context ctx = prebuilt::Context::WithTimeout(kInfoLimit);
  doctor::Env env = doctor::NewEnv();
  writeInfo(ctx, env, base::proc::Stdout());
  ctx.cancel();
  return 0;
}

}  // namespace nexil::cmd
