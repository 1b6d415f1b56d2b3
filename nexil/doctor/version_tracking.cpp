/*
 * Checks that the config directory holds a version record fitting the installation, and prepares a
 * repair where it does not. Cases that need no change end early; otherwise a replacement is
 * rebuilt from a linked checkout, or else read from the runtime directory or another directory
 * under ConfigHome. The replacement goes to s.mend inside a closure, which checks its sources
 * again at the time of publishing.
 */
#include <optional>
#include <string>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/version_record.h"

namespace nexil::doctor {

namespace {

// A record to publish, and the file it was read from when it was read:
// that file must still hold it when the record is replaced.
struct Candidate {
  std::string bytes;
  // Empty when the record was rebuilt rather than read; the closure then has no file to compare.
  std::string file;
  std::string fix;
};

// An unreadable file, an absent one and one without a valid record all give nullopt, so the caller
// simply tries its next source.
std::optional<Candidate> recordFrom(const std::string& file, std::string fix) {
  auto read = readOptionalVersion(file);
  if (!read || read->missing || !versionRecord(read->content)) return std::nullopt;
  return Candidate{.bytes = std::move(read->content), .file = file, .fix = std::move(fix)};
}

}  // namespace

void versionTracking(checker& c, step& s) {
  const Env& e = c.e;
  const std::string recordFile = joinPath(e.ConfDir, "version.json");
  auto read = readOptionalVersion(recordFile);
  // Absence is reported through `missing`, so this branch is for a read that failed.
  if (!read) {
    s.fail("Version tracking cannot be read: " + read.error().text);
    return;
  }
  const VersionRead previous = std::move(*read);
  const bool missing = previous.missing;
  const bool valid = versionRecord(previous.content).has_value();
  const bool installed = isFile(joinPath(e.ConfDir, "installed_true"));
  const bool linked = installed && !e.RuntimeDir.empty() && isCheckout(e.RepoRoot) &&
                      realpath(e.RuntimeDir) == realpath(e.RepoRoot);

  // Comes before the validity test, so a missing or broken record passes too and is left to the
  // package.
  if (e.Version().InstallMode() == "package-managed") {
    s.pass(valid ? "Version tracking OK (package-managed)" : "Version tracking is owned by the runtime package");
    return;
  }
  // A linked install goes on even with a valid record, which may no longer match the checkout.
  if (valid && !linked) {
    s.pass("Version tracking OK");
    return;
  }

  std::string problem = missing ? "Version tracking missing" : "Version tracking incomplete";
  std::optional<Candidate> candidate;
  if (linked) {
    auto rebuilt = linkedVersion(e, previous.content);
    if (!rebuilt) {
      s.fail(problem + ": " + rebuilt.error().text);
      return;
    }
    auto object = versionObject(previous.content);
    const std::string mode = object ? firstString(toViewJSON(*object), {"installMode", "install_mode"}) : "";
    // Both must hold: a record with the right identity but mode repo-copy is still replaced.
    if (sameVersionIdentity(previous.content, *rebuilt) && mode == "repo-link") {
      s.pass("Version tracking OK");
      return;
    }
    candidate = Candidate{.bytes = std::move(*rebuilt), .file = {},
                          .fix = "Reconstructed version tracking from the linked checkout"};
    if (valid) problem = "Version tracking is stale for the linked checkout";
  }
  if (!candidate && installed && !e.RuntimeDir.empty()) {
    candidate = recordFrom(joinPath(e.RuntimeDir, "version.json"),
                           missing ? "Created version tracking from runtime metadata"
                                   : "Repaired version tracking from runtime metadata");
  }
  // A record that is present but broken is not replaced from here.
  if (!candidate && missing) {
    candidate = recordFrom(joinPath(e.ConfigHome, "vivid-lattice/version.json"),
                           "Migrated version tracking to active config directory");
  }
  if (!candidate) {
    // Reached after the migration attempt, so an install not marked as installed can still have a
    // missing record migrated.
    if (!installed) {
      s.pass("Version tracking OK (not marked installed)");
      return;
    }
    s.fail(problem + ": no verified installed version record");
    s.hint("Restore the installed version.json from a snapshot, or reinstall the runtime");
    return;
  }

  // Copied out first, because the same call below moves the candidate into the closure.
  std::string fix = candidate->fix;
  // The closure owns its data except for `e`, which must outlive it.
  s.mend(std::move(problem), std::move(fix),
         [&e, recordFile, previous, linked, chosen = std::move(*candidate)]() -> std::expected<void, Error> {
           auto verify = [&]() -> std::expected<void, Error> {
             if (!chosen.file.empty()) {
               auto again = readOptionalVersion(chosen.file);
               if (!again || again->missing || again->content != chosen.bytes)
                 return std::unexpected(Error{chosen.file + " changed meanwhile"});
             }
             if (linked) {
               // The rebuilt record is compared by identity, not byte for byte as the file above
               // is.
               auto again = linkedVersion(e, previous.content);
               if (!again || !sameVersionIdentity(*again, chosen.bytes))
                 return std::unexpected(Error{"linked checkout changed meanwhile"});
             }
             return {};
           };
           return publishVersionRecord(recordFile, previous, chosen.bytes, verify);
         });
}

}  // namespace nexil::doctor
