/*
 * Applies a main and a monospace font family at one size to the GTK, GNOME, KDE and xsettingsd
 * settings. system_fonts_cli validates its arguments, takes app-theme.lock and runs the steps
 * through checked for child programs and edit for configuration files, reporting a failed step and
 * going on. A marker file, written before the GTK 3 settings change, records that the Steam,
 * PearDesktop and Spicetify targets still have to run. It is removed only if no step failed, so a
 * later run picks up unfinished work.
 */
#include "accel/theming/system_fonts/system_fonts.h"

#include <signal.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/lock.h"
#include "accel/theming/app_theming/paths.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/runtime/inifile/inifile.h"
#include "accel/runtime/quote/quote.h"
#include "base/hooks.h"
#include "base/output.h"
#include "base/utf8.h"

namespace accel::system_fonts {

namespace {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::join;

// The font sync holds app-theme.lock, which the gtk-kde target waits only
// 15 s for: every child it waits on is bounded.
constexpr std::chrono::seconds kProbeLimit{10};
// Applies to each gsettings or kwriteconfig6 call on its own, not to the group.
constexpr std::chrono::seconds kSettingsLimit{60};
constexpr std::chrono::seconds kPublishLimit{300};
constexpr unsigned kLockWait = 15;

// The UTF-8 decoder's own wording, with where the text stops being UTF-8.
app_theming::Error utf8_error(std::string_view bytes, std::size_t at) {
  // at must point to the start of an invalid sequence. If that sequence runs to the end of the
  // text and begins with a possible multi-byte lead, more bytes could have completed it, so it is
  // called incomplete: "a" followed by E2 82 is incomplete from index 1, while "a" followed by FF
  // is an invalid sequence of 1 byte.
  std::size_t len = base::utf8::invalid_length(bytes, at, base::utf8::Replace::MaximalSubpart);
  auto lead = static_cast<unsigned char>(bytes[at]);
  if (at + len == bytes.size() && lead >= 0xC2 && lead <= 0xF4)
    return app_theming::error(ErrorKind::InvalidData, "incomplete utf-8 byte sequence from index " + std::to_string(at));
  return app_theming::error(ErrorKind::InvalidData, "invalid utf-8 sequence of " + std::to_string(len) +
                                                        " bytes from index " + std::to_string(at));
}

// Whole seconds are shown as such: 60000 ms reads "60 s" and 1500 ms reads "1500 ms".
std::string limit_text(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s" : std::to_string(limit.count()) + " ms";
}

// Accepts 1 to 4294967295 in decimal, with one optional plus and leading zeros: "+012" gives 12.
// Zero, blanks, signs and fractions give nullopt.
std::optional<unsigned long> parse_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  unsigned long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v far below the 64-bit limit, so the multiplication cannot
    // overflow.
    if (v > 4294967295ULL) return std::nullopt;
  }
  if (v == 0) return std::nullopt;
  return static_cast<unsigned long>(v);
}

// Non-empty, without C0 or C1 controls.
bool valid_family(std::string_view family) {
  if (family.empty() || !base::utf8::valid(family)) return false;
  for (std::size_t i = 0; i < family.size();) {
    // The test needs code points, not bytes: "É" is C3 89 in UTF-8, and its second byte alone
    // would look like a C1 control.
    char32_t c = base::utf8::next(family, i, base::utf8::Replace::MaximalSubpart);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// gsettings parses its value as GVariant text, so the string is quoted and its backslashes and
// single quotes are escaped: Bob's 11 becomes 'Bob\'s 11'.
std::string gsettings_value(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out.push_back(c);
  }
  return out + "'";
}

// The quotes belong to the value, and two blanks follow the comma: Inter at 11 gives "Inter,  11".
std::string xsettingsd_value(std::string_view family, unsigned long size) {
  std::string out = "\"";
  for (char c : family) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else out.push_back(c);
  }
  return out + ",  " + std::to_string(size) + "\"";
}

// The streams are inherited, so a child's own messages appear beside this program's. The timeout
// is what child_limit makes of the limit, and checked reports that figure.
base::proc::Spec command(std::string path, std::vector<std::string> argv, std::chrono::seconds limit) {
  base::proc::Spec spec;
  spec.path = std::move(path);
  spec.argv = std::move(argv);
  spec.in = base::proc::Input::Inherit;
  spec.out = base::proc::Output::Inherit;
  spec.err = base::proc::Output::Inherit;
  spec.session = true;
  spec.timeout = app_theming::child_limit(limit);
  return spec;
}

void report(const app_theming::Error& e) { base::err("sync-system-fonts: " + e.text + "\n"); }

// The first command-line program that answers the integration probe.
std::optional<std::string> integration_program(const app_theming::Paths& paths) {
  std::vector<std::string> candidates;
  // The order is the preference: the environment's choice, then the user's data directory, then
  // /usr/local and /usr.
  if (std::string cli = app_theming::env_text("NEXIL_CLI"); !cli.empty()) candidates.push_back(cli);
  candidates.push_back(join(paths.data, "nexil/cli/nexil"));
  std::string root;
  // Only builds with test hooks read this variable; otherwise root stays empty and the two system
  // paths are used as written.
  if constexpr (base::kTestHooks) root = app_theming::env_text("NEXIL_TEST_CLI_ROOT");
  candidates.push_back(root + "/usr/local/lib/nexil/nexil");
  candidates.push_back(root + "/usr/lib/nexil/nexil");
  for (const std::string& c : candidates) {
    base::proc::Spec probe;
    probe.path = c;
    probe.argv = {c, "cli", "integration", "--probe"};
    probe.in = base::proc::Input::Null;
    probe.out = base::proc::Output::Capture;
    probe.err = base::proc::Output::Discard;
    probe.session = true;
    probe.timeout = app_theming::child_limit(kProbeLimit);
    auto r = base::proc::Run(probe);
    // The exact output is required as well as exit code 0, so a program that ignores unknown
    // arguments and succeeds is not taken for one with the integration command.
    if (r.started && r.exited && r.code == 0 && !r.timed_out && r.out == "integration-v1\n") return c;
  }
  return std::nullopt;
}

Result<void> publish_fonts(const app_theming::Paths& paths) {
  // The shell root is two levels above the colours path; a path without two parents is an error.
  auto colors_parent = app_theming::parent(paths.colors);
  auto shell_root = colors_parent ? app_theming::parent(*colors_parent) : std::nullopt;
  if (!shell_root) return fail(ErrorKind::Other, "missing shell root");
  std::optional<std::string> program;
  // Setting either variable to a non-empty text skips the probing and goes straight to the script.
  if (app_theming::env_text("NEXIL_NO_CLI").empty() && app_theming::env_text("NEXIL_INTEGRATION_LEGACY").empty())
    program = integration_program(paths);
  if (program)
    return checked(command(*program, {*program, "cli", "integration", "bundled-fonts", *shell_root}, kPublishLimit));
  // The script is run by its own path: its #! line picks the interpreter.
  std::string script = app_theming::is_defaults_tree(paths.colors) ? join(*shell_root, "scripts/lib/link-bundled-fonts.sh")
                                                                   : join(paths.colors, "link-bundled-fonts.sh");
  return checked(command(script, {script}, kPublishLimit));
}

}  // namespace

namespace detail {

// Replaces the value on each line that starts with key and keeps that line's ending: key "a=" and
// value "9" turn "a=1\r\nb=2" into "a=9\r\nb=2". The key carries its separator, so a line with a
// blank before "=" does not match.
std::string edited(std::string_view text_in, std::string_view key, std::string_view value, bool ini) {
  std::string text;
  text.reserve(text_in.size() + value.size());
  bool matched = false;
  std::size_t start = 0;
  while (start < text_in.size()) {
    std::size_t nl = text_in.find('\n', start);
    // The line includes its newline, so other lines are copied byte for byte and a last line
    // without one stays that way.
    std::size_t end = nl == std::string::npos ? text_in.size() : nl + 1;
    std::string_view line(text_in.data() + start, end - start);
    if (line.starts_with(key)) {
      matched = true;
      std::string_view ending = line.ends_with("\r\n") ? "\r\n" : line.ends_with('\n') ? "\n" : "";
      text.append(key);
      text.append(value);
      text.append(ending);
    } else {
      text.append(line);
    }
    start = end;
  }
  if (!matched) {
    // A line added at the end of an INI file could land in another section, so the INI case sets
    // the key under Settings. The plain case first completes an unfinished last line, or the new
    // key would be glued to it.
    if (ini) {
      text = inifile::set(text_in, "Settings", "gtk-font-name", value);
    } else {
      text = text_in;
      if (!text.empty() && !text.ends_with('\n')) text.push_back('\n');
      text.append(key);
      text.append(value);
      text.push_back('\n');
    }
  }
  return text;
}

}  // namespace detail

Result<void> edit(const std::string& path, std::string_view key, std::string_view value, bool ini,
                  const std::optional<std::string>& marker) {
  auto read = app_theming::files::read(path);
  if (!read) return std::unexpected(read.error());
  // Without existing contents there is nothing to edit: this counts as success and creates no
  // file.
  if (!*read) return {};
  const std::string& old = **read;
  // Text that is not UTF-8 is refused before anything is written, so neither the file nor the
  // marker changes.
  if (auto bad = base::utf8::first_invalid(old)) return std::unexpected(utf8_error(old, *bad));

  const std::string text = detail::edited(old, key, value, ini);
  // An unchanged file returns before the marker is touched, so repeating the same fonts does not
  // schedule the targets again.
  if (text == old) return {};
  // The marker goes first: if the process stops between the two writes, the pending work is still
  // on record. The other order could leave a new font with no trace that the targets must run.
  if (marker) {
    auto was = app_theming::files::read(*marker);
    if (!was) return std::unexpected(was.error());
    if (auto w = app_theming::files::write(*marker, *was, "pending\n"); !w) return std::unexpected(w.error());
  }
  if (auto w = app_theming::files::write(path, old, text); !w) return std::unexpected(w.error());
  return {};
}

Result<void> checked(const base::proc::Spec& spec) {
  auto r = base::proc::Run(spec);
  const std::string program = quote::path(spec.path);
  if (!r.started) {
    // A program that is not there is named, or the message says nothing.
    app_theming::Error e = app_theming::os_error(r.error_code ? r.error_code : ENOEXEC);
    e.text = program + ": " + e.text;
    return std::unexpected(std::move(e));
  }
  // Tested before the exit code and the signal, so a child that ran out of time is reported as
  // such, however it ended.
  if (r.timed_out) return fail(ErrorKind::Other, program + ": timed out after " + limit_text(spec.timeout));
  if (r.exited && r.code == 0) return {};
  if (r.exited) return fail(ErrorKind::Other, program + ": exit status: " + std::to_string(r.code));
  // sigabbrev_np gives the name without "SIG", or null for an unknown number: 9 reads "signal: 9
  // (SIGKILL)".
  const char* name = sigabbrev_np(r.signal);
  return fail(ErrorKind::Other, program + ": signal: " + std::to_string(r.signal) +
                                    (name ? " (SIG" + std::string(name) + ")" : std::string()));
}

// Takes the argument for Paths::create, the main family, the monospace family and the size.
// Returns 2 for bad arguments, before anything is touched, 1 when something failed and 0
// otherwise.
int system_fonts_cli(std::span<const std::string> args) {
  if (args.size() == 1 && args[0] == "--capability") {
    base::out("sync-system-fonts-native-v1\n");
    return 0;
  }
  if (args.size() != 4) return 2;
  auto size = parse_size(args[3]);
  if (!size || !valid_family(args[1]) || !valid_family(args[2])) return 2;

  auto paths = app_theming::Paths::create(args[0]);
  if (!paths) {
    report(paths.error());
    return 1;
  }
  std::error_code ec;
  // The lock file lies in this directory, so the directory must exist first; one that already
  // exists is no error.
  std::filesystem::create_directories(paths->generated, ec);
  if (ec) {
    report(app_theming::os_error(ec.value()));
    return 1;
  }
  auto held = app_theming::lock_for(join(paths->generated, "app-theme.lock"), kLockWait);
  if (!held) {
    report(held.error());
    return 1;
  }

  bool failed = false;
  // Notes the failure without stopping, so one broken program or file does not keep the others
  // from getting the fonts.
  auto step = [&](const Result<void>& r) {
    if (!r) {
      report(r.error());
      failed = true;
    }
  };
  // Publishing comes first, before any setting names the families.
  step(publish_fonts(*paths));

  const std::string main_text = args[1] + " " + std::to_string(*size);
  const std::string mono_text = args[2] + " " + std::to_string(*size);
  // The KDE texts join family and size with commas, so Inter at 11 begins "Inter,11,", where the
  // texts above use a blank.
  const std::string kde_main = args[1] + "," + std::to_string(*size) + ",-1,5,50,0,0,0,0,0";
  const std::string kde_fixed = args[2] + "," + std::to_string(*size) + ",-1,5,50,0,0,0,0,0";
  const std::string marker = join(paths->generated, "font-theme.pending");

  // A desktop without gsettings is skipped and not counted as a failure; the same goes for
  // kwriteconfig6 below.
  if (auto gsettings = app_theming::command_path("gsettings")) {
    for (auto [key, text] : {std::pair{"font-name", &main_text}, std::pair{"monospace-font-name", &mono_text}})
      step(checked(command(*gsettings, {"gsettings", "set", "org.gnome.desktop.interface", key, gsettings_value(*text)},
                           kSettingsLimit)));
  }
  // Only this edit carries the marker, so a change to the GTK 3 file is what makes the targets
  // below run.
  step(edit(join(paths->config, "gtk-3.0/settings.ini"), "gtk-font-name=", main_text, true, marker));
  step(edit(join(paths->config, "gtk-4.0/settings.ini"), "gtk-font-name=", main_text, true, std::nullopt));
  step(edit(join(paths->config, "xsettingsd/xsettingsd.conf"), "Gtk/FontName ", xsettingsd_value(args[1], *size), false,
            std::nullopt));
  if (auto kwrite = app_theming::command_path("kwriteconfig6")) {
    for (auto [key, value] : {std::pair{"font", &kde_main}, std::pair{"menuFont", &kde_main},
                              std::pair{"toolBarFont", &kde_main}, std::pair{"fixed", &kde_fixed}})
      step(checked(command(*kwrite, {"kwriteconfig6", "--file", "kdeglobals", "--group", "General", "--key", key, *value},
                           kSettingsLimit)));
  }

  // Read even if this run changed nothing, since an earlier run may have left the marker behind.
  auto pending = app_theming::files::read(marker);
  if (!pending) {
    report(pending.error());
    return 1;
  }
  if (*pending) {
    auto config = app_theming::config(paths->config_file);
    if (!config) {
      report(config.error());
      return 1;
    }
    for (auto t : {targets::Target::Steam, targets::Target::PearDesktop, targets::Target::Spicetify})
      step(targets::run(t, *paths, *config));
    // failed covers all the steps above, so even a gsettings error keeps the marker and the
    // targets run again next time.
    if (!failed) {
      if (auto r = app_theming::files::remove(marker, *pending); !r) {
        report(r.error());
        return 1;
      }
    }
  }
  if (failed) {
    base::err("sync-system-fonts: one or more font updates failed\n");
    return 1;
  }
  return 0;
}

}  // namespace accel::system_fonts
