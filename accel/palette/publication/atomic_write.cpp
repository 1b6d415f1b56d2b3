#include "accel/palette/publication/atomic_write.h"

#include <cerrno>

#include "accel/palette/publication/internal/fs.h"
#include "base/file_writer.h"
#include "base/read_file.h"

namespace accel::publication {

namespace {

// The parent as a path library would give it: none for "" and "/" (and
// other paths of slashes only), "" for a bare name.
std::optional<std::string> parent_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent.empty() ? std::string("/") : parent;
}

}  // namespace

Result<void> atomic_write(const std::string& path, std::string_view bytes, mode_t mode,
                          std::optional<std::string_view> expected) {
  auto parent = parent_of(path);
  if (!parent) return fail(ErrorKind::InvalidInput, "missing parent");
  if (!parent->empty()) {
    if (int e = detail::make_dirs(*parent); e != 0) return fail_os(e);
  }
  std::optional<jsonvalue::Error> refused;
  base::WriteOptions options;
  options.mode = base::WriteMode::Replace;
  // The configuration holds all of a user's settings: the temporary is
  // synced before the rename and the directory after it, so a crash
  // leaves the old file or the new one, never an empty one.
  options.durable = true;
  options.replace_link = true;
  options.file_mode = mode & 07777;
  options.temp_prefix = ".switchwall-";
  if (expected) {
    options.verify = [&]() -> std::expected<void, std::string> {
      auto now = detail::read_settings(path);
      if (!now) {
        refused = jsonvalue::os_error(now.error().os_code());
      } else if (*now != *expected) {
        refused = jsonvalue::error(ErrorKind::Other, "config changed during wallpaper update");
      } else {
        return {};
      }
      return std::unexpected(refused->text);
    };
  }
  auto written = base::write_file(path, bytes, options);
  if (written) return {};
  if (refused) return std::unexpected(*refused);
  const base::WriteError& e = written.error();
  if (e.code != 0) return fail_os(e.code);
  return fail(ErrorKind::Other, base::describe(e));
}

}  // namespace accel::publication
