/*
 * Keeps a compositor choice and a Hyprland opt-out as small files in a configuration directory,
 * and puts them behind a command that answers with one printed word or path, or with an exit
 * status. Writes to these files take a snapshot of the target first and refuse anything that is
 * not a regular file. The Jay functions find where its configuration lives and install one only
 * where none exists. The last method, on Systemd, deletes a compositor's link to nexil.service,
 * through the user manager when it is usable and directly when none is present.
 */
#include "nexil/session/compositor_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/integration.h"
#include "nexil/session/internal/unitfs.h"
#include "nexil/session/systemd.h"
#include "nexil/session/unit.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

constexpr auto kVersionLimit = std::chrono::seconds(5);
// Both the reader and the writer check against this list, so a word missing here can neither be
// stored nor read back.
constexpr std::array<std::string_view, 5> kChoices = {"jay", "both", "niri", "umbriel", "hyprland"};

bool isChoice(std::string_view word) {
  for (auto c : kChoices)
    if (c == word) return true;
  return false;
}

// Joined and cleaned; an empty directory leaves the name as it is, so a
// missing directory can never turn into one under the root.
std::string under(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return cleanPath(dir + "/" + std::string(name));
}

bool absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string nonregular(const std::string& path) { return "preserving nonregular compositor policy: " + path; }

// lstat's view: whether something other than a regular file is there.
bool otherThanFile(const std::string& path) {
  // Because lstat does not follow links, a symlink counts as something else even when it points to
  // a regular file. A missing path, or one that cannot be examined, gives false and is left for
  // the snapshot to judge.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

// Only the first line counts, trimmed: "niri \nold" gives "niri". A missing file, an empty one and
// an unknown word all come back as an empty string, so callers cannot tell them apart.
std::string CompositorChoice(const std::string& confDir) {
  std::ifstream in(under(confDir, "compositor"), std::ios::binary);
  if (!in) return {};
  std::string line;
  std::getline(in, line);
  if (in.bad()) return {};
  std::string word(text::trimSpace(line));
  return isChoice(word) ? word : std::string();
}

std::expected<void, std::string> publishCompositorPolicy(const std::string& path, const std::string& body) {
  if (!absolute(path)) return std::unexpected("invalid compositor policy path: " + path);
  // The snapshot refuses a directory or a pipe with its own words; the
  // policy's refusal names it the same way whatever kind of entry it is.
  if (otherThanFile(path)) return std::unexpected(nonregular(path));
  auto seen = integrationSnapshot(path);
  if (!seen) return std::unexpected(seen.error().text);
  // Checks again on what the snapshot saw, since the entry may have been replaced after the lstat
  // above.
  if (seen->info && !S_ISREG(seen->info->st_mode)) return std::unexpected(nonregular(path));
  if (auto put = seen->publish(body, "", 0644); !put) return std::unexpected(put.error().text);
  return {};
}

std::expected<void, std::string> SetCompositorChoice(const std::string& confDir, const std::string& word) {
  if (!isChoice(word)) return std::unexpected("invalid compositor choice " + gofmt::Quote(word));
  return publishCompositorPolicy(under(confDir, "compositor"), word + "\n");
}

bool HyprlandWanted(const std::string& confDir, const std::string& configHome) {
  struct stat st {};
  // Any entry at the marker path means off, whatever its type or content. Only ENOENT proves it
  // absent; another failure, such as a denied search permission, also counts as not wanted. errno
  // is read only once lstat has failed.
  if (::lstat(under(confDir, "hyprland-off").c_str(), &st) == 0 || errno != ENOENT) return false;
  auto state = compositorState("hyprland", under(configHome, "hypr"));
  return state && *state != compositorOwnership::foreign;
}

// The marker records the negative: turning Hyprland off writes the file and turning it on removes
// it. Enabling when no marker exists succeeds without touching anything.
std::expected<void, std::string> SetHyprlandWanted(const std::string& confDir, bool wanted) {
  std::string marker = under(confDir, "hyprland-off");
  if (!wanted) return publishCompositorPolicy(marker, "off\n");
  if (otherThanFile(marker)) return std::unexpected(nonregular(marker));
  auto seen = integrationSnapshot(marker);
  if (!seen) return std::unexpected(seen.error().text);
  if (!seen->info) return {};
  if (!S_ISREG(seen->info->st_mode)) return std::unexpected(nonregular(marker));
  // The snapshot is checked once more right before the unlink, so a marker altered in the meantime
  // is reported and not deleted.
  if (auto still = seen->unchanged(); !still) return std::unexpected(still.error().text);
  if (::unlink(marker.c_str()) != 0) return std::unexpected(detail::pathError("remove", marker, errno));
  return {};
}

// The lookup result is what gets executed, while argv[0] stays the name as given. Input is null,
// so a program that reads it cannot wait on a terminal. Output is kept even when the run fails, so
// callers must check the run member before using the text.
CompositorAnswer CompositorVersion(const Env& env, const std::string& program, const std::vector<std::string>& args) {
  auto path = detail::lookPath(program);
  if (!path) return {"", std::unexpected(path.error())};
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kVersionLimit;
  base::proc::Result run = base::proc::Run(spec);
  CompositorAnswer answer{std::string(text::trimSpace(run.out)), {}};
  if (!run.started || !run.exited || run.code != 0) answer.run = std::unexpected(detail::failureText(run));
  return answer;
}

// An installed jay has the last word: if its command fails, the error is returned and the
// environment is not consulted. Without it, JAY_CONFIG_DIR=/x gives /x/config.toml, and an unset
// or empty variable falls back to the XDG location.
std::expected<std::string, std::string> JayConfigPath(const Env& env) {
  std::string path;
  if (detail::lookPath("jay")) {
    auto answer = CompositorVersion(env, "jay", {"config", "path"});
    if (!answer.run) return std::unexpected(answer.run.error());
    path = answer.out;
  } else if (std::string dir = env.Get("JAY_CONFIG_DIR"); !dir.empty()) {
    path = under(dir, "config.toml");
  } else {
    path = under(env.home("XDG_CONFIG_HOME", ".config"), "jay/config.toml");
  }
  // The explicit length 3 matters because the literal begins with a NUL; without it the set would
  // be empty. Refusing line breaks keeps the printed path on one line, and empty output from jay
  // fails the absolute test.
  if (!absolute(path) || path.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    return std::unexpected("invalid Jay configuration path: " + gofmt::Quote(path));
  return path;
}

std::expected<CompositorInstall, std::string> InstallJayConfig(const std::string& source, const std::string& target) {
  if (!absolute(source) || !absolute(target)) return std::unexpected("expected absolute Jay configuration paths");
  auto asset = integrationAsset(source, "config.toml");
  if (!asset) return std::unexpected(asset.error().text);
  auto seen = integrationSnapshot(target);
  if (!seen) return std::unexpected(seen.error().text);
  CompositorInstall result;
  // Publishing goes through the same snapshot that found the target absent.
  if (!seen->info) {
    if (auto put = seen->publish(asset->data, "", 0644); !put) return std::unexpected(put.error().text);
    result.Status = "installed";
    return result;
  }
  // Jay's configuration is the user's from the moment it exists: it is
  // only ever compared, never replaced.
  result.Status = S_ISREG(seen->info->st_mode) && seen->data == asset->data ? "current" : "foreign";
  return result;
}

// Returns 0 for success, 1 for a failure or a "no", and 2 for arguments that match no form. A
// relative path in a form that tests for absolute ones falls through to 2, whereas choose reports
// it as a failure with 1.
int CompositorPolicyCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out,
                            base::proc::Writer& err) {
  auto failed = [&](const std::string& why) {
    err.write("compositor-policy: " + why + "\n");
    return 1;
  };
  auto says = [&](std::string_view first, std::size_t count) {
    // The count is compared first, so args[0] is not read when there are no arguments.
    return args.size() == count && args[0] == first;
  };
  if (says("--probe", 1)) {
    out.write("compositor-policy-v1\n");
    return 0;
  }
  if (says("choice", 2) && absolute(args[1])) {
    std::string word = CompositorChoice(args[1]);
    if (!word.empty()) out.write(word + "\n");
    return 0;
  }
  if (says("choose", 3)) {
    if (auto set = SetCompositorChoice(args[1], args[2]); !set) return failed(set.error());
    return 0;
  }
  if (says("state", 3) && absolute(args[2])) {
    auto state = compositorState(args[1], args[2]);
    if (!state) return failed(state.error());
    out.write(std::string(ownershipWord(*state)) + "\n");
    return 0;
  }
  // The exit status is the whole answer here, with nothing printed.
  if (says("hyprland-wanted", 3) && absolute(args[1]) && absolute(args[2]))
    return HyprlandWanted(args[1], args[2]) ? 0 : 1;
  if (says("hyprland-enable", 2) && absolute(args[1])) {
    if (auto set = SetHyprlandWanted(args[1], true); !set) return failed(set.error());
    return 0;
  }
  if (says("jay-path", 1)) {
    auto path = JayConfigPath(env);
    if (!path) return failed(path.error());
    out.write(*path + "\n");
    return 0;
  }
  if (says("install-jay", 3)) {
    auto installed = InstallJayConfig(args[1], args[2]);
    if (!installed) return failed(installed.error());
    // A "foreign" result still exits 0, so a caller has to read the word.
    out.write(installed->Status + "\n");
    return 0;
  }
  err.write("compositor-policy: invalid arguments\n");
  return 2;
}

std::expected<void, std::string> Systemd::RemoveCompositorWants(const std::string& dir, const std::string& unit) {
  // The unit name becomes part of a path, so only these two exact names are accepted.
  if (unit != "umbriel.service" && unit != "hyprland-session.target")
    return std::unexpected("unsupported compositor unit " + gofmt::Quote(unit));
  const std::string wants = detail::joinPath(dir, unit + ".wants");
  const std::string link = detail::joinPath(wants, "nexil.service");
  struct stat st {};
  if (::lstat(link.c_str(), &st) != 0 && errno == ENOENT) return {};
  auto previous = detail::readLink(link);
  if (!previous) return std::unexpected("preserving non-link service wiring " + link + ": " + previous.error());
  // The wants directory must really sit inside dir. If /u/umbriel.service.wants links to /other,
  // it resolves to /other and not to /u/umbriel.service.wants, and the removal is refused.
  if (protectedUnitFile(link) || detail::resolved(wants) != detail::joinPath(detail::resolved(dir), unit + ".wants"))
    return std::unexpected("protected service wiring: " + link);

  if (Usable()) return applyWants({{link, "", *previous}});
  // A socket here means a manager exists but is not usable, so the link is left alone instead of
  // being removed behind its back.
  struct stat sock {};
  if (::stat(detail::joinPath(runtimeDir(), "systemd/private").c_str(), &sock) == 0 && S_ISSOCK(sock.st_mode))
    return std::unexpected("systemd user manager is not responding");
  // No manager at all: nothing would reload, so the link goes only while
  // it is still the one read above.
  auto again = detail::readLink(link);
  if (!again || *again != *previous) return std::unexpected("service wiring changed: " + link);
  if (::unlink(link.c_str()) != 0) return std::unexpected(detail::pathError("remove", link, errno));
  return {};
}

}  // namespace nexil::session
