/*
 * Installs the icon and desktop entries listed in kRows into the user's data directory, with the
 * Exec lines pointing at the user's launcher. SyncDesktopIntegration works in three passes: it
 * reads every source and takes a snapshot of every target, checks that no source has changed
 * since, and only then publishes. DesktopEntry does the text rewriting in the first pass, so a
 * launcher it refuses stops the run before anything is written.
 */
#include "nexil/session/desktop_entry.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "nexil/session/integration.h"

namespace nexil::session {

namespace {

// What the Exec key's quoting rules reserve: a path with any of them must
// be quoted.
constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";

struct Row {
  std::string_view asset;
  // Taken when `asset` is absent.
  std::string_view fallback;
  std::string_view target;
  // Empty: the bytes are copied as they are.
  std::string_view action;
};

constexpr Row kRows[] = {
    {"assets/icons/nexil.svg", "assets/icons/desktop-symbolic.svg", "icons/hicolor/scalable/apps/nexil.svg", ""},
    {"assets/applications/nexil.desktop", "", "applications/nexil.desktop", "service restart"},
    {"assets/applications/nexil-settings.desktop", "", "applications/nexil-settings.desktop", "settings"},
};

// One planned file: the source is kept for the later check, and the target's snapshot is what the
// new bytes are published through.
struct asset {
  integrationEntry source;
  integrationEntry target;
  std::string data;
};

// Inside double quotes the Exec value is unescaped twice: once as a key
// file string, once by the Exec key's own rules.
std::string quoted(std::string_view path) {
  // A dollar sign is written as two backslashes and the sign; the key file pass leaves one
  // backslash, the Exec pass none. A backslash therefore needs four. A tab is restored by the
  // first pass alone.
  std::string out = "\"";
  for (char c : path) {
    switch (c) {
      case '\\': out += "\\\\\\\\"; break;
      case '"': out += "\\\\\""; break;
      case '$': out += "\\\\$"; break;
      case '`': out += "\\\\`"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::expected<std::string, std::string> DesktopEntry(std::string_view content, const std::string& launcher,
                                                     std::string_view action) {
  // The length 4 is needed because the set begins with NUL, which would otherwise end it.
  if (launcher.empty() || launcher[0] != '/' ||
      launcher.find_first_of(std::string_view("\0\r\n=", 4)) != std::string::npos)
    return std::unexpected("launcher path cannot be represented in a desktop entry");
  std::string word;
  // A single percent sign starts a field code in Exec, so each one is doubled.
  for (char c : launcher) {
    word += c;
    if (c == '%') word += '%';
  }
  if (word.find_first_of(kReserved) != std::string::npos) word = quoted(word);
  // Added after quoting, so that env and the path stay separate words.
  if (launcher.find('%') != std::string::npos) word = "/usr/bin/env -- " + word;
  const std::string line = "Exec=" + word + " " + std::string(action);

  std::string out;
  out.reserve(content.size());
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t nl = content.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? content.size() : nl;
    std::string_view current = content.substr(start, end - start);
    out += current.starts_with("Exec=") ? std::string_view(line) : current;
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

ProfileChanges SyncDesktopIntegration(const Env& env, const std::string& payload) {
  ProfileChanges done;
  auto fail = [&](std::string text) {
    done.error = std::move(text);
    return done;
  };
  auto bin = integrationPath(env, "XDG_BIN_HOME", ".local/bin");
  if (!bin) return fail(bin.error());
  auto data = integrationPath(env, "XDG_DATA_HOME", ".local/share");
  if (!data) return fail(data.error());
  const std::string launcher = *bin + "/nexil";

  std::vector<asset> planned;
  for (const Row& row : kRows) {
    auto source = integrationAsset(payload, std::string(row.asset));
    // Only absence leads to the fallback; any other error ends the run.
    if (!source && source.error().code == ENOENT && !row.fallback.empty())
      source = integrationAsset(payload, std::string(row.fallback));
    if (!source && source.error().code == ENOENT) continue;
    if (!source) return fail(source.error().text);
    std::string bytes = source->data;
    if (!row.action.empty()) {
      auto entry = DesktopEntry(bytes, launcher, row.action);
      if (!entry) return fail(entry.error());
      bytes = std::move(*entry);
    }
    auto target = integrationSnapshot(*data + "/" + std::string(row.target));
    if (!target) return fail(target.error().text);
    planned.push_back({std::move(*source), std::move(*target), std::move(bytes)});
  }
  for (const asset& a : planned)
    if (auto still = a.source.unchanged(); !still) return fail(still.error().text);
  for (const asset& a : planned) {
    auto put = a.target.publish(a.data, "", 0644);
    // Files published before a failure stay, and the count still includes them.
    if (!put) return fail(put.error().text);
    done.count += *put;
  }
  return done;
}

}  // namespace nexil::session
