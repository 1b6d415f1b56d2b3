// The private scratch directories of the source builds and downloads that
// run as the user before root installs their results.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nexil::deps::internal {

// TMPDIR, else /tmp.
std::string tempRoot();

// A fresh directory "<TMPDIR, else /tmp>/<stem>XXXXXX" of mode 0700,
// removed with everything in it (what a build left read-only included)
// when the object goes.
class WorkDir {
 public:
  static std::expected<WorkDir, std::string> Make(std::string_view stem);
  WorkDir(WorkDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  WorkDir& operator=(WorkDir&&) = delete;
  ~WorkDir();

  const std::string& path() const { return path_; }

 private:
  explicit WorkDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace nexil::deps::internal
