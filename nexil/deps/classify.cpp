/*
 * Labels package names as installed, available or missing by asking the distribution's own tools,
 * and offers this on a small command line next to distribution detection and package commands.
 * ClassifyRepository checks the names, picks one fill function by distribution, and lets it
 * collect two sets from the output or exit codes of System::Query. The label of each name is then
 * read from those sets, with installed winning over available. A query that fails in an unexpected
 * way ends the whole classification with an error, so no partial answer is returned. Command turns
 * results into text and an exit code.
 */
#include "nexil/deps/classify.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <unordered_set>

#include "base/writer.h"
#include "nexil/deps/distribution.h"
#include "nexil/deps/internal/colour.h"
#include "nexil/deps/privileged.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"
#include "nexil/text/text.h"

namespace nexil::deps {

namespace {

using Set = std::unordered_set<std::string>;
using Failure = std::unexpected<std::string>;
using Filled = std::expected<void, std::string>;

const re2::RE2& namePattern() {
  // Compiled once, on the first call. The first character must be a letter or digit, so a name
  // cannot start with "-" and be taken for an option by the tools it is passed to. Blanks are not
  // allowed, while forms such as "libc6:i386" or "foo>=1.2" are.
  static const re2::RE2 pattern(R"(^[A-Za-z0-9][A-Za-z0-9_.+@:=<>()/-]*$)");
  return pattern;
}

std::vector<std::string> concat(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The output of a query that must exit 0.
std::expected<std::string, std::string> checked(const System& sys, std::string_view program,
                                                const std::vector<std::string>& args) {
  QueryResult r = sys.Query(program, args);
  // Any other exit code is an error here. Callers for which a non-zero code is part of the answer
  // use Query directly.
  if (r.code != 0) return Failure(fmt::format("{} {} failed (exit {})", program, text::joinWords(args), r.code));
  return std::move(r.output);
}

// The name, and the name without its architecture qualifier (libc6:i386
// answers for libc6 too).
void addQualified(Set& set, std::string_view name) {
  set.emplace(name);
  // Without a colon find gives npos, substr returns the whole name, and the second insertion
  // changes nothing.
  set.emplace(name.substr(0, name.find(':')));
}

Filled fillPacman(const System& sys, const std::vector<std::string>& names, Set& installed, Set& available) {
  // -T prints the dependencies that are not satisfied, and exits 127 when
  // there are any.
  QueryResult r = sys.Query("pacman", concat({"-T"}, names));
  // Code 127 counts as an answer only when names were printed. Shells also use 127 for a command
  // that was not found, so 127 with no output is a failure.
  const bool unsatisfied = r.code == 127 && !text::trimSpace(r.output).empty();
  if (r.code != 0 && !unsatisfied) return Failure(fmt::format("pacman dependency query failed (exit {})", r.code));
  const Set asked(names.begin(), names.end());
  Set missing;
  for (std::string_view word : text::fields(r.output)) {
    // Installed names are found by elimination, so an unexpected word must stop the query: it
    // could be a message in place of the list, and unlisted names would then pass as installed.
    if (!asked.contains(std::string(word)))
      return Failure(fmt::format("unexpected pacman dependency result {}", gofmt::Quote(word)));
    missing.emplace(word);
  }
  for (const auto& n : names)
    if (!missing.contains(n)) installed.insert(n);
  // With nothing missing the repository listing would not change the result, so it is not fetched.
  if (missing.empty()) return {};
  auto repos = checked(sys, "pacman", {"-Sl"});
  if (!repos) return Failure(repos.error());
  for (const auto& line : text::splitLines(*repos)) {
    auto f = text::fields(line);
    // A line reads repository, name, version, so the second word is the package.
    if (f.size() >= 2) available.emplace(f[1]);
  }
  // A group name stands for its members and counts as offered.
  auto groups = checked(sys, "pacman", {"-Sg"});
  if (!groups) return Failure(groups.error());
  for (const auto& line : text::splitLines(*groups)) {
    auto f = text::fields(line);
    if (f.size() >= 2) available.emplace(f[0]);
  }
  return {};
}

Filled fillXBPS(const System& sys, const std::vector<std::string>& names, Set& installed, Set& available) {
  // Names are queried one at a time because the exit code answers for a single name.
  for (const auto& name : names) {
    QueryResult state = sys.Query("xbps-query", {"-p", "state", name});
    // A package recorded in another state is not counted as installed and goes on to the
    // repository query.
    if (state.code == 0 && text::trimSpace(state.output) == "installed") {
      installed.insert(name);
      continue;
    }
    // Code 2 is taken as "no such package" and leads on to the repositories; other non-zero codes
    // are failures.
    if (state.code != 0 && state.code != 2)
      return Failure(fmt::format("xbps installed query failed for {} (exit {})", name, state.code));
    QueryResult repo = sys.Query("xbps-query", {"-R", "-p", "pkgver", name});
    if (repo.code == 0) {
      available.insert(name);
    } else if (repo.code != 2) {
      return Failure(fmt::format("xbps repository query failed for {} (exit {})", name, repo.code));
    }
  }
  return {};
}

Filled fillDNF(const System& sys, const std::vector<std::string>& names, Set& installed, Set& available) {
  // dnf itself expands the \n of the format.
  for (auto [which, set] : {std::pair{"--available", &available}, std::pair{"--installed", &installed}}) {
    // Both queries must exit 0. A name absent from both outputs ends up as missing.
    auto out = checked(sys, "dnf", concat({"-q", "repoquery", "--qf", "%{name}\\n", which}, names));
    if (!out) return Failure(out.error());
    for (std::string_view word : text::fields(*out)) set->emplace(word);
  }
  return {};
}

Filled fillDpkg(const System& sys, const std::vector<std::string>& names, Set& installed, Set& available) {
  // Here the tab and newline in the format are real characters, unlike the escaped newline passed
  // to dnf.
  QueryResult r = sys.Query("dpkg-query", concat({"-W", "-f=${binary:Package}\t${db:Status-Abbrev}\n"}, names));
  // 1 only says that some names are unknown to dpkg. Anything else, a
  // signal or a time-out included, leaves the answer incomplete.
  if (r.code != 0 && r.code != 1) return Failure(fmt::format("dpkg-query failed (exit {})", r.code));
  for (const auto& line : text::splitLines(r.output)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    // "ii" means wanted and installed. A removed package whose configuration files remain shows
    // "rc" and is not counted.
    if (std::string_view(line).substr(tab + 1).starts_with("ii")) addQualified(installed, line.substr(0, tab));
  }
  auto policy = checked(sys, "apt-cache", concat({"policy"}, names));
  if (!policy) return Failure(policy.error());
  std::optional<std::string> open;
  for (const auto& line : text::splitLines(*policy)) {
    // A package block starts with an unindented line ending in a colon. Only that last colon is
    // cut, so "libc6:i386:" opens "libc6:i386".
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line.back() == ':') {
      open = line.substr(0, line.size() - 1);
      continue;
    }
    if (!open) continue;
    auto f = text::fields(line);
    // A candidate of "(none)" means apt knows the name but has no version to install, so it is not
    // available.
    if (f.size() == 2 && f[0] == "Candidate:" && f[1] != "(none)") addQualified(available, *open);
  }
  return {};
}

// moss colours its listings even into a pipe.
Filled fillMoss(const System& sys, const std::vector<std::string>& names, Set& installed, Set& available) {
  for (auto [which, set] : {std::pair{"--installed", &installed}, std::pair{"--available", &available}}) {
    auto out = checked(sys, "moss", {"pkg", "list", which});
    if (!out) return Failure(out.error());
    // Colour codes have to go before splitting, or they would stick to the first word and the name
    // would not match.
    for (const auto& line : text::splitLines(internal::withoutColour(*out))) {
      auto f = text::fields(line);
      if (f.size() >= 2) set->emplace(f[0]);
    }
  }
  // An empty index would make each name that is not installed look missing, so that is reported as
  // an error. If all names are installed the index does not matter.
  if (available.empty()) {
    for (const auto& n : names)
      if (!installed.contains(n)) return Failure("moss returned an empty package index; check configured repositories");
  }
  return {};
}

}  // namespace

bool validPackageName(std::string_view name) { return re2::RE2::FullMatch(name, namePattern()); }

std::expected<std::vector<RepositoryEntry>, std::string> ClassifyRepository(const System& system,
                                                                            const std::string& distribution,
                                                                            const std::vector<std::string>& names) {
  // All names are checked before a query runs, so one bad name refuses the whole list.
  for (const auto& n : names)
    if (!validPackageName(n)) return Failure(fmt::format("invalid package name {}", gofmt::Quote(n)));
  // Needed before the queries, since dpkg-query -W without names lists every package. It also
  // means an empty list succeeds for an unknown distribution.
  if (names.empty()) return std::vector<RepositoryEntry>{};
  Set installed, available;
  Filled filled;
  if (distribution == "arch") {
    filled = fillPacman(system, names, installed, available);
  } else if (distribution == "void") {
    filled = fillXBPS(system, names, installed, available);
  } else if (distribution == "fedora") {
    filled = fillDNF(system, names, installed, available);
  } else if (distribution == "debian" || distribution == "ubuntu") {
    filled = fillDpkg(system, names, installed, available);
  } else if (distribution == "aerynos" || distribution == "aerynos-repair") {
    filled = fillMoss(system, names, installed, available);
  } else {
    return Failure(fmt::format("unsupported package manager {}", gofmt::Quote(distribution)));
  }
  if (!filled) return Failure(filled.error());
  std::vector<RepositoryEntry> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    // The result keeps the order of the input, and a repeated name gets an entry each time.
    const char* state = installed.contains(n) ? "installed" : available.contains(n) ? "available" : "missing";
    out.push_back({state, n});
  }
  return out;
}

// Returns 0 on success, 1 when detection or classification fails and 2 for wrong usage; "run"
// passes on the code of RunPackageCommand.
int Command(const prebuilt::Context& ctx, std::span<const std::string> args, const Streams& streams) {
  base::proc::FdWriter out(streams.out), err(streams.err);
  const std::string_view verb = args.empty() ? std::string_view() : std::string_view(args[0]);
  if (args.size() == 1 && verb == "--probe") {
    out.write("dependency-provider-v1\n");
    return 0;
  }
  if (args.size() == 1 && verb == "distro") {
    auto d = DetectDistribution(session::systemPath("/"));
    if (!d) {
      err.write("dependency provider: " + d.error() + "\n");
      return 1;
    }
    // Six lines without labels, so a reader has to go by position and the order must stay fixed.
    out.write(fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n", d->Family, d->ID, d->Version, d->PrettyName, d->Manager,
                          d->Immutable ? "true" : "false"));
    return 0;
  }
  // The package list may be empty, in which case nothing is printed and the code is 0.
  if (args.size() >= 2 && verb == "classify") {
    auto entries =
        ClassifyRepository(RealSystem(), args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (!entries) {
      err.write("dependency provider: " + entries.error() + "\n");
      return 1;
    }
    std::string lines;
    for (const auto& e : *entries) lines += e.State + "\t" + e.Package + "\n";
    out.write(lines);
    return 0;
  }
  // At least one argument must follow the manager. For "run sudo pacman -S bash", args[1] is
  // "sudo" and the span passed on is pacman, -S, bash.
  if (args.size() >= 4 && verb == "run") return RunPackageCommand(ctx, args[1], args.subspan(2), streams);
  err.write(
      "dependency provider: expected distro, classify DISTRO [PACKAGE...], or run auto|sudo MANAGER ARGS...\n");
  return 2;
}

}  // namespace nexil::deps
