// The audit of one item's files: what is refused outright, what the code
// reaches, and how much of it reads as generated without review.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <re2/re2.h>

#include "base/fnv1a.h"
#include "base/path.h"
#include "base/read_file.h"
#include "base/utf8.h"
#include "nexil/hub/internal/files.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/tables.h"
#include "nexil/prebuilt/url.h"

#ifndef NEXIL_MAKER_SITE
#define NEXIL_MAKER_SITE "nexil.dev"
#endif

namespace nexil::hub {

namespace {

// What the audit reads of one file at most: beyond it the file is judged
// by its head alone, so a file of many gigabytes cannot exhaust memory.
constexpr std::size_t kAuditCap = std::size_t{64} << 20;
// Bytes read of a file judged by its head, and also the stretch searched for a zero byte in every
// file.
constexpr std::size_t kHead = 8000;

// Applies to files that are not scripts; the script extensions have their own path through the
// audit. The empty entry admits names without an extension, which must then pass the zero-byte
// test.
const std::vector<std::string_view>& acceptedExtensions() {
  static const std::vector<std::string_view> exts = {
      ".webp", ".png", ".jpg", ".jpeg", ".svg",  ".gif",  ".ttf",  ".otf",  ".woff", ".woff2",
      ".ogg",  ".wav", ".mp3", ".flac", ".json", ".jsonc", ".md",  ".txt",  ".conf", ".ini",
      ".toml", ".css", ".html", ".kdl", ".frag", ".vert", ".qsb",  "",       ".license"};
  return exts;
}

bool oneOf(std::string_view s, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool scriptExt(std::string_view ext) { return oneOf(ext, {".qml", ".js", ".mjs", ".sh", ".py", ".fish"}); }
// A subset of scriptExt, Python included. These files use # comments, may be marked executable and
// imply the "process" need; .qml, .js and .mjs are scripts without those three.
bool shellExt(std::string_view ext) { return oneOf(ext, {".sh", ".py", ".fish"}); }

// Hosts that need no declaration. They are compared as whole names, so "github.com" here does not
// cover "api.github.com".
const std::vector<std::string_view>& wellKnownHosts() {
  static const std::vector<std::string_view> hosts = {
      "github.com",          "gitlab.com", "codeberg.org", NEXIL_MAKER_SITE, "www.gnu.org", "opensource.org",
      "creativecommons.org", "spdx.org",   "w3.org",       "www.w3.org",     "qt.io",       "doc.qt.io"};
  return hosts;
}

// Where the first match of `re` in `text` at or after `from` starts, with
// its first group; the whole text is the context of ^ and \b.
struct Hit {
  // npos in `at` means no match. `group` is a view into the searched text and stays empty when the
  // pattern has no group or the group took no part in the match.
  std::size_t at = std::string_view::npos, end = 0;
  std::string_view group;
};

Hit find(const re2::RE2& re, std::string_view text, std::size_t from = 0) {
  re2::StringPiece sub[2];
  // Slot 0 is the whole match and slot 1 the first group; further groups are not asked for.
  const int groups = std::min(re.NumberOfCapturingGroups() + 1, 2);
  // eachMatch can ask for a start one past the end after an empty match there; that counts as no
  // match and ends its loop.
  if (from > text.size() || !re.Match(text, from, text.size(), re2::RE2::UNANCHORED, sub, groups)) return {};
  Hit h;
  h.at = static_cast<std::size_t>(sub[0].data() - text.data());
  h.end = h.at + sub[0].size();
  if (groups > 1 && sub[1].data() != nullptr) h.group = std::string_view(sub[1].data(), sub[1].size());
  return h;
}

// Calls f for each match from left to right, without overlap. The callback cannot stop the loop,
// so callers that want only the first hit keep a flag.
template <class F>
void eachMatch(const re2::RE2& re, std::string_view text, F&& f) {
  std::size_t from = 0;
  while (true) {
    Hit h = find(re, text, from);
    if (h.at == std::string_view::npos) return;
    f(h);
    // An empty match would be found again at the same place for ever, so the search then moves on
    // by one byte.
    from = h.end > h.at ? h.end : h.at + 1;
  }
}

std::int64_t countMatches(const re2::RE2& re, std::string_view text) {
  std::int64_t n = 0;
  eachMatch(re, text, [&](const Hit&) { ++n; });
  return n;
}

// Counts from 1: the line feeds before the offset, plus one. Each call reads the text from the
// start, so it is used for reports and not for each match.
std::int64_t lineOf(std::string_view text, std::size_t at) {
  return static_cast<std::int64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
}

// The pieces are views, so the text must outlive them. As a piece also follows the last line feed,
// "a\n" counts as two lines. A carriage return stays at the end of its line.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    auto nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed, because tolower is undefined for negative values other
  // than EOF, which bytes above 127 would be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::size_t codePoints(std::string_view s) { return base::utf8::count(s, base::utf8::Replace::PerByte); }

// A loopback, private, unspecified or link-local unicast address.
std::optional<bool> localAddress(std::string_view text) {
  // Three answers: true for a local address, false for any other address, and nothing when the
  // text is no address at all. Callers rely on telling the last two apart.
  std::string s(text);
  // URLs write IPv6 hosts in square brackets, which inet_pton does not take.
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  unsigned char b[16];
  if (::inet_pton(AF_INET, s.c_str(), b) == 1) {
    // The mask selects 172.16 to 172.31: a second byte of 20 gives 20 & 0xF0 = 16 and matches, 32
    // gives 32 and does not.
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) || (b[0] == 169 && b[1] == 254);
  }
  if (::inet_pton(AF_INET6, s.c_str(), b) == 1) {
    static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    // An IPv4 address wrapped in IPv6 is judged by the IPv4 rules. The recursion goes one level
    // deep, as the dotted text is taken by the first branch.
    if (std::equal(b, b + 12, v4mapped)) {
      char v4[INET_ADDRSTRLEN];
      ::inet_ntop(AF_INET, b + 12, v4, sizeof v4);
      return localAddress(v4);
    }
    const bool zero15 = std::all_of(b, b + 15, [](unsigned char c) { return c == 0; });
    // In order: unspecified and loopback, which differ only in the last byte; unique local, where
    // 0xFC and 0xFD both give 0xFC under the mask; and link-local, whose first ten bits are fixed.
    return (zero15 && (b[15] == 0 || b[15] == 1)) || (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
  }
  return std::nullopt;
}

// An address that does not parse gives an empty host, which callers skip. Lower case keeps two
// spellings of one host from counting as two.
std::string urlHost(std::string_view address) {
  auto u = prebuilt::parseURL(address);
  if (!u) return "";
  return lower(u->hostname());
}

}  // namespace

bool localHost(std::string_view host) {
  // For an address the numeric rules settle it, and the name rules below are not tried.
  if (auto ip = localAddress(host)) return *ip;
  const std::string h = lower(host);
  return h == "localhost" || h.ends_with(".local") || h == "example.com" || h.ends_with(".example.com");
}

// Looks line by line for code that changes files, and stops at the first hit. Python has one
// pattern; the other shell scripts have a pattern for commands and a check of redirect targets.
bool scriptWrites(std::string_view ext, std::string_view content) {
  const AuditTables& t = auditTables();
  for (std::string_view raw : splitLines(content)) {
    std::string_view line = trim(raw);
    if (line.starts_with('#')) continue;
    if (ext == ".py") {
      if (find(t.pythonWrite, line).at != std::string_view::npos) return true;
      continue;
    }
    if (find(t.shellWrite, line).at != std::string_view::npos) return true;
    // A return inside the callback leaves only the callback, so the result is carried out in this
    // flag.
    bool writes = false;
    eachMatch(t.redirectTarget, line, [&](const Hit& h) {
      std::string_view target = h.group;
      while (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
      while (!target.empty() && (target.back() == '"' || target.back() == '\'')) target.remove_suffix(1);
      // A target that starts with & names an open descriptor, as in 2>&1, and the three devices
      // keep nothing, so none of them is a write.
      if (target.starts_with('&') || target == "/dev/null" || target == "/dev/stderr" || target == "/dev/stdout") return;
      writes = true;
    });
    if (writes) return true;
  }
  return false;
}

// True when each file view is matched by a path to the item's own options file. The counts are
// compared: two views with one such path give 2 against 1, hence false. Without a view, or with a
// folder listing, the answer is false as well.
bool ownOptionsOnly(std::string_view content, std::string_view id) {
  const AuditTables& t = auditTables();
  // The id is quoted so that characters such as a dot stand for themselves in the pattern.
  const re2::RE2 own(R"re(\bpath\s*:\s*Directories\.pluginFile\(\s*")re" + re2::RE2::QuoteMeta(id) + R"re("\s*\))re");
  const std::int64_t views = countMatches(t.fileView, content);
  return views > 0 && countMatches(own, content) == views && countMatches(t.folderListModel, content) == 0;
}

void Repo::scanNever(const std::string& path, std::string_view content) {
  const AuditTables& t = auditTables();
  // Reports the first match of each pattern, so a file gets at most one error for each refusal
  // however often it occurs.
  for (const Refusal& r : t.refused) {
    Hit h = find(r.pattern, content);
    if (h.at != std::string_view::npos) errorf(path, "not accepted: %s (line %d)", r.description, lineOf(content, h.at));
  }
  bool reported = false;
  eachMatch(t.numericAddress, content, [&](const Hit& h) {
    if (reported) return;
    auto local = localAddress(h.group);
    // The pattern may hit digits that are no valid address; localAddress returns nothing for those
    // and they are passed over, as local addresses are.
    if (local && !*local) {
      errorf(path, "not accepted: talks to a bare IP address (line %d)", lineOf(content, h.at));
      reported = true;
    }
  });
  if (Hit h = find(t.hiddenChars, content); h.at != std::string_view::npos) {
    errorf(path, "not accepted: invisible or direction-changing characters (line %d)", lineOf(content, h.at));
  }
}

// Works in stages that build on each other: the walk gathers needs, hosts, commands and counters
// over all files, then the hosts found are held against those declared, and last the counters
// become a score. Problems are reported as they turn up without ending the audit, so one run shows
// as many as it can.
Audited Repo::audit(const Kind& kind, const std::string& folder, const std::string& hubPath, const Item& hub,
                    const std::set<std::string>& declared) {
  const AuditTables& t = auditTables();
  Audited result;
  Card& card = result.card;
  card.ID = base::base_name(folder);
  card.Kind = std::string(kind.Name);
  // Goes through the known permissions rather than the declared ones, so the card lists them in
  // table order and a declared word that is not in the table does not appear.
  for (const Permission& p : permissions()) {
    if (declared.contains(std::string(p.word))) card.Permissions.emplace_back(p.word);
  }
  const bool webapp = kind.Name == "webapp";

  // Sets drop duplicates and keep the names sorted, so the card does not depend on the order of
  // the walk.
  std::set<std::string> hostsFound, commands, paths;
  std::int64_t lines = 0, debugPrints = 0, todos = 0, comments = 0, chatbot = 0, emojiLines = 0, banners = 0,
               commentedOut = 0, literalColours = 0;
  // Occurrences of each six-line block, shared by all files of the item, so a block copied from
  // one file to another counts like one repeated within a file.
  std::map<std::uint64_t, std::int64_t> blocks;
  std::vector<std::string> oversize;
  const std::set<std::string>& skip = ignored();

  walkTree(folder, [&](const std::string& relPath, const struct stat& st) {
    const std::string path = base::join_path(folder, relPath);
    const std::string name = base::base_name(relPath);
    // For a folder this returns true, as for any accepted folder; each path below it is then
    // checked against the list by itself.
    if (skip.contains(rel(path))) return S_ISDIR(st.st_mode);
    if (S_ISDIR(st.st_mode)) {
      if (name == ".git") return false;
      if (name.starts_with('.')) {
        errorf(path, "hidden folders are not accepted: everything that installs is in sight");
        return false;
      }
      return true;
    }
    if (S_ISLNK(st.st_mode)) {
      errorf(path, "symlinks are not accepted: they can point anywhere on someone's disk");
      return false;
    }
    // The type is settled before anything is read, because opening a pipe, for example, could
    // block.
    if (!S_ISREG(st.st_mode)) {
      errorf(path, "only plain files are accepted");
      return false;
    }
    if (name.starts_with('.') && name != ".gitignore") {
      // No return here: a hidden file is still counted and audited, so its other problems show in
      // the same run.
      errorf(path, "hidden files are not accepted: everything that installs is in sight");
    }
    ++card.Files;
    const std::string ext = extensionOf(relPath);
    // A file of exactly the cap still passes.
    const bool tooLarge = static_cast<std::size_t>(st.st_size) > kAuditCap;
    // Pictures, fonts and sounds are judged by their head alone.
    const bool scanned = scriptExt(ext) || oneOf(ext, {".json", ".md", ".html", ".css"});
    std::string content;
    if (tooLarge || !scanned) {
      content = readPrefix(path, kHead).value_or("");
    } else if (auto bytes = base::read_file(path, detail::bounded(kAuditCap))) {
      content = std::move(*bytes);
    }
    // A view into `content`, which is therefore not changed or moved from here on.
    const std::string_view head = std::string_view(content).substr(0, kHead);
    auto tooLargeReport = [&] {
      errorf(path, "%d KB: too large to audit; keep every file under 64 MB", static_cast<std::int64_t>(st.st_size) / 1024);
    };

    // Files that are not scripts end in this block. They can raise errors, but they add nothing to
    // the needs, the line count or the score.
    if (!scriptExt(ext)) {
      const auto& accepted = acceptedExtensions();
      if (std::find(accepted.begin(), accepted.end(), ext) == accepted.end()) {
        errorf(path, "%s files are not accepted: send source, pictures, fonts or sounds", ext);
      } else if (ext.empty() && head.find('\0') != std::string_view::npos) {
        errorf(path, "a binary is not accepted: send its source");
      }
      // The usual first bytes of Linux and Windows executables, tested whatever the extension
      // says. The string is split because E is a hex digit and would otherwise be read as part of
      // the \x7F escape.
      if (content.starts_with("\x7F" "ELF") || content.starts_with("MZ")) {
        errorf(path, "an executable is not accepted: send its source");
      }
      if (tooLarge) {
        tooLargeReport();
      } else if (scanned) {
        scanNever(path, content);
      }
      return false;
    }

    // Of a file over the cap only the head was read, and the cut may fall inside a multi-byte
    // character, so the UTF-8 test is left out for it.
    if (head.find('\0') != std::string_view::npos || (!tooLarge && !base::utf8::valid(content))) {
      errorf(path, "not text: send readable source");
      if (tooLarge) tooLargeReport();
      return false;
    }
    const bool shell = shellExt(ext);
    // Any one of the three execute bits, for owner, group or others, is enough.
    if ((st.st_mode & 0111) != 0 && !shell) errorf(path, "marked executable: only scripts may be");
    if (tooLarge) {
      tooLargeReport();
      return false;
    }
    scanNever(path, content);
    if (find(t.usesProcess, content).at != std::string_view::npos) result.needs.insert("process");
    if (find(t.usesNetwork, content).at != std::string_view::npos) result.needs.insert("network");
    // Reading only its own options file does not make an item need "files".
    if (find(t.usesFiles, content).at != std::string_view::npos && !ownOptionsOnly(content, card.ID)) {
      result.needs.insert("files");
    }
    // A shell script counts as a process even if no pattern matched, except in a webapp.
    if (shell && !webapp) {
      result.needs.insert("process");
      if (scriptWrites(ext, content)) result.needs.insert("files");
    }
    const std::vector<std::string_view> fileLines = splitLines(content);
    for (std::string_view line : fileLines) {
      const std::size_t n = codePoints(line);
      const auto spaces = static_cast<std::size_t>(std::count(line.begin(), line.end(), ' '));
      // Either extremely long, or long with under 4% spaces. At 500 characters, 19 spaces give
      // 1900 / 500 = 3 and are refused, 20 give 4 and pass. The length test comes first, so the
      // division never sees an empty line.
      if (n > 5000 || (n > 400 && spaces * 100 / n < 4)) {
        errorf(path, "minified or generated in one line: send the readable source");
        // One such line is enough; the file gets this error once.
        break;
      }
    }
    eachMatch(t.webAddress, content, [&](const Hit& h) {
      std::string host = urlHost(content.substr(h.at, h.end - h.at));
      if (!host.empty() && !localHost(host)) hostsFound.insert(host);
    });
    // The matches are views into this file's content, so the sets store copies that outlive it.
    eachMatch(t.startedCommand, content, [&](const Hit& h) { commands.emplace(h.group); });
    eachMatch(t.namedPath, content, [&](const Hit& h) { paths.emplace(content.substr(h.at, h.end - h.at)); });
    lines += static_cast<std::int64_t>(fileLines.size());
    debugPrints += countMatches(t.debugPrint, content);
    todos += countMatches(t.unfinished, content);
    const re2::RE2& commentPattern = shell ? t.hashCommentLine : t.commentLine;
    std::vector<std::string_view> code;
    for (std::string_view line : fileLines) {
      // Lines taken as comments are counted here and kept out of `code`, so repeated comments do
      // not count as copied blocks. Machine prose and emoji are looked for in these lines only.
      if (find(commentPattern, line).at != std::string_view::npos) {
        ++comments;
        if (find(t.machineProse, line).at != std::string_view::npos) ++chatbot;
        if (find(t.emoji, line).at != std::string_view::npos) ++emojiLines;
        continue;
      }
      std::string_view trimmed = trim(line);
      // Short lines and lines of brackets repeat in any code and would make unrelated blocks look
      // alike.
      if (trimmed.size() > 7 && trimmed.find_first_not_of("{}()[];, ") != std::string_view::npos) {
        code.push_back(trimmed);
      }
    }
    // Each window of six consecutive kept lines is one block: eight lines give three, fewer than
    // six give none. `code` starts anew for each file, so no block spans two files.
    for (std::size_t i = 0; i + 6 <= code.size(); ++i) {
      std::string window(code[i]);
      for (std::size_t k = 1; k < 6; ++k) (window += '\n') += code[i + k];
      ++blocks[base::fnv1a64(window)];
    }
    banners += countMatches(t.bannerComment, content);
    commentedOut += countMatches(t.commentedCode, content);
    if (ext == ".qml") literalColours += countMatches(t.fixedColour, content);
    // Over 256 KiB or over 1500 lines. This adds to the score later and is no error by itself.
    if (content.size() > 262144 || fileLines.size() > 1500) {
      oversize.push_back(detail::sprintf("%s (%d lines)", {name, static_cast<std::int64_t>(fileLines.size())}));
    }
    if (content.find("\r\n") != std::string::npos) warnf(path, "Windows line endings");
    return false;
  });

  // The hosts the item declares, and the url's.
  std::set<std::string> declaredHosts;
  if (const auto it = hub.find("hosts"); it != hub.end()) {
    // One bad entry reports the list once, but the valid entries still count as declared, so a
    // typo does not also bring up every other host as undeclared.
    bool ok = it->is_array();
    std::vector<std::string> valid;
    if (ok) {
      for (const Item& h : *it) {
        std::string l = h.is_string() ? lower(h.get<std::string>()) : std::string();
        if (h.is_string() && re2::RE2::PartialMatch(l, tables().host)) {
          valid.push_back(l);
        } else {
          ok = false;
        }
      }
    }
    if (!ok) errorf(hubPath, "\"hosts\" lists host names, like \"api.github.com\"");
    std::sort(valid.begin(), valid.end());
    // unique removes only neighbouring duplicates, hence the sort before it.
    valid.erase(std::unique(valid.begin(), valid.end()), valid.end());
    if (!valid.empty()) result.hosts = valid;
    declaredHosts.insert(valid.begin(), valid.end());
  }
  if (const auto it = hub.find("url"); it != hub.end()) {
    std::string host = urlHost(textOf(*it));
    if (!host.empty()) {
      // The url's host is entered on both sides: it shows on the card and needs no separate
      // declaration.
      declaredHosts.insert(host);
      hostsFound.insert(host);
    }
  }
  card.Hosts.assign(hostsFound.begin(), hostsFound.end());
  std::vector<std::string> uncovered;
  for (const std::string& host : hostsFound) {
    bool covered = false;
    // A declared host also covers its subdomains. The added dot keeps the match at a label
    // boundary: "github.com" covers "api.github.com" but not "mygithub.com".
    for (const std::string& d : declaredHosts) covered = covered || host == d || host.ends_with("." + d);
    const auto& known = wellKnownHosts();
    if (!covered && std::find(known.begin(), known.end(), host) == known.end()) uncovered.push_back(host);
  }
  // Addresses that merely stand in the text are no error unless some file uses the network; they
  // still appear on the card.
  if (!uncovered.empty() && result.needs.contains("network")) {
    std::string list;
    for (const auto& h : uncovered) list += (list.empty() ? "" : ", ") + h;
    errorf(hubPath, "the code reaches %s: list every host in \"hosts\"", list);
  }
  card.Commands.assign(commands.begin(), commands.end());
  card.Paths.assign(paths.begin(), paths.end());
  card.Lines = lines;

  // The quality score.
  const std::int64_t L = lines;
  // The only place that raises the score, so each point has its line of explanation.
  auto reason = [&](std::string text, std::int64_t weight) {
    card.Slop += weight;
    card.SlopWhy.push_back(detail::sprintf("%s (+%d)", {std::move(text), weight}));
  };
  auto say = [](std::string_view format, std::int64_t n) { return detail::sprintf(format, {n}); };
  // The allowance grows with the code, and only the excess counts, up to 5 points. With 3000
  // lines, 3000 / 1500 + 3 = 5 prints are free; 9 prints give 4 points, 14 give the full 5.
  if (std::int64_t n = debugPrints - L / 1500 - 3; n > 0) reason(say("%d debug prints", debugPrints), std::min<std::int64_t>(n, 5));
  // No fixed allowance here: below 3000 lines the first one already costs 2 points, and two reach
  // the limit of 4.
  if (std::int64_t n = todos - L / 3000; n > 0) reason(say("%d TODOs or placeholders", todos), std::min<std::int64_t>(2 * n, 4));
  if (std::int64_t n = chatbot - L / 2500; n > 0) {
    reason(say("%d comments read like a chatbot wrote them", chatbot), std::min<std::int64_t>(n, 4));
  }
  if (emojiLines > 0) reason("emoji in comments", 2);
  if (std::int64_t n = banners - L / 1000 - 4; n > 0) reason(say("%d banner comments", banners), std::min<std::int64_t>(n, 3));
  if (commentedOut - L / 500 - 8 > 0) reason(say("%d lines of commented-out code", commentedOut), 2);
  if (std::int64_t n = literalColours - L / 400 - 6; n > 0) {
    reason(say("%d literal colours instead of the theme's", literalColours), std::min<std::int64_t>(n, 4));
  }
  // Whole percents, so it takes 46% or more. Up to 60 lines the share is not judged, since a short
  // file with a header comment would exceed it easily.
  if (L > 60 && 100 * comments / L > 45) reason(say("%d%% of the lines are comments", 100 * comments / L), 2);
  {
    // T is the number of blocks and R the number that repeat an earlier one. With 100 blocks of 88
    // different kinds, R is 12: that meets both limits and gives 25 * 12 / 100 = 3 points. The
    // floor of 10 repeats spares small items.
    std::int64_t T = 0, R = 0;
    for (const auto& [hash, count] : blocks) {
      T += count;
      R += count - 1;
    }
    if (T > 0 && R >= 10 && 100 * R / T >= 12) {
      reason(say("%d%% of the code is copied blocks", 100 * R / T), std::min<std::int64_t>(25 * R / T, 4));
    }
  }
  if (!oversize.empty()) {
    // Files were added in the order of the walk; sorting makes the message independent of it.
    std::sort(oversize.begin(), oversize.end());
    std::string list;
    for (const auto& o : oversize) list += (list.empty() ? "" : ", ") + o;
    reason("too big to review: " + list, std::min<std::int64_t>(2 * static_cast<std::int64_t>(oversize.size()), 4));
  }
  const auto summary = hub.find("summary");
  const auto description = hub.find("description");
  // The space keeps the end of the summary and the start of the description from joining into one
  // word.
  const std::string listing = textOf(summary != hub.end() ? &*summary : nullptr) + " " +
                              textOf(description != hub.end() ? &*description : nullptr);
  {
    std::vector<std::string> words;
    eachMatch(t.boastful, listing, [&](const Hit& h) { words.push_back(lower(std::string_view(listing).substr(h.at, h.end - h.at))); });
    if (!words.empty()) {
      std::string list;
      for (const auto& w : words) list += (list.empty() ? "" : ", ") + w;
      // Each occurrence is a point and there is no upper limit, unlike the capped weights above.
      reason("marketing words: " + list, static_cast<std::int64_t>(words.size()));
    }
  }
  if (find(t.emoji, listing).at != std::string_view::npos) reason("emoji in the listing", 1);
  // Sorted by text, so the reasons are not in the order of the checks above.
  std::sort(card.SlopWhy.begin(), card.SlopWhy.end());

  const auto version = hub.find("version");
  const std::string versionText = textOf(version != hub.end() ? &*version : nullptr);
  // The review holds for one version: once the version changes, the key no longer matches and the
  // score counts in full again.
  card.Reviewed = reviewed().contains(card.ID + "@" + versionText);
  std::string why;
  for (const auto& w : card.SlopWhy) why += (why.empty() ? "" : "; ") + w;
  // A reviewed item with 8 points or more falls through to the warning below, so its score stays
  // visible without blocking it. From 4 to 7 points the warning is all there is; below 4 nothing
  // is said.
  if (card.Slop >= 8 && !card.Reviewed) {
    errorf(folder,
           "reads as generated without review (score %d): %s. Clean it up, or a maintainer lists %s@%s in reviewed.json",
           card.Slop, why, card.ID, versionText);
  } else if (card.Slop >= 4) {
    warnf(folder, "quality score %d: %s", card.Slop, why);
  }
  return result;
}

}  // namespace nexil::hub
