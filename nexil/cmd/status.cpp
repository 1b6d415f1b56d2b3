/*
 * Gathers facts about the installed shell from the environment, a version record, git and small
 * files, and prints them as lines or JSON. The version path goes from its options through
 * identify, which settles one Identity, to plain lines with part versions or to versionJSON. The
 * status path reads its sources itself, then runs the health checks it was handed and lists their
 * findings. External tools go through runTool, where a failure becomes an absent value, so a
 * missing source costs a line or shows a fallback word instead of ending the command.
 */
#include "nexil/cmd/status.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/buildinfo/buildinfo.h"
#include "nexil/doctor/runner.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

// A git or uname that hangs (a network file system, a lock) costs at most
// this; it then counts as failed and its line is left out.
constexpr auto kToolLimit = std::chrono::seconds(10);

struct ToolRun {
  bool ok = false;
  std::string out;
};

// A tool that is not found, does not exit normally or exits nonzero gives the same empty run, so
// callers need to test ok alone and partial output is dropped.
ToolRun runTool(const std::string& name, std::vector<std::string> args) {
  auto path = base::proc::LookPath(name, base::proc::PathVar());
  if (!path) return {};
  base::proc::Spec spec;
  spec.path = *path;
  args.insert(args.begin(), name);
  spec.argv = std::move(args);
  // With null input and discarded errors, a tool cannot wait on standard input or mix its messages
  // into the report.
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kToolLimit;
  base::proc::Result r = base::proc::Run(spec);
  if (!r.exited || r.code != 0) return {};
  return {true, std::move(r.out)};
}

// The first line of a file, trimmed; nothing when it cannot be read.
std::optional<std::string> firstLine(const std::string& path) {
  auto data = base::read_file(path, {.follow_link = true});
  if (!data) return std::nullopt;
  std::string_view text = *data;
  // Without a newline, find gives npos and substr takes the whole text. An empty file gives an
  // empty string, not nullopt, so callers that test the optional accept it as a value.
  return std::string(text::trimSpace(text.substr(0, text.find('\n'))));
}

bool regularFile(const std::string& path) {
  // stat follows links, so a link to a regular file counts while a directory of that name does
  // not.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last element of a link's target, as filepath.Base gives it.
std::string baseName(std::string target) {
  if (target.empty()) return ".";
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  if (target == "/") return target;
  // With no slash, rfind gives npos and adding 1 wraps to 0, so the whole name is kept.
  return target.substr(target.rfind('/') + 1);
}

std::string linkVersion(const std::string& link) {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string is built from the count n. A target of
  // ../1.4.0/ gives 1.4.0; a missing link gives an empty string, which partVersion shows as not
  // installed.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return "";
  return baseName(std::string(buf, static_cast<size_t>(n)));
}

// Walks one object level per key. A missing key, a level that is not an object and a final value
// that is not a string all give an empty string, so a null document is fine too.
std::string stringAt(const nlohmann::json& v, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* at = &v;
  for (auto k : keys) {
    if (!at->is_object()) return "";
    auto it = at->find(k);
    if (it == at->end()) return "";
    at = &*it;
  }
  return at->is_string() ? at->get<std::string>() : "";
}

// What version and status both say of the installation.
struct Identity {
  std::string repo;
  std::string runtime;
  std::string mode;
  std::string strategy;
  std::string branch;
  std::string version;
  std::string commit;
  std::string source;
  bool live = false;
};

// Environment values win over the record for repo and runtime, and the record fills the gaps. The
// repo must be settled first, because the branch, the live test and the live values are read from
// it.
Identity identify(const doctor::Env& env) {
  doctor::Version view = env.Version();
  Identity id;
  id.repo = env.RepoRoot;
  if (id.repo.empty()) id.repo = doctor::firstString(view.data, {"repoPath", "repo_path"});
  id.runtime = env.RuntimeDir;
  if (id.runtime.empty()) id.runtime = doctor::firstString(view.data, {"runtime", "runtimeDir", "runtime_dir"});
  id.mode = view.InstallMode();
  id.strategy = view.UpdateStrategy();
  id.branch = gitValue(id.repo, {"branch", "--show-current"});
  id.version = doctor::firstString(view.data, {"version"});
  if (id.version.empty() && !env.SetupDir.empty()) id.version = firstLine(env.SetupDir + "/VERSION").value_or("");
  id.commit = doctor::firstString(view.data, {"commit"});
  id.source = doctor::firstString(view.data, {"source"});
  // Live means the shell runs from a checkout, so the checkout's own files and HEAD replace what
  // the record says.
  id.live = id.mode == "repo-link" && !id.repo.empty() && isGitCheckout(id.repo);
  if (id.live) {
    if (auto v = firstLine(id.repo + "/VERSION")) id.version = *v;
    // This overwrites the recorded commit even when git fails; the empty value is then printed as
    // unknown.
    id.commit = gitValue(id.repo, {"rev-parse", "--short", "HEAD"});
    id.source = "live checkout";
    if (id.runtime.empty()) id.runtime = id.repo;
  }
  if (id.version.empty()) id.version = "unknown";
  return id;
}

std::string orElse(const std::string& v, const char* fallback) { return v.empty() ? fallback : v; }

int printJSON(const nlohmann::ordered_json& object, base::proc::Writer& out, base::proc::Writer& err) {
  std::string text;
  // The text is complete before anything is written, so an encoding error leaves out untouched and
  // gives exit code 1.
  try {
    text = gofmt::MarshalIndent(object, "", "  ");
  } catch (const std::exception& e) {
    err.write(std::string("nexil version: ") + e.what() + "\n");
    return 1;
  }
  out.write(text + "\n");
  return 0;
}

int versionJSON(const doctor::Env& env, const Identity& id, base::proc::Writer& out, base::proc::Writer& err) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (id.live) {
    // In the order of their keys, as the encoder of a map writes them.
    object["branch"] = orElse(id.branch, "unknown");
    object["commit"] = orElse(id.commit, "unknown");
    object["installMode"] = "repo-link";
    object["repoPath"] = id.repo;
    object["runtime"] = id.runtime;
    object["updateStrategy"] = "repo-setup";
    object["version"] = id.version;
    return printJSON(object, out, err);
  }
  // Only the first record found is tried. If it cannot be read or is not valid JSON, the small
  // object below is printed, not a later candidate's record.
  if (std::string path = versionRecordPath(env); !path.empty()) {
    if (auto data = base::read_file(path, {.follow_link = true}); data && detail::validJSON(*data)) {
      // The record goes out byte for byte, keeping its own layout and key order, with a final
      // newline added if it lacks one.
      if (!data->ends_with('\n')) *data += '\n';
      out.write(*data);
      return 0;
    }
  }
  object["runtime"] = id.runtime.empty() ? env.SetupDir : id.runtime;
  object["version"] = id.version;
  return printJSON(object, out, err);
}

std::string upper(std::string s) {
  for (char& c : s) {
    // Only ASCII letters change, so the result does not depend on the locale and UTF-8 bytes pass
    // through.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

struct VersionOptions {
  bool json = false;
  std::optional<int> exit;  // set when an option decided the outcome
};

// Words are read left to right and the first deciding one wins: "--json -h" prints the usage with
// exit 0, while "--json x" is an error with exit 1.
VersionOptions versionOptions(Args args, base::proc::Writer& err) {
  VersionOptions o;
  for (const auto& a : args) {
    if (a == "-h" || a == "--help") {
      err.write("Usage: nexil version [--json]\n");
      o.exit = 0;
      return o;
    }
    if (a != "--json") {
      err.write("Unknown option: " + a + "\n");
      o.exit = 1;
      return o;
    }
    o.json = true;
  }
  return o;
}

}  // namespace

namespace detail {

// Checks in one pass without recursion, so deep nesting costs a byte of the open string per level
// and not call stack. For {"a":[1]}, the brace and bracket are pushed, 1 is read as a scalar, both
// closers pop, and the end at i = 9 with nothing open gives true.
bool validJSON(std::string_view s) {
  size_t i = 0;
  auto space = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  };
  auto digits = [&] {
    size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  auto number = [&] {
    if (s[i] == '-') ++i;
    if (i >= s.size()) return false;
    // A leading zero stands alone. For 01 the number ends after 0, and the 1 left over is refused
    // by the code that follows a value.
    if (s[i] == '0') {
      ++i;
    } else if (!digits()) {
      return false;
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return true;
  };
  auto string = [&] {
    // The caller has already seen the opening quote at i; on success i is just past the closing
    // one.
    ++i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i >= s.size()) return false;
        char e = s[i];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            // This stops on the fourth hex digit, and the common step at the loop's end moves past
            // it.
            if (++i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
      ++i;
    }
    return false;
  };
  auto literal = [&](std::string_view word) {
    // substr clamps at the end of the text, so a cut-off word such as "tru" compares unequal and
    // does not read beyond it.
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  // The containers open around the value being read: '{' or '['.
  constexpr size_t kMaxDepth = 10000;
  std::string open;
  for (;;) {
    space();
    if (i >= s.size()) return false;
    // A value.
    char c = s[i];
    bool scalar = true;
    if (c == '{' || c == '[') {
      // Tested before the push, so 10000 open containers are accepted and one more is refused.
      if (open.size() >= kMaxDepth) return false;
      open += c;
      ++i;
      space();
      // An empty container is a finished value and is closed here, because the value reader at the
      // top of the loop would refuse a closing bracket. That refusal is also what rejects the
      // trailing comma in [1,].
      if (i < s.size() && s[i] == (c == '{' ? '}' : ']')) {
        open.pop_back();
        ++i;
      } else {
        if (c == '{') {
          if (i >= s.size() || s[i] != '"' || !string()) return false;
          space();
          if (i >= s.size() || s[i] != ':') return false;
          ++i;
        }
        // The first element or member value is read by the outer loop, with its container still
        // open.
        continue;
      }
      scalar = false;
    }
    if (scalar) {
      bool ok = c == '"' ? string()
                : c == 't' ? literal("true")
                : c == 'f' ? literal("false")
                : c == 'n' ? literal("null")
                : (c == '-' || (c >= '0' && c <= '9')) ? number()
                : false;
      if (!ok) return false;
    }
    // After a value: the next member or element, or the ends of containers.
    for (;;) {
      space();
      // At the outermost level only white space may follow, so "1 2" is refused.
      if (open.empty()) return i == s.size();
      if (i >= s.size()) return false;
      char close = open.back() == '{' ? '}' : ']';
      if (s[i] == close) {
        open.pop_back();
        ++i;
        continue;
      }
      if (s[i] != ',') return false;
      ++i;
      // After a comma in an object, the next key and colon are consumed here, so the outer loop
      // finds i at a value in both kinds of container.
      if (open.back() == '{') {
        space();
        if (i >= s.size() || s[i] != '"' || !string()) return false;
        space();
        if (i >= s.size() || s[i] != ':') return false;
        ++i;
      }
      break;
    }
  }
}

}  // namespace detail

HealthChecks doctorChecks() {
  return [](const doctor::Env& env) { return doctor::Run(env, doctor::Options{.Offline = true}); };
}

std::string gitValue(const std::string& dir, const std::vector<std::string>& args) {
  // git treats an empty -C as the current directory, so without this test the answer could come
  // from an unrelated repository.
  if (dir.empty()) return "";
  std::vector<std::string> all = {"-C", dir};
  all.insert(all.end(), args.begin(), args.end());
  ToolRun r = runTool("git", std::move(all));
  // Failure and empty output look alike to callers. A detached HEAD, for example, has no current
  // branch and gives an empty string.
  if (!r.ok) return "";
  return std::string(text::trimSpace(r.out));
}

bool isGitCheckout(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  // A .git of any file type counts, since linked worktrees have a file there instead of a
  // directory.
  return ::stat((dir + "/.git").c_str(), &st) == 0;
}

// The order of the list is the order of preference, and the first directory holding a regular
// version.json wins. Empty entries are skipped because they would otherwise name /version.json at
// the root.
std::string versionRecordPath(const doctor::Env& env) {
  const std::string dirs[] = {env.RuntimeDir, env.ConfDir, env.ConfigHome + "/quickshell/nexil",
                              env.get("NEXIL_SYSTEM_RUNTIME_DIR_LOCAL"), env.get("NEXIL_SYSTEM_RUNTIME_DIR")};
  for (size_t k = 0; k < std::size(dirs); ++k) {
    // ConfigHome's candidate is there whenever ConfigHome is.
    if (dirs[k].empty() || (k == 2 && env.ConfigHome.empty())) continue;
    std::string path = dirs[k] + "/version.json";
    if (regularFile(path)) return path;
  }
  return "";
}

// The note appears when a pin exists and differs, also for a part that is not installed. Installed
// 1.2 with pin 1.3 gives "name: 1.2 (this nexil pins 1.3; run nexil update)"; with no pin the
// version stands alone.
std::string partVersion(const std::string& name, const std::string& installed, const std::string& pinned) {
  std::string shown = installed.empty() ? "not installed" : installed;
  if (!pinned.empty() && pinned != installed) {
    return name + ": " + shown + " (this nexil pins " + pinned + "; run nexil update)\n";
  }
  return name + ": " + shown + "\n";
}

void printPartVersions(const std::string& repo, base::proc::Writer& out) {
  if (repo.empty()) return;
  // Stays null when the pin file is missing or does not parse, so lookups give empty pins and the
  // installed versions are still listed without notes.
  nlohmann::json pins;
  if (auto data = base::read_file(repo + "/sdata/prebuilt.json", {.follow_link = true})) {
    pins = gofmt::Decode<nlohmann::json>(*data);
    if (pins.is_discarded()) pins = nullptr;
  }
  std::string own(text::trimSpace(buildinfo::Version()));
  out.write(partVersion("nexil-cli", own.empty() ? "unknown" : own, stringAt(pins, {"cli", "version"})));

  const std::string data = base::xdg_dir("XDG_DATA_HOME");
  struct Part {
    const char* name;
    const char* kind;
  };
  // The name is the label and the key under parts in the pin file; the kind is the directory whose
  // current link names the installed version.
  for (const Part& p : {Part{"velmo", "runtime"}, Part{"nexil-accel", "accel"}, Part{"nexil-files", "files"}}) {
    std::string installed = linkVersion(data + "/nexil/" + p.kind + "/current");
    std::string pinned = stringAt(pins, {"parts", p.name, "version"});
    // This part is left out when neither installed nor pinned, while the other two are then listed
    // as not installed.
    if (std::string_view(p.name) == "nexil-files" && installed.empty() && pinned.empty()) continue;
    out.write(partVersion(p.name, installed, pinned));
  }
}

int runVersion(Args args, const doctor::Env& env, base::proc::Writer& out, base::proc::Writer& err) {
  VersionOptions options = versionOptions(args, err);
  if (options.exit) return *options.exit;
  Identity id = identify(env);
  if (options.json) return versionJSON(env, id, out, err);

  out.write("nexil " + id.version + "\n");
  out.write("commit: " + orElse(id.commit, "unknown") + "\n");
  out.write("install mode: " + id.mode + "\n");
  out.write("update strategy: " + id.strategy + "\n");
  if (!id.source.empty()) out.write("source: " + id.source + "\n");
  out.write("runtime: " + orElse(id.runtime, "(missing)") + "\n");
  if (!id.repo.empty()) out.write("repo: " + id.repo + "\n");
  if (!id.branch.empty()) {
    out.write("branch: " + id.branch + "\n");
    if (id.branch != "main" && id.branch != "master" && id.branch != "prerelease") {
      out.write("note: neither stable nor prerelease\n");
    }
  }
  printPartVersions(id.repo, out);
  return 0;
}

// Unlike identify, this takes the repo from the environment alone and keeps the recorded commit
// when git cannot give HEAD.
int runStatus(Args args, const doctor::Env& env, const HealthChecks& checks, base::proc::Writer& out,
              base::proc::Writer& err) {
  if (!args.empty()) {
    err.write("Usage: nexil status\n");
    return 1;
  }
  doctor::Version view = env.Version();
  std::string mode = view.InstallMode();
  std::string version = doctor::firstString(view.data, {"version"});
  std::string commit = doctor::firstString(view.data, {"commit"});
  if (!env.RepoRoot.empty() && mode == "repo-link") {
    if (auto v = firstLine(env.RepoRoot + "/VERSION")) version = *v;
    if (std::string head = gitValue(env.RepoRoot, {"rev-parse", "--short", "HEAD"}); !head.empty()) commit = head;
  }
  out.write("nexil Status\n");
  out.write("Installed Version: " + orElse(version, "unknown") + "\n");
  out.write("Installed Commit: " + orElse(commit, "unknown") + "\n");
  out.write("Install Mode: " + mode + "\n");
  out.write("Updates: " + view.UpdateStrategy() + "\n");
  out.write("Runtime Path: " + orElse(env.RuntimeDir, "(missing)") + "\n");
  if (!env.RepoRoot.empty()) {
    out.write("Repo Path: " + env.RepoRoot + "\n");
    if (std::string branch = gitValue(env.RepoRoot, {"branch", "--show-current"}); !branch.empty()) {
      out.write("Branch: " + branch + "\n");
      std::string upstream = gitValue(env.RepoRoot, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
      // git fails when the branch has no upstream, which leaves the value empty and the line out.
      if (!upstream.empty()) out.write("Tracks: " + upstream + "\n");
    }
    // Empty output means no changes, so ok must be tested first or a failed git would be reported
    // as clean.
    if (ToolRun st = runTool("git", {"-C", env.RepoRoot, "status", "--short"}); st.ok) {
      out.write(std::string("Local Changes: ") + (text::trimSpace(st.out).empty() ? "clean" : "modified") + "\n");
    }
  }
  if (!env.RuntimeDir.empty()) out.write(shell::Running(env.RuntimeDir) ? "Shell: running\n" : "Shell: stopped\n");
  if (ToolRun kernel = runTool("uname", {"-srm"}); kernel.ok) {
    out.write("Kernel: " + std::string(text::trimSpace(kernel.out)) + "\n");
  }
  out.write("\nHealth Checks\n");
  doctor::Report report = checks(env);
  for (const auto& step : report.Steps) {
    out.write("[" + upper(step.Status) + "] " + step.Title + "\n");
    for (const auto& line : step.Lines) {
      // Lines that passed are hidden, but the heading of their step is still printed.
      if (line.Level != "pass") out.write("  - " + line.Text + "\n");
    }
  }
  out.write("\nHealth: " + std::to_string(report.Summary.Passed) + " passed, " +
            std::to_string(report.Summary.Failed) + " failed, " + std::to_string(report.Summary.Fixable) +
            " fixable\n");
  // Failed checks show in the text and the summary; the exit code stays 0.
  return 0;
}

int runVersion(Args args) {
  // Options are settled before the environment is built, so help and errors do not need one. The
  // call below parses them again but prints nothing twice, since it is reached only when no option
  // decided the outcome.
  if (auto done = versionOptions(args, base::proc::Stderr()); done.exit) return *done.exit;
  return runVersion(args, doctor::NewEnv(), base::proc::Stdout(), base::proc::Stderr());
}

int runStatus(Args args) {
  // The usage error needs no installation environment.
  if (!args.empty()) return runStatus(args, doctor::Env{}, doctorChecks(), base::proc::Stdout(), base::proc::Stderr());
  return runStatus(args, doctor::NewEnv(), doctorChecks(), base::proc::Stdout(), base::proc::Stderr());
}

// The first word is the command itself and is dropped, so words must not be empty.
std::optional<int> versionCommandWord(Args words) { return runVersion(words.subspan(1)); }
std::optional<int> statusCommandWord(Args words) { return runStatus(words.subspan(1)); }

}  // namespace nexil::cmd
