#include "nexil/cmd/install_files.h"

#include "base/writer.h"
#include "nexil/payload/install.h"

namespace nexil::cmd {

std::optional<int> installFilesWord(Args words) {
  // The script waits for the answer; nothing here cancels it.
  return payload::InstallFilesCommand(payload::Context{}, words.subspan(1), base::proc::Stdout(),
                                      base::proc::Stderr());
}

}  // namespace nexil::cmd
