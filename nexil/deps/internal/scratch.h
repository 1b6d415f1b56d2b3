// A private working directory for one helper run: downloads that wait for
// their check, build trees. It lives in the system's temporary directory
// and goes, with everything in it, when its owner does.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace nexil::deps::internal {

class Scratch {
 public:
  // "<TMPDIR, else /tmp>/<prefix><random>", mode 0700; "mkdir <path>: …"
  // when it cannot be made.
  static std::expected<Scratch, std::string> make(std::string_view prefix);

  Scratch(Scratch&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  Scratch& operator=(Scratch&&) = delete;
  Scratch(const Scratch&) = delete;
  ~Scratch();

  const std::string& path() const { return path_; }
  // `name` inside the directory.
  std::string at(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  explicit Scratch(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace nexil::deps::internal
