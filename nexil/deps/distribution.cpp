/*
 * Works out which Linux family a system root belongs to and derives the package manager from it.
 * DetectDistribution reads the release file, parses it into keys and values and looks for the
 * family in ID, then in the words of ID_LIKE, then in marker files, each tried only when the one
 * before gave nothing. All paths are joined to the given root, so a tree other than the running
 * system can be examined. An unrecognised system is still a result, with "unknown" in it; errors
 * come from a release file that cannot be read or holds a malformed value.
 */
#include "nexil/deps/distribution.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/path.h"
#include "nexil/deps/internal/files.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

// One row of a lookup table: a word and what it stands for.
struct Row {
  // A release word, a path below the root or a family name, depending on the table.
  std::string_view word;
  std::string_view means;
};

// The words a release file may name in ID or ID_LIKE, and the family each
// belongs to.
constexpr std::array<Row, 31> kFamilies = {{
    {"arch", "arch"},
    {"archlinux", "arch"},
    {"artix", "arch"},
    {"cachyos", "arch"},
    {"endeavouros", "arch"},
    {"garuda", "arch"},
    {"manjaro", "arch"},
    {"fedora", "fedora"},
    {"nobara", "fedora"},
    {"ultramarine", "fedora"},
    {"debian", "debian"},
    {"devuan", "debian"},
    {"kali", "debian"},
    {"mx", "debian"},
    {"ubuntu", "ubuntu"},
    {"kubuntu", "ubuntu"},
    {"elementary", "ubuntu"},
    {"linuxmint", "ubuntu"},
    {"pop", "ubuntu"},
    {"zorin", "ubuntu"},
    {"opensuse", "opensuse"},
    {"opensuse-leap", "opensuse"},
    {"opensuse-microos", "opensuse"},
    {"opensuse-tumbleweed", "opensuse"},
    {"suse", "opensuse"},
    {"void", "void"},
    {"aerynos", "aerynos"},
    {"serpentos", "aerynos"},
    {"gentoo", "gentoo"},
    {"nixos", "nixos"},
    {"alpine", "alpine"},
}};

// Files older or minimal systems leave instead of an os-release, tried in
// this order.
constexpr std::array<Row, 9> kMarkers = {{
    {"etc/arch-release", "arch"},
    {"etc/fedora-release", "fedora"},
    {"etc/debian_version", "debian"},
    {"etc/SuSE-release", "opensuse"},
    {"etc/void-release", "void"},
    {"etc/gentoo-release", "gentoo"},
    {"etc/NIXOS", "nixos"},
    {"etc/alpine-release", "alpine"},
    {".moss", "aerynos"},
}};

// Each family named in the two tables above has a row here, so a new family needs one as well or
// its manager becomes "unknown".
constexpr std::array<Row, 10> kManagers = {{
    {"arch", "pacman"},
    {"fedora", "dnf"},
    {"debian", "apt"},
    {"ubuntu", "apt"},
    {"opensuse", "zypper"},
    {"void", "xbps"},
    {"aerynos", "moss"},
    {"gentoo", "emerge"},
    {"nixos", "nix"},
    {"alpine", "apk"},
}};

// The comparison is exact, so callers lower the case of a word first. The result points into the
// table's literals and stays valid.
template <std::size_t N>
std::optional<std::string_view> lookup(const std::array<Row, N>& table, std::string_view word) {
  for (const auto& row : table) {
    if (row.word == word) return row.means;
  }
  return std::nullopt;
}

// The release file under `root`: etc/os-release, or usr/lib/os-release when
// that is absent or empty; empty text when neither exists.
std::expected<std::string, std::string> releaseText(const std::string& root) {
  std::string text;
  for (std::string_view rel : {"etc/os-release", "usr/lib/os-release"}) {
    auto read = internal::readWhole(base::join_path(root, rel));
    if (!read) {
      // Only an absent file lets the search go on; any other failure, such as denied permission,
      // is reported instead of letting the second file answer for the first.
      if (read.error().code != ENOENT) return std::unexpected(std::move(read.error().text));
      continue;
    }
    text = std::move(*read);
    if (!text.empty()) break;
  }
  return text;
}

std::string_view markerFamily(const std::string& root) {
  struct stat st{};
  for (const auto& m : kMarkers) {
    if (::stat(base::join_path(root, m.word).c_str(), &st) == 0) return m.means;
  }
  return "unknown";
}

}  // namespace

namespace detail {

// Blank lines, comments and lines without '=' are skipped, and a repeated key keeps its last
// value. One malformed value fails the whole text, even under a key that is not used.
std::expected<std::map<std::string, std::string>, std::string> parseOsRelease(std::string_view text) {
  std::map<std::string, std::string> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text::trimSpace(text.substr(0, nl));
    // Without a newline this was the last line; npos + 1 would wrap round to 0 and the same line
    // would be read for ever.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(line.substr(0, eq));
    std::string_view raw = text::trimSpace(line.substr(eq + 1));
    auto invalid = [&] { return std::unexpected("invalid os-release value for " + key); };
    std::string value;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      // A lone quote is its own first and last character, so the length is checked as well.
      if (raw.size() < 2 || raw.back() != raw.front()) return invalid();
      std::string_view inner = raw.substr(1, raw.size() - 2);
      if (raw.front() == '\'') {
        value = inner;
      } else {
        // What a shell's double quotes make of a backslash: it escapes only
        // these four and otherwise stays.
        constexpr std::string_view kEscaped = "\\\"$`";
        for (std::size_t i = 0; i < inner.size(); ++i) {
          // Skipping the backslash leaves the character after it to be added: a\"b becomes a"b,
          // while a\nb keeps its backslash, and so does a value that ends in one.
          if (inner[i] == '\\' && i + 1 < inner.size() && kEscaped.find(inner[i + 1]) != std::string_view::npos) ++i;
          value += inner[i];
        }
      }
    } else {
      value = raw;
    }
    // The length is spelled out because the list starts with a zero byte, at which a plain literal
    // would end and match nothing.
    if (value.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string::npos) return invalid();
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

}  // namespace detail

std::expected<Distribution, std::string> DetectDistribution(const std::string& root) {
  auto text = releaseText(root);
  if (!text) return std::unexpected(std::move(text.error()));
  auto release = detail::parseOsRelease(*text);
  if (!release) return std::unexpected(std::move(release.error()));
  auto value = [&](const char* key) -> std::string {
    auto it = release->find(key);
    return it == release->end() ? std::string() : it->second;
  };

  Distribution d;
  if (std::string id = value("ID"); !id.empty()) d.ID = text::lowerASCII(id);
  d.Version = value("VERSION_ID");
  d.PrettyName = value("PRETTY_NAME");
  // Derivatives such as Linux Mint put their own name in VERSION_CODENAME and that of their Ubuntu
  // base in UBUNTU_CODENAME, so the latter goes first.
  d.Codename = value("UBUNTU_CODENAME");
  if (d.Codename.empty()) d.Codename = value("VERSION_CODENAME");

  // The distribution's own id first: what it is "like" only when the id
  // itself names no family.
  std::optional<std::string_view> family = lookup(kFamilies, d.ID);
  // The lowered text needs a variable of its own, since the words in the loop are views into it.
  const std::string like = text::lowerASCII(value("ID_LIKE"));
  for (std::string_view word : text::fields(like)) {
    if (family) break;
    family = lookup(kFamilies, word);
  }
  d.Family = family.value_or("unknown");
  if (d.Family == "unknown") d.Family = markerFamily(root);

  const std::string variant = value("VARIANT_ID");
  d.Immutable = variant == "silverblue" || variant == "kinoite" || d.ID.find("microos") != std::string::npos;
  const bool imageFedora = d.Immutable && d.Family == "fedora";
  // The variant replaces the ID only after the family lookup, which has no row for it: ID fedora
  // with VARIANT_ID silverblue ends as ID silverblue, family fedora and manager rpm-ostree. An
  // immutable openSUSE keeps both its ID and zypper.
  if (imageFedora) d.ID = variant;
  d.Manager = lookup(kManagers, d.Family).value_or("unknown");
  if (imageFedora) d.Manager = "rpm-ostree";
  if (d.PrettyName.empty()) d.PrettyName = d.ID;
  return d;
}

}  // namespace nexil::deps
