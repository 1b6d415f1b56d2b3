// Plugin folders of the user's own linked into the shell for development:
// never recorded in the registry, and a local override of any hub link of
// the same id.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "base/path.h"
#include "base/proc.h"
#include "nexil/hub/install.h"
#include "nexil/hub/internal/plugin_manifest.h"
#include "nexil/hub/lock.h"
#include "nexil/hub/tables.h"

namespace nexil::hub {

namespace {

// A relative folder is resolved against the working directory, so the link gets an absolute target
// that does not depend on where it is read: with /w as the working directory, "clock" becomes
// "/w/clock".
Result<std::string> absolute(const std::string& path) {
  if (path.starts_with("/")) return base::clean_path(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) {
    return std::unexpected(Error{"getwd: " + base::proc::ErrnoText(errno), 1});
  }
  return base::clean_path(base::join_path(buf, path));
}

}  // namespace

Changes Env::LinkLocal(const std::vector<std::string>& folders) {
  // Held until the function returns, on the error paths too, since its destructor releases it.
  auto lock = this->lock();
  if (!lock) return {{}, lock.error()};

  Changes done;
  for (const auto& folder : folders) {
    auto dir = absolute(folder);
    if (!dir) {
      done.error = dir.error();
      return done;
    }
    auto manifest = detail::readPluginManifest(*dir);
    if (!manifest) {
      done.error = fail(1, "%s has no readable plugin.json", folder);
      return done;
    }
    const std::string& id = manifest->id;
    if (!findKind(manifest->kind).Plugin || !RE2::FullMatch(id, tables().pluginID)) {
      done.error = fail(1, "%s: plugin.json needs an id and a plugin kind (family, component, design)", folder);
      return done;
    }
    std::string provides = manifest->provides.empty() ? "modules/" + id : manifest->provides;
    // An explicit "provides" passes only when it equals the default, so link name and id agree: id
    // "clock" with "modules/bar/clock" is refused.
    if (provides != "modules/" + id || reservedPluginID(id) || !validProvides(provides)) {
      done.error = fail(1, "%s: \"provides\" is where it lives in the shell, e.g. \"modules/%s\"", folder, id);
      return done;
    }
    // Folders before a failing one stay linked and keep their rows, and those after it are not
    // looked at: if the second of three fails, the caller gets one row and an error.
    if (auto r = link(id, provides, *dir); !r) {
      done.error = r.error();
      return done;
    }
    done.rows.push_back(
        ResultRow{.id = id, .kind = manifest->kind, .version = manifest->version, .changed = true, .path = *dir});
  }
  return done;
}

}  // namespace nexil::hub
