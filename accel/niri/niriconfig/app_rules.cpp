/*
 * Replaces the app rules file whole, and adds or removes one marked region in the user's extra
 * file. The replacement runs in a fixed order: check the words and the directory, remember the
 * target's bytes and mode, let niri judge the new text, then write it only if the target is still
 * as remembered. The region command computes the new text in memory and leaves writing to
 * write_managed. A refusal prints an error document and answers 1, while a failed system call is
 * returned as an exception.
 */
#include "accel/niri/niriconfig/app_rules.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "accel/niri/keybinds/config_text.h"
#include "accel/niri/niriconfig/document.h"
#include "accel/niri/niriconfig/files.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/niri/niriconfig/managed.h"
#include "accel/niri/niriconfig/pathlib.h"
#include "accel/niri/niriconfig/pattern.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "base/file_writer.h"
#include "base/niri_config.h"
#include "base/read_file.h"

namespace accel::niriconfig {

namespace {

// The region is found again by these exact lines; with other text, regions already in users' files
// would no longer be removed.
constexpr std::string_view kStart = "// >>> nexil-backdrop-only >>>";
constexpr std::string_view kEnd = "// <<< nexil-backdrop-only <<<";

void succeeded(std::string_view target) { emit(obj({{"success", Json(true)}, {"file", s(path_str(target))}})); }

bool linked(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Follows links, unlike linked(), so a link to a regular file passes here; the caller has to ask
// both.
bool regular(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the target held before niri judged the new text: its bytes and the
// mode the new file keeps, or nothing there (a new file gets 0644).
struct Before {
  // An empty optional means no file, which is not the same as a file of no bytes.
  std::optional<std::string> bytes;
  mode_t mode = 0644;
};

// Whether the target still is what it was when `before` was taken.
bool unchanged(const std::string& target, const Before& before) {
  struct stat st{};
  // Still absent counts as unchanged only if it was absent before; any other failure counts as a
  // change.
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT && !before.bytes;
  if (!before.bytes || !S_ISREG(st.st_mode)) return false;
  // Bytes are compared, not times, so a rewrite with the same text passes.
  const auto now = base::read_file(target, {.regular_only = true, .max_bytes = keybinds::kConfigTextLimit});
  return now && *now == *before.bytes;
}

}  // namespace

Outcome replace_app_rules(Words args) {
  if (args.size() != 2) {
    error("replace-app-rules requires relative file and text");
    return 1;
  }
  const std::string& file = args[0];
  const std::string& text = args[1];
  if (file != "config.d/90-user-extra.kdl" && file != "config.kdl") {
    error("unsupported app rules file");
    return 1;
  }
  const std::string dir = config_dir();
  const std::string target = pathlib_bytes(dir + "/" + file);
  const std::string parent = py::dirname(target);
  const std::string main = config_path();
  if (!regular(main) || linked(main) || resolve(parent) != resolve(pathlib_bytes(dir + "/" + py::dirname(file)))) {
    error("missing or linked Niri config");
    return 1;
  }

  Before before;
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0) {
    // Only ENOENT means a new file; `before` then keeps no bytes and 0644.
    if (errno != ENOENT) return std::unexpected(pyrt::os_exc(errno, target));
  } else if (!S_ISREG(st.st_mode)) {
    error("refusing nonregular Niri app rules file");
    return 1;
  } else {
    // Not followed and without blocking: a FIFO put there since the lstat
    // fails rather than hangs, a file past the limit is too large.
    auto bytes = base::read_file(target, {.regular_only = true, .max_bytes = keybinds::kConfigTextLimit});
    if (!bytes) {
      const base::ReadError& e = bytes.error();
      const int code = e.step == base::ReadError::Step::NotRegular ? EINVAL
                       : e.step == base::ReadError::Step::TooLarge ? EFBIG
                                                                   : e.code;
      return std::unexpected(pyrt::os_exc(code, target));
    }
    before.bytes = std::move(*bytes);
    // Keeps the permission bits alone: a st_mode of 0100600 gives 0600.
    before.mode = st.st_mode & 0777;
  }

  const auto judged = validate_candidate(target, text, true);
  if (!judged) return std::unexpected(judged.error());
  if (!*judged) {
    error("Niri app rules outside config directory");
    return 1;
  }
  if (!(*judged)->ok) {
    invalid((*judged)->output);
    return 1;
  }
  // Asked only after the judgement, so a text niri refuses fails even when the file already holds
  // it.
  if (before.bytes && *before.bytes == text) {
    succeeded(target);
    return 0;
  }

  // Made this late so that refused text leaves no new directory.
  if (auto made = pyrt::makedirs(parent); !made) return std::unexpected(made.error());
  // The re-check is the last step before the new file takes the name, and
  // a new file takes it by a link, which fails if one appeared meanwhile:
  // an edit made while niri was judging is never overwritten.
  auto edit = base::niri::EditScope::join();
  if (!edit) return std::unexpected(pyrt::exc("OSError", edit.error()));
  bool changed = false;
  auto written = (*edit)->write(target, text,
                             {.mode = base::WriteMode::Replace,
                              .durable = true,
                              .replace_link = true,
                              .exclusive = !before.bytes,
                              .file_mode = before.mode,
                              .temp_prefix = ".nexil-app-rules-",
                              .verify = [&]() -> std::expected<void, std::string> {
                                if (unchanged(target, before)) return {};
                                changed = true;
                                return std::unexpected(std::string("changed"));
                              }});
  if (!written) {
    const base::WriteError& e = written.error().write;
    // Three ways to learn of another writer: the check above, the writer's own report, and a link
    // that found the name taken.
    if (changed || written.error().changed || (e.step == base::WriteStep::Link && e.code == EEXIST)) {
      error("Niri app rules changed during validation; retry");
      return 1;
    }
    const bool at_target = e.step == base::WriteStep::Rename || e.step == base::WriteStep::Link ||
                           e.step == base::WriteStep::SyncDir;
    return std::unexpected(pyrt::os_exc(e.code ? e.code : EIO, at_target ? target : e.path));
  }
  succeeded(target);
  return 0;
}

std::expected<std::string, pyrt::Exc> detail::backdrop_text(std::string_view text, bool on) {
  // `.*?` stops at the first end marker, so each region goes by itself. One line break on either
  // side goes with it and one is put back: with `a`, a region and `b` on lines of their own, `a`
  // and `b` become adjoining lines.
  const std::string region_pattern = "(?s)\\n?" + re_escape(kStart) + ".*?" + re_escape(kEnd) + "\\n?";
  const auto without = sub(region_pattern, "\n", text);
  if (!without) return std::unexpected(without.error());
  const std::string rest = rstrip(*without);
  if (!on) return rest.empty() ? std::string() : rest + "\n";
  const std::string region =
      std::string(kStart) + "\noverview {\n    workspace-shadow {\n        off\n    }\n}\n" + std::string(kEnd);
  // Since the end was stripped first, `on` over its own result gives the same text again.
  return rest.empty() ? region + "\n" : rest + "\n\n" + region + "\n";
}

Outcome sync_backdrop_overview_shadow(Words args) {
  if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) {
    error("Usage: sync-backdrop-overview-shadow on|off");
    return 1;
  }
  const std::string file = section_file("config.d/90-user-extra.kdl");
  const auto current = read_or_empty(file);
  if (!current) return std::unexpected(current.error());

  const auto next = detail::backdrop_text(*current, args[0] == "on");
  if (!next) return std::unexpected(next.error());
  // Gets the text as read beside the new one, so that equal texts can be reported as no change.
  return write_managed(file, *current, *next);
}

}  // namespace accel::niriconfig
