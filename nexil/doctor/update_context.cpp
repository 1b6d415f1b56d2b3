/*
 * Decides how an installed or given shell payload gets its updates: by a package manager, from a
 * checkout it was copied from, or from a checkout it is itself. ResolveUpdateContext reads the
 * user's and the payload's version records, settles the package case first, then has updateRepo
 * look for the checkout. For an installed payload marked as such it also brings the user's
 * version.json in line with what it found. Each rewrite carries a verify callback that repeats the
 * checks the new record rests on.
 */
#include "nexil/doctor/update_context.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/read_file.h"
#include "nexil/doctor/helpers.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

namespace {

using Kind = RecordValue::Kind;

// Callers pass both the camelCase and the snake_case spelling of a key, since records may carry
// either. An absent object gives an empty string.
std::string member(const std::optional<VersionObject>& object, std::initializer_list<std::string_view> keys) {
  return object ? firstString(toViewJSON(*object), keys) : std::string();
}

// Looks at exactly one spelling, unlike member. A missing key and a value that is not a string
// both give an empty string.
std::string textMember(const VersionObject& object, const std::string& key) {
  auto it = object.find(key);
  return it != object.end() && it->second.kind == Kind::String ? it->second.text : std::string();
}

// The names a checkout of the shell goes by in a home directory.
bool checkoutName(std::string_view name) { return name == "nexil" || name == "vivid-lattice" || name == "vl"; }

// The directory's entries that are directories themselves (a link is
// not), in byte order of their names; none when it cannot be read.
std::vector<std::string> subdirectories(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return names;
  while (const dirent* entry = ::readdir(d.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the entry type unknown. lstat does not follow links, so a link to a
    // directory is left out here just as it is when the type is given.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(joinPath(dir, name).c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string installSource(const std::optional<VersionObject>& object) {
  return member(object, {"installSource", "install_source", "source"});
}

}  // namespace

// The first candidate holding shell.qml decides alone, even if a later one would match. The caller
// must pass dir already resolved, because it is compared with a resolved path.
bool installedPayloadIs(const Env& env, const std::string& dir) {
  for (const auto& candidate : env.runtimeCandidates()) {
    if (!isFile(joinPath(candidate, "shell.qml"))) continue;
    return realpath(candidate) == dir;
  }
  return false;
}

// Any one of the three signs is enough: the install mode, the update strategy or a package name.
bool packageVersion(const std::optional<VersionObject>& object) {
  if (!object) return false;
  return member(object, {"installMode", "install_mode"}) == "package-managed" ||
         member(object, {"updateStrategy", "update_strategy"}) == "package-manager" ||
         !member(object, {"packageName", "package_name"}).empty();
}

std::string versionText(const std::string& payload, const std::optional<VersionObject>& object) {
  // A recorded "0.0.0" counts as no version, so the payload's VERSION file is asked instead. Only
  // its first line is used: "2.0.1\n" gives "2.0.1".
  if (std::string version = member(object, {"version"}); !version.empty() && version != "0.0.0") return version;
  auto content = base::read_file(joinPath(payload, "VERSION"), {.follow_link = true});
  if (!content) return {};
  std::string_view first = *content;
  first = first.substr(0, first.find('\n'));
  return std::string(text::trimUnicodeSpace(first));
}

namespace detail {

// Looks two levels deep and answers only when the result is unambiguous. With ~/nexil and
// ~/work/vl both checkouts, the answer is empty rather than a guess between them.
std::string walkHome(const std::string& home, std::chrono::steady_clock::time_point deadline) {
  std::string found;
  // Each level's directories in order, depth first: a find one level down
  // comes before anything inside the directories that follow it.
  for (const auto& first : subdirectories(home)) {
    // Running out of time drops even a checkout already found, because a second one could still
    // follow.
    if (base::clock::monotonic() >= deadline) return {};
    if (first.starts_with('.')) continue;
    const std::string dir = joinPath(home, first);
    std::vector<std::string> look;
    // A checkout found at the first level is not searched inside.
    if (checkoutName(first) && isCheckout(dir)) {
      look.push_back(dir);
    } else {
      for (const auto& second : subdirectories(dir)) {
        if (base::clock::monotonic() >= deadline) return {};
        if (second.starts_with('.')) continue;
        const std::string inner = joinPath(dir, second);
        if (checkoutName(second) && isCheckout(inner)) look.push_back(inner);
      }
    }
    for (const auto& hit : look) {
      std::string resolved = realpath(hit);
      if (found.empty()) {
        found = resolved;
      } else if (resolved != found) {
        return {};
      }
    }
  }
  return found;
}

}  // namespace detail

// Tries the payload, then the path in the user's record, then the one in the payload's record; the
// first that is a checkout wins. The usual places and the walk through the home follow only when
// search is set. The result is resolved, or empty when nothing is found.
std::string updateRepo(const Env& env, const std::string& payload, const std::optional<VersionObject>& profile,
                       const std::optional<VersionObject>& record, bool search) {
  const std::array<std::string, 3> candidates = {payload, member(profile, {"repoPath", "repo_path"}),
                                                 member(record, {"repoPath", "repo_path"})};
  for (std::string candidate : candidates) {
    // "~/src/nexil" becomes src/nexil under the home. Other relative paths fail the next test, so
    // the answer never depends on the working directory.
    if (candidate.starts_with("~/")) candidate = joinPath(env.Home, candidate.substr(2));
    if (candidate.starts_with('/') && isCheckout(candidate)) return realpath(candidate);
  }
  if (!search) return {};
  for (std::string_view place : {"vivid-lattice", "nexil", ".local/src/vivid-lattice", ".local/src/nexil",
                                 "Projects/vivid-lattice", "Projects/nexil", "Downloads/vivid-lattice",
                                 "Downloads/nexil", "src/vivid-lattice", "src/nexil"}) {
    const std::string dir = joinPath(env.Home, place);
    if (isCheckout(dir)) return realpath(dir);
  }
  // Started before the home is resolved: the limit bounds the whole search.
  const auto deadline = base::clock::monotonic() + std::chrono::seconds(2);
  return detail::walkHome(realpath(env.Home), deadline);
}

// Fails on a payload that is not an absolute path holding shell.qml, on an unreadable record and
// on a failed publish. Finding no checkout is no failure: RepoFound stays false and RepoPath
// remains the payload.
std::expected<UpdateContext, Error> Env::ResolveUpdateContext(const std::string& payload) const {
  if (payload.empty() || !payload.starts_with('/') || !isFile(joinPath(payload, "shell.qml")))
    return std::unexpected(Error{"invalid shell payload"});
  UpdateContext context{.RepoPath = realpath(payload),
                        .RepoFound = false,
                        .InstallMode = "unknown",
                        .UpdateStrategy = "unknown",
                        .InstallSource = "unknown",
                        .LocalVersion = {}};
  const std::string P = context.RepoPath;
  const bool installed = installedPayloadIs(*this, P);

  const std::string profileFile = joinPath(ConfDir, "version.json");
  VersionRead profile{.content = {}, .missing = true};
  // The user's record describes the installed payload only. For any other payload it stays marked
  // as missing, so its values cannot leak into the answer.
  if (installed) {
    auto read = readOptionalVersion(profileFile);
    if (!read) return std::unexpected(read.error());
    profile = std::move(*read);
  }
  const std::string payloadFile = joinPath(P, "version.json");
  auto payloadRead = readOptionalVersion(payloadFile);
  if (!payloadRead) return std::unexpected(payloadRead.error());

  const auto C = versionObject(profile.content);
  const auto Q = versionObject(payloadRead->content);
  auto setSource = [&](const std::optional<VersionObject>& from) {
    if (std::string source = installSource(from); !source.empty()) context.InstallSource = source;
  };

  // Comes before any search for a checkout, so a package-managed payload is never tied to one and
  // its records are not rewritten. The payload's own record takes precedence over the user's.
  if (packageVersion(Q) || packageVersion(C)) {
    const auto& S = packageVersion(Q) ? Q : C;
    context.InstallMode = "package-managed";
    context.UpdateStrategy = "package-manager";
    context.LocalVersion = versionText(P, S);
    setSource(S);
    return context;
  }

  auto R = versionRecord(profile.content);
  // Remembered because a record taken from the payload is not yet in the user's file, and must be
  // written there even if no value changes.
  const bool fromPayload = !R;
  if (!R) R = versionRecord(payloadRead->content);
  context.LocalVersion = versionText(P, R);
  setSource(R);

  // Only an installed payload allows the wider search; another one must be a checkout or have a
  // record that names one.
  const std::string K = updateRepo(*this, P, C, Q, installed);
  if (K.empty()) return context;
  context.RepoPath = K;
  context.RepoFound = true;
  context.InstallMode = "repo-copy";
  context.UpdateStrategy = "repo-setup";
  // Without the marker file the context is still worked out, but nothing is written.
  const bool marked = installed && isFile(joinPath(ConfDir, "installed_true"));

  // The payload is the checkout itself, so its version is derived afresh from the checkout and
  // replaces the recorded one. The copy of the Env carries the two paths without touching this
  // object.
  if (K == P) {
    context.InstallMode = "repo-link";
    Env linked = *this;
    linked.RepoRoot = K;
    linked.RuntimeDir = P;
    auto L = linkedVersion(linked, profile.content);
    if (!L) return std::unexpected(L.error());
    context.LocalVersion = versionText(P, versionRecord(*L));
    // The path is resolved before comparing, so a record that names the checkout through a link
    // still counts as right and is not rewritten.
    const bool right = sameVersionIdentity(profile.content, *L) &&
                       member(C, {"installMode", "install_mode"}) == "repo-link" &&
                       member(C, {"updateStrategy", "update_strategy"}) == "repo-setup" &&
                       realpath(member(C, {"repoPath", "repo_path"})) == K;
    if (marked && !right) {
      // Derives the version again and compares it with the one about to be published, so a
      // checkout that moved on in between gives an error instead of a stale record.
      auto verify = [&]() -> std::expected<void, Error> {
        auto again = linkedVersion(linked, profile.content);
        if (!again || !installedPayloadIs(*this, P) || !sameVersionIdentity(*again, *L))
          return std::unexpected(Error{"linked payload changed meanwhile"});
        return {};
      };
      if (auto published = publishVersionRecord(profileFile, profile, *L, verify); !published)
        return std::unexpected(published.error());
    }
    return context;
  }

  if (marked && R) {
    bool changed = false;
    // Both spellings are written, so a reader of either finds the same value. A record with the
    // right "repoPath" but no "repo_path" counts as changed.
    for (auto [key, value] : {std::pair<std::string, std::string>{"repoPath", K}, {"repo_path", K},
                              {"installMode", "repo-copy"}, {"install_mode", "repo-copy"},
                              {"updateStrategy", "repo-setup"}, {"update_strategy", "repo-setup"}}) {
      if (textMember(*R, key) == value) continue;
      R->insert_or_assign(key, RecordValue::String(value));
      changed = true;
    }
    if (changed || fromPayload) {
      const std::string before = payloadRead->content;
      auto verify = [&]() -> std::expected<void, Error> {
        if (!installedPayloadIs(*this, P) || !isCheckout(K))
          return std::unexpected(Error{"runtime or update checkout changed meanwhile"});
        // The new record was built from the payload's file, so that file must still hold the same
        // bytes. When the record came from the user's own file, this comparison is not needed.
        if (fromPayload) {
          auto again = readOptionalVersion(payloadFile);
          if (!again || again->missing || again->content != before)
            return std::unexpected(Error{payloadFile + " changed meanwhile"});
        }
        return {};
      };
      if (auto published = publishVersionRecord(profileFile, profile, encodeVersionObject(*R), verify); !published)
        return std::unexpected(published.error());
    }
  }
  return context;
}

}  // namespace nexil::doctor
