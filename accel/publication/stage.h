// A stage: a private hidden directory inside the generated directory where
// a complete set of palette files is written, then moved into place by
// renames in a fixed order (theme-meta.json last), so that a reader sees
// each file either old or new and never a mix inside one file. The stage
// is removed when its value goes, published or not.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "accel/publication/error.h"

namespace accel::publication {

// The publication order; chromium.theme only when asked for.
std::span<const std::string_view> publication_list(bool include_chromium);

class Stage {
 public:
  // ".palette-stage-<pid>-<wall-clock ns>" created (mode 0700, not
  // recursively) in `generated`.
  static Result<Stage> create(const std::string& generated);

  Stage(Stage&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Stage& operator=(Stage&&) = delete;
  Stage(const Stage&) = delete;
  ~Stage() { remove(); }

  const std::string& path() const { return path_; }

  // The named file in the stage holds exactly `bytes`.
  Result<void> write(std::string_view name, std::string_view bytes) const;

  // Checks the whole list first (each staged file a non-empty regular
  // file, no destination a directory), then renames in order; the first
  // failed rename ends it with the earlier files already replaced.
  //
  // Fault seam "palette_publish": called before each rename; when it
  // answers true that rename fails with EIO.
  Result<void> publish(const std::string& generated, bool include_chromium) const;

  // The tree goes now; failures are ignored.
  void remove();

 private:
  explicit Stage(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace accel::publication
