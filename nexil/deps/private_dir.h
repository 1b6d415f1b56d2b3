// A fresh directory of this user's in the system's temporary directory
// (TMPDIR, else /tmp), mode 0700, for what a helper downloads or unpacks
// before root installs it. It goes, with all it holds, when the owner
// does, however the helper ends.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nexil::deps {

// TMPDIR when set and not empty, else /tmp.
std::string systemTempDir();

class PrivateDir {
 public:
  // `<temp>/<prefix>XXXXXX`; "mkdir …: …" when it cannot be made.
  static std::expected<PrivateDir, std::string> Make(std::string_view prefix);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&&) = delete;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string file(std::string_view name) const;

 private:
  explicit PrivateDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace nexil::deps
