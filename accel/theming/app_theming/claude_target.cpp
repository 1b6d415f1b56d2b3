/*
 * Keeps four theme files in Claude Code's themes directory in step with the generated palette, and
 * takes them away when the switch is off. Control enters at claude, which reads the switch, takes
 * the lock, loads both receipts and passes them to the writing or the removing path. Both paths
 * ask Receipts whether a file may be touched, and both hand the bytes they judged to files::write
 * or files::remove as the expected old content. Theme files are dealt with before the receipts
 * that vouch for them.
 */
#include "accel/theming/app_theming/claude_target.h"

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "accel/theming/app_theming/editor_targets.h"
#include "accel/theming/app_theming/files.h"
#include "accel/theming/claude_theme/render.h"
#include "accel/theming/app_theming/targets.h"
#include "accel/runtime/quote/quote.h"
#include "accel/vision/region/script.h"
#include "base/utf8.h"

namespace accel::editor_targets {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::join;
namespace files = app_theming::files;

namespace {

// The order is part of the contract: write_themes compares the renderer's result with this array
// index by index, and the list receipt is written in the same order.
constexpr std::array<std::string_view, 4> kThemes = {"nexil.json", "nexil-soft.json", "nexil-monokai.json",
                                                     "nexil-monokai-soft.json"};
constexpr std::string_view kFilesReceipt = "claude-code-theme.files";
constexpr std::string_view kHashesReceipt = "claude-code-theme.hashes";

// The real renderer, its exception carried as the failure.
std::expected<claude_theme::Themes, claude_theme::Failure> render(const std::string& terminal,
                                                                  const std::string& palette,
                                                                  const std::string& mode) {
  auto themes = claude_theme::render_themes(terminal, palette, mode);
  if (!themes) return std::unexpected(claude_theme::Failure{themes.error().type, themes.error().message});
  return std::move(*themes);
}

claude_theme::Renderer& renderer() {
  static claude_theme::Renderer r = render;
  return r;
}

std::string themes_dir(const app_theming::Paths& paths) {
  // A variable that is set but empty counts as unset. The resulting path is also what the receipt
  // records, and it is compared as text, so another spelling of the same directory does not match.
  const char* dir = std::getenv("CLAUDE_CONFIG_DIR");
  std::string claude = dir && *dir ? std::string(dir) : join(paths.home, ".claude");
  return join(claude, "themes");
}

// What the receipts say about the files this program wrote last time.
struct Receipts {
  // Raw bytes as read, empty when there is no receipt. They stay beside the parsed forms because
  // replacing or removing a receipt later needs them as its expected old content.
  files::Expected list_bytes, hashes_bytes;
  std::vector<std::string> listed;
  std::optional<Json> hashes;  // the valid receipt, when there is one

  bool listed_name(std::string_view name) const {
    for (const auto& l : listed)
      if (l == name) return true;
    return false;
  }

  // Ours when listed and, with a hashes receipt, written to this directory
  // and (when it is there at all) still holding the bytes recorded.
  bool owned(std::string_view name, const std::string& dir, const files::Expected& content) const {
    if (!listed_name(name)) return false;
    // With just the list receipt to go by, being listed is enough, even for a file edited since.
    if (!hashes) return true;
    // Dereferencing here is sound because read_receipts stores a document after it has found a
    // string "directory" and an object "files" in it.
    if (hashes->get("directory")->str() != dir) return false;
    if (!content) return true;
    const Json* digest = hashes->get("files")->get(name);
    return digest && digest->is_string() && digest->str() == region::script::sha1_hex(*content);
  }
};

// A missing receipt is no error and leaves its fields empty. One that is there but malformed fails
// the whole read, so neither writing nor removing starts while ownership is in doubt.
Result<Receipts> read_receipts(const app_theming::Paths& paths) {
  Receipts r;
  std::string list_path = join(paths.generated, kFilesReceipt);
  auto list = files::read(list_path);
  if (!list) return std::unexpected(list.error());
  auto hashes = files::read(join(paths.generated, kHashesReceipt));
  if (!hashes) return std::unexpected(hashes.error());
  r.list_bytes = std::move(*list);
  r.hashes_bytes = std::move(*hashes);

  if (r.hashes_bytes) {
    auto doc = jsonvalue::parse(*r.hashes_bytes);
    if (!doc) return std::unexpected(doc.error());
    const Json* files_member = doc->get("files");
    const Json* directory = doc->get("directory");
    if (!doc->is_object() || !files_member || !files_member->is_object() || !directory || !directory->is_string())
      return fail(ErrorKind::InvalidData, "invalid Claude theme ownership receipt");
    r.hashes = std::move(*doc);
  }
  if (r.list_bytes) {
    std::string_view text = *r.list_bytes;
    // The offset counts from zero: for "nexil.json\n" followed by a stray 0xFF byte, the message
    // names byte 11.
    if (auto bad = base::utf8::first_invalid(text))
      return fail(ErrorKind::InvalidData,
                  "invalid UTF-8 at byte " + std::to_string(*bad) + " of " + quote::path(list_path));
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      // Without a newline nl is npos and substr takes the whole rest, so an unterminated last line
      // still gives a name. "a\r\nb" yields "a" and "b".
      std::string_view line = text.substr(0, nl);
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      r.listed.emplace_back(line);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
  }
  return r;
}

// Anything but the exact string "light" gives "dark", a missing metadata file included, so an
// unknown mode does not stop the target.
std::string theme_mode(const app_theming::Paths& paths) {
  auto meta = app_theming::config(join(paths.generated, "theme-meta.json"));
  if (!meta) return "dark";
  const Json* mode = meta->get("mode");
  return mode && mode->is_string() && mode->str() == "light" ? "light" : "dark";
}

Result<void> write_themes(const app_theming::Paths& paths, const std::string& dir, const Receipts& receipts) {
  if (!targets::installed(targets::Target::ClaudeCode, paths)) return {};
  std::string terminal = join(paths.generated, "terminal.json");
  std::string palette = join(paths.generated, "palette.json");
  for (const auto& input : {terminal, palette}) {
    auto ready = file_ready(input, true);
    if (!ready) return std::unexpected(ready.error());
    // An input that is not ready is a success, not a failure: themes and receipts stay as they are
    // until a later run finds both files ready.
    if (!*ready) return {};
  }
  std::string mode = theme_mode(paths);

  auto rendered = renderer()(terminal, palette, mode);
  if (!rendered) return fail(ErrorKind::Other, rendered.error().name + ": " + rendered.error().message);
  // Count and names are checked first because the loops below index the rendered themes by
  // position in kThemes.
  if (rendered->size() != kThemes.size())
    return fail(ErrorKind::Other, "the Claude Code theme renderer gave " + std::to_string(rendered->size()) +
                                      " themes instead of " + std::to_string(kThemes.size()));
  for (std::size_t i = 0; i < kThemes.size(); ++i)
    if ((*rendered)[i].first != kThemes[i])
      return fail(ErrorKind::Other,
                  "the Claude Code theme renderer gave an unexpected theme " + quote::path((*rendered)[i].first));
  // The receipt records the directory as JSON text.
  if (!base::utf8::valid(dir))
    return fail(ErrorKind::InvalidInput, "non-UTF-8 Claude themes directory " + quote::path(dir));

  // Every file is judged before any is written, so a refusal leaves all
  // four as they were.
  std::vector<files::Expected> current;
  for (std::size_t i = 0; i < kThemes.size(); ++i) {
    std::string path = join(dir, kThemes[i]);
    auto content = files::read(path);
    if (!content) return std::unexpected(content.error());
    const std::string& text = (*rendered)[i].second;
    // A file may be written when none is there, when it already holds the new text, or when the
    // receipts vouch for it. The second case lets a run with the same inputs be repeated after one
    // that stopped before its receipts were written.
    bool free = !*content || **content == text || receipts.owned(kThemes[i], dir, *content);
    if (!free) return fail(ErrorKind::Other, "refusing to replace unowned Claude theme " + quote::path(path));
    current.push_back(std::move(*content));
  }

  Json::Object digests;
  std::string list;
  for (std::size_t i = 0; i < kThemes.size(); ++i) {
    const std::string& text = (*rendered)[i].second;
    auto written = files::write(join(dir, kThemes[i]), current[i], text);
    if (!written) return std::unexpected(written.error());
    digests.emplace(std::string(kThemes[i]), region::script::sha1_hex(text));
    list += std::string(kThemes[i]) + "\n";
  }
  // Both receipts follow the four themes, so a failed theme write returns with the old receipts
  // still in place.
  auto listed = files::write(join(paths.generated, kFilesReceipt), receipts.list_bytes, list);
  if (!listed) return std::unexpected(listed.error());
  Json::Object hashes;
  hashes.emplace("directory", dir);
  hashes.emplace("files", std::move(digests));
  auto recorded = files::write(join(paths.generated, kHashesReceipt), receipts.hashes_bytes,
                               jsonvalue::compact(Json(std::move(hashes))));
  if (!recorded) return std::unexpected(recorded.error());
  app_theming::log(paths.generated, "claude-code: themes current");
  return {};
}

// Files are gathered first and removed after, so a read error on one of them leaves the directory
// untouched. A listed file that is no longer ours is skipped without an error, and the receipts go
// all the same.
Result<void> remove_themes(const app_theming::Paths& paths, const std::string& dir, const Receipts& receipts) {
  std::vector<std::pair<std::string, files::Expected>> ours;
  for (auto name : kThemes) {
    if (!receipts.listed_name(name)) continue;
    std::string path = join(dir, name);
    auto content = files::read(path);
    if (!content) return std::unexpected(content.error());
    // A listed file that is already gone can count as owned too; it then reaches files::remove
    // with empty expected content.
    if (receipts.owned(name, dir, *content)) ours.emplace_back(std::move(path), std::move(*content));
  }
  for (const auto& [path, content] : ours)
    if (auto gone = files::remove(path, content); !gone) return gone;
  if (auto gone = files::remove(join(paths.generated, kFilesReceipt), receipts.list_bytes); !gone) return gone;
  return files::remove(join(paths.generated, kHashesReceipt), receipts.hashes_bytes);
}

}  // namespace

Result<void> claude(const app_theming::Paths& paths, const Json& config) {
  // Read before the lock, so a switch that is not a boolean fails without creating the lock file.
  auto on = toggle(config, "enableClaudeCode", false);
  if (!on) return std::unexpected(on.error());
  std::string dir = themes_dir(paths);
  // Held also when off, so that a run switching it off waits for one that
  // is still writing.
  auto held = targets::lock(targets::Target::ClaudeCode, paths);
  if (!held) return std::unexpected(held.error());
  auto receipts = read_receipts(paths);
  if (!receipts) return std::unexpected(receipts.error());
  return *on ? write_themes(paths, dir, *receipts) : remove_themes(paths, dir, *receipts);
}

namespace detail {
// Calling an empty std::function throws std::bad_function_call, so render takes the place of an
// empty one.
void set_claude_renderer(claude_theme::Renderer r) { renderer() = r ? std::move(r) : claude_theme::Renderer(render); }
}  // namespace detail

}  // namespace accel::editor_targets
