/*
 * Writes a build record, its text plus a final newline, creating the directories it needs. A path
 * held by anything but a regular file is refused and left as it is, and failures come back as
 * text.
 */
#include "nexil/deps/provider_record.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/file_writer.h"
#include "base/path.h"
#include "nexil/session/integration.h"

namespace nexil::deps {

std::expected<void, std::string> writeProviderRecord(const std::string &path,
                                                     std::string_view text) {
  struct stat st {};
  // lstat looks at a link itself, so a link to a regular file is refused too. A path that does not
  // exist yet is fine.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode))
      return std::unexpected(
          fmt::format("preserving nonregular build record: {}", path));
  } else if (errno != ENOENT) {
    return std::unexpected(
        fmt::format("lstat {}: {}", path, std::strerror(errno)));
  }
  if (auto made = session::integrationMakeDirs(base::dir_name(path)); !made)
    return std::unexpected(made.error().text);
  base::WriteOptions options;
  options.durable = true;
  options.replace_link =
      true; // a link appearing after the check is replaced, never followed
  options.file_mode = 0644;
  options.temp_prefix = ".nexil-provider-";
  std::string bytes(text);
  bytes += '\n';
  if (auto written = base::write_file(path, bytes, options); !written)
    return std::unexpected(base::describe(written.error()));
  return {};
}

} // namespace nexil::deps
