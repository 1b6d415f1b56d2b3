/*
 * Reports whether the runtime has its manifest file and, for a finished install that lacks one,
 * offers to write it. The check itself changes nothing: it hands the step a closure, and
 * createManifest does the work when that closure runs. Since time may pass in between, the closure
 * carries the path that the runtime resolved to at check time, and createManifest compares it
 * again before it writes.
 */
#include "nexil/doctor/manifest.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "base/proc.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repo.h"
#include "nexil/hub/env.h"
#include "nexil/payload/manifest.h"
#include "nexil/payload/tree.h"
#include "nexil/text/text.h"

namespace nexil::doctor {

void manifest(checker& c, step& s) {
  const Env& e = c.e;
  if (e.RuntimeDir.empty()) {
    runtimeMissing(c, s, "File manifest");
    return;
  }
  if (e.Version().UpdateStrategy() == "package-manager") {
    s.pass("File manifest not required for externally managed install");
    return;
  }
  const std::string file = joinPath(e.RuntimeDir, payload::kManifestName);
  struct stat st {};
  // lstat does not follow links, so a link to a good manifest fails the S_ISREG test below.
  if (::lstat(file.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      s.fail("Cannot inspect file manifest: lstat " + file + ": " + base::proc::ErrnoText(errno));
      return;
    }
    // Without the marker the install is unfinished, so an absent manifest passes and no repair is
    // offered.
    if (!isFile(joinPath(e.ConfDir, "installed_true"))) {
      s.pass("File manifest OK");
      return;
    }
    // The paths are captured by value, but the checker by reference: it must outlive the repair.
    s.mend("File manifest missing", "Created file manifest from installed runtime",
           [&c, runtime = e.RuntimeDir, resolved = realpath(e.RuntimeDir)] {
             return createManifest(c, runtime, resolved);
           });
    return;
  }
  if (!S_ISREG(st.st_mode) || st.st_size == 0) {
    s.fail("File manifest is not a non-empty regular file");
    s.hint("Restore the installed manifest from a verified backup or reinstall the runtime");
    return;
  }
  s.pass("File manifest OK");
}

std::expected<void, Error> createManifest(const checker& c, const std::string& runtime, const std::string& resolved) {
  const Env& e = c.e;
  auto unchanged = [&] {
    return realpath(runtime) == resolved && e.Version().UpdateStrategy() != "package-manager" &&
           isFile(joinPath(e.ConfDir, "installed_true"));
  };
  if (!unchanged()) return std::unexpected(Error{"runtime identity changed meanwhile"});
  payload::Context ctx;
  ctx.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);

  // Opened by the resolved path, so a link switched from here on cannot lead the writer to another
  // tree.
  auto tree = payload::Tree::Open(resolved);
  if (!tree) return std::unexpected(Error{tree.error().text});

  hub::Env hub;
  hub.Shell = resolved;
  hub.State = joinPath(e.StateHome, "nexil/hub");
  hub.Plugins = joinPath(e.DataHome, "nexil/plugins");
  auto links = hub.PayloadLinks();
  if (!links) return std::unexpected(Error{links.error().Msg});
  payload::PluginLinks plugins(links->begin(), links->end());

  // Stays "unknown" outside a checkout and also when git fails, so neither stops the repair.
  std::string commit = "unknown";
  if (isCheckout(resolved)) {
    RunResult head = stdout(std::chrono::seconds(5), "git", {"-C", resolved, "rev-parse", "--short", "HEAD"});
    if (head.code == 0) commit = std::string(text::trimUnicodeSpace(head.out));
  }
  auto created = payload::CreateManifest(*tree, ctx, plugins, commit, unchanged);
  if (!created) return std::unexpected(Error{created.error().text});
  if (auto closed = tree->Close(); !closed) return std::unexpected(Error{closed.error().text});
  return {};
}

}  // namespace nexil::doctor
