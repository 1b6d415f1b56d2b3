/*
 * Turns the words after `look` into an export, an import, a listing of snapshots or a restore, and
 * prints the result. Import and restore both end in applyLook, which fetches the wallpaper, saves
 * the present look, rewrites the config file and then hands a running shell the family and
 * wallpaper to switch to itself. That order matters: the snapshot comes before the write, and the
 * calls come after it. Functions return the exit status: 0 for success, 1 for a failure and 2 for
 * a wrong command line.
 */
#include "nexil/cmd/look.h"


#include <charconv>
#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fault.h"
#include "base/file_writer.h"
#include "base/output.h"
#include "base/path.h"
#include "base/proc.h"
#include "base/utf8.h"
#include "nexil/cmd/look_fetch.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/look/apply.h"
#include "nexil/look/config_path.h"
#include "nexil/look/edit.h"
#include "nexil/look/history.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/log.h"
#include "nexil/ui/style.h"
#include "nexil/ui/terminal.h"
#include "nexil/ui/theme.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUsage =
    "usage: nexil look export [FILE|-] [--name NAME] [--wallpaper URL]\n"
    "       nexil look import FILE|URL|- [--dry-run] [--no-wallpaper]\n"
    "       nexil look history [--json]\n"
    "       nexil look restore N [--dry-run] [--no-wallpaper]\n";

// The running shell switches family and wallpaper itself once it has seen
// the rewritten file settle.
constexpr auto kShellSettle = 300ms;
constexpr std::size_t kShown = 40;

// What the report is printed with: the theme and stdout's profile.
struct Out {
  ui::Theme theme = ui::Current();
  ui::Profile profile = ui::ProfileFor(1);

  std::string paint(ui::Color c, std::string_view text, bool bold = false) const {
    return ui::Style{}.Bold(bold).Foreground(c).Render(text, profile);
  }
  void header(std::string_view text) const { base::proc::Stdout().write(ui::HeaderText("look", text, theme, profile)); }
  void line(std::string_view text) const { base::proc::Stdout().write(std::string(text) + "\n"); }
  // Two spaces, the key muted in 11 columns, the value as given.
  void kv(std::string_view key, std::string_view value) const {
    // The key is padded before it is painted, because the escape bytes of the colour would
    // otherwise count towards the 11 columns.
    line("  " + paint(theme.Muted, fmt::format("{:<11}", key)) + paint(theme.Text, value));
  }
  // For values painted in more than one colour, which kv would wrap in the text colour as a whole.
  void kvRaw(std::string_view key, const std::string& painted) const {
    line("  " + paint(theme.Muted, fmt::format("{:<11}", key)) + painted);
  }
};

// A value as one line of JSON, cut to 40 characters.
std::string shown(const look::Value& v) {
  std::string text = look::Compact(v);
  if (base::utf8::count(text, base::utf8::Replace::PerByte) <= kShown) return text;
  // Keeps 39 characters, so that the ellipsis is the 40th. The cut is made at a character's offset
  // and not at a byte count, so no multi-byte character is split.
  text.resize(base::utf8::offset_of(text, kShown - 1, base::utf8::Replace::PerByte));
  return text + "…";
}

// A look's keys and names come from a file or a link: quoted when they
// hold a control character, as its values are escaped, so that none
// reaches the terminal.
void printChanges(const Out& o, const std::vector<look::Change>& changes) {
  for (const look::Change& c : changes) {
    // A change without an old value is a key the config did not have before.
    const std::string old = c.Old ? shown(*c.Old) : "unset";
    o.line("  " + o.paint(o.theme.Text, gofmt::Shown(c.Path)) + "  " + o.paint(o.theme.Error, old) +
           o.paint(o.theme.Faint, " → ") + o.paint(o.theme.Success, shown(c.New)));
  }
}

std::string familyLine(const look::File& f) {
  const std::string family = gofmt::Shown(f.Family);
  return f.Design.empty() ? family : family + " · design " + gofmt::Shown(f.Design);
}

// Atoi's reading: an optional sign and decimal digits that fit.
std::optional<long long> decimal(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  // from_chars takes no sign for an unsigned type, so a second one, as in "--5", is refused here.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // The negative side reaches one further: 9223372036854775808 is accepted only with a minus.
  if (v > static_cast<unsigned long long>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
  // The subtraction wraps in unsigned arithmetic, where it is defined, and the conversion gives
  // the negative number. Negating a signed value would overflow for the smallest one.
  return negative ? static_cast<long long>(0 - v) : static_cast<long long>(v);
}

// Builds an edit that sets one key. It owns its value and keys and does not move them out, so it
// can run again if the edit has to be repeated.
look::EditChange setting(look::Value value, std::vector<std::string> keys) {
  return [value = std::move(value), keys = std::move(keys)](look::Object& config) -> std::expected<bool, std::string> {
    look::Set(config, value, keys);
    return true;
  };
}

}  // namespace

// Drops the word `look` itself, so `words` must hold at least that one.
std::optional<int> lookWord(Args words) { return runLook(words.subspan(1)); }

// Collects flags and plain words first and looks at the subcommand afterwards, so flags may stand
// on either side of a file name. A subcommand with the wrong number of plain words matches no
// branch and ends at the usage text with status 2.
int runLook(Args args) {
  if (args.empty()) {
    base::proc::Stderr().write(kUsage);
    return 2;
  }
  const std::string& word = args[0];
  bool json = false, dryRun = false, noWallpaper = false;
  std::string name, wallpaper;
  std::vector<std::string> positional;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      base::proc::Stdout().write(kUsage);
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (a == "--dry-run") {
      dryRun = true;
    } else if (a == "--no-wallpaper") {
      noWallpaper = true;
    } else if (a == "--name" || a == "--wallpaper") {
      if (i + 1 >= args.size()) {
        ui::Log("nexil look").Error(a + " takes a value");
        return 2;
      }
      (a == "--name" ? name : wallpaper) = args[++i];
    } else if (a.starts_with("--")) {
      ui::Log("nexil look " + word).Error("unknown flag", {{"flag", a}});
      return 2;
    } else {
      // A lone "-" lands here as well, since only two dashes make a flag; export and import take
      // it for standard output and input.
      positional.push_back(a);
    }
  }

  if (word == "export" && positional.size() <= 1)
    return lookExport(positional.empty() ? "" : positional[0], name, wallpaper);
  if (word == "import" && positional.size() == 1) {
    auto source = readLook(positional[0]);
    if (!source) {
      ui::Log("nexil look import").Error(source.error());
      return 1;
    }
    // Parsing is a step of its own, so that a bad look can be reported with the place it came
    // from.
    auto file = look::Read(source->bytes);
    if (!file) {
      ui::Log("nexil look import").Error(file.error(), {{"from", source->label}});
      return 1;
    }
    return applyLook(std::move(*file), source->label, "before importing " + source->label, dryRun, noWallpaper);
  }
  if (word == "history") return lookHistory(json);
  if (word == "restore" && positional.size() == 1) {
    std::string_view text = positional[0];
    // Accepts the number as the messages print it: "#2" and "2" both mean the second snapshot.
    if (text.starts_with('#')) text.remove_prefix(1);
    if (auto n = decimal(text)) {
      auto history = look::History();
      std::vector<look::Snapshot> snapshots = history ? std::move(*history) : std::vector<look::Snapshot>{};
      // Numbers start at 1 for the newest snapshot, so N is found at index N - 1. The check has to
      // come before the cast below, where 0 or a negative number would turn into a huge index.
      if (*n < 1 || *n > static_cast<long long>(snapshots.size())) {
        ui::Log("nexil look restore")
            .Error(fmt::format("no snapshot #{} (nexil look history lists {})", *n, snapshots.size()));
        return 1;
      }
      return applyLook(std::move(snapshots[static_cast<std::size_t>(*n - 1)].Look), fmt::format("snapshot #{}", *n),
                       fmt::format("before restoring #{}", *n), dryRun, noWallpaper, "restored");
    }
  }
  base::proc::Stderr().write(kUsage);
  return 2;
}

// Writes the current look to a file or standard output. With the shell's defaults at hand only the
// settings that differ are exported; without them all are, and the report says which it was.
int lookExport(const std::string& file, const std::string& name, const std::string& wallpaper) {
  const auto log = ui::Log("nexil look export");
  auto config = look::loadConfig();
  if (!config) {
    log.Error(config.error());
    return 1;
  }
  const std::optional<look::Object> defaults = look::shellDefaults();
  look::File exported = look::Export(&*config, defaults ? &*defaults : nullptr);
  exported.Name = name;
  if (!wallpaper.empty()) exported.Wallpaper.URL = wallpaper;
  const std::string text = exported.Bytes();

  // Without a file name, a pipe or redirection gets the look itself, while a terminal gets a file
  // with a generated name and a report. The report is never mixed into the exported text.
  if (file == "-" || (file.empty() && !ui::isTerminal(stdout))) {
    // Lost output fails the export at the end of the run, with the one
    // message every word gives (none when the reader went away).
    (void)base::out(text);
    return 0;
  }
  std::string path = file;
  if (path.empty()) {
    // The name carries the design, or the family when there is none, then the date and the time to
    // the minute. The numbers are padded with zeros so that names sort by time.
    const look::Time::Fields f = exported.Made.fields();
    path = fmt::format("nexil-{}-{:04}{:02}{:02}-{:02}{:02}.look.json",
                       exported.Design.empty() ? exported.Family : exported.Design, f.year, f.month, f.day, f.hour,
                       f.minute);
  }
  base::WriteOptions options;
  options.durable = true;
  options.create_mode = 0644;
  if (auto w = base::write_file(path, text, options); !w) {
    log.Error(base::describe(w.error()));
    return 1;
  }

  const Out o;
  o.header("exported to " + path);
  o.line("");
  o.kv("family", familyLine(exported));
  const int leaves = countLeaves(*exported.Config);
  o.kv("settings", defaults ? fmt::format("{} that differ from the defaults", leaves)
                            : fmt::format("{} (no installed shell to compare with, so all of them)", leaves));
  // A link is shown in preference to a path, as it works on other machines too; a path alone gets
  // a warning.
  if (!exported.Wallpaper.URL.empty()) {
    o.kv("wallpaper", exported.Wallpaper.URL);
  } else if (!exported.Wallpaper.Path.empty()) {
    o.kvRaw("wallpaper", o.paint(o.theme.Text, base::home_shortened(exported.Wallpaper.Path)) +
                             o.paint(o.theme.Warning, "  only on this machine: --wallpaper URL adds a link"));
  }
  // A kB is 1000 bytes here, so 1234 bytes show as "1.2 kB".
  o.kv("size", fmt::format("{:.1f} kB", static_cast<double>(text.size()) / 1000));
  return 0;
}

// Applies a look in three stages: get the wallpaper, edit the config file, then tell a running
// shell. A dry run goes through the same edit callback, which computes the changes but returns
// false, and it neither downloads nor calls the shell. Trouble with the wallpaper is only a
// warning, and the rest of the look is still applied.
int applyLook(look::File lk, const std::string& label, const std::string& snapshotName, bool dryRun,
              bool noWallpaper, std::string_view done) {
  const auto log = ui::Log("nexil look");
  const std::string path = look::ConfigPath();
  const std::optional<look::Object> defaults = look::shellDefaults();
  const look::Object* defaultsPtr = defaults ? &*defaults : nullptr;
  // What a dry run shows does not depend on a running shell.
  const bool live = !dryRun && windowShell("").has_value();

  std::string wallpaper, link;
  if (!noWallpaper) {
    // `wallpaper` is where the picture is or will be, and `link` is set only when it must still be
    // downloaded.
    FoundWallpaper found = findWallpaper(lk.Wallpaper.Path, lk.Wallpaper.URL);
    if (!found.error.empty()) log.Warn("wallpaper not downloaded, yours stays", {{"err", found.error}});
    wallpaper = std::move(found.path);
    link = std::move(found.fetch);
  }
  bool fetched = false;
  // The download comes before the edit, so the config never names a picture that failed to arrive.
  // Clearing the path makes every later step leave the wallpaper as it is.
  if (!link.empty() && !dryRun) {
    if (auto got = download(link, wallpaper, kWallpaperLimit); !got) {
      log.Warn("wallpaper not downloaded, yours stays", {{"err", got.error()}});
      wallpaper.clear();
    } else {
      fetched = true;
    }
  }

  // The callback below fills these and the report reads them afterwards. It can run more than
  // once, and each run replaces `applied` and `after` with what it found.
  look::Applied applied;
  look::File after;
  bool saved = false;
  std::string switchFamily;
  auto edited = look::Edit(path, [&](look::Object& config) -> std::expected<bool, std::string> {
    // Taken before Apply changes the config, and without defaults, so that the snapshot holds
    // every setting and not just those that differ.
    look::File before = look::Export(&config, nullptr);
    before.Name = snapshotName;
    // The wallpaper already in use is no change; left in place it would cause a snapshot and a
    // write for nothing.
    if (wallpaper == before.Wallpaper.Path) wallpaper.clear();
    applied = look::Apply(config, defaultsPtr, lk);
    after = look::Export(&config, defaultsPtr);
    if (dryRun || (applied.changes.empty() && wallpaper.empty())) return false;
    // One undo point, of the look before the first attempt: an edit made
    // again on what the shell wrote meanwhile is the same import.
    if (!saved) {
      // A failed snapshot ends the edit with an error before anything is written, so no look is
      // replaced without a way back.
      if (auto s = look::Save(before); !s) return std::unexpected("snapshot first: " + s.error());
      saved = true;
      base::fault::stop("look_snapshot");
    }
    // The file keeps the old family for now, because a running shell makes that switch itself when
    // it is called below. `after` was exported before this line, so the report still shows the new
    // family.
    if (live && !lk.Family.empty() && lk.Family != before.Family) {
      switchFamily = lk.Family;
      look::Set(config, look::Value::String(before.Family), {"panelFamily"});
    }
    // With no shell to call, the path goes straight into the file.
    if (!wallpaper.empty() && !live) look::Set(config, look::Value::String(wallpaper), {"background", "wallpaperPath"});
    return true;
  });
  if (!edited) {
    // `saved` tells how far the edit came: after the snapshot the message also says that the look
    // itself was not applied.
    if (saved) {
      log.Error(fmt::format("nothing was {}", done), {{"err", edited.error()}});
    } else {
      log.Error(edited.error());
    }
    return 1;
  }
  for (const look::Skip& s : applied.skips) log.Warn("left alone", {{"key", s.Path}, {"why", s.Why}});

  const Out o;
  if (dryRun) {
    o.header(fmt::format("{} would change {} settings", gofmt::Shown(label), applied.changes.size()));
    o.line("");
    printChanges(o, applied.changes);
    if (!wallpaper.empty())
      o.kv("wallpaper", gofmt::Shown(base::home_shortened(wallpaper)) +
                            (link.empty() ? "" : "  (downloaded from " + gofmt::Shown(link) + ")"));
    return 0;
  }
  // Outside a dry run, no snapshot means that the callback found nothing to change.
  if (!saved) {
    o.header(gofmt::Shown(label) + " is already your look");
    return 0;
  }
  const bool shellWallpaper = !wallpaper.empty() && live;
  // Waits only when a call follows; an import that leaves family and wallpaper alone returns at
  // once.
  if (!switchFamily.empty() || shellWallpaper) base::clock::sleep_for(kShellSettle);
  // A shell that does not take the call gets the change in its file; one
  // that can be neither called nor edited is a failed import.
  int status = 0;
  auto fallback = [&](std::string_view what, look::EditChange change) {
    if (auto e = look::Edit(path, change); !e) {
      log.Error(fmt::format("the shell did not take the {} and its file could not be edited", what),
                {{"err", e.error()}});
      status = 1;
    }
  };
  // The fallback writes the same key the call would have changed. If it fails, the status becomes
  // 1 but the wallpaper is still tried.
  if (!switchFamily.empty() && !shellCall("panelFamily", {"set", switchFamily}))
    fallback("family", setting(look::Value::String(switchFamily), {"panelFamily"}));
  if (shellWallpaper && !shellCall("wallpaperSelector", {"set", wallpaper}))
    fallback("wallpaper", setting(look::Value::String(wallpaper), {"background", "wallpaperPath"}));
  if (status != 0) return status;

  o.header("applied " + gofmt::Shown(label));
  o.line("");
  o.kv("changed", fmt::format("{} settings", applied.changes.size()));
  o.kv("family", familyLine(after));
  if (!wallpaper.empty())
    o.kv("wallpaper", gofmt::Shown(base::home_shortened(wallpaper)) + (fetched ? "  (downloaded)" : ""));
  // The snapshot just saved is the newest, hence number 1.
  o.kv("undo", "nexil look restore 1");
  return 0;
}

int lookHistory(bool json) {
  auto history = look::History();
  if (!history) {
    ui::Log("nexil look history").Error(history.error());
    return 1;
  }
  // Comes before the check for an empty history, so a script gets an empty array and not a
  // sentence. Design and wallpaper are left out when empty, and `n` is the number that restore
  // takes.
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int n = 0;
    for (const look::Snapshot& s : *history) {
      nlohmann::ordered_json row;
      row["n"] = ++n;
      row["made"] = s.Look.Made.RFC3339Nano();
      row["why"] = s.Look.Name;
      row["family"] = s.Look.Family;
      if (!s.Look.Design.empty()) row["design"] = s.Look.Design;
      if (!s.Look.Wallpaper.Path.empty()) row["wallpaper"] = s.Look.Wallpaper.Path;
      row["file"] = s.Path;
      list.push_back(std::move(row));
    }
    base::proc::Stdout().write(gofmt::MarshalIndent(list, "", "  ") + "\n");
    return 0;
  }
  const Out o;
  if (history->empty()) {
    o.header("no snapshots yet: every import and restore takes one first");
    return 0;
  }
  o.header(fmt::format("{} {}, newest first · nexil look restore N", history->size(),
                       history->size() == 1 ? "snapshot" : "snapshots"));
  o.line("");
  int n = 0;
  for (const look::Snapshot& s : *history) {
    o.line(o.paint(o.theme.Accent, fmt::format("{:>4}", ++n), true) + "  " +
           o.paint(o.theme.Faint, fmt::format("{:<14}", look::ago(s.Look.Made))) +
           o.paint(o.theme.Text, gofmt::Shown(s.Look.Name)) + "  " + o.paint(o.theme.Muted, familyLine(s.Look)));
  }
  return 0;
}

// Goes down into objects only: an array counts as one value and an empty object as none, so {"a":
// {"b": 1, "c": [1, 2]}, "d": {}} gives 2.
int countLeaves(const look::Object& object) {
  int n = 0;
  for (const std::string& key : object.Keys()) {
    // The keys come from the object itself, so Get finds each of them.
    const look::Value& v = *object.Get(key);
    n += v.kind == look::Value::Kind::Object ? countLeaves(v.object) : 1;
  }
  return n;
}

}  // namespace nexil::cmd
