/*
 * Judges the settings file and, when it is broken, prepares its replacement: the tidied text, else
 * the newest intact copy, else an empty object. The replacement is only handed to the step, and is
 * written when the step's repair runs. Repairs and edits share one path: take the lock, refuse a
 * Nix store link, read, then replace through a write that looks at the file once more before the
 * rename. When that look finds a change, the repair gives up, because its content came from the
 * old bytes, while setConfig reads and edits again.
 */
#include "nexil/doctor/user_config.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "base/fd.h"
#include "base/file_writer.h"
#include "base/lock_in.h"
#include "base/proc.h"
#include "base/read_file.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/dir_names.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/session_repairs.h"

namespace nexil::doctor {

namespace {

using Kind = RecordValue::Kind;

// Goes to both the wait and the timeout message, so the two agree.
constexpr std::chrono::milliseconds kLockWait = std::chrono::seconds(5);
constexpr std::string_view kIndent = "    ";
// Counts the first run of the edit too: five runs in all, four of them repeats.
constexpr int kEditTries = 5;

// The failing step picks the verb, giving for example "open /x/config.json: no such file or
// directory".
std::expected<std::string, Error> readSettings(const std::string& path) {
  auto bytes = base::read_file(path, {.follow_link = true});
  if (bytes) return std::move(*bytes);
  const char* op = bytes.error().step == base::ReadError::Step::Open ? "open " : "read ";
  return std::unexpected(Error{op + path + ": " + base::proc::ErrnoText(bytes.error().code)});
}

bool blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos; }

Error nixStoreLink(const std::string& path) {
  return Error{path + " is a link into the Nix store: change it where your Nix configuration builds it"};
}

// The earlier copies the repair may restore, in the order the four
// patterns give them: "config.json.bak*", "config.json.unreadable",
// "backups/*/config.json" and "backups/*/.config/nexil/config.json".
std::vector<std::string> candidateCopies(const std::string& confDir) {
  // The order matters beyond the listing: lastGoodConfig sorts stably, so of two copies with the
  // same time the one listed here first wins.
  std::vector<std::string> out;
  for (const std::string& name : sortedNames(confDir))
    if (name.starts_with("config.json.bak")) out.push_back(joinPath(confDir, name));
  if (std::string unreadable = joinPath(confDir, "config.json.unreadable"); exists(unreadable))
    out.push_back(unreadable);
  const std::string backups = joinPath(confDir, "backups");
  const std::vector<std::string> saved = sortedNames(backups);
  // The layout is the outer loop, so with backups a and b the order is a/config.json,
  // b/config.json, then the .config form of a and of b.
  for (std::string_view inside : {"config.json", ".config/nexil/config.json"}) {
    for (const std::string& name : saved) {
      std::string copy = joinPath(joinPath(backups, name), inside);
      if (isDir(joinPath(backups, name)) && exists(copy)) out.push_back(std::move(copy));
    }
  }
  return out;
}

// Modification time in nanoseconds; the oldest possible when the copy
// cannot be examined.
long long modified(const std::string& path) {
  struct stat st {};
  // The smallest value sorts such a copy last; it is still tried, not dropped.
  if (::stat(path.c_str(), &st) != 0) return LLONG_MIN;
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// The settings replaced by `content` only while they still hold `read`,
// checked just before the rename: the running shell writes them without
// the lock. Whether they changed, else the write's own failure.
struct Replaced {
  // Tells a change by another writer, which setConfig answers with a new attempt, from other write
  // failures, which it returns at once. When it is set, `result` holds an error as well.
  bool moved = false;
  std::expected<void, Error> result;
};

Replaced replaceChecked(const std::string& path, std::string_view content, const std::string& read) {
  Replaced out;
  auto written = base::write_file(path, content,
                                  {.durable = true,
                                   .create_mode = 0644,
                                   .verify = [&]() -> std::expected<void, std::string> {
                                     auto now = readSettings(path);
                                     // A failed read counts as a change too. If the file was
                                     // removed meanwhile, setConfig's next attempt then reports
                                     // the open error.
                                     if (now && *now == read) return {};
                                     out.moved = true;
                                     return std::unexpected(path + " changed meanwhile");
                                   }});
  if (!written) out.result = std::unexpected(Error{base::describe(written.error())});
  return out;
}

// The repair of a broken settings file: the file is still what the check
// read, or nothing is touched.
std::expected<void, Error> replaceBroken(const std::string& path, const std::string& inspected,
                                         const std::string& content) {
  // The order protects the user's text: the bytes are compared before keepCopy, so a refusal
  // leaves no stray copy, and the copy is kept before the replacement, so the broken text is never
  // lost to it.
  return underSettingsLock(path, [&]() -> std::expected<void, Error> {
    if (nixManaged(path)) return std::unexpected(nixStoreLink(path));
    auto now = readSettings(path);
    if (!now) return std::unexpected(now.error());
    if (*now != inspected) return std::unexpected(Error{path + " changed meanwhile"});
    if (auto kept = keepCopy(path); !kept) return kept;
    // Compared again inside, because a writer without the lock can still come in after the
    // comparison above.
    return replaceChecked(path, content, inspected).result;
  });
}

}  // namespace

std::string settingsFile(const Env& e) { return joinPath(e.ConfDir, "config.json"); }

// Takes no lock, so the answer can be out of date by the time it is used. Changes go through
// setConfig, which reads the file afresh.
std::optional<nlohmann::json> config(checker& c) {
  nlohmann::json settings;
  if (!readJSON(settingsFile(c.e), settings) || !settings.is_object()) return std::nullopt;
  return settings;
}

std::expected<void, Error> underSettingsLock(const std::string& settings,
                                             const std::function<std::expected<void, Error>()>& work) {
  // The lock is a file of its own because the settings are replaced by rename: a lock on the
  // settings file would stay with the old inode and not hold back whoever opens the new one.
  const std::string lockPath = settings + ".lock";
  base::Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.fd < 0) return std::unexpected(Error{"open " + lockPath + ": " + base::proc::ErrnoText(errno)});
  const int e = base::lock_within(lock.fd, kLockWait);
  if (e == ETIMEDOUT) return std::unexpected(Error{base::lock_wait_ran_out(lockPath, kLockWait)});
  if (e != 0) return std::unexpected(Error{settings + " is locked: " + base::proc::ErrnoText(e)});
  // The descriptor closes only after `work` has returned, and that releases the lock. `work` must
  // not take the same settings' lock again: it would open a second descriptor and wait for itself
  // until the time runs out.
  return work();
}

// `edit` can run several times, each time on a freshly parsed object, so it should depend on
// nothing an earlier run left behind.
std::expected<void, Error> setConfig(checker& c, const std::function<void(VersionObject&)>& edit) {
  const std::string path = settingsFile(c.e);
  return underSettingsLock(path, [&]() -> std::expected<void, Error> {
    if (nixManaged(path)) return std::unexpected(nixStoreLink(path));
    // What the shell wrote after the read is edited again, a few times.
    for (int attempt = 1;; ++attempt) {
      auto bytes = readSettings(path);
      if (!bytes) return std::unexpected(bytes.error());
      // Unlike isObject, this accepts text after the first value. From {"a": 1} {"b": 2} only the
      // first object is edited, and the rest is not written back.
      RecordParse parsed = parseRecordValue(*bytes, true);
      if (!parsed.value) return std::unexpected(Error{"decode " + path + ": " + syntaxAt(*bytes)});
      // A null file has no object to edit, and a new one would silently
      // drop whatever the user meant by it.
      if (parsed.value->kind != Kind::Object) return std::unexpected(Error{"decode " + path + ": not an object"});
      edit(parsed.value->members);
      Replaced put =
          replaceChecked(path, encodeRecordObject(parsed.value->members, kIndent, gofmt::HTML::Keep), *bytes);
      // Success and failures other than a change leave at once. After a fifth change the "changed
      // meanwhile" error is returned.
      if (!put.moved || attempt == kEditTries) return put.result;
    }
  });
}

bool isObject(std::string_view bytes) {
  RecordParse parsed = parseRecordValue(bytes);
  return parsed.value && parsed.value->kind == Kind::Object;
}

std::string syntaxAt(std::string_view bytes) {
  RecordParse parsed = parseRecordValue(bytes);
  if (parsed.value) return "not an object";
  const auto newlines = std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(parsed.offset), '\n');
  return "line " + std::to_string(newlines + 1);
}

// One pass that copies and drops but does not validate, so the caller has to put the result
// through isObject.
std::string tidyJSON(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 1);
  std::size_t i = bytes.size() >= 3 && bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Braces and brackets are counted alike and not matched: {"a": [}]}tail ends at the "]" that
  // brings the count to zero, and the result is still not JSON.
  int depth = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (c == '"') {
      out += c;
      for (++i; i < bytes.size();) {
        const char s = bytes[i++];
        out += s;
        if (s == '\\' && i < bytes.size()) {
          out += bytes[i++];
        } else if (s == '"') {
          break;
        }
      }
      continue;
    }
    if (c == '/' && bytes.substr(i, 2) == "//") {
      const std::size_t end = bytes.find('\n', i);
      // Stops at the line feed, not after it, so the line break stays in the output.
      i = end == std::string_view::npos ? bytes.size() : end;
      continue;
    }
    if (c == '/' && bytes.substr(i, 2) == "/*") {
      const std::size_t end = bytes.find("*/", i + 2);
      // What was gathered so far is an unfinished value, which isObject refuses, so userConfig
      // turns to the earlier copies.
      if (end == std::string_view::npos) return out;
      i = end + 2;
      continue;
    }
    if (c == '}' || c == ']') {
      const std::size_t last = out.find_last_not_of(" \t\r\n");
      if (last != std::string::npos && out[last] == ',') out.erase(last, 1);
      out += c;
      if (depth == 1) {
        out += '\n';
        return out;
      }
      // A stray closer takes the count below zero: in }{"a": 1} it goes -1, 0, -1, the cut at 1 is
      // never reached, and the text is copied whole.
      --depth;
    } else {
      if (c == '{' || c == '[') ++depth;
      out += c;
    }
    ++i;
  }
  // Reached when no closing bracket ended a top-level value, as for null or a truncated object. No
  // line feed is added then.
  return out;
}

SavedConfig lastGoodConfig(checker& c) {
  struct Copy {
    std::string path;
    long long mtime;
  };
  std::vector<Copy> copies;
  for (std::string& path : candidateCopies(c.e.ConfDir)) {
    // Taken before the push, which moves the path away.
    const long long mtime = modified(path);
    copies.push_back({std::move(path), mtime});
  }
  std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.mtime > b.mtime; });
  // Copies are read only until one holds an object, newest first.
  for (const Copy& copy : copies) {
    auto bytes = readSettings(copy.path);
    if (bytes && isObject(*bytes)) return {.path = copy.path, .bytes = std::move(*bytes)};
  }
  return {};
}

void userConfig(checker& c, step& s) {
  const std::string path = settingsFile(c.e);
  if (!isFile(path)) {
    s.pass("User config (using defaults)");
    return;
  }
  auto bytes = readSettings(path);
  if (!bytes) {
    s.fail("The settings file cannot be read: " + bytes.error().text);
    return;
  }
  // An empty or all-blank file passes, although isObject alone would refuse it.
  if (blank(*bytes) || isObject(*bytes)) {
    s.pass("User config valid");
    return;
  }
  std::string content = tidyJSON(*bytes);
  std::string done = "Repaired the settings file's syntax; every setting kept";
  // Tidying mends neither a missing colon nor a top-level null, so the tidied text counts only if
  // it now parses as an object.
  if (!isObject(content)) {
    SavedConfig good = lastGoodConfig(c);
    if (good.path.empty()) {
      content = "{}\n";
      done = "Started the settings file again";
    } else {
      content = std::move(good.bytes);
      done = "Restored the settings from " + good.path;
    }
  }
  // Before the bytes go to the repair.
  const std::string where = syntaxAt(*bytes);
  // The closure owns its path and both texts, because it runs after this function has returned. It
  // carries the inspected bytes so that replaceBroken can tell whether the file is still the one
  // judged here.
  s.mend("The settings file is broken (" + where + "): " + path, done + " (the broken one is beside it, .bak-\u2026)",
         [path, inspected = std::move(*bytes), content = std::move(content)] {
           return replaceBroken(path, inspected, content);
         });
}

}  // namespace nexil::doctor
