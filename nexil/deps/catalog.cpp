/*
 * Turns the output of package manager programs into lists of names and search results for a
 * package browser. The manager is chosen by probing for programs, and the resulting word picks a
 * command from a fixed table; searching probes again for itself. The commands go through
 * System::Query, their output is cut into lines and words, and the result goes to the writer. An
 * installed listing is collected whole before it is written, so a failed query prints nothing. The
 * state mark of a moss search row needs the installed set, so that listing is read before the
 * available one.
 */
#include "nexil/deps/catalog.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "nexil/deps/internal/colour.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using text::fields;
using internal::withoutColour;

// The browser shows a page of results; a broad term must not flood it.
constexpr size_t kInstalledLimit = 100;
constexpr size_t kSearchLimit = 200;

// Unused slots of `args` stay empty, and `argc` says how many are real, so that no empty argument
// reaches the program.
struct Listing {
  std::string_view manager;
  std::string_view program;
  std::array<std::string_view, 3> args;
  size_t argc;
};

// The manager words must match those CatalogManager returns. Its "unknown" has no row here, and
// CatalogInstalled turns that into an error before running anything.
constexpr std::array<Listing, 5> kListings = {{
    {"apt", "dpkg", {"--get-selections"}, 1},
    // rpm expands the backslash and n of its format itself.
    {"dnf", "rpm", {"-qa", "--qf", "%{NAME}\\n"}, 3},
    {"pacman", "pacman", {"-Qq"}, 1},
    {"moss", "moss", {"pkg", "list", "--installed"}, 3},
    {"xbps", "xbps-query", {"-l"}, 1},
}};

// The installed package a listing line names, if it names one.
std::optional<std::string> installedName(std::string_view manager, std::string_view line) {
  const auto words = fields(line);
  if (words.empty()) return std::nullopt;
  if (manager == "apt") {
    // A removed package whose configuration files are left is no longer
    // installed.
    if (words.size() < 2 || words[1] == "deinstall") return std::nullopt;
  } else if (manager == "xbps") {
    // Only the state "ii" counts as installed: "hr held-1.0_1" yields nothing, and so does a lone
    // "ii" without a second word.
    if (words.size() < 2 || words[0] != "ii") return std::nullopt;
    auto split = splitXBPSVersion(words[1]);
    if (!split) return std::nullopt;
    return std::move(split->name);
  }
  // For pacman, dnf and moss the first word is the name; a version or summary after it, as moss
  // prints, is dropped.
  return std::string(words[0]);
}

std::vector<std::string> argsOf(std::span<const std::string_view> words) {
  return {words.begin(), words.end()};
}

bool blank(std::string_view s) { return text::trimSpace(s).empty(); }

// The first character of a non-empty text, whole even when it takes
// several bytes.
std::string firstCharacter(std::string_view s) {
  char32_t cp = 0;
  // Stepping by at least one byte keeps the result non-empty when the decoder reports a length of
  // 0.
  const size_t n = base::utf8::decode_at(s, 0, cp);
  return std::string(s.substr(0, n == 0 ? 1 : n));
}

// The first `limit` lines of `text`, without the line feed after the last.
std::string_view firstLines(std::string_view text, size_t limit) {
  // With "a\nb\nc" and a limit of 2, the first line feed is passed and the second ends the result,
  // giving "a\nb". The count starts at 1, so a limit of 0 would cut nothing; the callers pass 100
  // or 200.
  size_t pos = 0;
  for (size_t n = 1;; ++n) {
    const size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return text;
    if (n == limit) return text.substr(0, nl);
    pos = nl + 1;
  }
}

std::string row(std::string_view source, std::string_view state, std::string_view name, std::string_view version,
                std::string_view description) {
  return fmt::format("__ROW__\t{}\t{}\t{}\t{}\t{}\n", source, state, name, version, description);
}

// Reads lines such as "[*] foo-1.0_1 Some text" into state, name with version, and description.
// The limit counts rows made, not lines read, so skipped lines use none of it.
std::string xbpsRows(std::string_view output, size_t limit) {
  static const re2::RE2 line(R"(^\[([^]]+)\]\s+(\S+)\s*(.*)$)");
  std::string rows;
  size_t n = 0;
  for (const auto& l : text::splitLines(output)) {
    if (n == limit) break;
    std::string state, word, description;
    if (!re2::RE2::FullMatch(l, line, &state, &word, &description)) continue;
    auto split = splitXBPSVersion(word);
    if (!split) continue;
    rows += row("xbps", firstCharacter(state), split->name, split->version, description);
    ++n;
  }
  return rows;
}

// The term is sought in the whole line, name, version and summary alike, ignoring ASCII case.
// Colour goes first, since an escape sequence inside a word would hide a match and spoil the
// comparison with `installed`.
std::string mossRows(std::string_view listing, const std::set<std::string, std::less<>>& installed,
                     std::string_view term, size_t limit) {
  const std::string needle = text::lowerASCII(term);
  std::string rows;
  size_t n = 0;
  for (const auto& raw : text::splitLines(listing)) {
    if (n == limit) break;
    const std::string line = withoutColour(raw);
    if (text::lowerASCII(line).find(needle) == std::string::npos) continue;
    const auto words = fields(line);
    if (words.size() < 2) continue;
    std::string description;
    // The words from the third on are joined again with single spaces, so column padding does not
    // reach the row. "helix 24.0-1 -editor, modal" gives "-editor, modal", then loses its dash.
    for (size_t i = 2; i < words.size(); ++i) description += (i > 2 ? " " : "") + std::string(words[i]);
    // moss sets the summary off with a dash.
    std::string_view summary = description;
    if (summary.starts_with('-')) summary.remove_prefix(1);
    rows += row("moss", installed.contains(words[0]) ? "*" : " ", words[0], words[1], text::trimSpace(summary));
    ++n;
  }
  return rows;
}

}  // namespace

std::string CatalogManager(const HasProgram& has) {
  if (has("pacman")) return "pacman";
  // All three programs are required, so a system with only xbps-query falls through to the
  // managers below.
  if (has("xbps-query") && has("xbps-install") && has("xbps-remove")) return "xbps";
  for (const char* manager : {"apt", "dnf", "moss"}) {
    if (has(manager)) return manager;
  }
  return "unknown";
}

std::string CatalogAUR(const HasProgram& has) {
  if (has("yay")) return "yay";
  if (has("paru")) return "paru";
  return "noaur";
}

std::expected<void, std::string> CatalogInstalled(const System& system, std::string_view manager, bool withFlatpak,
                                                  base::proc::Writer& out) {
  const Listing* listing = nullptr;
  for (const auto& l : kListings) {
    if (l.manager == manager) listing = &l;
  }
  if (!listing) return std::unexpected("unknown package manager");
  const QueryResult r = system.Query(listing->program, argsOf(std::span(listing->args).first(listing->argc)));
  // Unlike a search, a listing with a non-zero exit fails even when it printed something, since a
  // partial list would pass for the full one.
  if (r.code != 0) return std::unexpected(fmt::format("{} installed query failed (exit {})", manager, r.code));
  std::string names;
  for (const auto& line : text::splitLines(withoutColour(r.output))) {
    if (auto name = installedName(manager, line)) names += *name + "\n";
  }
  out.write(names);
  if (!withFlatpak) return {};
  out.write("---FLATPAK---\n");
  // Flatpak is an extra: a system without it, or a listing that fails,
  // still has its own packages listed.
  const QueryResult apps = system.Query("flatpak", {"list", "--app", "--columns=application"});
  // The output is passed on as it came, with no line feed added after the last name.
  if (apps.code == 0) out.write(apps.output);
  return {};
}

std::expected<void, std::string> CatalogSearch(const System& system, const HasProgram& has, bool installedOnly,
                                               std::string_view term, base::proc::Writer& out) {
  term = text::trimSpace(term);
  if (term.empty()) return {};
  // The limit counts lines for pacman but rows for xbps and moss.
  const size_t limit = installedOnly ? kInstalledLimit : kSearchLimit;
  const std::string pattern(term);

  if (has("pacman")) {
    std::string program = "pacman";
    if (!installedOnly) {
      // An AUR helper takes over only for repository searches; installed packages are asked of
      // pacman itself.
      if (std::string helper = CatalogAUR(has); helper != "noaur") program = std::move(helper);
    }
    // The "--" ends the options, so a term that starts with a hyphen is still taken as a term.
    const QueryResult r = system.Query(program, {installedOnly ? "-Qs" : "-Ss", "--", pattern});
    // A non-zero exit is an error only when nothing but white space was printed. Results that came
    // with a failing status are still shown.
    if (r.code != 0 && blank(r.output)) return std::unexpected(fmt::format("{} search exit {}", program, r.code));
    std::string_view output = r.output;
    while (output.ends_with('\n')) output.remove_suffix(1);
    if (output.empty()) return {};
    // The trailing line feeds were cut above, so exactly one ends the text whether or not the
    // limit applied.
    out.write(std::string(firstLines(output, limit)) + "\n");
    return {};
  }

  if (has("xbps-query")) {
    const QueryResult r = system.Query("xbps-query", {installedOnly ? "-s" : "-Rs", "--", pattern});
    if (r.code != 0 && blank(r.output)) return std::unexpected(fmt::format("xbps search exit {}", r.code));
    out.write(xbpsRows(r.output, limit));
    return {};
  }

  if (has("moss")) {
    const QueryResult local = system.Query("moss", {"pkg", "list", "--installed"});
    if (local.code != 0) return std::unexpected(fmt::format("moss installed query exit {}", local.code));
    // The names are taken after colour is removed, as mossRows does with its lines, so both sides
    // compare equal.
    std::set<std::string, std::less<>> installed;
    for (const auto& line : text::splitLines(withoutColour(local.output))) {
      if (const auto words = fields(line); !words.empty()) installed.emplace(words[0]);
    }
    if (installedOnly) {
      // The set comes from this same listing, so the rows are all marked "*".
      out.write(mossRows(local.output, installed, term, limit));
      return {};
    }
    const QueryResult offered = system.Query("moss", {"pkg", "list", "--available"});
    if (offered.code != 0) return std::unexpected(fmt::format("moss available query exit {}", offered.code));
    out.write(mossRows(offered.output, installed, term, limit));
    return {};
  }

  return std::unexpected("no supported package manager found");
}

std::optional<XBPSVersion> splitXBPSVersion(std::string_view word) {
  const size_t dash = word.rfind('-');
  // For "bash-" the hyphen is at 4 and the size is 5, so the version would be empty and the word
  // is refused. Cutting at the last hyphen keeps those within a name, provided the version has
  // none.
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == word.size()) return std::nullopt;
  return XBPSVersion{std::string(word.substr(0, dash)), std::string(word.substr(dash + 1))};
}

}  // namespace nexil::deps
