// Desktop widgets: folders of QML under <ConfigHome>/nexil/widgets that the
// running shell places on the desktop. The shell reaches them only through
// `nexil cli widgets`: a scan that hands each widget a load path (a link
// in a private per-instance directory that changes whenever the widget
// does), and the creation, removal and undo of local widgets. Every verb
// but the probe holds the hub lock, so widget changes never interleave
// with hub installs.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/hub/env.h"
#include "nexil/hub/registry.h"

namespace nexil::hub {

// One widget as a scan found it.
struct widgetEntry {
  std::string id;
  std::string dir;       // <root>/<id>, as joined
  std::string load;      // <loader>/g-<random>/<id>
  std::string manifest;  // widget.json as compact JSON (an object)
  std::string revision;
  bool managed = false;
};

struct WidgetScan {
  std::vector<widgetEntry> entries;
  std::vector<std::string> issues;
  // Compact, members in order, no line break: the reply and state.json.
  std::string encode() const;
  // state.json decoded, manifests left out (a scan never reads them back);
  // nothing when it does not decode.
  static std::optional<WidgetScan> decode(std::string_view bytes);
};

struct WidgetRemoval {
  bool managed = false;
  std::string undo;  // left out of the reply when empty
  std::string encode() const;
};

// `nexil cli widgets ARGS...`: one line of compact JSON on `out`, or one
// "widgets: " line on `err` and the failure's code.
int WidgetCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out, base::proc::Writer& err);

// The loader directory of one shell instance, made private and with the
// directories of instances that are gone removed.
Result<std::string> widgetSession(const std::string& pid, const std::string& session);
// Field 22 of /proc/<pid>/stat, for a process of this user.
Result<std::string> widgetProcStart(const std::string& pid);
// widget.json opened without blocking, at most 1 MiB.
Result<std::string> readWidgetManifest(const std::string& path);
std::string widgetRevision(const struct ::stat& folder, std::string_view manifest, const Record* record);
bool validWidgetLoad(const std::string& loader, const widgetEntry& previous);
// Fills a fresh creation directory and renames it to <root>/<id> without
// replacing anything.
Result<> publishLocalWidget(Env& env, const std::string& id, const std::function<Result<>(const std::string&)>& fill);
// The widget root made (0755, with parents) and opened; the caller closes it.
Result<int> localWidgetRoot(const Env& env);
// renameat2 with RENAME_NOREPLACE, both names relative to `root`.
Result<> renameWidget(int root, const std::string& from, const std::string& to);
bool widgetFileName(std::string_view name);

}  // namespace nexil::hub
