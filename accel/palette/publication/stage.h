// A stage: a private hidden directory inside the generated directory where
// a complete set of palette files is written, then moved into place by
// renames in a fixed order (theme-meta.json last), so that a reader sees
// each file either old or new and never a mix inside one file. The stage
// is removed when its value goes, published or not.
//
// A stage is also the publication's journal. Once its renames begin it
// says so, naming each file it is about to move, and a stage whose
// process died then holds exactly the files still to be moved: the next
// publication (or applycolor-native) finishes those renames, so the set is
// again one run's whole set, and removes it. It does so only while what
// the dead run had moved is still in place; a later publication's set is
// never overwritten with the rest of an older one.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/palette/publication/json_names.h"

namespace accel::publication {

// The publication order; chromium.theme only when asked for.
std::span<const std::string_view> publication_list(bool include_chromium);

// Under the palette lock: every stage in `generated` whose process is
// gone (no running process of its pid started before the stage was made)
// is dealt with, the oldest first. One whose renames had begun, and whose
// moved files are all still the ones in place, is finished (what is left
// moved in the order of its list) and removed; any other (its files may be
// half written and never reached a reader, or a later set stands now) is
// removed with what it holds. A live process's stage is left alone.
// A rename that fails ends that stage's renames, as it would have ended
// its owner's, and the stage stays, mark and all, for the next lock
// holder to finish. The set in place is then a mix no run published, so
// that comes back as "an interrupted palette publication could not be
// finished: <path>: <the system's error>", unless a newer dead stage was
// then finished over it. A failed removal of a stage is ignored.
Result<void> finish_abandoned(const std::string& generated);

// The journals standing in `generated` now, read without the lock: stages
// whose renames have begun (their mark is there). A dead process's one
// means the set in place may be a mix until finish_abandoned has run; a
// live process's one is a publication between its renames, or one whose
// rename failed and that has not ended yet.
struct Journals {
  std::vector<std::string> dead, live;  // the stages' names
};
Journals journals(const std::string& generated);

class Stage {
 public:
  // ".palette-stage-<pid>-<real wall-clock ns>" created (mode 0700, not
  // recursively) in `generated`, after finish_abandoned(), whose failure
  // does not stop it: the caller holds the palette lock.
  static Result<Stage> create(const std::string& generated);

  Stage(Stage&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  Stage& operator=(Stage&&) = delete;
  Stage(const Stage&) = delete;
  ~Stage() { remove(); }

  const std::string& path() const { return path_; }

  // The named file in the stage holds exactly `bytes`.
  Result<void> write(std::string_view name, std::string_view bytes) const;

  // Checks the whole list first (each staged file a non-empty regular
  // file, no destination a directory), marks the stage as publishing, then
  // renames in order; the first failed rename ends it with the earlier
  // files already replaced ("<path>: <the system's error>", the path it
  // was to replace). The stage then stays as the journal of what is left
  // to move (this value lets it go), and the next lock holder after this
  // process finishes it; a failed first rename changed nothing, and the
  // stage goes with the value.
  //
  // Fault seams, before each rename: "palette_publish" makes that rename
  // fail with EIO; "palette_rename" stops the process there (base::fault::
  // stop), as a kill between two renames would.
  Result<void> publish(const std::string& generated, bool include_chromium);

  // The tree goes now; failures are ignored.
  void remove();

 private:
  explicit Stage(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace accel::publication
