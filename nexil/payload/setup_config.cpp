/*
 * Carries out the set-up steps for the user's configuration. SetupConfigCommand picks a row of
 * kActions by its word and exact argument count, puts a deadline on it and turns an Error into one
 * line on `err` and exit code 1. Files the user may have changed go through Installer, which
 * leaves them alone unless a reset is asked for. The editors of single keys or lines resolve
 * links, skip targets in the Nix store, remember the file's status and publish only if it still
 * holds. A step that fails ends its action, and what earlier steps did stays in place.
 */
#include "nexil/payload/setup_config.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "base/action_limit.h"
#include "base/fd.h"
#include "base/hex.h"
#include "base/niri_config.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "base/xdg.h"
#include "nexil/payload/copy.h"
#include "nexil/payload/internal/child.h"
#include "nexil/payload/internal/dirs.h"
#include "nexil/payload/install.h"
#include "nexil/payload/niri.h"
#include "nexil/payload/settings_json.h"
#include "nexil/payload/usermods.h"
#include "nexil/session/integration.h"
#include "nexil/session/niri_lock.h"

namespace nexil::payload {

namespace {

using internal::mkdirAll;
using internal::parentOf;

using Result = std::expected<void, Error>;

// Compared with paths that resolveMissing has returned, since a file in the home may be a link
// into the store, which is read-only. The closing slash keeps a sibling such as /nix/store-old
// from matching.
constexpr std::string_view kNixStore = "/nix/store/";

// Only a slash at the end of `dir` is taken into account: "a/" and "b" give "a/b". An empty `dir`
// gives "/b", an absolute path.
std::string join(std::string_view dir, std::string_view name) {
  if (dir.ends_with('/')) return std::string(dir) + std::string(name);
  return std::string(dir) + "/" + std::string(name);
}

// The last element, trailing slashes aside.
std::string baseName(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  // "/home/u/.config/shell/" has become "/home/u/.config/shell" here and gives "shell". For "/"
  // alone the loop above keeps the one slash and the result is empty.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the status of `path` (links followed) can be taken.
bool exists(const std::string& path) {
  // Any failure counts as missing, a dangling link or a denied directory included, so this suits
  // optional sources. Where a wrong "absent" would lead to a file being replaced, present() is the
  // one to use.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Whether `path` exists; only "not found" counts as absent.
bool present(const std::string& path, bool follow) {
  // A path that cannot be looked at, for example for lack of permission, counts as present, so
  // that callers who install only what is absent leave it alone. A dangling link is present
  // without `follow` and absent with it.
  struct stat st;
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 || errno != ENOENT;
}

// Links are followed, but what they lead to must be a regular file. A directory gets its own
// wording, and the other failures name the step, open or read, that went wrong.
std::expected<std::string, Error> readWhole(const std::string& path) {
  auto bytes = base::read_file(path, {.regular_only = true, .follow_link = true});
  if (bytes) return std::move(*bytes);
  const auto& e = bytes.error();
  if (e.step == base::ReadError::Step::NotRegular) {
    return std::unexpected(Error{"read " + path + ": " + (e.directory ? "is a directory" : "not a regular file"),
                                 e.code});
  }
  return std::unexpected(systemError(e.step == base::ReadError::Step::Open ? "open" : "read", path, e.code));
}

// Runs `argv` with no input and the child's errors on `err`; its failure
// comes back named after the program.
Result runChild(const Context& ctx, std::vector<std::string> argv, base::proc::Writer& err) {
  // Checked before anything is started, so a run whose time is up launches no further program.
  if (auto stopped = ctx.err(); !stopped) return stopped;
  // Copied now because argv is moved into the spec below, while the name is still needed for the
  // error text.
  const std::string name = argv[0];
  auto path = internal::program(name);
  if (!path) return std::unexpected(Error{path.error(), ENOENT});
  base::proc::Spec spec;
  spec.path = *path;
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  // When `err` is this process's own standard error the child writes to it directly and its
  // messages appear as they come. For any other writer they are captured and passed on after the
  // child has ended, also when it failed.
  const bool passErr = &err == &base::proc::Stderr();
  spec.err = passErr ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.timeout = ctx.left();
  spec.die_with_parent = true;
  base::proc::Result r = base::proc::Run(spec);
  if (!passErr) err.write(r.err);
  if (!r.started || !r.exited || r.code != 0) return std::unexpected(Error{name + ": " + internal::childFailure(spec, r), 0});
  return {};
}

// A check that `path` is still the file whose status was `before`, or
// still absent when `before` is empty.
InstallCheck unchangedSince(const std::string& path, std::optional<struct stat> before, std::string message) {
  // The check runs later, inside publishInstallFile, so it holds its own copies of path, status
  // and message.
  return [path, before, message = std::move(message)]() -> Result {
    struct stat now;
    int rc = ::stat(path.c_str(), &now);
    // With no earlier status only "not found" passes; a file that has appeared since, or one that
    // cannot be looked at, fails. With an earlier status the file must still be there and be the
    // same entry.
    if (!before) {
      if (rc != 0 && errno == ENOENT) return {};
    } else if (rc == 0 && sameEntry(*before, now)) {
      return {};
    }
    return std::unexpected(Error{message, 0});
  };
}

// Go's unicode.IsSpace over one UTF-8 sequence at `s[i]`; its length in
// `len` (0 when it is no space).
size_t spaceAt(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  // Bytes past the end read as 0, which matches none of the sequences below, so a sequence cut off
  // at the end of the text counts as no space.
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  // The bytes E2 80 80 to E2 80 8A are U+2000 to U+200A; A8, A9 and AF as third byte are U+2028,
  // U+2029 and U+202F.
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 ||
                                     at(2) == 0xAF)) {
    return 3;
  }
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// The text without white space at either end, as Go's strings.TrimSpace.
std::string_view trimSpace(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t n = spaceAt(s, b);
    if (n == 0) break;
    b += n;
  }
  s.remove_prefix(b);
  // From the end: find the last character that is not a space.
  size_t end = 0;
  // Goes forward because a space of several bytes cannot be recognised from its last byte. `end`
  // moves only past characters that are no space: for "a b  " it becomes 1, then 3, and stays
  // there, leaving "a b".
  for (size_t i = 0; i < s.size();) {
    size_t n = spaceAt(s, i);
    if (n == 0) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      end = i;
    } else {
      i += n;
    }
  }
  return s.substr(0, end);
}

// The text with every white-space character dropped.
std::string withoutSpace(std::string_view s) {
  // Copying single bytes cannot split a character wrongly: the bytes after the first in a UTF-8
  // sequence are 0x80 to 0xBF, and spaceAt finds no space starting with one of those.
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t n = spaceAt(s, i);
    if (n) {
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// The install-one-file rule and what it shares between the steps.
struct Installer {
  // Both members are references, so the tree and the paths must outlive the Installer. In
  // setupConfig they are the caller's arguments and do.
  const Tree& payload;
  const SetupConfigPaths& paths;

  // An absent `dest` is installed whatever `userOwned` says, and a file that is not the user's
  // goes straight to installFile. A user's file is touched only on a reset, and then the old one
  // is set aside under a free name first. A source the payload does not have is skipped without an
  // error.
  Result install(std::string_view payloadPath, const std::string& dest, bool userOwned) const {
    const std::string source = join(payload.name, payloadPath);
    struct stat st;
    if (::stat(source.c_str(), &st) != 0 && errno == ENOENT) return {};
    struct stat there;
    // lstat makes a dangling link count as the user's file, so it is not replaced without a reset.
    if (::lstat(dest.c_str(), &there) != 0 || !userOwned) return installFile(source, dest, paths.ledger);
    auto resolved = resolveMissing(dest);
    if (!resolved) return std::unexpected(resolved.error());
    if (!paths.reset || resolved->starts_with(kNixStore)) return {};
    std::string aside = dest + ".old";
    // Finds the first free name: with conf.old and conf.old.1 taken, the third check finds
    // conf.old.2 free. Only "not found" means free; another failure ends the step before anything
    // has been moved.
    for (int n = 1;; ++n) {
      struct stat old;
      if (::lstat(aside.c_str(), &old) != 0) {
        if (errno == ENOENT) break;
        return std::unexpected(systemError("lstat", aside, errno));
      }
      aside = dest + ".old." + std::to_string(n);
    }
    // A rename moves the entry itself. If `dest` is a link, the link goes aside, its target is not
    // touched, and the new file takes the link's place.
    if (::rename(dest.c_str(), aside.c_str()) != 0) {
      return std::unexpected(systemError("rename " + dest, aside, errno));
    }
    auto done = installFile(source, dest, paths.ledger);
    if (done) return done;
    // The user's file goes back to its old name when the install fails. If that fails too, both
    // errors are reported, and the file is still there under the name in `aside`.
    Error back;
    if (::rename(aside.c_str(), dest.c_str()) != 0) back = systemError("rename " + aside, dest, errno);
    return std::unexpected(join(done.error(), back));
  }
};

// Drops every `live_config_reload = …` line, which Alacritty no longer
// reads and warns about on every start.
Result editAlacritty(const std::string& configHome) {
  // Works on the resolved path, so a link in the configuration directory stays a link and the file
  // behind it is the one edited. No such file means nothing to do.
  auto resolved = resolveMissing(join(configHome, "alacritty/alacritty.toml"));
  if (!resolved) return std::unexpected(resolved.error());
  struct stat before;
  if (::stat(resolved->c_str(), &before) != 0 || resolved->starts_with(kNixStore)) return {};
  auto text = readWhole(*resolved);
  if (!text) return std::unexpected(text.error());
  // (?m) lets ^ match at each line start, and the optional \n takes the line break along, so
  // "a=1\nlive_config_reload = true\nb=2\n" becomes "a=1\nb=2\n" with no blank line left. An
  // indented key does not match.
  static const RE2 line("(?m)^live_config_reload[ \\t]*=.*\\n?");
  std::string edited = *text;
  if (RE2::GlobalReplace(&edited, line, "") == 0 || edited == *text) return {};
  return publishInstallFile(*resolved, edited, before.st_mode & 0777,
                            unchangedSince(*resolved, before, "configuration changed during setup: " + *resolved));
}

// Spelled the way withoutSpace leaves a file, which is why `<match target=` reads `<matchtarget=`
// here. Indentation and line breaks in the user's file therefore make no difference, but any other
// change does.
constexpr std::string_view kPlainFontRule =
    "<?xmlversion=\"1.0\"?><!DOCTYPEfontconfigSYSTEM\"urn:fontconfig:fonts.dtd\"><fontconfig><matchtarget=\"font\">"
    "<editname=\"rgba\"mode=\"assign\"><const>none</const></edit></match></fontconfig>";

// The exact rule an earlier set-up wrote, which turned subpixel rendering
// off for every font; any other fonts.conf is the user's.
Result dropPlainFontRule(const std::string& configHome) {
  const std::string path = join(configHome, "fontconfig/fonts.conf");
  auto text = base::read_file(path, {.follow_link = true});
  // The text is read through a link, but the unlink below removes only the entry at `path`, so a
  // linked file itself survives. A file that cannot be read is left alone without an error.
  if (!text || withoutSpace(*text) != kPlainFontRule) return {};
  if (::unlink(path.c_str()) != 0) return std::unexpected(systemError("remove", path, errno));
  return {};
}

Result removeRegular(const std::string& path) {
  // lstat keeps links and directories of that name in place. A file that disappears before the
  // unlink counts as removed.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(systemError("remove", path, errno));
  return {};
}

// chsh may ask for the password, so it gets this program's standard input
// and stays on the terminal.
void loginFish(const Context& ctx, base::proc::Writer& err) {
  // Nothing is returned to the caller: a missing program or a refused chsh is reported on `err`,
  // and the set-up goes on with the login shell as it was.
  auto report = [&err](const std::string& why) { err.write("Cannot set fish as login shell: " + why + "\n"); };
  auto fish = internal::program("fish");
  if (!fish) return report(fish.error());
  auto chsh = internal::program("chsh");
  if (!chsh) return report(chsh.error());
  base::proc::Spec spec;
  spec.path = *chsh;
  spec.argv = {"chsh", "-s", *fish};
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Discard;
  const bool passErr = &err == &base::proc::Stderr();
  spec.err = passErr ? base::proc::Output::Inherit : base::proc::Output::Capture;
  spec.timeout = ctx.left();
  base::proc::Result r = base::proc::Run(spec);
  if (!passErr) err.write(r.err);
  if (!r.started || !r.exited || r.code != 0) report(internal::childFailure(spec, r));
}

bool onPath(std::string_view name) { return base::proc::LookPath(name, base::proc::PathVar()).has_value(); }

// Whether the hotspot section of the settings holds a password: any value
// but none, null or an empty text, as the set-up keeps it.
bool holdsPassword(const settings::Members& hotspot) {
  // Members holds each value as its JSON text, so an empty string is the two characters "" with
  // their quotes and null is a four-letter word. A value of another type, such as a number, counts
  // as a password.
  auto it = hotspot.find("password");
  return it != hotspot.end() && !it->second.empty() && it->second != "null" && it->second != "\"\"";
}

bool holdsHotspotPassword(const settings::Members& doc) {
  auto it = doc.find("hotspot");
  if (it == doc.end() || it->second == "null") return false;
  auto parsed = settings::parseObject(it->second);
  return parsed && parsed->has_value() && holdsPassword(**parsed);
}

// A settings file holding the hotspot's password is the user's alone,
// whoever set the password and whatever mode the file came with.
Result keepPasswordPrivate(const std::string& path, const struct stat& before, const settings::Members& doc) {
  // Bits for group or others must be set for there to be work. Masking with 0600 only takes rights
  // away: 0644 becomes 0600, and 0444 becomes 0400.
  if ((before.st_mode & 077) == 0 || !holdsHotspotPassword(doc)) return {};
  // The mode is changed through the descriptor whose status was compared, so the file checked is
  // the file changed. O_NONBLOCK keeps a FIFO that has taken the name from blocking the open.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(systemError("open", path, errno));
  struct stat now;
  if (::fstat(fd.fd, &now) != 0) return std::unexpected(systemError("stat", path, errno));
  if (!sameEntry(before, now)) return std::unexpected(Error{"settings changed during setup", 0});
  if (::fchmod(fd.fd, before.st_mode & 0600) != 0) return std::unexpected(systemError("chmod", path, errno));
  return {};
}

// keepPasswordPrivate for a settings file found in place; a missing or
// unreadable one is left to whoever reads it next.
Result keepSettingsPrivate(const std::string& file) {
  auto resolved = resolveMissing(file);
  if (!resolved || resolved->starts_with(kNixStore)) return {};
  struct stat before;
  if (::stat(resolved->c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return {};
  auto text = readWhole(*resolved);
  if (!text) return {};
  auto doc = settings::parseObject(*text);
  if (!doc || !doc->has_value()) return {};
  return keepPasswordPrivate(*resolved, before, **doc);
}

}  // namespace

// Runs the steps in a fixed order and returns at the first failure. Some depend on earlier ones:
// MaterialAdw is made from the Colloid copy, and the hotspot password needs config.json in place.
std::expected<void, Error> setupConfig(const Tree& payload, const Context& ctx, const SetupConfigPaths& paths,
                                       base::proc::Writer& err) {
  const Installer in{payload, paths};
  const std::string& config = paths.configHome;
  // Passes a step's own error on first; after a success it asks the context, so an expired limit
  // stops the set-up between two steps.
  auto step = [&ctx](Result r) -> Result {
    if (!r) return r;
    return ctx.err();
  };

  if (auto r = step(in.install("defaults/starship/starship.toml", join(config, "starship.toml"), true)); !r) return r;
  const bool konsole = onPath("konsole");
  if (konsole) {
    if (auto r = step(in.install("dots/.local/share/konsole/Profile 1.profile",
                                 join(paths.dataHome, "konsole/Profile 1.profile"), false));
        !r) {
      return r;
    }
  }
  std::vector<std::string> owned = {"fish/config.fish", "fish/auto-Niri.fish", "foot/foot.ini", "kitty/kitty.conf",
                                    "chrome-flags.conf", "code-flags.conf",     "mpv/mpv.conf"};
  if (konsole) owned.push_back("konsolerc");
  for (const auto& name : owned) {
    if (auto r = step(in.install(join("dots/.config", name), join(config, name), true)); !r) return r;
  }
  if (paths.loginFish) loginFish(ctx, err);
  if (auto r = step(editAlacritty(config)); !r) return r;

  const std::string darkly = join(config, "darklyrc");
  // A darklyrc that exists keeps its other keys and has just this one set. A dangling link counts
  // as absent here, because `follow` is true.
  if (!present(darkly, true)) {
    if (auto r = step(in.install("dots/.config/darklyrc", darkly, false)); !r) return r;
  } else if (auto r = step(setThemeKey(darkly, "[Style]", "ViewDrawFocusIndicator", "false")); !r) {
    return r;
  }

  for (std::string_view dir : {"gtk-3.0", "gtk-4.0"}) {
    const std::string dest = join(config, dir);
    // settings.ini stands for the whole directory: where it exists, none of the shipped GTK files
    // is installed unless a reset is asked for.
    if (paths.reset || !present(join(dest, "settings.ini"), true)) {
      if (auto r = step(installDir(payload, ctx, join(payload.name, join("defaults", dir)), dest, paths.ledger, {}, err)); !r) return r;
    }
  }
  const std::string kdeglobals = join(config, "kdeglobals");
  if (paths.reset || !present(kdeglobals, true)) {
    // The condition above has already decided, so `userOwned` is false. On a reset this means
    // Installer keeps no .old copy of kdeglobals, unlike for the files in `owned`.
    if (auto r = step(in.install("defaults/kde/kdeglobals", kdeglobals, false)); !r) return r;
  }
  if (onPath("dolphin")) {
    if (auto r = step(in.install("defaults/kde/dolphinrc", join(config, "dolphinrc"), false)); !r) return r;
    if (auto r = step(in.install("defaults/kde/kservicemenurc", join(config, "kservicemenurc"), false)); !r) return r;
    if (paths.reset || paths.dolphinState) {
      if (auto r = step(in.install("defaults/kde/dolphinstaterc", join(paths.stateHome, "dolphinstaterc"), false));
          !r) {
        return r;
      }
    }
  }
  for (std::string_view stale : {"kdeglobals.new", "dolphinrc.new"}) {
    if (auto r = removeRegular(join(config, stale)); !r) return r;
  }

  const std::string kvantum = join(config, "Kvantum");
  if (auto r = step(installDir(payload, ctx, join(payload.name, "dots/.config/Kvantum"), kvantum, paths.ledger, {}, err)); !r) return r;
  if (!paths.colloidDir.empty()) {
    // The "/." at the end of the source copies the directory's contents, so a second run fills the
    // same Colloid directory and does not nest another inside it. Without --no-preserve=mode the
    // copies would take over read-only modes of the source.
    if (auto r = step(runChild(ctx,
                               {"cp", "-r", "--no-preserve=mode", "--", join(paths.colloidDir, "."),
                                join(kvantum, "Colloid")},
                               err));
        !r) {
      return r;
    }
  }
  const std::string material = join(kvantum, "MaterialAdw");
  if (auto r = mkdirAll(material, 0755); !r) return r;
  const std::string colloidDark = join(kvantum, "Colloid/ColloidDark.kvconfig");
  if (exists(colloidDark)) {
    if (auto r = step(installFile(colloidDark, join(material, "MaterialAdw.kvconfig"), paths.ledger)); !r) return r;
  }
  if (auto r = step(setupVesktop(payload, ctx, config, paths.ledger, err)); !r) return r;
  if (auto r = dropPlainFontRule(config); !r) return r;
  if (auto r = step(in.install("dots/.config/fontconfig/conf.d/90-nexil-shell.conf",
                               join(config, "fontconfig/conf.d/90-nexil-shell.conf"), false));
      !r) {
    return r;
  }
  const std::string settings = join(paths.shellConfig, "config.json");
  // config.json has to be installed before the next call, because setupPreference does nothing for
  // a missing file. The empty value passed there is not used: for the hotspot section a password
  // is generated.
  if (auto r = step(in.install("defaults/config.json", settings, true)); !r) return r;
  return setupPreference(settings, "hotspot", "password", "");
}

std::expected<void, Error> setupVesktop(const Tree& payload, const Context& ctx, const std::string& configHome,
                                        const std::string& ledger, base::proc::Writer& err) {
  constexpr std::string_view themes = "dots/.config/vesktop/themes";
  if (auto st = payload.root.stat(themes); !st) {
    if (st.error().missing()) return {};
    return std::unexpected(st.error());
  }
  // Themes earlier versions shipped under these names; a client that
  // still loads one shows a broken palette.
  constexpr std::array<std::string_view, 6> legacy = {
      "midnight-vl.theme.css", "dms-midnight.theme.css", "system24-vl.theme.css",
      "system24-palette.css",  "vl-palette.css",         "vl-system24.theme.css",
  };
  // The two spellings are different directories on a case-sensitive file system, and both get the
  // themes, whether or not they existed.
  for (std::string_view folder : {"vesktop", "Vesktop"}) {
    const std::string dest = join(join(configHome, folder), "themes");
    if (auto r = installDir(payload, ctx, join(payload.name, themes), dest, ledger, {}, err); !r) return r;
    auto resolved = resolveMissing(dest);
    if (!resolved) return std::unexpected(resolved.error());
    // Skips only the removal of old themes, and only for this folder; the loop goes on with the
    // other one.
    if (resolved->starts_with(kNixStore)) continue;
    for (std::string_view name : legacy) {
      if (auto r = removeRegular(join(*resolved, name)); !r) return r;
    }
  }
  return {};
}

std::expected<void, Error> prepareUserState(const Context& ctx, const std::string& shellConfig,
                                            const std::string& marker, const std::string& stateHome,
                                            const std::string& legacyHome, base::proc::Writer& err) {
  const std::string user = join(stateHome, "quickshell/user");
  // A backup is restored only when neither the first-run marker nor a config.json is there. Links
  // are not followed, so even a dangling config.json link stops the restore and is not written
  // over.
  if (!present(marker, false) && !present(join(shellConfig, "config.json"), false)) {
    const std::string shared = join(base::need_home(), ".local/share");
    std::vector<std::string> names;
    if (DIR* d = ::opendir(shared.c_str())) {
      while (struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name.starts_with("nexil-uninstall-backup-")) names.emplace_back(name);
      }
      ::closedir(d);
    } else if (errno != ENOENT) {
      return std::unexpected(systemError("open", shared, errno));
    }
    std::sort(names.begin(), names.end());
    // Walks the names from the greatest down, so the newest comes first as long as their endings
    // sort by age. Entries that are no real directory are passed over without counting as the
    // newest.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      const std::string backup = join(shared, *it);
      struct stat st;
      if (::lstat(backup.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // Only the newest backup counts, whether or not it holds a config.
      const std::string kept = join(backup, baseName(shellConfig));
      if (!exists(join(kept, "config.json"))) break;
      // Copies the contents of `from`, hidden files included, into `to`, which is made first with
      // mode 0700. The "/." and the closing slash keep cp from creating a directory inside `to`.
      auto restore = [&](const std::string& from, const std::string& to) -> Result {
        if (auto made = mkdirAll(to, 0700); !made) return made;
        return runChild(ctx, {"cp", "-a", "--", join(from, "."), to + "/"}, err);
      };
      if (auto r = restore(kept, shellConfig); !r) return r;
      // cp -a brings the modes of the backup along, so a config saved as 0644 that holds a hotspot
      // password is narrowed here.
      if (auto r = keepSettingsPrivate(join(shellConfig, "config.json")); !r) return r;
      const std::string state = join(backup, "quickshell-state");
      // Has to come before the directories below are made, since they lie under `user` and would
      // make it look present.
      if (!present(user, false) && exists(state)) {
        if (auto r = restore(state, user); !r) return r;
      }
      break;
    }
  }

  for (const std::string& dir :
       {join(user, "generated/wallpaper"), join(user, "generated/terminal"), join(legacyHome, "quickshell")}) {
    if (auto r = mkdirAll(dir, 0755); !r) return r;
  }
  for (std::string_view name : {"gamemode_active", "notepad.txt", "todo.json", "notifications.json"}) {
    const std::string path = join(user, name);
    if (present(path, false)) continue;
    if (name == "notifications.json") {
      const std::string oldDir = join(legacyHome, "quickshell/notifications");
      const std::string old = join(oldDir, "notifications.json");
      if (present(old, false)) {
        // -n keeps a file that has appeared at `path` meanwhile, and -T takes `path` as the final
        // name even if a directory has it. The old directory is then removed if empty; rmdir
        // refuses otherwise, and that is ignored.
        if (auto r = runChild(ctx, {"mv", "-nT", "--", old, path}, err); !r) return r;
        (void)::rmdir(oldDir.c_str());
        continue;
      }
    }
    // O_EXCL makes a file that has appeared since the check an error, so it is never truncated.
    // Mode 0600 keeps notes and notifications to the user.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(systemError("open", path, errno));
    Error failed;
    // The .json files start as an empty list so that a reader finds valid JSON; gamemode_active
    // and notepad.txt start with no bytes.
    if (name.ends_with(".json")) {
      constexpr std::string_view empty = "[]\n";
      if (::write(fd, empty.data(), empty.size()) != static_cast<ssize_t>(empty.size())) {
        failed = systemError("write", path, errno == 0 ? EIO : errno);
      }
    }
    if (::close(fd) != 0) failed = join(failed, systemError("close", path, errno));
    if (!failed.text.empty()) return std::unexpected(failed);
  }
  return {};
}

std::expected<void, Error> finishConfig(const std::string& marker, const std::string& ledger) {
  if (auto made = mkdirAll(parentOf(marker), 0755); !made) return made;
  // An existing marker is fine, so the action can be repeated. O_EXCL also refuses a link of that
  // name with EEXIST, and the lstat below then rejects it because it is no regular file.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd >= 0) {
    if (::close(fd) != 0) return std::unexpected(systemError("close", marker, errno));
  } else if (errno != EEXIST) {
    return std::unexpected(systemError("open", marker, errno));
  }
  struct stat st;
  if (::lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected(Error{"invalid first run marker", 0});
  }
  // The line is appended also when the marker was there before. Only the marker's directory is
  // created above, so the ledger's own directory must exist already.
  int out = ::open(ledger.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return std::unexpected(systemError("open", ledger, errno));
  const std::string line = marker + "\n";
  Error failed;
  if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    failed = systemError("write", ledger, errno == 0 ? EIO : errno);
  }
  if (::close(out) != 0) failed = join(failed, systemError("close", ledger, errno));
  if (!failed.text.empty()) return std::unexpected(failed);
  return sortInstalledList(ledger, ledger);
}

std::expected<void, Error> setupPreference(const std::string& file, const std::string& section,
                                           const std::string& key, const std::string& value) {
  auto resolved = resolveMissing(file);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->starts_with(kNixStore)) return {};
  struct stat before;
  // A missing settings file is a success without a write, and it is found out before the lock is
  // taken.
  if (::stat(resolved->c_str(), &before) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(systemError("stat", *resolved, errno));
  }
  // The lock every other writer of the settings takes, then the file as
  // it is under it.
  auto held = session::settingsLock(file);
  if (!held) return std::unexpected(Error{held.error().text, held.error().code});
  // The status is taken again because a writer that held the lock may have replaced the file in
  // the meantime. With the earlier status the check before the rename would fail for a change that
  // had already finished.
  if (::stat(resolved->c_str(), &before) != 0) return std::unexpected(systemError("stat", *resolved, errno));
  auto text = readWhole(*resolved);
  if (!text) return std::unexpected(text.error());
  auto doc = settings::parseObject(*text);
  if (!doc || !doc->has_value()) return std::unexpected(Error{"invalid settings: " + *resolved, 0});
  // Stays empty when the section is absent or null, and the section is then created with this one
  // key.
  settings::Members members;
  if (auto it = (*doc)->find(section); it != (*doc)->end() && it->second != "null") {
    auto parsed = settings::parseObject(it->second);
    if (!parsed) return std::unexpected(Error{parsed.error(), 0});
    members = std::move(**parsed);
  }
  mode_t mode = before.st_mode & 0777;
  std::string chosen = value;
  // The hotspot section ignores `value`: a password already set is kept and only the file's mode
  // looked after, otherwise six random bytes become twelve hex digits.
  if (section == "hotspot") {
    if (holdsPassword(members)) return keepPasswordPrivate(*resolved, before, **doc);
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
      return std::unexpected(systemError("read", "random source", errno));
    }
    chosen = base::hex(bytes, sizeof bytes);
  }
  // Compared as JSON text, the form Members holds: a.png becomes "a.png" with its quotes. An equal
  // value skips the rewrite and leaves only the mode to check.
  std::string encoded = settings::quote(chosen);
  if (auto it = members.find(key); it != members.end() && it->second == encoded) {
    return keepPasswordPrivate(*resolved, before, **doc);
  }
  members[key] = std::move(encoded);
  (**doc)[section] = settings::compactObject(members);
  // Looks at the whole document after the change, so setting a wallpaper also narrows 0644 to 0600
  // when the file already holds a hotspot password.
  if (holdsHotspotPassword(**doc)) mode &= 0600;
  std::string out = settings::indentObject(**doc, "    ") + "\n";
  return publishInstallFile(*resolved, out, mode, unchangedSince(*resolved, before, "settings changed during setup"));
}

std::expected<void, Error> setThemeKey(const std::string& file, const std::string& section, const std::string& key,
                                       const std::string& value) {
  auto resolved = resolveMissing(file);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->starts_with(kNixStore)) return {};
  // Empty means the file did not exist: it is then created with mode 0644, and only if it is still
  // absent at the rename.
  std::optional<struct stat> before;
  std::string text;
  if (struct stat st; ::stat(resolved->c_str(), &st) == 0) {
    before = st;
    auto read = readWhole(*resolved);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  } else if (errno != ENOENT) {
    return std::unexpected(systemError("stat", *resolved, errno));
  }

  std::string_view body = text;
  // One final newline is dropped so that the split yields no extra line: "a\nb\n" gives "a" and
  // "b". An empty text still gives one empty line, which is why a file created here starts with a
  // blank line before its section.
  if (body.ends_with('\n')) body.remove_suffix(1);
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t nl = body.find('\n', start);
    lines.emplace_back(body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::optional<size_t> header;
  std::optional<size_t> target;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view trimmed = trimSpace(lines[i]);
    if (!header) {
      if (trimmed == section) header = i;
      continue;
    }
    // Only the first section of that name is searched, up to the next line that starts with a
    // bracket. The same key in another section is not taken for this one.
    if (trimmed.starts_with('[')) break;
    // The text before the first "=" must equal the key once trimmed: "Theme = x" matches Theme,
    // "Theme[de]=x" does not.
    if (size_t eq = lines[i].find('='); eq != std::string::npos && trimSpace(std::string_view(lines[i]).substr(0, eq)) == key) {
      target = i;
      break;
    }
  }
  if (!header) {
    lines.push_back(section);
    header = lines.size() - 1;
  }
  if (!target) {
    // A new key goes directly below its header, so it cannot end up in the section that follows.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header + 1), std::string());
    target = *header + 1;
  }
  // The whole line is replaced, so spacing around "=" and anything after the old value are lost.
  lines[*target] = key + "=" + value;
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  if (out == text && before) return {};
  mode_t mode = before ? (before->st_mode & 0777) : 0644;
  return publishInstallFile(*resolved, out, mode,
                            unchangedSince(*resolved, before, "configuration changed during setup: " + *resolved));
}

namespace {

// SetupConfigCommand runs a row only when the number of words equals `count`. The functions below
// rely on that and index up to a[count - 1] without a check of their own.
struct Action {
  std::string_view word;
  size_t count;  // with the action word
  Result (*run)(const Context&, std::span<const std::string>, base::proc::Writer&, base::proc::Writer&);
};

// Any other word, "1" and "yes" included, means false and raises no error.
bool flag(const std::string& word) { return word == "true"; }

// Opens the payload for `body` and closes it on either way out.
template <typename F>
Result withPayload(const std::string& path, F&& body) {
  auto tree = Tree::Open(path);
  if (!tree) return std::unexpected(tree.error());
  Result r = body(*tree);
  (void)tree->Close();
  return r;
}

// The niri configuration editor's lock, held by the set-up's writers of
// niri's files from their first read to their last rename.
std::expected<base::niri::Edit, Error> niriLock() {
  auto held = session::niriEdit(session::NewEnv(base::proc::Environment()));
  if (!held) return std::unexpected(Error{held.error(), 0});
  return std::move(*held);
}

constexpr std::array<Action, 9> kActions = {{
    {"bindings",
     2,
      [](const Context&, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer&) -> Result {
        // `held` has to stay alive until patchNiri has returned, since the lock is meant to cover
        // its reads and renames.
        auto held = niriLock();
        if (!held) return std::unexpected(held.error());
        return patchNiri(a[1], NiriFlags{.migrateBinds = true}, {std::string(kNiriBinds)});
      }},
    {"compare",
     3,
      [](const Context& ctx, std::span<const std::string> a, base::proc::Writer& out, base::proc::Writer&) -> Result {
        return compareLegacy(ctx, a[1], a[2], out);
      }},
    {"finish",
     3,
      [](const Context&, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer&) -> Result {
        return finishConfig(a[1], a[2]);
      }},
    {"install",
     11,
      [](const Context& ctx, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer& err) -> Result {
        SetupConfigPaths paths{.configHome = a[2],
                               .ledger = a[3],
                               .dataHome = a[4],
                               .stateHome = a[5],
                               .shellConfig = a[6],
                               .reset = flag(a[7]),
                               .dolphinState = flag(a[8]),
                               .loginFish = flag(a[9]),
                               .colloidDir = a[10]};
        return withPayload(a[1], [&](const Tree& tree) { return setupConfig(tree, ctx, paths, err); });
      }},
    {"legacy-runtime",
     3,
      [](const Context& ctx, std::span<const std::string> a, base::proc::Writer& out, base::proc::Writer&) -> Result {
        auto made = preserveChanges(ctx, a[1], a[2], "", 5, "", "", true);
        if (!made) return std::unexpected(made.error());
        out.write(*made + "\n");
        return {};
      }},
    {"niri",
     8,
      [](const Context& ctx, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer& err) -> Result {
        NiriFlags flags{.shippedDefaults = flag(a[4]),
                        .kdePlatform = flag(a[5]),
                        .migrateBinds = flag(a[6]),
                        .cachyos = a[7] == "cachyos"};
        // Taken before the payload is opened and, being a local, given up only after withPayload
        // has closed it again.
        auto held = niriLock();
        if (!held) return std::unexpected(held.error());
        return withPayload(a[1], [&](const Tree& tree) { return setupNiri(tree, ctx, a[2], a[3], flags, err); });
      }},
    {"prepare",
     5,
      [](const Context& ctx, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer& err) -> Result {
        return prepareUserState(ctx, a[1], a[2], a[3], a[4], err);
      }},
    {"vesktop",
     4,
      [](const Context& ctx, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer& err) -> Result {
        return withPayload(a[1], [&](const Tree& tree) { return setupVesktop(tree, ctx, a[2], a[3], err); });
      }},
    {"wallpaper",
     3,
      [](const Context&, std::span<const std::string> a, base::proc::Writer&, base::proc::Writer&) -> Result {
        return setupPreference(a[1], "background", "wallpaperPath", a[2]);
      }},
}};

}  // namespace

int SetupConfigCommand(const Context& ctx, std::span<const std::string> args, base::proc::Writer& out,
                       base::proc::Writer& err) {
  if (args.size() == 1 && args[0] == "--probe") {
    out.write("setup-config-v1\n");
    return 0;
  }
  if (args.empty()) return 2;
  auto it = std::ranges::find(kActions, std::string_view(args[0]), &Action::word);
  if (it == kActions.end() || it->count != args.size()) return 2;
  // Works on a copy, so the caller's context keeps its own deadline. The earlier of the two
  // applies: a caller whose time runs out before this action's limit is not given more.
  Context limited = ctx;
  auto deadline = std::chrono::steady_clock::now() + base::actionLimit(std::chrono::minutes(5));
  if (!limited.deadline || deadline < *limited.deadline) limited.deadline = deadline;
  base::proc::LimitScope scope(*limited.deadline);
  if (auto done = it->run(limited, args, out, err); !done) {
    err.write("setup-config: " + done.error().text + "\n");
    return 1;
  }
  return 0;
}

}  // namespace nexil::payload
