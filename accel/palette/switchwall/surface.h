// The private copy of the running shell's nexil-surface.json that a
// regeneration hands to the colour generation as its solved roles, less
// what the user switched off for apps.
#pragma once

#include <string>

#include "accel/runtime/jsonvalue/error.h"
#include "accel/runtime/jsonvalue/json.h"

namespace accel::switchwall {

// <generated>/.nexil-surface-<pid>.snapshot, mode 0600, compact JSON.
jsonvalue::Result<std::string> surface_snapshot(const std::string& generated, const jsonvalue::Value& config);

// Deletes a file when it goes out of scope.
class RemoveOnDrop {
 public:
  RemoveOnDrop() = default;
  explicit RemoveOnDrop(std::string path) : path_(std::move(path)) {}
  RemoveOnDrop(const RemoveOnDrop&) = delete;
  RemoveOnDrop& operator=(const RemoveOnDrop&) = delete;
  RemoveOnDrop& operator=(RemoveOnDrop&& o) noexcept {
    remove();
    path_ = std::move(o.path_);
    o.path_.clear();
    return *this;
  }
  ~RemoveOnDrop() { remove(); }
  const std::string& path() const { return path_; }
  void remove();

 private:
  std::string path_;
};

}  // namespace accel::switchwall
