/*
 * Lists the backups of changed shell files, newest first, and lets the user restore, open or
 * delete one. userChangesMenu prints the list and, on a terminal, asks for a backup and passes it
 * to actOn, which shows its contents and runs the action picked. A backup is followed by the
 * device and inode seen when it was listed, not by name alone, so one swapped during a prompt is
 * refused. Errors come back as a FormError, and runMyChanges turns them into the status.
 */
#include "nexil/cmd/user_changes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/proc.h"
#include "base/writer.h"
#include "nexil/cmd/config.h"
#include "nexil/doctor/env.h"
#include "nexil/payload/root.h"
#include "nexil/payload/usermods.h"
#include "nexil/prebuilt/tree.h"

namespace nexil::cmd {

namespace {

using Result = std::expected<void, tui::FormError>;

constexpr std::string_view kNone = "No preserved modifications found.\n";
constexpr std::string_view kChanged = "backup changed while selecting it";
// A larger metadata.json is no metadata this command wrote.
constexpr off_t kMetadataLimit = 1 << 20;

// Not marked as an abort, so runMyChanges prints the text and returns 1.
std::unexpected<tui::FormError> failure(std::string text) {
  return std::unexpected(tui::FormError{std::move(text), false});
}

void say(std::string_view text) { base::proc::Stdout().write(text); }

// The stat is the one taken while listing; the later checks compare against it.
struct Set {
  std::string name;
  struct stat st {};
};

// The name alone proves little, as another directory may have taken it; device and inode together
// identify the one that was seen.
bool sameDirectory(const struct stat& now, const struct stat& then) {
  return S_ISDIR(now.st_mode) && now.st_dev == then.st_dev && now.st_ino == then.st_ino;
}

// The nanoseconds decide only between equal seconds: 5 s 1 ns is newer than 4 s 9 ns.
bool newer(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Fails only when the folder itself can't be read. Dot names, entries that vanish before the lstat
// and anything but a directory are passed over; a link to a directory is left out too, since lstat
// doesn't follow it.
std::expected<std::vector<Set>, payload::Error> listSets(const payload::Root& folder) {
  auto names = folder.entries(".");
  if (!names) return std::unexpected(names.error());
  std::vector<Set> sets;
  for (std::string& name : *names) {
    if (name.starts_with(".")) continue;
    auto st = folder.lstat(name);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    sets.push_back({std::move(name), *st});
  }
  // Equal times fall back to the name, the greater first, so "b" comes before "a" and the order is
  // the same on each run.
  std::sort(sets.begin(), sets.end(), [](const Set& a, const Set& b) {
    const struct timespec &ta = a.st.st_mtim, &tb = b.st.st_mtim;
    if (ta.tv_sec != tb.tv_sec || ta.tv_nsec != tb.tv_nsec) return newer(ta, tb);
    return a.name > b.name;
  });
  return sets;
}

// The set's name, with its counts when its metadata can be read.
std::string label(const payload::Root& folder, const std::string& name) {
  // Whatever goes wrong with the metadata, the bare name is returned, so a damaged file doesn't
  // hide its backup. The size is checked before reading, and a file of exactly 1048576 bytes is
  // already too large; the read has a limit of its own because the file may have grown since. A
  // good one gives "name (3 modified, 1 added)".
  const std::string file = name + "/metadata.json";
  auto st = folder.lstat(file);
  if (!st || !S_ISREG(st->st_mode) || st->st_size >= kMetadataLimit) return name;
  auto text = folder.readFile(file, static_cast<size_t>(kMetadataLimit));
  if (!text) return name;
  auto meta = payload::decodeUserChangesMetadata(*text);
  if (!meta) return name;
  return fmt::format("{} ({} modified, {} added)", name, meta->modified_count, meta->additions_count);
}

std::string changeLine(const payload::SavedUserChange& c) {
  return fmt::format("[{}] {}", c.Added ? "added" : "modified", c.Path);
}

Result ask(tui::FormField field) { return configForm(std::move(field)); }

// An answer of no is a value and a failed or aborted prompt is an error; callers end quietly on
// the first and pass the second up.
std::expected<bool, tui::FormError> confirm(std::string title, std::string description) {
  bool yes = false;
  if (auto asked = ask(tui::Confirm(std::move(title), std::move(description), yes)); !asked)
    return std::unexpected(asked.error());
  return yes;
}

// Everything that rules a restore out is tested before the first prompt, so the user isn't asked
// about something that can't be done.
Result restore(const doctor::Env& env, const payload::Root& set,
               const std::vector<payload::SavedUserChange>& changes, bool single) {
  if (changes.empty()) return failure("no files to restore");
  if (env.RuntimeDir.empty()) return failure("installed runtime is missing");
  if (env.Version().UpdateStrategy() == "package-manager")
    return failure("cannot overwrite a package-managed runtime");

  std::vector<payload::SavedUserChange> chosen = changes;
  if (single) {
    std::vector<tui::FormOption> options;
    // The value of an option is the index into changes. Cancel has -1, which no index can be, and
    // it is dealt with before the text is turned back into a number.
    for (size_t i = 0; i < changes.size(); ++i) options.push_back({changeLine(changes[i]), std::to_string(i)});
    options.push_back({"Cancel", "-1"});
    std::string pick = "0";
    if (auto asked = ask(tui::Select("Select file to restore:", std::move(options), pick)); !asked) return asked;
    if (pick == "-1") return {};
    chosen = {changes[std::stoul(pick)]};
  }

  auto yes = confirm("Restore preserved files?", "Existing files will be overwritten.");
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return {};
  if (auto restored = payload::RestoreUserChanges(set, env.RuntimeDir, chosen, base::proc::Stdout()); !restored)
    return failure(restored.error().text);
  say(fmt::format("Restored {} file(s). Restart the shell to apply changes: nexil restart\n", chosen.size()));
  return {};
}

Result open(const std::string& path) {
  // Without xdg-open the path is printed instead, and that counts as success.
  auto xdgOpen = base::proc::LookPath("xdg-open", base::proc::PathVar());
  if (!xdgOpen) {
    say("Path: " + path + "\n");
    return {};
  }
  // The file manager outlives this command; the terminal is not its.
  base::proc::Spec spec;
  spec.path = *xdgOpen;
  spec.argv = {"xdg-open", path};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.keep_at_limit = true;
  // Only a failure to start is reported; how the file manager ends later is not looked at.
  if (auto started = base::proc::Start(spec); !started.error.empty()) return failure(started.error);
  return {};
}

Result remove(const payload::Root& folder, const std::string& name, const struct stat& chosen) {
  auto yes = confirm("Delete this backup permanently?", "");
  if (!yes) return std::unexpected(yes.error());
  if (!*yes) return {};
  // Looked up again after the prompt, because the removal goes by name and the directory may have
  // been replaced while the question was open.
  auto now = folder.lstat(name);
  if (!now || !sameDirectory(*now, chosen)) return failure(std::string(kChanged));
  if (auto gone = prebuilt::removeTree(folder, name); !gone) return failure(gone.error().text);
  return {};
}

// The chosen set, looked into and acted on.
Result actOn(const doctor::Env& env, const payload::Root& folder, const std::string& folderPath,
             const Set& listed) {
  // Time has passed in the selection prompt since the listing, so the name has to lead to the same
  // directory still.
  auto st = folder.lstat(listed.name);
  if (!st || !sameDirectory(*st, listed.st)) return failure(std::string(kChanged));
  auto set = folder.openDir(listed.name);
  if (!set) return failure(set.error().text);
  // What was opened is what was checked, not something put there since.
  struct stat opened {};
  if (fstat(set->fd(), &opened) != 0 || !sameDirectory(opened, *st)) return failure(std::string(kChanged));

  auto changes = payload::SavedUserChanges(*set);
  if (!changes) return failure(changes.error().text);
  say("Contents of " + listed.name + "\n");
  for (const auto& c : *changes) say(changeLine(c) + "\n");
  if (changes->empty()) say("(no files found)\n");

  // Stays empty for Back, which matches no action below and ends with success.
  std::string action;
  if (auto asked = ask(tui::Select("What would you like to do?",
                                   {{"Restore All", "all"},
                                    {"Restore Single File", "single"},
                                    {"Open in File Manager", "open"},
                                    {"Delete This Backup", "delete"},
                                    {"Back", ""}},
                                   action));
      !asked)
    return asked;
  if (action == "all" || action == "single") return restore(env, *set, *changes, action == "single");
  if (action == "open") return open(folderPath + "/" + listed.name);
  // Hands over the stat just checked, so that remove can compare once more after its own prompt.
  if (action == "delete") return remove(folder, listed.name, *st);
  return {};
}

}  // namespace

Result userChangesMenu() {
  const doctor::Env env = doctor::NewEnv();
  const std::string folderPath = env.StateHome + "/quickshell/user-mods";
  auto folder = payload::Root::Open(folderPath);
  if (!folder) {
    // A folder that doesn't exist gives the same answer as one without backups; any other failure
    // to open it is an error.
    if (folder.error().missing()) {
      say(kNone);
      return {};
    }
    return failure(folder.error().text);
  }
  auto sets = listSets(*folder);
  if (!sets) return failure(sets.error().text);
  if (sets->empty()) {
    say(kNone);
    return {};
  }

  say("Your Preserved Modifications\n");
  std::vector<tui::FormOption> options;
  for (const Set& s : *sets) {
    // The label with its counts is for reading only; the option's value is the plain name, which
    // is looked up again after the choice.
    std::string shown = label(*folder, s.name);
    say(shown + "\n");
    options.push_back({std::move(shown), s.name});
  }
  // With input or output redirected nobody can answer a prompt, so the command ends well after the
  // list.
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return {};

  options.push_back({"Back", ""});
  std::string choice;
  if (auto asked = ask(tui::Select("Select a backup to view/restore:", std::move(options), choice)); !asked)
    return asked;
  // An empty choice can only be Back, since a directory entry always has a name.
  if (choice.empty()) return {};
  auto listed = std::find_if(sets->begin(), sets->end(), [&](const Set& s) { return s.name == choice; });
  if (listed == sets->end()) return failure("unknown backup");
  return actOn(env, *folder, folderPath, *listed);
}

int runMyChanges(Args args) {
  if (!args.empty()) {
    base::proc::Stderr().write("Usage: nexil my-changes\n");
    return 2;
  }
  auto done = userChangesMenu();
  // Leaving a prompt by aborting it counts as a normal end, with no message.
  if (done || done.error().aborted) return 0;
  base::proc::Stderr().write("nexil my-changes: " + done.error().text + "\n");
  return 1;
}

}  // namespace nexil::cmd
