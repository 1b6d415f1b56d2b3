/*
 * Prints the configuration summary and, on a terminal, runs the one action picked from a menu.
 * Control goes from runConfig through configAction, which loads the configuration and the
 * defaults, to a helper for the chosen action; an error comes back as a FormError that runConfig
 * turns into an exit status. The family and reset actions change the file through look::Edit,
 * handing it callbacks that alter the parsed object, and the reset's callback writes its backup
 * before it touches that object. Lookups share walk, which configValue tries on the configuration
 * first and on the defaults second.
 */
#include "nexil/cmd/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/cmd/shell_config.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/installer/forms.h"
#include "nexil/look/config_path.h"
#include "nexil/look/edit.h"

namespace nexil::cmd {

namespace {

constexpr const char* kFamilies[] = {"vl", "ferrow", "nexil", "tovan"};

// Returns a pointer into `root`, good only while that object lives unchanged; configValue copies
// what it points to. A null value counts as missing, so {"n": null} with the path n gives nullptr
// just as an absent key does, and so does an empty path.
const look::Value* walk(const look::Object& root, const std::vector<std::string_view>& path) {
  const look::Object* at = &root;
  const look::Value* v = nullptr;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // The kind matters only when another step follows: in {"a": {"b": 1}} the path a, b returns
    // the number, while a, b, c stops here because 1 is no object.
    if (i > 0) {
      if (v->kind != look::Value::Kind::Object) return nullptr;
      at = &v->object;
    }
    v = at->Get(path[i]);
    if (v == nullptr || v->kind == look::Value::Kind::Null) return nullptr;
  }
  return v;
}

tui::FormError failure(std::string text) { return tui::FormError{std::move(text), false}; }

std::string getenvOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

std::expected<void, tui::FormError> editFile(const std::string& path) {
  std::string editor = getenvOr("EDITOR");
  // An EDITOR set to the empty string counts as unset, so VISUAL comes next and nano last.
  if (editor.empty()) editor = getenvOr("VISUAL");
  if (editor.empty()) editor = "nano";
  // The whole value names the program: "code -w" is a program of that name.
  auto program = base::proc::LookPath(editor, base::proc::PathVar());
  if (!program) return std::unexpected(failure("exec: \"" + editor + "\": executable file not found in $PATH"));
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = {editor, path};
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.terminal = true;
  base::proc::Result run = base::proc::Run(spec);
  if (!run.started) return std::unexpected(failure(run.error));
  if (!run.exited || run.code != 0) return std::unexpected(failure(base::proc::ExitText(run)));
  return {};
}

std::expected<void, tui::FormError> chooseFamily(const look::Object& config, const std::optional<look::Object>& defaults,
                                                 const std::string& path) {
  look::Value value = configValue(config, defaults, {"panelFamily"});
  // With no panelFamily in either source configValue gives the text "?", which is none of the
  // offered families, so whichever is picked counts as a change. A value that is not text reads as
  // empty.
  const std::string current = value.kind == look::Value::Kind::String ? value.text : "";
  std::vector<tui::FormOption> options;
  for (const char* f : kFamilies) options.push_back({f, f});
  std::string choice = current;
  if (auto r = configForm(tui::Select("Select panel family", std::move(options), choice)); !r) {
    return std::unexpected(r.error());
  }
  if (choice.empty() || choice == current) return {};
  // A running shell is asked to make the change and the file is not edited here; only without one
  // does look::Edit write it. A call that fails ends in an error and does not fall back to the
  // file.
  if (windowShell("")) {
    if (!shellCall("panelFamily", {"set", choice})) {
      return std::unexpected(failure("could not change the running shell's panel family"));
    }
  } else if (auto r = look::Edit(path, configFamilyChange(choice)); !r) {
    return std::unexpected(failure(r.error()));
  }
  base::proc::Stdout().write("Panel family set to: " + choice + "\n");
  return {};
}

std::expected<void, tui::FormError> openDir(const std::string& path) {
  const std::string dir = dirName(path);
  auto program = base::proc::LookPath("xdg-open", base::proc::PathVar());
  // Without xdg-open the folder is printed instead and the action still succeeds.
  if (!program) {
    base::proc::Stdout().write("Path: " + dir + "\n");
    return {};
  }
  // Left to run on its own: a file manager it hands over to may stay.
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = {"xdg-open", dir};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.keep_at_limit = true;
  base::proc::Started started = base::proc::Start(spec);
  if (!started.error.empty()) return std::unexpected(failure(started.error));
  return {};
}

std::expected<void, tui::FormError> reset(const std::optional<look::Object>& defaults, const std::string& path) {
  // Tested before the question, so nobody confirms a reset that has nothing to reset to.
  if (!defaults) return std::unexpected(failure("default config not found"));
  bool yes = false;
  if (auto r = configForm(tui::Confirm("Reset to defaults?", "Your current configuration is backed up first.", yes));
      !r) {
    return std::unexpected(r.error());
  }
  if (!yes) return {};
  if (auto r = look::Edit(path, configResetChange(path, *defaults, std::time(nullptr))); !r) {
    return std::unexpected(failure(r.error()));
  }
  base::proc::Stdout().write("Config reset to defaults; backup created.\n");
  return {};
}

// Returns straight after a failed read, so errno still names the cause when backUp saves it. An
// interrupted read is retried.
std::string readAll(int fd, bool& ok) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      return text;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ok = true;
  return text;
}

// The copy of the file as it is, on disk before the caller may rewrite the
// original: a crash right after the rewrite still finds it whole.
std::expected<void, std::string> backUp(const std::string& path, std::time_t now) {
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected("open " + path + ": " + base::proc::ErrnoText(errno));
  // Zeroed so that st_mode can tell later which call failed: it is still 0 when fstat gave
  // nothing, and then statErr is reported instead of readErr. Both are saved before close, which
  // may overwrite errno.
  struct stat st {};
  bool ok = ::fstat(in, &st) == 0;
  int statErr = errno;
  std::string bytes = ok ? readAll(in, ok) : std::string();
  int readErr = errno;
  ::close(in);
  if (!ok) return std::unexpected("read " + path + ": " + base::proc::ErrnoText(st.st_mode ? readErr : statErr));

  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  const std::string backup = path + ".backup." + stamp;
  // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100640 & 07777
  // is 0640.
  const mode_t perm = st.st_mode & 07777;
  // O_EXCL turns a taken name into an error, so an earlier backup from the same second is not
  // overwritten.
  int out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm);
  if (out < 0) return std::unexpected("open " + backup + ": " + base::proc::ErrnoText(errno));
  auto fail = [&](const char* op) {
    // The text is built before the close, which may change errno.
    std::string text = std::string(op) + " " + backup + ": " + base::proc::ErrnoText(errno);
    ::close(out);
    return std::unexpected(text);
  };
  // The umask may have taken bits away.
  if (::fchmod(out, perm) != 0) return fail("chmod");
  // One write may take less than it is offered: after 4 of 10 bytes the next call starts at byte 4
  // with 6 left.
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(out, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(out) != 0) return fail("sync");
  if (::close(out) != 0) return std::unexpected("close " + backup + ": " + base::proc::ErrnoText(errno));
  return {};
}

}  // namespace

look::Value configValue(const look::Object& config, const std::optional<look::Object>& defaults,
                        const std::vector<std::string_view>& path) {
  if (const look::Value* v = walk(config, path)) return *v;
  if (defaults) {
    if (const look::Value* v = walk(*defaults, path)) return *v;
  }
  return look::Value::String("?");
}

std::string configSummary(const look::Object& config, const std::optional<look::Object>& defaults) {
  auto plain = [&](std::vector<std::string_view> path) { return look::Plain(configValue(config, defaults, path)); };
  std::string bar = "top";
  // Vertical is asked first and so wins when both flags are true.
  if (configValue(config, defaults, {"material", "bar", "vertical"}).isTrue()) {
    bar = "vertical";
  } else if (configValue(config, defaults, {"material", "bar", "bottom"}).isTrue()) {
    bar = "bottom";
  }
  std::string search = plain({"search", "engineBaseUrl"});
  // Without a "?" find returns npos and the whole text stays; the placeholder "?" itself becomes
  // empty.
  search = search.substr(0, search.find('?'));
  return "Panel Family: " + plain({"panelFamily"}) + "\nGlobal Style (vl): " +
         plain({"material", "style", "globalStyle"}) + "\nBar (vl): " + bar +
         "\nClock Format: " + plain({"time", "format"}) + "\nSearch: " + search;
}

std::expected<void, tui::FormError> configForm(tui::FormField field) {
  tui::Form form;
  form.Groups.push_back({"", "", {std::move(field)}});
  return installer::runForm(std::move(form));
}

look::EditChange configFamilyChange(const std::string& family) {
  // Holds its own copy of the family, since it runs after this function has returned.
  return [family](look::Object& object) -> std::expected<bool, std::string> {
    object.Set("panelFamily", look::Value::String(family));
    return true;
  };
}

look::EditChange configResetChange(const std::string& path, const look::Object& defaults, std::time_t now) {
  return [path, defaults, now](look::Object& object) -> std::expected<bool, std::string> {
    // A failed backup returns before the assignment, so the object keeps what was read.
    if (auto r = backUp(path, now); !r) return std::unexpected(r.error());
    object = defaults;
    return true;
  };
}

std::expected<void, tui::FormError> configAction() {
  auto config = look::loadConfig();
  if (!config) return std::unexpected(failure(config.error()));
  const std::optional<look::Object> defaults = look::shellDefaults();
  const std::string path = look::ConfigPath();
  base::proc::Stdout().write(configSummary(*config, defaults) + "\n");
  // With either end redirected the run stops after the summary and counts as a success.
  if (!isatty(0) || !isatty(1)) return {};

  std::string choice = "edit";
  if (auto r = configForm(tui::Select("Configuration",
                                      {{"Edit in Editor", "edit"},
                                       {"Panel Family", "family"},
                                       {"Open Config Dir", "open"},
                                       {"Reset to Defaults", "reset"},
                                       {"Back", ""}},
                                      choice));
      !r) {
    return std::unexpected(r.error());
  }
  if (choice == "edit") return editFile(path);
  if (choice == "family") return chooseFamily(*config, defaults, path);
  if (choice == "open") return openDir(path);
  if (choice == "reset") return reset(defaults, path);
  return {};
}

int runConfig(Args args) {
  if (!args.empty()) {
    base::proc::Stderr().write("Usage: nexil config\n");
    return 2;
  }
  auto done = configAction();
  if (done || done.error().aborted) return 0;
  base::proc::Stderr().write("nexil config: " + done.error().text + "\n");
  return 1;
}

}  // namespace nexil::cmd
