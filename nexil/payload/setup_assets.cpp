/*
 * Runs the setup actions for desktop defaults, templates, wallpapers and an icon theme, chosen by
 * the first argument through the kActions table. SetupAssetsCommand puts a deadline on a copy of
 * the context, and runChild gives each child process what is left of it. Actions return a Result,
 * which finish() turns into exit code 0, or 1 with a message; a usage error gives 2. Files the
 * user already has are mostly kept, and code that replaces one passes publishInstallFile a check
 * comparing the target with what was seen earlier.
 */
#include "nexil/payload/setup_assets.h"

#include <fcntl.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/action_limit.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/text/text.h"
#include "nexil/payload/copy.h"
#include "nexil/payload/internal/child.h"
#include "nexil/payload/internal/dirs.h"
#include "nexil/payload/install.h"
#include "nexil/payload/raw_json.h"
#include "nexil/payload/root.h"
#include "nexil/payload/setup_config.h"

namespace nexil::payload {

namespace {

using internal::mkdirAll;

using Result = std::expected<void, Error>;

constexpr std::chrono::seconds kActionLimit{1800};
constexpr std::string_view kNixStore = "/nix/store/";

Error fail(std::string text) { return Error{std::move(text), 0}; }

// An unset variable and an empty one look the same to callers, which apply their defaults to both.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string clean(std::string_view path) { return base::clean_path(path); }

std::string join(std::string_view a, std::string_view b) {
  return clean(std::string(a) + "/" + std::string(b));
}

// Go's filepath.Dir.
std::string parentOf(std::string_view path) {
  // The slash stays in the cut, so the parent of "/a" is "/" and not an empty path.
  size_t slash = path.rfind('/');
  return clean(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

// The prefix ends in a slash, so a sibling such as "/nix/store-old" does not match.
bool inNixStore(std::string_view path) { return path.starts_with(kNixStore); }

// Looks at the entry itself, so a dangling link counts as present. statPath follows links and
// reports the same entry as missing.
std::expected<struct stat, Error> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(systemError("lstat", path, errno));
  return st;
}

std::expected<struct stat, Error> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError("stat", path, errno));
  return st;
}

// The whole file, opened without blocking so that a named pipe cannot
// hold the action until its limit.
std::expected<std::string, Error> readPath(const std::string& path) {
  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(systemError("open", path, errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (auto closed = file.close(path); !closed) return std::unexpected(closed.error());
  return text;
}

// --- child processes ---

// The environment for git: a repository that asks for credentials fails
// at once instead of waiting on a prompt nobody sees until the limit.
std::vector<std::string> gitEnvironment() {
  std::vector<std::string> vars;
  // An ssh command chosen by the user is left as it is; batch mode is added only when neither
  // variable has a value.
  bool userSsh = !env("GIT_SSH_COMMAND").empty() || !env("GIT_SSH").empty();
  for (auto& v : base::proc::Environment()) {
    if (v.starts_with("GIT_TERMINAL_PROMPT=")) continue;
    // Here the variable can only be empty. Dropping it keeps the list from holding two entries of
    // that name once the batch-mode one is added.
    if (!userSsh && v.starts_with("GIT_SSH_COMMAND=")) continue;
    vars.push_back(std::move(v));
  }
  vars.emplace_back("GIT_TERMINAL_PROMPT=0");
  if (!userSsh) vars.emplace_back("GIT_SSH_COMMAND=ssh -o BatchMode=yes");
  return vars;
}

struct Child {
  std::vector<std::string> argv;
  bool captureOut = false;
  // Where the child's standard error goes; none discards it.
  base::proc::Writer* err = nullptr;
  std::optional<std::vector<std::string>> env;
};

struct Ran {
  base::proc::Spec spec;
  base::proc::Result result;
  // All four conditions count: a child that was killed, or that ran into its limit, is a failure
  // whatever its code field holds.
  bool ok() const { return result.started && result.exited && result.code == 0 && !result.timed_out; }
};

// Runs the child under what is left of the action's limit, standard input
// from /dev/null; fails only when the program cannot be found.
std::expected<Ran, Error> runChild(const Context& ctx, Child child) {
  auto path = internal::program(child.argv[0]);
  if (!path) return std::unexpected(fail(path.error()));
  Ran ran;
  ran.spec.path = *path;
  ran.spec.argv = std::move(child.argv);
  ran.spec.env = std::move(child.env);
  ran.spec.in = base::proc::Input::Null;
  ran.spec.out = child.captureOut ? base::proc::Output::Capture : base::proc::Output::Discard;
  // Compared by address: only the process's own standard error writer lets the child inherit the
  // stream and show progress live. Any other writer gets the captured text in one piece after the
  // child has ended.
  const bool passErr = child.err == &base::proc::Stderr();
  ran.spec.err = child.err == nullptr ? base::proc::Output::Discard
                 : passErr            ? base::proc::Output::Inherit
                                      : base::proc::Output::Capture;
  ran.spec.timeout = ctx.left();
  ran.spec.die_with_parent = true;
  ran.result = base::proc::Run(ran.spec);
  // Written whether or not the child succeeded, so its messages come before any error the caller
  // reports.
  if (child.err != nullptr && !passErr && !ran.result.err.empty()) child.err->write(ran.result.err);
  return ran;
}

// Why a child failed, as the setup script's other helpers word it.
Error childFailure(const Context& ctx, const Ran& ran) {
  const auto& r = ran.result;
  if (!r.started) return fail("fork/exec " + ran.spec.path + ": " + base::proc::ErrnoText(r.error_code));
  // Every child's limit is what was left of the action's, so a child
  // stopped at its limit was stopped at the action's.
  if (r.timed_out && ctx.deadline) return Error{"context deadline exceeded", ETIMEDOUT};
  return fail(base::proc::ExitText(r));
}

// Folds both kinds of failure into one Result: a program that was not found, and a child that ran
// badly. Callers that use runChild directly must test ok() themselves.
Result runChecked(const Context& ctx, Child child) {
  auto ran = runChild(ctx, std::move(child));
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok()) return std::unexpected(childFailure(ctx, *ran));
  return {};
}

// --- desktop defaults ---

struct AppRow {
  // In order of preference: the first installed one serves all types of its row. Rows with fewer
  // than five entries leave empty views at the end, which the loops skip.
  std::array<std::string_view, 5> candidates;
  std::array<std::string_view, 5> types;
};

constexpr std::array<AppRow, 5> kAppRows = {{
    {{"org.gnome.TextEditor", "org.gnome.gedit", "org.kde.kate", "code", "vim"},
     {"text/plain", "text/x-shellscript", "application/x-shellscript", "text/x-python", "text/x-script.python"}},
    {{"org.gnome.Nautilus", "thunar", "pcmanfm", "org.kde.dolphin"}, {"inode/directory"}},
    {{"org.gnome.Loupe", "org.gnome.eog", "org.kde.gwenview", "feh"},
     {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"}},
    {{"org.gnome.Evince", "org.kde.okular", "zathura"}, {"application/pdf"}},
    {{"firefox", "chromium", "google-chrome", "brave-browser"},
     {"x-scheme-handler/http", "x-scheme-handler/https", "text/html"}},
}};

// The pattern is not anchored, so it matches inside desktop file names: "nvim.desktop" is an
// editor through "vim". It is compiled once, on first use.
const RE2& editorPattern() {
  static const RE2 re("kate|gedit|code|vim|emacs|nano|sublime|atom|notepad|helix|zed|org[.]gnome[.]TextEditor");
  return re;
}

// Where desktop files are looked for: the user's data directory, the
// system's, and /usr/share in any case; relative entries are not searched.
std::vector<std::string> dataDirectories() {
  const std::string home = base::xdg_dir_if_home("XDG_DATA_HOME");
  std::string dirs = env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  return base::xdg_dirs(home + ":" + dirs + ":/usr/share");
}

// For "firefox" this looks for applications/firefox.desktop under each directory. stat follows
// links, so a link to a regular file counts as installed.
bool installedApp(const std::vector<std::string>& dirs, std::string_view id) {
  for (const auto& dir : dirs) {
    struct stat st {};
    std::string file = join(dir, "applications/" + std::string(id) + ".desktop");
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

// --- templates ---

struct Manifest {
  // The file exactly as read; mergeTemplates compares its result with it to decide whether to
  // write at all.
  std::string bytes;
  rawjson::Object doc;
  std::vector<std::optional<rawjson::Object>> templates;  // nullopt: a null entry
};

std::expected<Manifest, Error> readManifest(const std::string& path) {
  Manifest m;
  auto bytes = readPath(path);
  if (!bytes) return std::unexpected(bytes.error());
  m.bytes = std::move(*bytes);
  const auto invalid = [&] { return std::unexpected(fail("invalid template manifest: " + path)); };
  if (!rawjson::valid(m.bytes)) return invalid();
  auto doc = rawjson::object(rawjson::trim(m.bytes), "map[string]json.RawMessage");
  // A manifest that is plain null parses without an error but holds no object, so it is refused as
  // well.
  if (!doc || !*doc) return invalid();
  m.doc = std::move(**doc);
  // A manifest without this member is accepted and simply has no templates. A present one must be
  // an array of objects or nulls.
  if (auto it = m.doc.find("templates"); it != m.doc.end()) {
    auto items = rawjson::array(it->second, "[]map[string]json.RawMessage");
    if (!items) return std::unexpected(fail(items.error()));
    for (const auto& item : *items) {
      auto t = rawjson::object(item, "map[string]json.RawMessage");
      if (!t) return std::unexpected(fail(t.error()));
      m.templates.push_back(std::move(*t));
    }
  }
  return m;
}

// A null entry and one without an output member are treated alike: both hand an empty raw text to
// the string decoder.
std::expected<std::string, Error> templateOutput(const std::optional<rawjson::Object>& t) {
  std::string_view raw;
  if (t) {
    if (auto it = t->find("output"); it != t->end()) raw = it->second;
  }
  auto out = rawjson::string(raw);
  if (!out) return std::unexpected(fail("invalid template output: " + out.error()));
  return *out;
}

std::string marshalTemplate(const std::optional<rawjson::Object>& t) { return t ? rawjson::marshal(*t) : "null"; }

// --- wallpapers ---

constexpr std::array<std::string_view, 5> kImageExtensions = {".jpg", ".jpeg", ".png", ".webp", ".avif"};

// The extension's place in the preference order; past the end for others.
size_t imageRank(std::string_view name) {
  size_t dot = name.rfind('.');
  // The comparison is case-sensitive and includes the dot: "a.jpg" ranks 0, "a.png" ranks 2, while
  // "a.JPG" and a name without a dot rank 5.
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  return static_cast<size_t>(std::find(kImageExtensions.begin(), kImageExtensions.end(), ext) -
                             kImageExtensions.begin());
}

// State shared by the recursive walk over one source tree. The two references are borrowed, so the
// opened root and the destination string must outlive it.
struct WallWalk {
  const Root& source;
  const std::string& dest;
  bool cloned;
  std::optional<std::string> chosen;
  // Starts one past the worst listed rank, so the first file with a listed extension is taken.
  size_t chosenRank = kImageExtensions.size();
};

Result copyWall(WallWalk& w, const std::string& rel, const std::string& name) {
  // A line break in a name would split the chosen path, which copyWalls prints as a single line.
  if (name.starts_with('.') || name.find_first_of("\r\n") != std::string::npos) return {};
  size_t rank = imageRank(name);
  // A clone can carry readmes and scripts, so only listed image types are taken from it; a bundled
  // directory is copied whatever the extension.
  if (w.cloned && rank >= kImageExtensions.size()) return {};
  const std::string target = join(w.dest, name);
  struct stat before {};
  bool missing = false;
  // Looks at the target without following links. A link or directory of that name is left alone
  // and cannot become the chosen wallpaper either.
  if (::lstat(target.c_str(), &before) != 0) {
    if (errno != ENOENT) return std::unexpected(systemError("lstat", target, errno));
    missing = true;
  } else if (!S_ISREG(before.st_mode)) {
    return {};
  }
  // Only an absent or empty target is filled, so an existing picture is never replaced. An empty
  // source is skipped, as it would just leave another empty file.
  if (missing || before.st_size == 0) {
    auto file = w.source.openRead(rel);
    if (!file) return std::unexpected(file.error());
    struct stat src {};
    if (::fstat(file->fd(), &src) != 0) return std::unexpected(systemError("stat", rel, errno));
    if (src.st_size == 0) return {};
    // Holds as long as the target is as first seen: still absent, or still the same empty file.
    // Otherwise something else wrote there in the meantime, and its content must not be
    // overwritten.
    auto check = [&]() -> Result {
      struct stat now {};
      bool gone = ::lstat(target.c_str(), &now) != 0 && errno == ENOENT;
      if (missing ? gone : (!gone && sameEntry(before, now) && now.st_size == 0)) return {};
      return std::unexpected(fail("wallpaper changed: " + target));
    };
    if (auto done = publishInstallFile(target, file->fd(), 0644, check); !done) return done;
  }
  // Existing targets take part too, so a repeated run still reports a wallpaper. The strict
  // comparison keeps the earlier file on a tie: b.jpg beats a.png, and of two .jpg files the first
  // one walked stays.
  if (w.cloned && rank < w.chosenRank) {
    w.chosen = target;
    w.chosenRank = rank;
  }
  return {};
}

// Subdirectories are flattened, since copyWall gets the bare name for the target: "sub/a.jpg"
// lands as "a.jpg". Of two files with the same name, the first copied fills the target and the
// later one finds it non-empty.
Result walkWalls(WallWalk& w, const std::string& rel) {
  auto names = w.source.entries(rel.empty() ? "." : rel);
  if (!names) return std::unexpected(names.error());
  // Sorting makes both the chosen wallpaper and the winner among equal names independent of the
  // order in which the directory is read.
  std::sort(names->begin(), names->end());
  for (const auto& name : *names) {
    const std::string path = rel.empty() ? name : rel + "/" + name;
    auto st = w.source.lstat(path);
    if (!st) return std::unexpected(st.error());
    if (S_ISDIR(st->st_mode)) {
      // Only a clone is searched in depth, and hidden directories such as .git are left out of it.
      if (!w.cloned || name == "thumbs" || name.starts_with('.')) continue;
      if (auto done = walkWalls(w, path); !done) return done;
      continue;
    }
    if (!S_ISREG(st->st_mode)) continue;
    if (auto done = copyWall(w, path, name); !done) return done;
  }
  return {};
}

// --- the actions ---

Result cloneWalls(const Context& ctx, const std::string& repository, const std::string& dest,
                  base::proc::Writer& out, base::proc::Writer& err) {
  std::string tmp = env("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::string dir = join(tmp, "nexil-walls-XXXXXX");
  // mkdtemp replaces the X's inside the string, so dir names the real directory from here on.
  if (::mkdtemp(dir.data()) == nullptr) return std::unexpected(systemError("mkdirtemp", dir, errno));
  // Removes the temporary clone on every return below, failed ones included. The error code
  // overload keeps the destructor from throwing on a failed removal.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  // The "--" ends git's options, so a repository text beginning with a dash is read as an operand.
  Result cloned = runChecked(ctx, {.argv = {"git", "clone", "--depth", "1", "--progress", "--", repository, dir},
                                   .err = &err,
                                   .env = gitEnvironment()});
  if (!cloned) return cloned;
  return copyWalls(dir, dest, true, out);
}

// An existing checkout is updated in both modes. Without one, a refresh does nothing, and an
// install clones only when nothing occupies the path.
Result yamis(const Context& ctx, const std::string& repository, const std::string& dir, bool install,
             base::proc::Writer& err) {
  struct stat st {};
  // Only a .git directory marks a checkout; with a .git file the theme goes through the branches
  // below.
  if (::stat(join(dir, ".git").c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return runChecked(ctx, {.argv = {"git", "-C", dir, "pull", "--ff-only", "--quiet"}, .env = gitEnvironment()});
  }
  if (!install) return {};
  // lstat makes even a dangling link count as an existing theme, which is reported and kept.
  if (::lstat(dir.c_str(), &st) == 0) {
    err.write("Keeping existing icon theme: " + dir + "\n");
    return {};
  }
  // Creates only the parent directories; git makes the last one itself.
  if (auto made = mkdirAll(parentOf(dir), 0755); !made) return made;
  Result cloned = runChecked(
      ctx, {.argv = {"git", "clone", "--depth", "1", "--quiet", "--", repository, dir}, .env = gitEnvironment()});
  if (!cloned) return cloned;
  // A theme without its cache still works; the cache only speeds lookups.
  (void)runChild(ctx, {.argv = {"gtk-update-icon-cache", "-q", dir}});
  return {};
}

struct Request {
  const Context& ctx;
  std::span<const std::string> args;
  base::proc::Writer& out;
  base::proc::Writer& err;
};

// Each action's exit code; a failure is reported here.
int finish(const Request& r, const Result& done) {
  if (done) return 0;
  r.err.write("setup-assets: " + done.error().text + "\n");
  return 1;
}

int desktopAction(const Request& r) { return finish(r, setupDesktopDefaults(r.ctx, r.args[1], r.err)); }

int templatesAction(const Request& r) {
  // The two excluded files belong to mergeTemplates below: config.toml is installed only when
  // absent, and templates.json is merged with the user's list.
  const std::vector<std::string> installArgs = {r.args[1], r.args[2], r.args[3], r.args[4],
                                                "--exclude=/templates.json", "--exclude=/config.toml"};
  // InstallDirCommand has said why when it fails.
  if (InstallDirCommand(r.ctx, installArgs, r.out, r.err) != 0) return 1;
  return finish(r, mergeTemplates(r.args[2], r.args[3], r.args[4]));
}

int bundledAction(const Request& r) { return finish(r, copyWalls(r.args[1], r.args[2], false, r.out)); }

int wallsAction(const Request& r) { return finish(r, cloneWalls(r.ctx, r.args[1], r.args[2], r.out, r.err)); }

int yamisAction(const Request& r) {
  const std::string& mode = r.args[3];
  // Shares the exit code for wrong usage, and is decided before anything is touched.
  if (mode != "install" && mode != "refresh") return 2;
  return finish(r, yamis(r.ctx, r.args[1], r.args[2], mode == "install", r.err));
}

struct Action {
  std::string_view word;
  // SetupAssetsCommand compares this with the argument count before the call, which is why the
  // actions index their arguments without checking.
  size_t count;  // the action word included
  int (*run)(const Request&);
};

constexpr std::array<Action, 5> kActions = {{
    {"bundled", 3, bundledAction},
    {"desktop", 2, desktopAction},
    {"templates", 5, templatesAction},
    {"walls", 3, wallsAction},
    {"yamis", 4, yamisAction},
}};

}  // namespace

// Copies the icon theme named in the GTK 3 settings into kdeglobals. A missing settings file, no
// such key, or an empty name all count as success with nothing written.
Result syncIconTheme(const std::string& configHome) {
  const std::string settings = join(configHome, "gtk-3.0/settings.ini");
  auto text = readPath(settings);
  if (!text) {
    if (text.error().missing()) return {};
    return std::unexpected(text.error());
  }
  // With (?m) the anchors work per line, and the first matching line decides. The group takes the
  // rest of that line, so the surrounding space is trimmed afterwards.
  static const RE2 pattern("(?m)^[ \\t]*gtk-icon-theme-name[ \\t]*=(.*)$");
  std::string captured;
  if (!RE2::PartialMatch(*text, pattern, &captured)) return {};
  std::string_view theme = text::trimUnicodeSpace(captured);
  // Strips any run of quotes and backslashes from both ends, so \"Name\" becomes Name; those
  // inside the name stay.
  const auto quote = [](char c) { return c == '\\' || c == '"' || c == '\''; };
  while (!theme.empty() && quote(theme.front())) theme.remove_prefix(1);
  while (!theme.empty() && quote(theme.back())) theme.remove_suffix(1);
  if (theme.empty()) return {};
  return setThemeKey(join(configHome, "kdeglobals"), "[Icons]", "Theme", std::string(theme));
}

Result setupDesktopDefaults(const Context& ctx, const std::string& configHome, base::proc::Writer& err) {
  if (auto synced = syncIconTheme(configHome); !synced) return synced;
  // The icon theme has been synced by this point, so a system without xdg-mime still gets that
  // part.
  if (!base::proc::LookPath("xdg-mime", base::proc::PathVar())) return {};
  const auto dirs = dataDirectories();
  for (const auto& row : kAppRows) {
    std::string_view id;
    for (auto candidate : row.candidates) {
      if (!candidate.empty() && installedApp(dirs, candidate)) {
        id = candidate;
        break;
      }
    }
    if (id.empty()) continue;
    const std::string desktop = std::string(id) + ".desktop";
    for (auto type : row.types) {
      if (type.empty()) continue;
      if (auto late = ctx.err(); !late) return late;
      auto query = runChild(ctx, {.argv = {"xdg-mime", "query", "default", std::string(type)}, .captureOut = true});
      // When the query fails the current default is unknown, so the type is left alone instead of
      // being overwritten.
      if (!query || !query->ok()) continue;
      std::string_view current = text::trimUnicodeSpace(query->result.out);
      if (!current.empty()) {
        // An existing default outside text/ is kept: image/png stays with whatever holds it. A
        // text/ type keeps its default only if that matches editorPattern, so text/plain held by a
        // PDF viewer is reassigned.
        if (!type.starts_with("text/")) continue;
        if (RE2::PartialMatch(current, editorPattern())) continue;
      }
      auto set = runChild(ctx, {.argv = {"xdg-mime", "default", desktop, std::string(type)}});
      // A failed assignment is only reported and the loop goes on. The result may hold no run at
      // all when the program was not found, hence the two sources for the message.
      if (!set || !set->ok()) {
        Error why = set ? childFailure(ctx, *set) : set.error();
        err.write("Cannot set default for " + std::string(type) + " " + why.text + "\n");
      }
    }
  }
  // Catches a deadline that passed during the last child, which the check inside the loop would
  // not see.
  return ctx.err();
}

Result mergeTemplates(const std::string& source, const std::string& dest, const std::string& ledger) {
  const std::string config = join(dest, "config.toml");
  const std::string manifest = join(dest, "templates.json");
  auto destResolved = resolveMissing(dest);
  if (!destResolved) return std::unexpected(destResolved.error());
  auto manifestResolved = resolveMissing(manifest);
  if (!manifestResolved) return std::unexpected(manifestResolved.error());
  // Both paths are resolved because templates.json can link into the store while its directory
  // does not. The Nix store is read-only, so such a setup is left entirely alone, and this must
  // come before the first write.
  if (inNixStore(*destResolved) || inNixStore(*manifestResolved)) return {};

  if (auto st = lstatPath(config); !st) {
    if (!st.error().missing()) return std::unexpected(st.error());
    // Has to come before the manifest step, which reads config.toml to look for template tables.
    if (auto done = installFile(join(source, "config.toml"), config, ledger); !done) return done;
  }

  auto before = statPath(manifest);
  if (!before) {
    if (!before.error().missing()) return std::unexpected(before.error());
    auto text = readPath(config);
    if (!text) return std::unexpected(text.error());
    // A config.toml with a table such as [templates.foo] already declares its templates, so no
    // separate manifest is added next to it.
    static const RE2 declared("(?m)^[[:space:]]*\\[templates\\.");
    if (RE2::PartialMatch(*text, declared)) return {};
    return installFile(join(source, "templates.json"), manifest, ledger);
  }

  std::error_code ec;
  // Reading and publishing both use the file behind any links, so the merge is aimed at the link's
  // target and not at the link.
  std::filesystem::path real = std::filesystem::canonical(manifest, ec);
  if (ec) return std::unexpected(systemError("lstat", manifest, ec.value()));
  auto user = readManifest(real.string());
  if (!user) return std::unexpected(user.error());
  auto shipped = readManifest(join(source, "templates.json"));
  if (!shipped) return std::unexpected(shipped.error());

  // The GTK stylesheets are written by the shell's own theming now, and
  // an output the shipped list claims belongs to the shipped template.
  const std::string home = base::home_dir(env("HOME").c_str());
  const std::string up = parentOf(dest);
  // Outputs are compared as plain text, so each stylesheet is listed in the spellings a manifest
  // may use: with a tilde, next to the destination directory, and under the home directory.
  std::vector<std::string> claimed = {
      "~/.config/gtk-3.0/gtk.css", "~/.config/gtk-4.0/gtk.css",
      join(up, "gtk-3.0/gtk.css"), join(up, "gtk-4.0/gtk.css"),
  };
  if (!home.empty())
    for (const char* rel : {".config/gtk-3.0/gtk.css", ".config/gtk-4.0/gtk.css"}) claimed.push_back(join(home, rel));
  // Shipped templates come first and win by output: shipped A and B with user entries B and C give
  // A, B, C, where B is the shipped one. A size above 1 means something already follows the
  // bracket, so a comma is due.
  std::string merged = "[";
  for (const auto& t : shipped->templates) {
    auto output = templateOutput(t);
    if (!output) return std::unexpected(output.error());
    claimed.push_back(*output);
    if (merged.size() > 1) merged += ',';
    merged += marshalTemplate(t);
  }
  for (const auto& t : user->templates) {
    auto output = templateOutput(t);
    if (!output) return std::unexpected(output.error());
    // User outputs are not added to the claimed list, so two user entries with the same output
    // both stay.
    if (std::find(claimed.begin(), claimed.end(), *output) != claimed.end()) continue;
    if (merged.size() > 1) merged += ',';
    merged += marshalTemplate(t);
  }
  merged += ']';
  // Starts from the user's document, so its other top-level members survive; from the shipped
  // manifest only the templates are taken.
  rawjson::Object doc = user->doc;
  doc.insert_or_assign("templates", merged);
  std::string result = rawjson::indent(rawjson::marshal(doc), "  ") + "\n";
  // A second run normally ends here, as the merged text then equals the file. A file that differs
  // only in layout is still rewritten.
  if (result == user->bytes) return {};

  const struct stat was = *before;
  // Compares with the state taken before the manifest was read. An edit made since then is missing
  // from the merged text and would be lost, so a mismatch is an error.
  auto check = [&]() -> Result {
    struct stat now {};
    if (::stat(manifest.c_str(), &now) != 0 || !sameEntry(was, now)) {
      return std::unexpected(fail("templates changed during migration"));
    }
    return {};
  };
  // Keeps the permission bits of the user's file and drops the file type and the set-id bits.
  return publishInstallFile(real.string(), result, was.st_mode & 0777, check);
}

Result copyWalls(const std::string& source, const std::string& dest, bool cloned, base::proc::Writer& out) {
  if (auto made = mkdirAll(dest, 0755); !made) return made;
  // The walk does not follow links, SOURCE's own included.
  auto top = lstatPath(source);
  if (!top) return std::unexpected(top.error());
  // A source that is a link or a plain file is a success with nothing copied, while a missing one
  // has already returned an error. The destination directory exists by now in either case.
  if (!S_ISDIR(top->st_mode)) return {};
  auto root = Root::Open(source);
  if (!root) return std::unexpected(root.error());
  WallWalk walk{*root, dest, cloned, std::nullopt};
  Result done = walkWalls(walk, "");
  // Closed before the walk's result is looked at, so it happens on both paths; an error of the
  // walk takes precedence over one from closing.
  auto closed = root->Close();
  if (!done) return done;
  if (!closed) return closed;
  // Only the cloned mode sets a choice, so a bundled copy prints nothing.
  if (walk.chosen) out.write(*walk.chosen + "\n");
  return {};
}

int SetupAssetsCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err) {
  // Answered before any deadline is set up, so the probe has no effect beyond its one line of
  // output.
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("setup-assets-v1\n");
    return 0;
  }
  Context limited = ctx;
  auto deadline = std::chrono::steady_clock::now() + base::actionLimit(kActionLimit);
  // The earlier deadline wins, so a caller's tighter limit holds. The change is made to a copy and
  // the caller's context stays as it was.
  if (!limited.deadline || deadline < *limited.deadline) limited.deadline = deadline;
  // Children started deeper down (rsync of the template copy) are bound too.
  base::proc::LimitScope scope(*limited.deadline);
  if (args.empty()) return 2;
  for (const auto& action : kActions) {
    // Word and count must both match: "walls" with a single operand has size 2, not 3, and falls
    // through to the usage code.
    if (action.word == args[0] && action.count == args.size()) return action.run({limited, args, out, err});
  }
  return 2;
}

}  // namespace nexil::payload
