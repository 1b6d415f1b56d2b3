/*
 * Hashes both gtk.css files and the sha256sum listing into one text stamp and compares it byte for
 * byte with the stamp on disk. When they match, record returns at once; otherwise it rewrites the
 * listing first and then hashes it into a new stamp, because the stamp covers the listing too.
 */
#include "accel/theming/app_theming/gtk_outputs.h"

#include <cerrno>

#include "accel/theming/app_theming/files.h"
#include "accel/theming/app_theming/gtk_target.h"
#include "accel/vision/region/script.h"
#include "base/proc.h"

namespace accel::gtk_target {

using app_theming::ErrorKind;
using app_theming::fail;
using app_theming::fail_os;
using app_theming::join;

namespace {

std::string css3(const Paths& p) { return join(p.config, "gtk-3.0/gtk.css"); }
std::string css4(const Paths& p) { return join(p.config, "gtk-4.0/gtk.css"); }
std::string record_file(const Paths& p) { return join(p.generated, "gtk.outputs"); }
std::string stamp_file(const Paths& p) { return join(p.generated, "gtk-native.outputs"); }

}  // namespace

Result<std::string> native_stamp(const Paths& paths) {
  // The first line is 14 bytes and each of the three digests adds 40 hex digits and a line feed,
  // so a whole stamp is 14 + 3 * 41 = 137 bytes.
  std::string stamp = "gtk-native-v1\n";
  for (const auto& path : {css3(paths), css4(paths), record_file(paths)}) {
    auto bytes = app_theming::files::read(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return fail(ErrorKind::Other, "missing GTK output");
    stamp += region::script::sha1_hex(**bytes);
    stamp += '\n';
  }
  return stamp;
}

bool current(const Paths& paths) {
  auto stamp = native_stamp(paths);
  if (!stamp) return false;
  auto on_disk = app_theming::files::read(stamp_file(paths));
  // The three tests rule out a read error, a missing stamp file and different contents, in that
  // order.
  return on_disk && *on_disk && **on_disk == *stamp;
}

Result<void> record(const Paths& paths) {
  if (current(paths)) return {};
  auto program = app_theming::command_path("sha256sum");
  if (!program) return fail_os(ENOENT);
  base::proc::Spec spec;
  spec.path = *program;
  spec.argv = {"sha256sum", css3(paths), css4(paths)};
  spec.in = base::proc::Input::Null;
  spec.session = true;
  spec.timeout = child_limit();
  auto run = base::proc::Run(spec);
  if (!run.started) return fail_os(run.error_code ? run.error_code : ENOENT);
  if (!run.exited || run.code != 0) return fail(ErrorKind::Other, "cannot record GTK outputs");

  // Reached only after sha256sum exited with 0, so a failed run leaves the earlier listing and
  // stamp untouched.
  auto old = app_theming::files::read(record_file(paths));
  if (!old) return std::unexpected(old.error());
  if (auto w = app_theming::files::write(record_file(paths), *old, run.out); !w) return std::unexpected(w.error());
  // Computed afresh, since the listing has just been rewritten and its digest is part of the
  // stamp.
  auto stamp = native_stamp(paths);
  if (!stamp) return std::unexpected(stamp.error());
  auto put = app_theming::files::put(stamp_file(paths), *stamp);
  if (!put) return std::unexpected(put.error());
  return {};
}

}  // namespace accel::gtk_target
