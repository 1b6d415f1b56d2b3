// The native snapshot restore is not part of this build yet. It refuses
// before it looks at anything, so a rollback that reaches it changes
// nothing; the restore's own file replaces this one.
#include "nexil/installer/restore.h"

namespace nexil::installer {

std::expected<void, prebuilt::Error> restoreSnapshot(const prebuilt::Context&, base::proc::Writer&,
                                                     base::proc::Writer&, const RestoreRequest&) {
  return std::unexpected(prebuilt::Error("the native snapshot restore is not built into this nexil yet"));
}

}  // namespace nexil::installer
