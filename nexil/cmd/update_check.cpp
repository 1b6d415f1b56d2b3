#include "nexil/cmd/update_check.h"

#include "base/writer.h"
#include "nexil/updatecheck/repository.h"
#include "nexil/updatecheck/updatecheck.h"

namespace nexil::cmd {

// The commands bound their own git runs; the context given here never
// ends by itself.
std::optional<int> updateCheckWord(Args words) {
  return updatecheck::Command(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> repositoryUpdateWord(Args words) {
  return updatecheck::RepositoryCommand(prebuilt::Context{}, words.subspan(1), base::proc::Stdout(),
                                        base::proc::Stderr());
}

}  // namespace nexil::cmd
