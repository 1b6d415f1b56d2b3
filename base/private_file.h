// The one way to a file or folder that holds the user's secrets (a
// signing key, tokens) or that the user trusts (a run folder whose
// programs are run): opened first, judged on the descriptor that was
// opened, and only then narrowed and used. Judging a path and opening it
// again would let a link or another user's file swapped in meanwhile be
// changed, read or run as ours.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <expected>
#include <string>

#include "base/fd.h"
#include "base/owned.h"

namespace base {

enum class PrivateKind { File, Folder };

struct PrivateError {
  enum class Step { Open, Judge, Narrow };
  Step step;
  int code = 0;     // errno of the failed call; 0 when what was opened was refused
  std::string why;  // "it is a symbolic link", "it belongs to another user", …
};

struct Private {
  Fd fd;
  PrivateKind kind;
  mode_t mode;  // its permission bits as opened
  // Who besides the user could read it before it was narrowed.
  Reach was_readable = Reach::Nobody;
};

// Narrow::Later leaves the narrowing to narrow_private, for a folder
// that is only made private once it is known to hold a secret.
enum class Narrow { Now, Later };

// `name` (relative to the folder `at`, or a path with AT_FDCWD) opened
// without following a link at its last step, a folder with O_DIRECTORY;
// refused unless the descriptor is a regular file or a real folder owned
// by the running user (root included: another owner's file is neither
// changed nor used); then narrowed on that descriptor to the user alone
// (a file loses its group and other bits, a folder becomes 0700).
std::expected<Private, PrivateError> open_private(int at, std::string name, PrivateKind kind,
                                                  Narrow when = Narrow::Now);
std::expected<void, PrivateError> narrow_private(Private& opened);

// `name` opened as open_private opens it and judged as not_own judges:
// the user's own, writable by no one else (a group of the user's own
// aside). Nothing is changed: for what the user keeps where others could
// place things (a screenshot, a run folder), not for secrets.
std::expected<Fd, PrivateError> open_own(int at, std::string name, PrivateKind kind);

// The folder made where missing (its missing parents 0755 less the
// umask), then opened as open_private does: 0700 whatever the umask.
// FinalLink::Own also takes a link at its name that the user made to a
// folder of the user's own (judged on the folder opened): for a folder
// whose older name homes moved from may be such a link.
enum class FinalLink { Refused, Own };
std::expected<Private, PrivateError> make_private_folder(const std::string& path,
                                                         FinalLink link = FinalLink::Refused);

// The folder that holds the last component of `path` (a relative path is
// taken from the working directory), reached only through folders that
// root or the user owns and that no one else can write to unless they are
// sticky: so no one else can swap anything below them (the rule ssh
// applies to the files it trusts). Links on the way are followed when
// root or the user made them; folders missing on the way are made 0700.
struct TrustedParent {
  Fd fd;
  std::string name;  // the last component, "" for "/"
};
struct UntrustedFolder {
  std::string folder;  // the folder refused, as reached
  std::string why;
};
std::expected<TrustedParent, UntrustedFolder> open_trusted_parent(const std::string& path);

}  // namespace base
